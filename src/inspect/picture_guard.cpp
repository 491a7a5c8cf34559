#include "inspect/picture_guard.h"

#include "common/byte_order.h"

namespace kavro {

namespace {

constexpr size_t kPcxHeader = 128;
constexpr uint64_t kPcxPixelsPerByte = 32;  // a two-byte RLE code gives at most 63 pixels
constexpr size_t kBmpFileHeader = 14;
constexpr uint32_t kBmpInfoHeader = 40;

bool refuse(std::string* reason, const char* text) {
  *reason = text;
  return false;
}

}  // namespace

// Header: 0 manufacturer 0x0A, 2 encoding (1 = RLE), 3 bits per pixel, 4..11 xmin ymin xmax ymax
// (16-bit), 65 planes, 66 bytes per line (16-bit).
bool pcx_is_loadable(const uint8_t* data, size_t size, std::string* reason) {
  if (size < kPcxHeader) return refuse(reason, "the PCX header is cut short");
  if (data[0] != 0x0A || data[2] != 1 || data[3] != 8 || data[65] != 1) {
    return refuse(reason, "the PCX picture is not an 8-bit, one-plane, RLE-coded picture");
  }
  const uint16_t xmin = load_u16le(data + 4), ymin = load_u16le(data + 6);
  const uint16_t xmax = load_u16le(data + 8), ymax = load_u16le(data + 10);
  if (xmin > xmax || ymin > ymax || xmax > 0x7FFF || ymax > 0x7FFF) {
    return refuse(reason, "the PCX picture has no valid size");
  }
  const uint32_t width = uint32_t(xmax - xmin) + 1, height = uint32_t(ymax - ymin) + 1;
  const uint32_t line = load_u16le(data + 66);
  const uint32_t row = (width + 3) & ~3u;  // the 8-bit surface's row
  if (line < width || line > row) {
    return refuse(reason, "the PCX line length does not fit the picture width");
  }
  if (uint64_t(line) * height > kPcxPixelsPerByte * (size - kPcxHeader)) {
    return refuse(reason, "the PCX data is too short for the picture size");
  }
  return true;
}

// File header: "BM", file size, reserved, data offset. Info header: size, width, height, planes,
// bits per pixel, compression, image size, resolution x 2, colours used, colours important.
bool bmp_is_loadable(const uint8_t* data, size_t size, std::string* reason) {
  if (size < kBmpFileHeader + kBmpInfoHeader) return refuse(reason, "the BMP header is cut short");
  if (data[0] != 'B' || data[1] != 'M') return refuse(reason, "the data is no BMP picture");
  const uint32_t offset = load_u32le(data + 10);
  const uint8_t* info = data + kBmpFileHeader;
  const uint32_t info_size = load_u32le(info);
  const int32_t width = int32_t(load_u32le(info + 4)), height = int32_t(load_u32le(info + 8));
  if (info_size != kBmpInfoHeader || load_u16le(info + 12) != 1 || load_u16le(info + 14) != 8 ||
      load_u32le(info + 16) != 0 || load_u32le(info + 32) > 256) {
    return refuse(reason, "the BMP picture is not an uncompressed 8-bit picture");
  }
  if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) {
    return refuse(reason, "the BMP picture has no valid size (or is stored top-down)");
  }
  const uint64_t row = (uint64_t(width) + 3) & ~uint64_t(3);
  if (offset < kBmpFileHeader + info_size || offset > size ||
      row * uint64_t(height) > size - offset) {
    return refuse(reason, "the BMP data is too short for the picture size");
  }
  return true;
}

}  // namespace kavro
