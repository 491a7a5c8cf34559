#include "formats/pcx.h"

#include <algorithm>

#include "common/byte_order.h"
#include "common/messages.h"

namespace kavro {

namespace {

constexpr uint8_t MANUFACTURER = 0x0A;
constexpr uint8_t RLE = 1;
constexpr uint64_t PIXELS_PER_BYTE = 32;  // a two-byte RLE code gives at most 63 pixels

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
  return std::min(pixels, limit);
}

bool pcx_is_loadable(const uint8_t* data, size_t size) { return pcx_head_is_loadable(data, size); }

bool pcx_head_is_loadable(const uint8_t* data, uint64_t size) {
  if (size < PCX_HEADER_SIZE) return refuse("the PCX header is cut short");
  if (data[0] != MANUFACTURER || data[2] != RLE || data[3] != 8 || data[65] != 1) {
    return refuse("the PCX picture is not an 8-bit, one-plane, RLE-coded picture");
  }
  const uint16_t xmin = load_u16le(data + 4), ymin = load_u16le(data + 6);
  const uint16_t xmax = load_u16le(data + 8), ymax = load_u16le(data + 10);
  if (xmin > xmax || ymin > ymax || xmax > 0x7FFF || ymax > 0x7FFF) {
    return refuse("the PCX picture has no valid size");
  }
  const uint32_t width = uint32_t(xmax - xmin) + 1, height = uint32_t(ymax - ymin) + 1;
  const uint32_t line = load_u16le(data + 66);
  const uint32_t row = (width + 3) & ~3u;  // the 8-bit surface's row
  if (line < width || line > row) {
    return refuse("the PCX line length does not fit the picture width");
  }
  if (uint64_t(line) * height > PIXELS_PER_BYTE * (size - PCX_HEADER_SIZE)) {
    return refuse("the PCX data is too short for the picture size");
  }
  return true;
}

}  // namespace kavro
