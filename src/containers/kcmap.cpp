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

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "common/byte_order.h"
#include "common/messages.h"
#include "common/paletted_surface.h"
#include "containers/kcmap_fast.h"
#include "containers/kcmap_runs.h"
#include "io/file_io.h"

namespace kavro {

using namespace kcmap_runs;

namespace {

constexpr int WRITER_PALETTE_COUNT = 18;
constexpr size_t WRITER_HEADER_SIZE = 18 + 3 * WRITER_PALETTE_COUNT;  // 72
constexpr uint32_t MAX_DIMENSION = 65535;
constexpr size_t COMPRESS_SLACK = 200;
// No code is longer than 4 bytes and each covers at least one pixel, so more than
// 4 x width x height bytes of codes can never be needed to fill the picture.
constexpr uint64_t MAX_CODE_BYTES_PER_PIXEL = 4;
// deflate cannot expand its input by more than about 1032:1 (a 258-byte match in two bits).
constexpr uint64_t MAX_INFLATE_RATIO = 1032;

// The portable scan, the reference of the vector ones: eight-byte words in plain C++. It starts
// on a cache line, as they do (kcmap_fast.cpp).
__attribute__((aligned(64))) void scan_span_portable(ScanState& s, const uint8_t* p, size_t i, size_t n) {
  scan_words(s, p, i, n);
}

SpanScan span_scan(RunScan scan) {
  const SpanScan vector = vector_span_scan(scan);
  return vector ? vector : scan_span_portable;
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

// The header and the packed data. Both are read before anything of the picture's size is made,
// so that a header alone (whose size fields may claim a huge picture) makes us allocate nothing
// big.
bool read_kcmap_start(SDL_RWops* stream, Header* header, std::vector<uint8_t>* packed) {
  if (!stream) {
    say("Error occured while attempting to read the magic number of an KCMAP file\n");
    return false;
  }
  return read_kcmap_header(stream, header) && read_packed(stream, header->packed_length, packed);
}

// Whether the codes that inflating gave (`result`, as uncompress returns it, into `capacity`
// bytes) may be painted; says why not. A full buffer that is smaller than the header's total
// holds more codes than the picture can use: the rest would be ignored anyway.
bool inflated_usable(int result, const Header& header, uint64_t capacity, bool* cut_to_picture) {
  *cut_to_picture = result == Z_BUF_ERROR && capacity < header.run_length_total;
  if (result == Z_OK || *cut_to_picture) return true;
  print_unpack_failure(result);
  return false;
}

void warn_of_lengths(const Header& header, bool cut_to_picture, uint64_t produced) {
  if (cut_to_picture || produced == header.run_length_total) return;
  say("Warning! Data lengths differ! ZLib says %lu, but we say %lu\n",
      static_cast<unsigned long>(produced), static_cast<unsigned long>(header.run_length_total));
}

// Inflates `packed` as uncompress does into a buffer of `capacity` bytes, with its result and
// its bytes (`*produced` of them), but a piece at a time: `take(bytes, n)` gets each piece as it
// is full, and the last one at the end. uncompress fills one byte when it is given none, to tell
// a complete stream from a longer one; so does this, and hands nothing over.
template <class Take>
int inflate_in_pieces(const std::vector<uint8_t>& packed, uint64_t capacity, uint64_t* produced,
                      Take take) {
  constexpr size_t PIECE = 65536;
  *produced = 0;
  std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[PIECE]);
  if (!piece) return Z_MEM_ERROR;
  z_stream z;
  memset(&z, 0, sizeof z);
  z.next_in = const_cast<Bytef*>(packed.data());
  z.avail_in = uInt(packed.size());
  int err = inflateInit(&z);
  if (err != Z_OK) return err;
  const bool none = capacity == 0;
  uint64_t left = none ? 1 : capacity;  // room not yet handed to inflate
  uInt given = 0;                       // the room of the piece being filled
  z.avail_out = 0;
  do {
    if (z.avail_out == 0) {
      if (!none && given > 0) take(piece.get(), size_t(given));
      given = uInt(std::min<uint64_t>(left, PIECE));
      left -= given;
      z.next_out = piece.get();
      z.avail_out = given;
    }
    err = inflate(&z, Z_NO_FLUSH);
  } while (err == Z_OK);
  if (!none) {
    take(piece.get(), size_t(given - z.avail_out));
    *produced = z.total_out;
  } else if (z.total_out && err == Z_BUF_ERROR) {
    left = 1;
  }
  const uint64_t room = left + z.avail_out;
  inflateEnd(&z);
  return err == Z_STREAM_END                ? Z_OK
         : err == Z_NEED_DICT               ? Z_DATA_ERROR
         : err == Z_BUF_ERROR && room != 0  ? Z_DATA_ERROR
                                            : err;
}

// Counts the runs of a code stream that comes in pieces as paint_codes paints them: a code may
// be cut between two pieces; the runs stop where the picture is full, and a code cut short at
// the stream's end is dropped. The pixels no code reaches are 0.
class RunCounter {
 public:
  RunCounter(uint64_t pixels, std::array<uint64_t, 256>* values) : left_(pixels), values_(values) {}

  void take(const uint8_t* p, size_t n) {
    if (pending_ > 0) {
      const size_t k = std::min(code_size(code_[0]) - pending_, n);
      memcpy(code_ + pending_, p, k);
      pending_ += k;
      p += k;
      n -= k;
      if (pending_ < code_size(code_[0])) return;
      pending_ = 0;
      count(code_);
    }
    // Where four bytes can be read, a code's length is worked out without a branch on its
    // flag (the flags follow the picture, and a branch on them would guess wrong often).
    while (n >= 4 && left_ > 0) {
      const unsigned flag = p[0] & 3;
      const uint64_t length = uint64_t(load_u32le(p) >> 8 & COUNT_MASKS[flag]) + 1;
      const uint64_t counted = std::min(length, left_);
      (*values_)[p[0] >> 2] += counted;
      left_ -= counted;
      p += 1 + flag;
      n -= 1 + flag;
    }
    while (n > 0 && left_ > 0) {
      const size_t size = code_size(p[0]);
      if (size > n) {
        memcpy(code_, p, n);
        pending_ = n;
        return;
      }
      count(p);
      p += size;
      n -= size;
    }
  }

  void finish() {
    (*values_)[0] += left_;
    left_ = 0;
  }

 private:
  static size_t code_size(uint8_t head) { return 1 + (head & 3); }
  // The bits of the three bytes after a code's first that hold its count, by its flag.
  static constexpr uint32_t COUNT_MASKS[4] = {0, 0xFF, 0xFFFF, 0xFFFFFF};

  void count(const uint8_t* code) {
    if (left_ == 0) return;
    uint64_t length = 1;
    switch (code[0] & 3) {
      case 1: length = uint64_t(code[1]) + 1; break;
      case 2: length = uint64_t(load_u16le(code + 1)) + 1; break;
      case 3: length = uint64_t(load_u24le(code + 1)) + 1; break;
      default: break;
    }
    length = std::min(length, left_);
    (*values_)[code[0] >> 2] += length;
    left_ -= length;
  }

  uint64_t left_;  // the pixels not yet reached
  std::array<uint64_t, 256>* values_;
  uint8_t code_[4] = {};  // a code cut between pieces, pending_ bytes of it
  size_t pending_ = 0;
};

}  // namespace

size_t kcmap_encode_runs(const SDL_Surface* surface, uint8_t* out) {
  return kcmap_encode_runs(surface, out, kcmap_best_run_scan());
}

size_t kcmap_encode_runs(const SDL_Surface* surface, uint8_t* out, RunScan scan) {
  SurfaceRunCoder coder(surface, out, span_scan(scan));
  coder.code_to(coder.pixels());
  return coder.finish();
}

namespace {

// Painting in blocks with the baseline target's vector stores (16 bytes, SSE2 on x86-64).
bool paint_in_blocks_baseline(PaintState& s) { return paint_in_blocks<16>(s); }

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
  const bool room = scan == RunScan::AVX2 ? paint_in_blocks_avx2(s) : paint_in_blocks_baseline(s);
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


std::optional<std::vector<uint8_t>> pack_pixels(SDL_Surface* surface) {
  const size_t pixels = size_t(surface->w) * size_t(surface->h);
  // Only the bytes the codes take are ever touched.
  std::unique_ptr<uint8_t[]> codes(new uint8_t[pixels + KCMAP_CODE_SLACK]);
  const SDL_Palette* palette = surface->format->palette;
  const SDL_Color* colours = palette ? palette->colors : nullptr;
  const int colour_count = palette ? palette->ncolors : 0;
  SurfaceLock lock(surface);
  if (pixels >= THREADED_PACK_PIXELS) {
    std::vector<uint8_t> packed;
    size_t code_length = 0;
    int result = Z_OK;
    if (pack_while_coding(surface, codes.get(), span_scan(kcmap_best_run_scan()), &code_length,
                          &packed, &result)) {
      // compress is given room for the codes and COMPRESS_SLACK bytes, and fails beyond.
      if (result == Z_OK && packed.size() > code_length + COMPRESS_SLACK) result = Z_BUF_ERROR;
      if (result != Z_OK) {
        print_compress_failure(result);
        return std::nullopt;
      }
      return kcmap_block(surface->w, surface->h, colours, colour_count, code_length, packed.data(),
                         packed.size());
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
  Header header;
  std::vector<uint8_t> packed;
  if (!read_kcmap_start(stream, &header, &packed)) return nullptr;
  const uint64_t capacity = run_buffer_size(header, packed.size());
  std::unique_ptr<uint8_t[]> codes(new (std::nothrow) uint8_t[std::max<uint64_t>(capacity, 1)]);
  uLongf produced = uLongf(capacity);
  int result = codes ? uncompress(codes.get(), &produced, packed.data(), uLong(packed.size()))
                     : Z_MEM_ERROR;
  bool cut_to_picture = false;
  if (!inflated_usable(result, header, capacity, &cut_to_picture)) return nullptr;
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
  warn_of_lengths(header, cut_to_picture, produced);
  SurfaceLock lock(surface.get());
  clear_unpainted(surface.get(), paint_codes(codes.get(), size_t(produced), surface.get(),
                                             kcmap_best_run_scan()));
  if (palette_count) *palette_count = int(header.palette.size());
  return surface;
}

bool count_kcmap_rw(SDL_RWops* stream, KcmapCounts* counts) {
  Header header;
  std::vector<uint8_t> packed;
  if (!read_kcmap_start(stream, &header, &packed)) return false;
  const uint64_t capacity = run_buffer_size(header, packed.size());
  std::array<uint64_t, 256> values{};
  RunCounter runs(uint64_t(header.width) * header.height, &values);
  uint64_t produced = 0;
  const int result = inflate_in_pieces(packed, capacity, &produced,
                                       [&runs](const uint8_t* p, size_t n) { runs.take(p, n); });
  bool cut_to_picture = false;
  if (!inflated_usable(result, header, capacity, &cut_to_picture)) return false;
  // load_kcmap_rw's surface, which is not made here, must be one that could be made.
  if (!unset_surface_fits(header.width, header.height)) {
    say("Error! Couldn't create a surface!\n%s\n", SDL_GetError());
    return false;
  }
  warn_of_lengths(header, cut_to_picture, produced);
  runs.finish();
  counts->width = header.width;
  counts->height = header.height;
  counts->palette = std::move(header.palette);
  counts->values = values;
  return true;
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
