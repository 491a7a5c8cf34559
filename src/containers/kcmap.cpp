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
#include "common/file_io.h"
#include "common/messages.h"
#include "common/paletted_surface.h"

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
// Appends the code of one run of 1 to MAX_RUN pixels.
inline uint8_t* put_code(uint8_t* out, uint8_t value, uint32_t length) {
  const uint32_t c = length - 1;
  const uint8_t head = uint8_t(value << 2);
  if (c == 0) {
    *out++ = head;
  } else if (c <= 0xFF) {
    *out++ = head | 1;
    *out++ = uint8_t(c);
  } else if (c <= 0xFFFF) {
    *out++ = head | 2;
    store_u16le(out, uint16_t(c));
    out += 2;
  } else {
    *out++ = head | 3;
    store_u24le(out, c);
    out += 3;
  }
  return out;
}

// Appends a run of any positive length, cut into runs of at most MAX_RUN pixels.
inline uint8_t* put_runs(uint8_t* out, uint8_t value, uint64_t length) {
  while (length > MAX_RUN) {
    out = put_code(out, value, uint32_t(MAX_RUN));
    length -= MAX_RUN;
  }
  return put_code(out, value, uint32_t(length));
}

// The first position in [pos, end) whose byte is not `value`, or `end`. Compares eight bytes at a
// time; collision maps are long runs, so this is where the writer spends its time.
inline size_t same_bytes_end(const uint8_t* row, size_t pos, size_t end, uint8_t value) {
  const uint64_t pattern = 0x0101010101010101ull * value;
  while (end - pos >= 8) {
    uint64_t word;
    memcpy(&word, row + pos, 8);
    const uint64_t diff = word ^ pattern;
    if (diff != 0) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
      return pos + size_t(__builtin_clzll(diff) >> 3);
#else
      return pos + size_t(__builtin_ctzll(diff) >> 3);
#endif
    }
    pos += 8;
  }
  while (pos < end && row[pos] == value) ++pos;
  return pos;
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

size_t kcmap_encode_runs(const SDL_Surface* surface, uint8_t* out) {
  const size_t width = size_t(surface->w);
  const int height = surface->h;
  if (width == 0 || height <= 0) return 0;
  const uint8_t* row = static_cast<const uint8_t*>(surface->pixels);
  uint8_t* const start = out;
  uint8_t value = row[0];
  uint64_t length = 0;
  for (int y = 0; y < height; ++y, row += surface->pitch) {
    size_t x = 0;
    while (x < width) {
      const size_t end = same_bytes_end(row, x, width, value);
      length += end - x;
      x = end;
      if (x < width) {
        out = put_runs(out, value, length);
        value = row[x];
        length = 0;
      }
    }
  }
  out = put_runs(out, value, length);
  return size_t(out - start);
}

void kcmap_decode_runs(const uint8_t* codes, size_t size, SDL_Surface* surface) {
  const size_t width = size_t(surface->w);
  const int height = surface->h;
  if (width == 0 || height <= 0) return;
  uint8_t* row = static_cast<uint8_t*>(surface->pixels);
  size_t x = 0;
  int y = 0;
  ByteReader in(codes, size);
  uint8_t head;
  while (in.read_u8(&head)) {
    uint64_t length = 1;
    const int flag = head & 3;
    if (flag == 1) {
      uint8_t c;
      if (!in.read_u8(&c)) return;
      length = uint64_t(c) + 1;
    } else if (flag == 2) {
      uint16_t c;
      if (!in.read_u16le(&c)) return;
      length = uint64_t(c) + 1;
    } else if (flag == 3) {
      const uint8_t* c;
      if (!in.read_bytes(3, &c)) return;
      length = uint64_t(load_u24le(c)) + 1;
    }
    const uint8_t value = uint8_t(head >> 2);
    while (length > 0) {
      const size_t n = size_t(std::min<uint64_t>(length, width - x));
      memset(row + x, value, n);
      x += n;
      length -= n;
      if (x == width) {
        if (++y == height) return;
        x = 0;
        row += surface->pitch;
      }
    }
  }
}

namespace {

std::optional<std::vector<uint8_t>> pack_pixels(SDL_Surface* surface) {
  const size_t pixels = size_t(surface->w) * size_t(surface->h);
  std::unique_ptr<uint8_t[]> codes(new uint8_t[std::max<size_t>(pixels, 1)]);
  size_t code_length;
  {
    SurfaceLock lock(surface);
    code_length = kcmap_encode_runs(surface, codes.get());
  }
  uLongf packed_length = uLongf(code_length + COMPRESS_SLACK);
  std::unique_ptr<uint8_t[]> packed(new uint8_t[packed_length]);
  const int result = compress(packed.get(), &packed_length, codes.get(), uLong(code_length));
  if (result != Z_OK) {
    print_compress_failure(result);
    return std::nullopt;
  }
  codes.reset();

  std::vector<uint8_t> block;
  block.reserve(WRITER_HEADER_SIZE + packed_length);
  block.insert(block.end(), KCMAP_MAGIC, KCMAP_MAGIC + KCMAP_MAGIC_SIZE);
  append_u16le(block, uint16_t(surface->w));
  append_u16le(block, uint16_t(surface->h));
  append_u8(block, WRITER_PALETTE_COUNT);
  const SDL_Palette* palette = surface->format->palette;
  for (int i = 0; i < WRITER_PALETTE_COUNT; ++i) {
    const bool present = palette && i < palette->ncolors;
    const SDL_Color colour = present ? palette->colors[i] : SDL_Color{0, 0, 0, 0};
    append_u8(block, colour.r);
    append_u8(block, colour.g);
    append_u8(block, colour.b);
  }
  append_u32le(block, uint32_t(code_length));
  append_u32le(block, uint32_t(packed_length));
  block.insert(block.end(), packed.get(), packed.get() + packed_length);
  return block;
}

}  // namespace

std::optional<std::vector<uint8_t>> pack_kcmap(SDL_Surface* surface) {
  if (surface->format->BitsPerPixel != 8) {
    say("Error! Surface has incorrect depth\n");
    return std::nullopt;
  }
  if (uint32_t(surface->w) > MAX_DIMENSION || uint32_t(surface->h) > MAX_DIMENSION) {
    say("Error! Surface of %d x %d pixels is too large for a KCMAP (at most 65535 x 65535)\n",
           surface->w, surface->h);
    return std::nullopt;
  }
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

  SurfacePtr surface = create_8bit_surface(header.width, header.height, 0, 0, 0);
  if (!surface) {
    say("Error! Couldn't create a surface!\n%s\n", SDL_GetError());
    return nullptr;
  }
  if (!header.palette.empty()) {
    SDL_SetColors(surface.get(), header.palette.data(), 0, int(header.palette.size()));
  }
  if (!cut_to_picture && produced != header.run_length_total) {
    say("Warning! Data lengths differ! ZLib says %ld, but we say %d\n", long(produced),
           int(header.run_length_total));
  }
  SurfaceLock lock(surface.get());
  kcmap_decode_runs(codes.get(), size_t(produced), surface.get());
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
