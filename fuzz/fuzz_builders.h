// Structure-aware input layouts shared by the harnesses: what a harness builds from its input so
// that mutations get past the checks of a reader's header (magic numbers, checksums, offsets)
// and into its decoder.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/byte_order.h"
#include "containers/kcmap.h"
#include "containers/kdat.h"
#include "formats/jpeg.h"

namespace kavro_fuzz {

// Picture sizes of more than this many pixels, or of more than kFoldRows rows, are folded into
// 1 to 256 x 1 to 256, so that a mutated size field neither skips the input nor makes one
// execution slow: every step behind a reader (the run decoder, the encoder that packs the map
// again, the BMP, PCX and KCMAP writers, the compact step, kavroinspect's terrain count and
// preview, SDL_image's decoders) costs time in proportion to the pixels, and the BMP writers
// make one write per row (a 1 x 63488 preview took 50 ms). The size fields stay in play (any
// size up to 2^16 pixels and 1024 rows is taken as it is, long wide ones too); the example
// levels' 600 x 400 and 640 x 800 pictures become 89 x 145 and 129 x 33.
constexpr uint64_t kFoldPixels = uint64_t(1) << 16;
constexpr uint16_t kFoldRows = 1024;

inline void fold_map_size(uint16_t* width, uint16_t* height) {
  if (uint64_t(*width) * *height <= kFoldPixels && *height <= kFoldRows) return;
  *width = uint16_t(1 + *width % 256);
  *height = uint16_t(1 + *height % 256);
}

inline void put_u16be(uint8_t* p, uint16_t value) {
  p[0] = uint8_t(value >> 8);
  p[1] = uint8_t(value);
}

// The offset of the frame header that jpeg_frame_size reads in the bytes (the same walk over
// the marker segments), or SIZE_MAX when it reads none.
inline size_t jpeg_frame_offset(const uint8_t* data, size_t size) {
  size_t pos = 2;
  while (pos <= size && size - pos >= 4) {
    const uint16_t marker = kavro::load_u16be(data + pos);
    if (kavro::is_jpeg_frame_marker(marker)) return size - pos < 9 ? SIZE_MAX : pos;
    if (marker == 0xFFDA || marker == 0xFFD9) return SIZE_MAX;
    pos += size_t(kavro::load_u16be(data + pos + 2)) + 2;
  }
  return SIZE_MAX;
}

// Folds (fold_map_size) the picture size in the frame header of the JPEG bytes, where
// jpeg_frame_size reads it: u16be height at 5, u16be width at 7.
inline void fold_jpeg_frame(uint8_t* data, size_t size) {
  const size_t at = jpeg_frame_offset(data, size);
  if (at == SIZE_MAX) return;
  uint16_t height = kavro::load_u16be(data + at + 5), width = kavro::load_u16be(data + at + 7);
  fold_map_size(&width, &height);
  put_u16be(data + at + 5, height);
  put_u16be(data + at + 7, width);
}

// Folds the picture sizes of every picture a file may hold wherever it lies (an entry of an
// archive, the file itself): the width and height of each KCMAP header, and the frame size of
// each JPEG, found by the walk from each start of image (FF D8 FF). The candidates are found with
// memchr, which is neither instrumented nor a byte-by-byte loop: the scan runs over every input.
inline void fold_picture_sizes(uint8_t* data, size_t size) {
  if (size < 9) return;
  const uint8_t* const end = data + size - 8;  // a header needs 9 bytes from its start
  const uint8_t first = uint8_t(kavro::KCMAP_MAGIC[0]);
  for (uint8_t* p = data; (p = static_cast<uint8_t*>(memchr(p, first, size_t(end - p)))); ++p) {
    if (memcmp(p, kavro::KCMAP_MAGIC, kavro::KCMAP_MAGIC_SIZE) != 0) continue;
    uint16_t width = kavro::load_u16le(p + 5), height = kavro::load_u16le(p + 7);
    fold_map_size(&width, &height);
    kavro::store_u16le(p + 5, width);
    kavro::store_u16le(p + 7, height);
  }
  for (uint8_t* p = data; (p = static_cast<uint8_t*>(memchr(p, 0xFF, size_t(end - p)))); ++p) {
    if (p[1] == 0xD8 && p[2] == 0xFF) fold_jpeg_frame(p, size - size_t(p - data));
  }
}

// Folds (fold_map_size) the size that a PCX or BMP collision picture claims, keeping what
// pcx_is_loadable and bmp_is_loadable check true of a picture that passed them (a smaller picture
// needs less data): PCX keeps its origin, with its line length the new width; BMP keeps the
// direction of its rows. Other bytes stay as they are.
inline void fold_collision_picture(uint8_t* data, size_t size) {
  if (size >= 128 && data[0] == 0x0A) {
    const uint16_t xmin = kavro::load_u16le(data + 4), ymin = kavro::load_u16le(data + 6);
    const uint16_t xmax = kavro::load_u16le(data + 8), ymax = kavro::load_u16le(data + 10);
    if (xmax < xmin || ymax < ymin || uint32_t(xmax - xmin) + 1 > 0xFFFF ||
        uint32_t(ymax - ymin) + 1 > 0xFFFF) {
      return;
    }
    uint16_t width = uint16_t(xmax - xmin + 1), height = uint16_t(ymax - ymin + 1);
    const uint16_t claimed_width = width, claimed_height = height;
    fold_map_size(&width, &height);
    if (width == claimed_width && height == claimed_height) return;
    if (uint32_t(xmin) + width - 1 > 0xFFFF || uint32_t(ymin) + height - 1 > 0xFFFF) return;
    kavro::store_u16le(data + 8, uint16_t(xmin + width - 1));
    kavro::store_u16le(data + 10, uint16_t(ymin + height - 1));
    kavro::store_u16le(data + 66, width);
  } else if (size >= 54 && data[0] == 'B' && data[1] == 'M') {
    const int32_t w = int32_t(kavro::load_u32le(data + 18));
    const int32_t h = int32_t(kavro::load_u32le(data + 22));
    if (w <= 0 || w > 0xFFFF || h == 0 || h < -0xFFFF || h > 0xFFFF) return;
    uint16_t width = uint16_t(w), height = uint16_t(h < 0 ? -h : h);
    fold_map_size(&width, &height);
    kavro::store_u32le(data + 18, width);
    kavro::store_u32le(data + 22, uint32_t(h < 0 ? -int32_t(height) : int32_t(height)));
  }
}

// Folds the picture sizes of a file that kavroinspect examines: fold_picture_sizes over all of
// it, and fold_collision_picture over the file itself and over every COLLISION entry of a KDAT
// archive whose data lies in the file (the table read as the reader reads it).
inline void fold_inspected_file(std::vector<uint8_t>* bytes) {
  std::vector<uint8_t>& b = *bytes;
  fold_picture_sizes(b.data(), b.size());
  fold_collision_picture(b.data(), b.size());
  if (b.size() < kavro::KDAT_HEADER_SIZE ||
      memcmp(b.data(), kavro::KDAT_MAGIC, kavro::KDAT_MAGIC_SIZE) != 0) {
    return;
  }
  const unsigned count = kavro::load_u16le(&b[6]);
  size_t pos = kavro::KDAT_HEADER_SIZE;
  for (unsigned i = 0; i < count && pos < b.size(); ++i) {
    const size_t n = b[pos];
    if (b.size() - pos < 1 + n + 2 + 8) break;
    const bool collision = n == 9 && memcmp(&b[pos + 1], "COLLISION", 9) == 0;
    const uint32_t position = kavro::load_u32le(&b[pos + 3 + n]);
    const uint32_t length = kavro::load_u32le(&b[pos + 7 + n]);
    if (collision && position < b.size() && length <= b.size() - position) {
      fold_collision_picture(&b[position], length);
    }
    pos += 1 + n + 2 + 8;
  }
}

// KCMAP block from the layout of the kcmap_codes_fuzzer:
//   0  2   width (u16le)      2  2   height (u16le)   (folded, see fold_map_size)
//   4  1   palette count N    5  3N  palette (as far as the input holds it; N shrinks to fit)
//   5+3N   the run code stream, uncompressed
// The block is what the writer makes of such a map: the header with both lengths right and the
// code stream compressed by zlib, so that every mutation of the codes reaches the run decoder.
// An input shorter than 5 bytes gives an empty block.
inline std::vector<uint8_t> kcmap_block_from_codes(const uint8_t* data, size_t size) {
  std::vector<uint8_t> block;
  if (size < 5) return block;
  uint16_t width = kavro::load_u16le(data), height = kavro::load_u16le(data + 2);
  fold_map_size(&width, &height);
  const size_t count = std::min<size_t>(data[4], (size - 5) / 3);
  const uint8_t* codes = data + 5 + 3 * count;
  const size_t code_size = size - 5 - 3 * count;
  uLongf packed = compressBound(uLong(code_size));
  block.resize(18 + 3 * count + packed);
  uint8_t* out = block.data();
  memcpy(out, kavro::KCMAP_MAGIC, kavro::KCMAP_MAGIC_SIZE);
  kavro::store_u16le(out + 5, width);
  kavro::store_u16le(out + 7, height);
  out[9] = uint8_t(count);
  memcpy(out + 10, data + 5, 3 * count);
  if (compress(out + 18 + 3 * count, &packed, codes, uLong(code_size)) != Z_OK) abort();
  kavro::store_u32le(out + 10 + 3 * count, uint32_t(code_size));
  kavro::store_u32le(out + 14 + 3 * count, uint32_t(packed));
  block.resize(18 + 3 * count + packed);
  return block;
}

// A KDAT archive whose table the reader accepts: the input is taken as an archive and mended in
// place. The magic and the major version are set; records are parsed as the reader parses them
// and the item count is cut to those that the input holds whole; each record's position is
// brought inside the input (modulo its size + 1) and its size cut so that the data ends inside
// it. IDs, indexes, the order and overlaps of entries, and the data stay as the input has them.
// An input too short for the header becomes the empty archive.
inline void mend_kdat(std::vector<uint8_t>* bytes) {
  std::vector<uint8_t>& b = *bytes;
  if (b.size() < kavro::KDAT_HEADER_SIZE) b.resize(kavro::KDAT_HEADER_SIZE, 0);
  memcpy(b.data(), kavro::KDAT_MAGIC, kavro::KDAT_MAGIC_SIZE);
  b[4] = 1;
  const uint32_t total = uint32_t(std::min<size_t>(b.size(), 0x7FFFFFFF));
  const unsigned count = kavro::load_u16le(&b[6]);
  size_t pos = kavro::KDAT_HEADER_SIZE;
  unsigned whole = 0;
  for (; whole < count; ++whole) {
    if (pos >= b.size()) break;
    const size_t record = 1 + size_t(b[pos]) + 2;  // ID length, ID, index
    if (b.size() - pos < record + 8) break;
    uint8_t* fields = &b[pos + record];
    const uint32_t position = kavro::load_u32le(fields) % (total + 1);
    const uint32_t size = kavro::load_u32le(fields + 4) % (total - position + 1);
    kavro::store_u32le(fields, position);
    kavro::store_u32le(fields + 4, size);
    pos += record + 8;
  }
  kavro::store_u16le(&b[6], uint16_t(whole));
}

// PCX bytes mended so that pcx_is_loadable lets them through, changing as little as it can: the
// fixed fields (manufacturer, RLE, 8 bits, one plane) are set, coordinates are kept to 15 bits
// and put in order, a line length outside [width, width rounded up to 4] is brought inside it,
// and a picture larger than the data can hold loses rows (and, when one row is too many, width).
// Too short bytes are filled with zeros to the header and one byte of data.
inline void mend_pcx(std::vector<uint8_t>* bytes) {
  std::vector<uint8_t>& b = *bytes;
  if (b.size() < 129) b.resize(129, 0);
  b[0] = 0x0A;
  b[2] = 1;
  b[3] = 8;
  b[65] = 1;
  uint16_t xmin = kavro::load_u16le(&b[4]) & 0x7FFF, ymin = kavro::load_u16le(&b[6]) & 0x7FFF;
  uint16_t xmax = kavro::load_u16le(&b[8]) & 0x7FFF, ymax = kavro::load_u16le(&b[10]) & 0x7FFF;
  if (xmin > xmax) std::swap(xmin, xmax);
  if (ymin > ymax) std::swap(ymin, ymax);
  uint32_t width = uint32_t(xmax - xmin) + 1, height = uint32_t(ymax - ymin) + 1;
  uint32_t line = kavro::load_u16le(&b[66]);
  uint32_t row = (width + 3) & ~3u;
  if (line < width || line > row) line = width + line % (row - width + 1);
  const uint64_t room = 32 * uint64_t(b.size() - 128);
  if (uint64_t(line) * height > room) {
    height = uint32_t(std::max<uint64_t>(1, room / line));
    if (line > room) width = line = uint32_t(room);
  }
  kavro::store_u16le(&b[4], xmin);
  kavro::store_u16le(&b[6], ymin);
  kavro::store_u16le(&b[8], uint16_t(xmin + width - 1));
  kavro::store_u16le(&b[10], uint16_t(ymin + height - 1));
  kavro::store_u16le(&b[66], uint16_t(line));
}

// BMP bytes mended so that bmp_is_loadable lets them through, in the same spirit: "BM", a 40-byte
// info header, one plane, 8 bits, no compression, at most 256 colours; a width or height that is
// not positive or above 65535 is taken modulo 65535 plus 1; a pixel offset outside the data is
// brought inside it (at least 4 bytes of pixels); a picture larger than the data loses rows (and
// width). Too short bytes are filled with zeros to the headers and 4 bytes of pixels.
inline void mend_bmp(std::vector<uint8_t>* bytes) {
  std::vector<uint8_t>& b = *bytes;
  if (b.size() < 58) b.resize(58, 0);
  b[0] = 'B';
  b[1] = 'M';
  kavro::store_u32le(&b[14], 40);
  kavro::store_u16le(&b[26], 1);
  kavro::store_u16le(&b[28], 8);
  kavro::store_u32le(&b[30], 0);
  if (kavro::load_u32le(&b[46]) > 256) kavro::store_u32le(&b[46], kavro::load_u32le(&b[46]) % 257);
  uint32_t width = kavro::load_u32le(&b[18]), height = kavro::load_u32le(&b[22]);
  if (width == 0 || width > 0xFFFF) width = 1 + width % 0xFFFF;
  if (height == 0 || height > 0xFFFF) height = 1 + height % 0xFFFF;
  const uint32_t size = uint32_t(std::min<size_t>(b.size(), 0x7FFFFFFF));
  uint32_t offset = kavro::load_u32le(&b[10]);
  if (offset < 54 || offset > size - 4) offset = 54 + offset % (size - 4 - 54 + 1);
  const uint64_t room = size - offset;
  const uint64_t row = (uint64_t(width) + 3) & ~uint64_t(3);
  if (row * height > room) {
    height = uint32_t(room / row);
    if (height == 0) {
      width = uint32_t(std::min<uint64_t>(room & ~uint64_t(3), 0xFFFC));
      height = 1;
    }
  }
  kavro::store_u32le(&b[10], offset);
  kavro::store_u32le(&b[18], width);
  kavro::store_u32le(&b[22], height);
}

// A KDAT archive of the given entries (index 0 each), laid out as the writer lays it out.
struct ArchiveEntry {
  const char* id;
  const uint8_t* data;
  size_t size;
};

inline std::vector<uint8_t> make_kdat(const std::vector<ArchiveEntry>& entries) {
  size_t table = 0;
  for (const ArchiveEntry& e : entries) table += strlen(e.id) + kavro::KDAT_RECORD_OVERHEAD;
  std::vector<uint8_t> out(kavro::KDAT_HEADER_SIZE + table);
  memcpy(out.data(), kavro::KDAT_MAGIC, kavro::KDAT_MAGIC_SIZE);
  out[4] = 1;
  kavro::store_u16le(&out[6], uint16_t(entries.size()));
  size_t at = kavro::KDAT_HEADER_SIZE;
  uint32_t position = uint32_t(out.size());
  for (const ArchiveEntry& e : entries) {
    const size_t n = strlen(e.id);
    out[at] = uint8_t(n);
    memcpy(&out[at + 1], e.id, n);
    kavro::store_u16le(&out[at + 1 + n], 0);
    kavro::store_u32le(&out[at + 3 + n], position);
    kavro::store_u32le(&out[at + 7 + n], uint32_t(e.size));
    at += n + kavro::KDAT_RECORD_OVERHEAD;
    position += uint32_t(e.size);
  }
  for (const ArchiveEntry& e : entries) out.insert(out.end(), e.data, e.data + e.size);
  return out;
}

}  // namespace kavro_fuzz
