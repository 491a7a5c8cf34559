/*
 * Writes 8-bit paletted SDL surfaces as run-length coded PCX pictures, and vets PCX data before it
 * is decoded. Writing goes header first, then each row padded to the line length and coded on its
 * own, then a marked 256-colour palette at the end. The reading side decodes no pixels: one
 * function counts how many the codes would yield, the other tests the header against the data size
 * and reports the reason for a refusal.
 */
#include "formats/pcx.h"

#include <algorithm>

#include "common/byte_order.h"
#include "common/messages.h"
#include "common/paletted_surface.h"

namespace kavro {

namespace {

constexpr uint8_t MANUFACTURER = 0x0A;
constexpr uint8_t RLE = 1;
// 63 pixels from two bytes is 31.5 per byte, rounded up so that the size check never refuses a
// picture made of full runs.
constexpr uint64_t PIXELS_PER_BYTE = 32;  // a two-byte RLE code gives at most 63 pixels
constexpr uint8_t RUN_FLAG = 0xC0;      // a byte with both top bits set counts a run
constexpr size_t MAX_RUN = 0x3F;
constexpr uint8_t PALETTE_MARK = 0x0C;  // before the 256-colour palette at the end
constexpr int PALETTE_ENTRIES = 256;
constexpr uint16_t WRITTEN_DPI = 72;

// One line of `size` bytes, run-length coded, appended to `out`.
void encode_line(const uint8_t* line, size_t size, std::vector<uint8_t>* out) {
  for (size_t x = 0; x < size;) {
    const uint8_t v = line[x];
    size_t run = 1;
    while (run < MAX_RUN && x + run < size && line[x + run] == v) ++run;
    // A lone value of 0xC0 or more would read back as a run count, so it too gets a count byte: 05
    // 05 05 C8 becomes C3 05 C1 C8.
    if (run > 1 || v >= RUN_FLAG) out->push_back(uint8_t(RUN_FLAG | run));
    out->push_back(v);
    x += run;
  }
}

bool refuse(const char* reason) {
  say_error("%s\n", reason);
  return false;
}

}  // namespace

std::array<uint8_t, PCX_HEADER_SIZE> encode_pcx_header(const PcxHeader& h) {
  std::array<uint8_t, PCX_HEADER_SIZE> b{};
  b[0] = MANUFACTURER;
  b[1] = h.version;
  b[2] = RLE;
  b[3] = h.bits_per_pixel;
  store_u16le(&b[4], h.xmin);
  store_u16le(&b[6], h.ymin);
  store_u16le(&b[8], h.xmax);
  store_u16le(&b[10], h.ymax);
  store_u16le(&b[12], h.hdpi);
  store_u16le(&b[14], h.vdpi);
  std::copy(h.palette16.begin(), h.palette16.end(), b.begin() + 16);
  b[65] = h.planes;
  store_u16le(&b[66], h.bytes_per_line);
  store_u16le(&b[68], h.palette_info);
  store_u16le(&b[70], h.screen_width);
  store_u16le(&b[72], h.screen_height);
  return b;
}

std::vector<uint8_t> encode_pcx(SDL_Surface* surface) {
  const size_t width = size_t(surface->w), height = size_t(surface->h);
  // Rounded up to an even length: a width of 5 gives lines of 6 bytes.
  const size_t line = (width + 1) & ~size_t(1);
  PcxHeader header;
  // The corners are inclusive, so a width of 640 is stored as 639.
  header.xmax = uint16_t(width - 1);
  header.ymax = uint16_t(height - 1);
  header.hdpi = header.vdpi = WRITTEN_DPI;
  header.bytes_per_line = uint16_t(line);
  const std::array<uint8_t, PCX_HEADER_SIZE> head = encode_pcx_header(header);
  std::vector<uint8_t> out(head.begin(), head.end());
  // Most maps are long runs: a line takes a few bytes; room for that, and more as it is needed.
  out.reserve(PCX_HEADER_SIZE + height * 16 + 1 + 3 * PALETTE_ENTRIES);
  std::vector<uint8_t> row(line, 0);  // the padding byte of an odd width stays 0
  {
    SurfaceLock lock(surface);
    const uint8_t* pixels = static_cast<const uint8_t*>(surface->pixels);
    for (size_t y = 0; y < height; ++y) {
      // Copied row by row because the surface's pitch may be larger than its width.
      std::copy(pixels + y * size_t(surface->pitch), pixels + y * size_t(surface->pitch) + width,
                row.begin());
      encode_line(row.data(), line, &out);
    }
  }
  out.push_back(PALETTE_MARK);
  const SDL_Palette* palette = surface->format->palette;
  for (int i = 0; i < PALETTE_ENTRIES; ++i) {
    // Entries the surface's palette lacks are written black, keeping the trailer at 768 bytes
    // after its mark.
    const SDL_Color c = palette && i < palette->ncolors ? palette->colors[i] : SDL_Color{0, 0, 0, 0};
    out.insert(out.end(), {c.r, c.g, c.b});
  }
  return out;
}

// Counts without storing: C3 05 07 gives 3 + 1 = 4. A count byte with no value after it adds
// nothing.
uint64_t pcx_rle_pixel_count(const uint8_t* data, size_t size, uint64_t limit) {
  uint64_t pixels = 0;
  size_t at = 0;
  while (at < size && pixels < limit) {
    const uint8_t b = data[at++];
    if ((b & 0xC0) != 0xC0) {
      ++pixels;
    } else {
      if (at == size) break;
      ++at;
      pixels += b & 0x3F;
    }
  }
  // The last run can overshoot the limit by up to 62 pixels.
  return std::min(pixels, limit);
}

bool pcx_is_loadable(const uint8_t* data, size_t size) { return pcx_head_is_loadable(data, size); }

// Only header bytes are read from `data`, while `size` also enters the data length check.
bool pcx_head_is_loadable(const uint8_t* data, uint64_t size) {
  if (size < PCX_HEADER_SIZE) return refuse("the PCX header is cut short");
  if (data[0] != MANUFACTURER || data[2] != RLE || data[3] != 8 || data[65] != 1) {
    return refuse("the PCX picture is not an 8-bit, one-plane, RLE-coded picture");
  }
  const uint16_t xmin = load_u16le(data + 4), ymin = load_u16le(data + 6);
  const uint16_t xmax = load_u16le(data + 8), ymax = load_u16le(data + 10);
  // Ruling out reversed corners here keeps the subtractions below from wrapping.
  if (xmin > xmax || ymin > ymax || xmax > 0x7FFF || ymax > 0x7FFF) {
    return refuse("the PCX picture has no valid size");
  }
  const uint32_t width = uint32_t(xmax - xmin) + 1, height = uint32_t(ymax - ymin) + 1;
  const uint32_t line = load_u16le(data + 66);
  const uint32_t row = (width + 3) & ~3u;  // the 8-bit surface's row
  if (line < width || line > row) {
    return refuse("the PCX line length does not fit the picture width");
  }
  // A 640 x 480 picture with 640-byte lines needs at least 307200 / 32 = 9600 bytes after the
  // header.
  if (uint64_t(line) * height > PIXELS_PER_BYTE * (size - PCX_HEADER_SIZE)) {
    return refuse("the PCX data is too short for the picture size");
  }
  return true;
}

}  // namespace kavro
