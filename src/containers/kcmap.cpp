// KCMAP collision map: writer and reader.
//
// Block layout, all integers little-endian and unsigned:
//
//   offset   size  field
//   0        5     magic "KCMAP" (no terminator)
//   5        2     width
//   7        2     height
//   9        1     palette count N (the writer stores 18)
//   10       3N    palette: red, green, blue per entry; entry i is palette index i
//   10+3N    4     run length total: bytes of the run code stream before compression
//   14+3N    4     packed length
//   18+3N    ...   packed data: the run code stream compressed by zlib's compress (RFC 1950)
//
// Run code stream: the pixels in scan order (rows top to bottom, each row's `width` pixels left
// to right, nothing between rows), cut into runs of equal values; runs go on across row ends.
// Each run is one code:
//
//   first byte = value << 2 | flag    (six bits of value, 0 to 63)
//   flag 0: run of 1, nothing follows
//   flag 1: one byte c follows, run of c + 1
//   flag 2: two bytes c follow (little-endian), run of c + 1
//   flag 3: three bytes c follow (little-endian), run of c + 1; at most 16777216 pixels
#include "containers/kcmap.h"

#include <zlib.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "common/byte_order.h"
#include "common/messages.h"
#include "common/paletted_surface.h"
#include "io/file_io.h"

namespace kavro {

namespace {

constexpr int WRITER_PALETTE_COUNT = 18;
constexpr size_t WRITER_HEADER_SIZE = 18 + 3 * WRITER_PALETTE_COUNT;  // 72
constexpr uint32_t MAX_DIMENSION = 65535;
constexpr uint64_t MAX_RUN = 16777216;
constexpr size_t COMPRESS_SLACK = 200;
// No code is longer than 4 bytes and each covers at least one pixel, so more than
// 4 x width x height bytes of codes can never be needed to fill the picture.
constexpr uint64_t MAX_CODE_BYTES_PER_PIXEL = 4;
// deflate cannot expand its input by more than about 1032:1 (a 258-byte match in two bits).
constexpr uint64_t MAX_INFLATE_RATIO = 1032;
// Appends the code of one run of 1 to MAX_RUN pixels. The code's length is worked out without
// a branch (run lengths are what the picture makes them, and a branch on them would guess wrong
// at most runs), and the count is stored as 4 bytes whatever it takes: `out` must have room
// for 5 bytes, of which the next code overwrites what this one does not use.
inline uint8_t* put_code(uint8_t* out, uint8_t value, uint32_t length) {
  const uint32_t c = length - 1;
  const unsigned flag = unsigned(c > 0) + unsigned(c > 0xFF) + unsigned(c > 0xFFFF);
  out[0] = uint8_t(value << 2 | flag);
  store_u32le(out + 1, c);
  return out + 1 + flag;
}

// Appends a run of any positive length, cut into runs of at most MAX_RUN pixels.
inline uint8_t* put_runs(uint8_t* out, uint8_t value, uint64_t length) {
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
inline void cut_run(ScanState& s, const uint8_t* at) {
  s.out = put_runs(s.out, s.value, s.length + uint64_t(at - s.from));
  s.value = *at;
  s.length = 0;
  s.from = at;
}

// Bit i of `mask` set: a run starts at block + i.
inline void cut_at_bits(ScanState& s, const uint8_t* block, uint64_t mask) {
  while (mask != 0) {
    cut_run(s, block + __builtin_ctzll(mask));
    mask &= mask - 1;
  }
}

// Eight bytes as a little-endian number: byte i in bits 8i to 8i + 7.
inline uint64_t load_u64le(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// The top bit of each byte of `diff` that is not 0.
inline uint64_t nonzero_bytes(uint64_t diff) {
  constexpr uint64_t LOW7 = 0x7F7F7F7F7F7F7F7Full;
  return (((diff & LOW7) + LOW7) | diff) & ~LOW7;
}

// Cuts where the eight bytes at `block` differ from their left neighbours (`diff` is the two
// loads XORed).
inline void cut_in_word(ScanState& s, const uint8_t* block, uint64_t diff) {
  for (uint64_t starts = nonzero_bytes(diff); starts != 0; starts &= starts - 1) {
    cut_run(s, block + (__builtin_ctzll(starts) >> 3));
  }
}

// Positions [i, n) of the span at `p`, i >= 1: 32 bytes at a time while nothing changes in them,
// then eight at a time and one at a time.
inline void scan_words(ScanState& s, const uint8_t* p, size_t i, size_t n) {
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

void scan_span_portable(ScanState& s, const uint8_t* p, size_t i, size_t n) { scan_words(s, p, i, n); }

#if defined(__x86_64__) || defined(__i386__)
#define KCMAP_HAS_X86_SCANS 1

__attribute__((target("sse2"))) void scan_span_sse2(ScanState& s, const uint8_t* p, size_t i, size_t n) {
  for (; n - i >= 64; i += 64) {
    uint64_t same = 0;
    for (int k = 0; k < 4; ++k) {
      const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16 * k));
      const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i - 1 + 16 * k));
      same |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(here, left)))) << (16 * k);
    }
    if (same != ~uint64_t(0)) cut_at_bits(s, p + i, ~same);
  }
  scan_words(s, p, i, n);
}

__attribute__((target("avx2"))) void scan_span_avx2(ScanState& s, const uint8_t* p, size_t i, size_t n) {
  for (; n - i >= 64; i += 64) {
    const __m256i here0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i left0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i - 1));
    const __m256i here1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
    const __m256i left1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 31));
    const uint64_t same = uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(here0, left0)))) |
                          uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(here1, left1)))) << 32;
    if (same != ~uint64_t(0)) cut_at_bits(s, p + i, ~same);
  }
  scan_words(s, p, i, n);
}
#endif

// Scans positions [i, n) of the span at p, i >= 1.
using SpanScan = void (*)(ScanState&, const uint8_t*, size_t, size_t);

SpanScan span_scan(RunScan scan) {
#ifdef KCMAP_HAS_X86_SCANS
  if (scan == RunScan::AVX2) return scan_span_avx2;
  if (scan == RunScan::SSE2) return scan_span_sse2;
#endif
  (void)scan;
  return scan_span_portable;
}

void print_compress_failure(int result) {
  say("Error! Not enough space in output buffer\n");
  if (result == Z_MEM_ERROR) {
    say("Not enough memory\n");
  } else if (result == Z_BUF_ERROR) {
    say("Outputbuffer too small\n");
  } else {
    say("Unknown error\n");
  }
}

void print_unpack_failure(int result) {
  say("Error occured during unpack!\n");
  switch (result) {
    case Z_MEM_ERROR: say("Not enough memory\n"); break;
    case Z_BUF_ERROR: say("Output buffer too small\n"); break;
    case Z_STREAM_ERROR: say("Level parameter invalid\n"); break;
    case Z_DATA_ERROR: say("Input data corrupted\n"); break;
    default: say("Unknown zlib error %d\n", result); break;
  }
}

// Reads `length` bytes of packed data; memory grows only with the bytes that are really there.
bool read_packed(SDL_RWops* stream, uint32_t length, std::vector<uint8_t>* packed) {
  *packed = read_available(stream, length);
  if (packed->size() == length) return true;
  say("Error! Could not read image data\nthe packed data ends before its length\n");
  return false;
}

struct Header {
  uint16_t width = 0;
  uint16_t height = 0;
  std::vector<SDL_Color> palette;
  uint32_t run_length_total = 0;
  uint32_t packed_length = 0;
};

bool read_kcmap_header(SDL_RWops* stream, Header* header) {
  uint8_t magic[KCMAP_MAGIC_SIZE];
  if (!read_exact(stream, magic, sizeof magic)) {
    say("Error occured while attempting to read the magic number of an KCMAP file\n");
    return false;
  }
  if (memcmp(magic, KCMAP_MAGIC, KCMAP_MAGIC_SIZE) != 0) {
    say("Error! This file doesn't seem to be an KCMAP\n");
    return false;
  }
  uint8_t size_info[5];
  if (!read_exact(stream, size_info, sizeof size_info)) {
    say("Error occured while attempting to read the KCMAP size info.\n");
    return false;
  }
  header->width = load_u16le(size_info);
  header->height = load_u16le(size_info + 2);
  const int count = size_info[4];
  for (int i = 0; i < count; ++i) {
    uint8_t rgb[3];
    if (!read_exact(stream, rgb, sizeof rgb)) {
      say("Error occured while reading KCMAP palette entry %d\n", i);
      return false;
    }
    header->palette.push_back(SDL_Color{rgb[0], rgb[1], rgb[2], 0});
  }
  uint8_t lengths[8];
  if (!read_exact(stream, lengths, sizeof lengths)) {
    say("Error occured while attempting to read KCMAP data lengths.\n");
    return false;
  }
  header->run_length_total = load_u32le(lengths);
  header->packed_length = load_u32le(lengths + 4);
  return true;
}

// The run code buffer: the header's total, but never more than deflate can produce from the
// packed bytes, nor more than can be of use for the picture.
uint64_t run_buffer_size(const Header& header, size_t packed_size) {
  const uint64_t useful =
      MAX_CODE_BYTES_PER_PIXEL * uint64_t(header.width) * uint64_t(header.height);
  const uint64_t inflatable = MAX_INFLATE_RATIO * uint64_t(packed_size) + 1;
  return std::min({uint64_t(header.run_length_total), useful, inflatable});
}

}  // namespace

namespace {

#ifdef KCMAP_HAS_X86_SCANS
// What the processor has, asked on first use. The C library's __builtin_cpu_supports would run
// its processor survey at every start of every tool, where each cpuid may trap to a hypervisor.
struct X86Features {
  bool sse2 = false;
  bool avx2 = false;
  X86Features() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return;
    sse2 = (d & bit_SSE2) != 0;
    // AVX2 needs the system to save the vector registers (XCR0 bits 1 and 2) as well.
    if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return;
    unsigned xcr0_low, xcr0_high;
    __asm__ volatile("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    (void)xcr0_high;
    if ((xcr0_low & 6) != 6 || !__get_cpuid_count(7, 0, &a, &b, &c, &d)) return;
    avx2 = (b & bit_AVX2) != 0;
  }
};

const X86Features& x86_features() {
  static const X86Features features;
  return features;
}
#endif

}  // namespace

bool kcmap_run_scan_available(RunScan scan) {
  switch (scan) {
    case RunScan::PORTABLE: return true;
#ifdef KCMAP_HAS_X86_SCANS
    case RunScan::SSE2: return x86_features().sse2;
    case RunScan::AVX2: return x86_features().avx2;
#endif
    default: return false;
  }
}

RunScan kcmap_best_run_scan() {
  static const RunScan best = kcmap_run_scan_available(RunScan::AVX2)   ? RunScan::AVX2
                              : kcmap_run_scan_available(RunScan::SSE2) ? RunScan::SSE2
                                                                        : RunScan::PORTABLE;
  return best;
}

size_t kcmap_encode_runs(const SDL_Surface* surface, uint8_t* out) {
  return kcmap_encode_runs(surface, out, kcmap_best_run_scan());
}

namespace {

// The run coder over a surface, in pieces: code_to takes the pixels up to a point in scan order
// (rows through the pitch, the padding left out), and the codes before codes_end() are final;
// the run being scanned is written by the piece that ends it, or by finish.
class SurfaceRunCoder {
 public:
  SurfaceRunCoder(const SDL_Surface* surface, uint8_t* out, RunScan scan)
      : pixels_(static_cast<const uint8_t*>(surface->pixels)),
        width_(size_t(std::max(surface->w, 0))),
        height_(size_t(std::max(surface->h, 0))),
        pitch_(size_t(surface->pitch)),
        // Rows without padding between them are one span.
        span_(pitch_ == width_ ? width_ * height_ : width_),
        spans_(pitch_ == width_ ? 1 : height_),
        scan_span_(span_scan(scan)),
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

size_t kcmap_encode_runs(const SDL_Surface* surface, uint8_t* out, RunScan scan) {
  SurfaceRunCoder coder(surface, out, scan);
  coder.code_to(coder.pixels());
  return coder.finish();
}

namespace {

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
inline uint64_t read_code4(const uint8_t* p, size_t* bytes) {
  static constexpr uint32_t COUNT_MASK[4] = {0, 0xFF, 0xFFFF, 0xFFFFFF};
  const unsigned flag = p[0] & 3;
  *bytes = 1 + flag;
  return uint64_t((load_u32le(p) >> 8) & COUNT_MASK[flag]) + 1;
}

// Paints `length` pixels of `value` exactly, across span ends; false when the picture is full.
inline bool paint_exactly(PaintState& s, uint8_t value, uint64_t length) {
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
__attribute__((always_inline)) inline bool paint_in_blocks(PaintState& state) {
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

bool paint_in_blocks_baseline(PaintState& s) { return paint_in_blocks<16>(s); }

#ifdef KCMAP_HAS_X86_SCANS
__attribute__((target("avx2"))) bool paint_in_blocks_avx2(PaintState& s) { return paint_in_blocks<32>(s); }
#endif

// Paints the codes into the surface; how many pixels (in scan order) they covered.
size_t paint_codes(const uint8_t* codes, size_t size, SDL_Surface* surface, RunScan scan) {
  const size_t width = size_t(surface->w);
  const size_t height = size_t(std::max(surface->h, 0));
  if (width == 0 || height == 0) return 0;
  PaintState s;
  s.p = codes;
  s.end = codes + size;
  s.row = static_cast<uint8_t*>(surface->pixels);
  s.x = 0;
  s.pitch = size_t(surface->pitch);
  s.span = s.pitch == width ? width * height : width;
  s.spans_left = s.pitch == width ? 1 : height;
  const size_t spans = s.spans_left;
  auto painted = [&] { return (spans - s.spans_left) * s.span + s.x; };
#ifdef KCMAP_HAS_X86_SCANS
  const bool room = scan == RunScan::AVX2 ? paint_in_blocks_avx2(s) : paint_in_blocks_baseline(s);
#else
  (void)scan;
  const bool room = paint_in_blocks_baseline(s);
#endif
  if (!room) return width * height;
  ByteReader in(s.p, size_t(s.end - s.p));
  uint8_t head;
  while (in.read_u8(&head)) {
    uint64_t length = 1;
    const int flag = head & 3;
    if (flag == 1) {
      uint8_t c;
      if (!in.read_u8(&c)) break;
      length = uint64_t(c) + 1;
    } else if (flag == 2) {
      uint16_t c;
      if (!in.read_u16le(&c)) break;
      length = uint64_t(c) + 1;
    } else if (flag == 3) {
      const uint8_t* c;
      if (!in.read_bytes(3, &c)) break;
      length = uint64_t(load_u24le(c)) + 1;
    }
    if (!paint_exactly(s, uint8_t(head >> 2), length)) return width * height;
  }
  return painted();
}

// Sets to 0 the pixels from `painted` on (scan order) and the padding of every row.
void clear_unpainted(SDL_Surface* surface, size_t painted) {
  const size_t width = size_t(surface->w), height = size_t(std::max(surface->h, 0));
  const size_t pitch = size_t(surface->pitch);
  uint8_t* pixels = static_cast<uint8_t*>(surface->pixels);
  if (width == 0 || height == 0) return;
  for (size_t y = 0; y < height; ++y) {
    uint8_t* row = pixels + y * pitch;
    const size_t row_start = y * width;
    const size_t from = painted > row_start ? std::min(painted - row_start, width) : 0;
    if (pitch > width) {
      memset(row + from, 0, pitch - from);
    } else if (from < width) {
      memset(row + from, 0, size_t(pixels + height * pitch - (row + from)));  // all rows to the end
      return;
    }
  }
}

}  // namespace

void kcmap_decode_runs(const uint8_t* codes, size_t size, SDL_Surface* surface) {
  kcmap_decode_runs(codes, size, surface, kcmap_best_run_scan());
}

void kcmap_decode_runs(const uint8_t* codes, size_t size, SDL_Surface* surface, RunScan scan) {
  paint_codes(codes, size, surface, scan);
}

void KcmapRunWriter::flush() {
  // Each code of at most MAX_RUN pixels takes at most 4 bytes, and the last one may write
  // KCMAP_CODE_SLACK bytes past its end.
  const size_t room = 4 * size_t(length_ / MAX_RUN + 1) + KCMAP_CODE_SLACK;
  if (codes_.size() - used_ < room) codes_.resize(std::max(2 * codes_.size(), used_ + room + 4096));
  used_ = size_t(put_runs(codes_.data() + used_, value_, length_) - codes_.data());
  length_ = 0;
}

std::vector<uint8_t> KcmapRunWriter::finish() {
  if (length_ > 0) flush();
  codes_.resize(used_);
  used_ = 0;
  value_ = 0;
  return std::move(codes_);
}

namespace {

bool fits_kcmap(int width, int height) {
  if (uint32_t(width) <= MAX_DIMENSION && uint32_t(height) <= MAX_DIMENSION) return true;
  say("Error! Surface of %d x %d pixels is too large for a KCMAP (at most 65535 x 65535)\n", width,
      height);
  return false;
}

// The block around packed run codes: the header with the first palette entries, the lengths,
// the packed data.
std::vector<uint8_t> kcmap_block(int width, int height, const SDL_Color* colours, int colour_count,
                                 size_t code_length, const uint8_t* packed, size_t packed_length) {
  std::vector<uint8_t> block(WRITER_HEADER_SIZE + packed_length);
  uint8_t* p = block.data();
  memcpy(p, KCMAP_MAGIC, KCMAP_MAGIC_SIZE);
  store_u16le(p + 5, uint16_t(width));
  store_u16le(p + 7, uint16_t(height));
  p[9] = WRITER_PALETTE_COUNT;
  for (int i = 0; i < WRITER_PALETTE_COUNT; ++i) {
    const bool present = colours && i < colour_count;
    const SDL_Color colour = present ? colours[i] : SDL_Color{0, 0, 0, 0};
    p[10 + 3 * i] = colour.r;
    p[11 + 3 * i] = colour.g;
    p[12 + 3 * i] = colour.b;
  }
  store_u32le(p + WRITER_HEADER_SIZE - 8, uint32_t(code_length));
  store_u32le(p + WRITER_HEADER_SIZE - 4, uint32_t(packed_length));
  if (packed_length > 0) memcpy(p + WRITER_HEADER_SIZE, packed, packed_length);
  return block;
}

std::optional<std::vector<uint8_t>> pack_codes(int width, int height, const SDL_Color* colours,
                                               int colour_count, const uint8_t* codes,
                                               size_t code_length) {
  uLongf packed_length = uLongf(code_length + COMPRESS_SLACK);
  std::unique_ptr<uint8_t[]> packed(new uint8_t[packed_length]);
  const int result = compress(packed.get(), &packed_length, codes, uLong(code_length));
  if (result != Z_OK) {
    print_compress_failure(result);
    return std::nullopt;
  }
  return kcmap_block(width, height, colours, colour_count, code_length, packed.get(), packed_length);
}

// Maps of at least this many pixels are coded by a thread of their own while zlib compresses
// the codes made so far, a piece of the picture behind: the run scan then adds next to nothing
// to zlib's time. deflate makes the same bytes whatever pieces its input comes in, so the
// block is the one compress makes of the whole stream, and it fails where compress would.
constexpr size_t THREADED_PACK_PIXELS = size_t(1) << 20;
constexpr size_t PACK_PIECE_PIXELS = size_t(1) << 18;

// What the coder thread has made so far.
struct CodesMade {
  std::mutex lock;
  std::condition_variable more;
  size_t length = 0;
  bool done = false;
};

// zlib's deflate, as compress sets it up, into a buffer that grows with its output.
class Deflater {
 public:
  Deflater() { init_result_ = deflateInit(&z_, Z_DEFAULT_COMPRESSION); }
  ~Deflater() {
    if (init_result_ == Z_OK) deflateEnd(&z_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  int init_result() const { return init_result_; }
  size_t packed_length() const { return size_t(z_.total_out); }
  const uint8_t* packed() const { return out_.data(); }

  // Gives zlib `size` more bytes; with Z_FINISH, the last ones. Z_OK or zlib's error. zlib
  // counts its input in 32 bits, so more than 1 GiB goes in as several pieces.
  int add(const uint8_t* data, size_t size, int flush) {
    constexpr size_t MAX_PIECE = size_t(1) << 30;
    for (; size > MAX_PIECE; data += MAX_PIECE, size -= MAX_PIECE) {
      const int result = add_piece(data, MAX_PIECE, Z_NO_FLUSH);
      if (result != Z_OK) return result;
    }
    return add_piece(data, size, flush);
  }

 private:
  int add_piece(const uint8_t* data, size_t size, int flush) {
    z_.next_in = const_cast<Bytef*>(data);
    z_.avail_in = uInt(size);
    for (;;) {
      if (z_.total_out == out_.size()) out_.resize(std::max<size_t>(2 * out_.size(), 65536));
      z_.next_out = out_.data() + z_.total_out;
      z_.avail_out = uInt(std::min<size_t>(out_.size() - size_t(z_.total_out), 1u << 30));
      const int result = deflate(&z_, flush);
      if (result == Z_STREAM_END) return Z_OK;
      if (result != Z_OK && result != Z_BUF_ERROR) return result;
      if (flush == Z_NO_FLUSH && z_.avail_in == 0) return Z_OK;
    }
  }

  z_stream z_{};
  int init_result_;
  std::vector<uint8_t> out_;
};

// Joins the thread on every way out, so that it never outlives what it works on.
struct JoinOnExit {
  std::thread& thread;
  ~JoinOnExit() { thread.join(); }
};

// Codes the surface's runs into `codes` in a thread while deflating them here. False when no
// thread could be started (nothing is done then); else *result is Z_OK or why it failed.
bool pack_while_coding(SDL_Surface* surface, uint8_t* codes, size_t* code_length, Deflater* zlib,
                       int* result) {
  CodesMade made;
  SurfaceRunCoder coder(surface, codes, kcmap_best_run_scan());
  std::thread thread;
  try {
    thread = std::thread([&] {
      for (size_t end = 0; end < coder.pixels();) {
        end = std::min(end + PACK_PIECE_PIXELS, coder.pixels());
        coder.code_to(end);
        {
          std::lock_guard<std::mutex> hold(made.lock);
          made.length = size_t(coder.codes_end() - codes);
        }
        made.more.notify_one();
      }
      const size_t length = coder.finish();
      {
        std::lock_guard<std::mutex> hold(made.lock);
        made.length = length;
        made.done = true;
      }
      made.more.notify_one();
    });
  } catch (const std::system_error&) {
    return false;
  }
  JoinOnExit join{thread};
  size_t given = 0;
  bool done = false;
  *result = Z_OK;
  while (!done && *result == Z_OK) {
    size_t length;
    {
      std::unique_lock<std::mutex> hold(made.lock);
      made.more.wait(hold, [&] { return made.done || made.length > given; });
      length = made.length;
      done = made.done;
    }
    *result = zlib->add(codes + given, length - given, done ? Z_FINISH : Z_NO_FLUSH);
    given = length;
  }
  *code_length = given;
  return true;
}

std::optional<std::vector<uint8_t>> pack_pixels(SDL_Surface* surface) {
  const size_t pixels = size_t(surface->w) * size_t(surface->h);
  // Only the bytes the codes take are ever touched.
  std::unique_ptr<uint8_t[]> codes(new uint8_t[pixels + KCMAP_CODE_SLACK]);
  const SDL_Palette* palette = surface->format->palette;
  const SDL_Color* colours = palette ? palette->colors : nullptr;
  const int colour_count = palette ? palette->ncolors : 0;
  SurfaceLock lock(surface);
  if (pixels >= THREADED_PACK_PIXELS) {
    Deflater zlib;
    if (zlib.init_result() != Z_OK) {
      print_compress_failure(zlib.init_result());
      return std::nullopt;
    }
    size_t code_length = 0;
    int result = Z_OK;
    if (pack_while_coding(surface, codes.get(), &code_length, &zlib, &result)) {
      // compress is given room for the codes and COMPRESS_SLACK bytes, and fails beyond.
      if (result == Z_OK && zlib.packed_length() > code_length + COMPRESS_SLACK) result = Z_BUF_ERROR;
      if (result != Z_OK) {
        print_compress_failure(result);
        return std::nullopt;
      }
      return kcmap_block(surface->w, surface->h, colours, colour_count, code_length, zlib.packed(),
                         zlib.packed_length());
    }
  }
  const size_t code_length = kcmap_encode_runs(surface, codes.get());
  return pack_codes(surface->w, surface->h, colours, colour_count, codes.get(), code_length);
}

}  // namespace

std::optional<std::vector<uint8_t>> pack_kcmap_codes(int width, int height, const SDL_Color* colours,
                                                     int colour_count, const uint8_t* codes,
                                                     size_t code_length) {
  if (!fits_kcmap(width, height)) return std::nullopt;
  try {
    return pack_codes(width, height, colours, colour_count, codes, code_length);
  } catch (const std::bad_alloc&) {
    print_compress_failure(Z_MEM_ERROR);
    return std::nullopt;
  }
}

std::optional<std::vector<uint8_t>> pack_kcmap(SDL_Surface* surface) {
  if (surface->format->BitsPerPixel != 8) {
    say("Error! Surface has incorrect depth\n");
    return std::nullopt;
  }
  if (!fits_kcmap(surface->w, surface->h)) return std::nullopt;
  try {
    return pack_pixels(surface);
  } catch (const std::bad_alloc&) {
    print_compress_failure(Z_MEM_ERROR);
    return std::nullopt;
  }
}

SurfacePtr load_kcmap_rw(SDL_RWops* stream, int* palette_count) {
  if (!stream) {
    say("Error occured while attempting to read the magic number of an KCMAP file\n");
    return nullptr;
  }
  Header header;
  if (!read_kcmap_header(stream, &header)) return nullptr;

  // The data is read and unpacked before the surface is made, so that a header alone (whose
  // size fields may claim a huge picture) makes us allocate nothing big.
  std::vector<uint8_t> packed;
  if (!read_packed(stream, header.packed_length, &packed)) return nullptr;
  const uint64_t capacity = run_buffer_size(header, packed.size());
  std::unique_ptr<uint8_t[]> codes(new (std::nothrow) uint8_t[std::max<uint64_t>(capacity, 1)]);
  uLongf produced = uLongf(capacity);
  int result = codes ? uncompress(codes.get(), &produced, packed.data(), uLong(packed.size()))
                     : Z_MEM_ERROR;
  // A full buffer that is smaller than the header's total holds more codes than the picture
  // can use: the rest would be ignored anyway.
  const bool cut_to_picture = result == Z_BUF_ERROR && capacity < header.run_length_total;
  if (result != Z_OK && !cut_to_picture) {
    print_unpack_failure(result);
    return nullptr;
  }
  packed = std::vector<uint8_t>();

  // Every byte of the pixels is written below: the codes, then 0 past them and in the padding.
  SurfacePtr surface = create_8bit_surface_unset(header.width, header.height);
  if (!surface) {
    say("Error! Couldn't create a surface!\n%s\n", SDL_GetError());
    return nullptr;
  }
  if (!header.palette.empty()) {
    SDL_SetColors(surface.get(), header.palette.data(), 0, int(header.palette.size()));
  }
  if (!cut_to_picture && produced != header.run_length_total) {
    say("Warning! Data lengths differ! ZLib says %lu, but we say %lu\n",
        static_cast<unsigned long>(produced), static_cast<unsigned long>(header.run_length_total));
  }
  SurfaceLock lock(surface.get());
  clear_unpainted(surface.get(), paint_codes(codes.get(), size_t(produced), surface.get(),
                                             kcmap_best_run_scan()));
  if (palette_count) *palette_count = int(header.palette.size());
  return surface;
}

SurfacePtr load_kcmap(const void* data, int size) {
  // Some SDL 1.2 implementations give no stream over no bytes; such a map is cut short anyway.
  RWopsPtr stream(size > 0 ? SDL_RWFromConstMem(data, size) : nullptr);
  if (!stream) {
    say("Error occured while attempting to read the magic number of an KCMAP file\n");
    return nullptr;
  }
  return load_kcmap_rw(stream.get());
}

}  // namespace kavro
