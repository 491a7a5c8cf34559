// Draws the example TOU level "cave": a 600 x 400 cave with rock, a lake, a landing base on the
// west shore and a tunnel through the eastern rock wall. The terrain map is drawn first; the
// artwork is painted from it and encoded as a baseline JPEG (JFIF) with libjpeg, and the terrain
// is written as the level's run pairs. Everything is deterministic.
// Usage: make_tou_example OUTPUT [WIDTHxHEIGHT]
// With a size, the same cave is drawn stretched to that size (the default is 600x400); a width
// that is not a multiple of 4 gets the free padding cells that the terrain rows need.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "common/byte_order.h"
#include "common/file_io.h"
#include "example_drawing.h"

using namespace kavro;

namespace {

using kavro_tools::hash;

constexpr int kWidth = 600;  // the size the cave is designed at
constexpr int kHeight = 400;
int width = kWidth;  // the size it is drawn at
int height = kHeight;
constexpr size_t kHeaderSize = 296;
constexpr int kMaxRun = 1023;

// TOU terrain codes used by the drawing.
enum Code : uint8_t {
  kFree = 0,
  kGround = 1,
  kGroundDark = 2,
  kRock = 3,
  kBase = 4,
  kGroundMoss = 10,
  kWater = 11,
  kTunnel = 19,
};

double ceiling_at(int x) { return 40 + 22 * std::sin(x * 0.021) + 9 * std::sin(x * 0.067 + 1.3); }
double floor_at(int x) {
  double f = 330 + 30 * std::sin(x * 0.013 + 0.4) + 8 * std::sin(x * 0.051);
  if (x >= 260 && x < 420) f += 55 * std::sin((x - 260) * M_PI / 160);  // the lake's basin
  return f;
}

constexpr int kBaseLeft = 70, kBaseRight = 170, kBaseTop = 300;  // landing pad
constexpr int kWaterLine = 322;
constexpr int kWallLeft = 470, kWallRight = 530;               // eastern rock wall
constexpr int kTunnelTop = 220, kTunnelBottom = 250;

uint8_t terrain_at(int x, int y) {
  if (x < 4 || x >= kWidth - 4 || y < 4 || y >= kHeight - 4) return kRock;  // the frame
  const double ceiling = ceiling_at(x);
  double floor = floor_at(x);
  if (x >= kBaseLeft && x < kBaseRight) floor = kBaseTop + 8;
  if (y >= kBaseTop && y < kBaseTop + 8 && x >= kBaseLeft && x < kBaseRight) return kBase;
  if (x >= kWallLeft && x < kWallRight) {
    if (y >= kTunnelTop && y < kTunnelBottom) return kTunnel;
    if (y > ceiling) return (hash(x / 9, y / 9) & 3) == 0 ? kRock : kGroundDark;
  }
  // A hanging rock in the middle of the cave.
  const double dx = (x - 330) / 45.0, dy = (y - 150) / 28.0;
  if (dx * dx + dy * dy < 1.0) return kGroundDark;
  if (y < ceiling) return kGround;
  if (y >= floor) return y < floor + 6 ? kGroundMoss : kGround;
  if (y >= kWaterLine && x >= 262 && x < 418) return kWater;
  return kFree;
}

struct Rgb {
  int r, g, b;
};

Rgb colour_at(const std::vector<uint8_t>& map, int x, int y) {
  const int grain = int(hash(x, y) % 23) - 11;
  switch (map[size_t(y) * size_t(width) + size_t(x)]) {
    case kGround: return {120 + grain, 84 + grain, 50 + grain / 2};
    case kGroundDark: return {88 + grain, 62 + grain, 40 + grain / 2};
    case kGroundMoss: return {60 + grain, 130 + grain, 40 + grain / 2};
    case kRock: return {96 + grain, 96 + grain, 100 + grain};
    case kBase: return ((x / 10) & 1) ? Rgb{200, 200, 60} : Rgb{170, 170, 175};
    case kWater: {
      const int wave = int(12 * std::sin(x * 0.2 + y * 0.05));
      return {30, 80 + wave, 180 + wave};
    }
    case kTunnel: return {40 + grain / 2, 30 + grain / 2, 24};
    default: {
      // The cave's air: dark blue, lighter towards the middle, with a few glints.
      const int depth = 20 + y / 12;
      if (hash(x, y) % 997 == 0) return {200, 200, 220};
      return {10, 12 + depth / 2, 28 + depth};
    }
  }
}

uint8_t clamp(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

std::vector<uint8_t> encode_jpeg(const std::vector<uint8_t>& map) {
  std::vector<uint8_t> rgb;
  rgb.reserve(size_t(width) * size_t(height) * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Rgb c = colour_at(map, x, y);
      rgb.push_back(clamp(c.r));
      rgb.push_back(clamp(c.g));
      rgb.push_back(clamp(c.b));
    }
  }
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  jpeg_mem_dest(&cinfo, &out, &out_size);
  cinfo.image_width = JDIMENSION(width);
  cinfo.image_height = JDIMENSION(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);  // baseline, with a JFIF APP0 segment
  jpeg_set_quality(&cinfo, 88, TRUE);
  cinfo.dct_method = JDCT_ISLOW;  // exact integer transform: the same bytes on every machine
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = &rgb[size_t(cinfo.next_scanline) * size_t(width) * 3];
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<uint8_t> jpeg(out, out + out_size);
  jpeg_destroy_compress(&cinfo);
  free(out);
  return jpeg;
}

void append_pair(std::vector<uint8_t>& out, uint8_t code, int length) {
  out.push_back(uint8_t(code << 2 | (length & 3)));
  out.push_back(uint8_t(length >> 2));
}

// The terrain codes in the order the importer fills its cells: rows of the width rounded up to
// a multiple of 4, the cells past the width free.
std::vector<uint8_t> terrain_cells(const std::vector<uint8_t>& map) {
  const size_t pitch = (size_t(width) + 3) & ~size_t(3);
  std::vector<uint8_t> cells(pitch * size_t(height), kFree);
  for (int y = 0; y < height; ++y) {
    std::copy(map.begin() + y * width, map.begin() + (y + 1) * width, cells.begin() + y * pitch);
  }
  return cells;
}

std::vector<uint8_t> encode_terrain(const std::vector<uint8_t>& picture_map) {
  const std::vector<uint8_t> map = terrain_cells(picture_map);
  std::vector<uint8_t> block;
  // The head and three 20-byte records (objects of the original game, skipped by the importer).
  const uint8_t records[3][4] = {{1, 2, 120, 1}, {2, 1, 44, 2}, {7, 3, 10, 1}};
  block.insert(block.end(), {3, 0, 0, 0});
  for (const auto& r : records) {
    kavro::append_u8(block, r[0]);
    kavro::append_u8(block, r[1]);
    kavro::append_u16le(block, uint16_t(r[2] * 4));
    kavro::append_u16le(block, uint16_t(kBaseTop - r[3] * 16));
    for (int i = 0; i < 14; ++i) kavro::append_u8(block, uint8_t(r[0] * 16 + i));
  }
  size_t i = 0;
  while (i < map.size()) {
    const uint8_t code = map[i];
    int length = 1;
    while (i + size_t(length) < map.size() && map[i + size_t(length)] == code && length < kMaxRun) {
      ++length;
    }
    append_pair(block, code, length);
    i += size_t(length);
  }
  block.insert(block.end(), {0xFF, 0xFF});
  return block;
}

void put_text(std::vector<uint8_t>& header, size_t offset, const char* text) {
  memcpy(&header[offset], text, strlen(text));
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc != 2 && argc != 3) ||
      (argc == 3 && (sscanf(argv[2], "%dx%d", &width, &height) != 2 || width < 1 ||
                     height < 1 || width > 4000 || height > 4000))) {
    fprintf(stderr, "usage: %s OUTPUT [WIDTHxHEIGHT]  (sizes 1 to 4000)\n", argv[0]);
    return 2;
  }
  std::vector<uint8_t> map(size_t(width) * size_t(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      map[size_t(y) * size_t(width) + size_t(x)] = terrain_at(x * kWidth / width, y * kHeight / height);
    }
  }
  const std::vector<uint8_t> jpeg = encode_jpeg(map);
  const std::vector<uint8_t> terrain = encode_terrain(map);

  std::vector<uint8_t> file(kHeaderSize, 0);
  put_text(file, 0, "TOU level file");
  // Bytes 14 to 21, which the importer does not read: a format version and the map size.
  kavro::store_u32le(&file[14], 1);
  kavro::store_u16le(&file[18], uint16_t(width));
  kavro::store_u16le(&file[20], uint16_t(height));
  const uint32_t artwork_start = kHeaderSize;
  const uint32_t artwork_end = artwork_start + uint32_t(jpeg.size());
  kavro::store_u32le(&file[22], artwork_start);
  kavro::store_u32le(&file[26], artwork_end);
  kavro::store_u32le(&file[30], artwork_end);
  put_text(file, 34, "Hanna Voss");
  put_text(file, 161, "a sunken base by the lake, and the east tunnel");
  // Bytes 288 to 292, not read either: gravity and a flag.
  file[288] = 9;
  file[289] = 1;
  file[293] = 38;  // water colour
  file[294] = 92;
  file[295] = 186;
  file.insert(file.end(), jpeg.begin(), jpeg.end());
  file.insert(file.end(), terrain.begin(), terrain.end());
  return kavro::write_file_checked(argv[1], file.data(), file.size());
}
