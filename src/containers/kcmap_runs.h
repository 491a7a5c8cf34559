// The pieces of the KCMAP run code that the reference coder (kcmap.cpp) and the vector scans
// and the coder thread (kcmap_fast.cpp) share: writing codes, cutting runs, scanning a span in
// words, coding a surface in pieces, and painting codes. The code's layout is described at the
// top of kcmap.cpp.
#pragma once

#include <SDL.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/byte_order.h"

namespace kavro {
namespace kcmap_runs {

// The functions are static: each of the two files compiles its own copies into its loops, as
// when they were one file (shared out-of-line copies made the run scans slower).

constexpr uint64_t MAX_RUN = 16777216;

// Appends the code of one run of 1 to MAX_RUN pixels. The code's length is worked out without
// a branch (run lengths are what the picture makes them, and a branch on them would guess wrong
// at most runs), and the count is stored as 4 bytes whatever it takes: `out` must have room
// for 5 bytes, of which the next code overwrites what this one does not use.
static inline uint8_t* put_code(uint8_t* out, uint8_t value, uint32_t length) {
  const uint32_t c = length - 1;
  const unsigned flag = unsigned(c > 0) + unsigned(c > 0xFF) + unsigned(c > 0xFFFF);
  out[0] = uint8_t(value << 2 | flag);
  store_u32le(out + 1, c);
  return out + 1 + flag;
}

// Appends a run of any positive length, cut into runs of at most MAX_RUN pixels.
static inline uint8_t* put_runs(uint8_t* out, uint8_t value, uint64_t length) {
  while (length > MAX_RUN) {
    out = put_code(out, value, uint32_t(MAX_RUN));
    length -= MAX_RUN;
  }
  return put_code(out, value, uint32_t(length));
}

// The encoder walks spans of pixels (a row, or the whole picture when its rows lie back to back)
// and cuts a run wherever a pixel differs from the one before it, so every scan below looks for
// "differs from its left neighbour" in blocks of bytes: a block of one run costs one comparison
// and a test, and a block of short runs costs one comparison and a bit per run.

// The run being scanned: `value` has been seen for `length` pixels before `from`, and goes on
// from there.
struct ScanState {
  uint8_t* out;
  uint8_t value;
  uint64_t length;
  const uint8_t* from;
};

// A pixel of another value at `at` ends the run.
static inline void cut_run(ScanState& s, const uint8_t* at) {
  s.out = put_runs(s.out, s.value, s.length + uint64_t(at - s.from));
  s.value = *at;
  s.length = 0;
  s.from = at;
}

// Bit i of `mask` set: a run starts at block + i.
static inline void cut_at_bits(ScanState& s, const uint8_t* block, uint64_t mask) {
  while (mask != 0) {
    cut_run(s, block + __builtin_ctzll(mask));
    mask &= mask - 1;
  }
}

// Eight bytes as a little-endian number: byte i in bits 8i to 8i + 7.
static inline uint64_t load_u64le(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// The top bit of each byte of `diff` that is not 0.
static inline uint64_t nonzero_bytes(uint64_t diff) {
  constexpr uint64_t LOW7 = 0x7F7F7F7F7F7F7F7Full;
  return (((diff & LOW7) + LOW7) | diff) & ~LOW7;
}

// Cuts where the eight bytes at `block` differ from their left neighbours (`diff` is the two
// loads XORed).
static inline void cut_in_word(ScanState& s, const uint8_t* block, uint64_t diff) {
  for (uint64_t starts = nonzero_bytes(diff); starts != 0; starts &= starts - 1) {
    cut_run(s, block + (__builtin_ctzll(starts) >> 3));
  }
}

// Positions [i, n) of the span at `p`, i >= 1: 32 bytes at a time while nothing changes in them,
// then eight at a time and one at a time.
static inline void scan_words(ScanState& s, const uint8_t* p, size_t i, size_t n) {
  for (; n - i >= 32; i += 32) {
    uint64_t diff[4];
    for (int k = 0; k < 4; ++k) diff[k] = load_u64le(p + i + 8 * k) ^ load_u64le(p + i - 1 + 8 * k);
    if ((diff[0] | diff[1] | diff[2] | diff[3]) == 0) continue;
    for (int k = 0; k < 4; ++k) {
      if (diff[k] != 0) cut_in_word(s, p + i + 8 * k, diff[k]);
    }
  }
  for (; n - i >= 8; i += 8) {
    const uint64_t diff = load_u64le(p + i) ^ load_u64le(p + i - 1);
    if (diff != 0) cut_in_word(s, p + i, diff);
  }
  for (; i < n; ++i) {
    if (p[i] != p[i - 1]) cut_run(s, p + i);
  }
}

// Scans positions [i, n) of the span at p, i >= 1.
using SpanScan = void (*)(ScanState&, const uint8_t*, size_t, size_t);

namespace {

// The run coder over a surface, in pieces: code_to takes the pixels up to a point in scan order
// (rows through the pitch, the padding left out), and the codes before codes_end() are final;
// the run being scanned is written by the piece that ends it, or by finish. Each file has its
// own, over its own copies of the functions above.
class SurfaceRunCoder {
 public:
  SurfaceRunCoder(const SDL_Surface* surface, uint8_t* out, SpanScan scan_span)
      : pixels_(static_cast<const uint8_t*>(surface->pixels)),
        width_(size_t(std::max(surface->w, 0))),
        height_(size_t(std::max(surface->h, 0))),
        pitch_(size_t(surface->pitch)),
        // Rows without padding between them are one span.
        span_(pitch_ == width_ ? width_ * height_ : width_),
        spans_(pitch_ == width_ ? 1 : height_),
        scan_span_(scan_span),
        out_(out),
        s_{out, width_ && height_ ? pixels_[0] : uint8_t(0), 0, pixels_} {}

  size_t pixels() const { return span_ * spans_; }
  const uint8_t* codes_end() const { return s_.out; }

  void code_to(size_t end) {
    while (done_ < end) {
      const size_t y = done_ / span_, x = done_ % span_;
      const uint8_t* row = pixels_ + y * pitch_;
      const size_t stop = std::min(end - y * span_, span_);
      if (x == 0) {
        s_.from = row;
        if (row[0] != s_.value) cut_run(s_, row);
      }
      scan_span_(s_, row, std::max<size_t>(x, 1), stop);
      if (stop == span_) s_.length += uint64_t(row + span_ - s_.from);
      done_ = y * span_ + stop;
    }
  }

  // Writes the last run; the stream's length.
  size_t finish() {
    if (pixels() == 0) return 0;
    s_.out = put_runs(s_.out, s_.value, s_.length);
    return size_t(s_.out - out_);
  }

 private:
  const uint8_t* pixels_;
  size_t width_, height_, pitch_, span_, spans_;
  SpanScan scan_span_;
  uint8_t* out_;
  ScanState s_;
  size_t done_ = 0;
};

}  // namespace

// The decoder paints each run's pixels in order. A run with room after it in its span is painted
// in blocks of 64 bytes, the last of which may reach past the run's end: the runs that follow
// paint over those bytes, so they are only done while the codes left are sure to cover 64 more
// pixels (every code covers at least one pixel in at most 4 bytes). The rest is painted exactly.
// The blocks are stored as the compiler's vector types, so one source gives 16-byte stores on the
// baseline target (SSE2 on x86-64) and 32-byte ones in the AVX2 copy.
constexpr size_t PAINT_BLOCK = 64;
constexpr size_t SAFE_CODE_BYTES = 4 * PAINT_BLOCK + 4;
template <size_t BYTES>
struct PaintVector {
  typedef uint8_t Type __attribute__((vector_size(BYTES)));
  typedef Type Unaligned __attribute__((aligned(1), may_alias));
};

struct PaintState {
  const uint8_t* p;    // the next code
  const uint8_t* end;  // the end of the codes
  uint8_t* row;        // the span being painted
  size_t x;            // its next pixel
  size_t span;         // pixels in a span: a row, or all of them when rows lie back to back
  size_t spans_left;
  size_t pitch;
};

// The pixels of the code at `p`, which has room for at least 4 bytes, and its length in bytes.
static inline uint64_t read_code4(const uint8_t* p, size_t* bytes) {
  static constexpr uint32_t COUNT_MASK[4] = {0, 0xFF, 0xFFFF, 0xFFFFFF};
  const unsigned flag = p[0] & 3;
  *bytes = 1 + flag;
  return uint64_t((load_u32le(p) >> 8) & COUNT_MASK[flag]) + 1;
}

// Paints `length` pixels of `value` exactly, across span ends; false when the picture is full.
static inline bool paint_exactly(PaintState& s, uint8_t value, uint64_t length) {
  for (;;) {
    const size_t n = size_t(std::min<uint64_t>(length, s.span - s.x));
    memset(s.row + s.x, value, n);
    s.x += n;
    if (s.x == s.span) {
      if (--s.spans_left == 0) return false;
      s.x = 0;
      s.row += s.pitch;
    }
    length -= n;
    if (length == 0) return true;
  }
}

// Paints codes while enough of them are left for painting in blocks; false when the picture is
// full, with stores of VECTOR bytes. Inlined into each target's copy below. The state is kept in
// locals, which the pixel stores cannot touch.
template <size_t VECTOR>
__attribute__((always_inline)) static inline bool paint_in_blocks(PaintState& state) {
  typedef typename PaintVector<VECTOR>::Type Vector;
  typedef typename PaintVector<VECTOR>::Unaligned Unaligned;
  PaintState s = state;
  bool room = true;
  while (size_t(s.end - s.p) >= SAFE_CODE_BYTES) {
    size_t bytes;
    const uint64_t length = read_code4(s.p, &bytes);
    const uint8_t value = uint8_t(s.p[0] >> 2);
    s.p += bytes;
    if (s.span - s.x >= length + PAINT_BLOCK) {
      const Vector block = Vector{} + value;
      uint8_t* q = s.row + s.x;
      uint8_t* const stop = q + length;
      do {
        for (size_t k = 0; k < PAINT_BLOCK; k += VECTOR) *reinterpret_cast<Unaligned*>(q + k) = block;
        q += PAINT_BLOCK;
      } while (q < stop);
      s.x += size_t(length);
    } else if (!paint_exactly(s, value, length)) {
      room = false;
      break;
    }
  }
  state = s;
  return room;
}


}  // namespace kcmap_runs
}  // namespace kavro
