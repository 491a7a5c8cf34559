// Draws the example TOU level "cave": a 600 x 400 cave with rock, a lake, a landing base on the
// west shore and a tunnel through the eastern rock wall. The terrain of each pixel is drawn first;
// the artwork is painted from it and encoded as a baseline JPEG (JFIF) with libjpeg, and the
// terrain is written as the level's run pairs. Everything is deterministic.
//
// Given a width and a height, it draws the same cave stretched to that size, for the benchmarks:
// the shapes scale, while the grain of the artwork and the texture of the rock wall stay at the
// pixel, so a large level has as much detail per pixel as the example. Rows whose width is no
// multiple of 4 are padded in the terrain stream as the importer reads it (the padding repeats
// the row's last terrain code). Both are drawn row by row, so memory stays small at any size.
// Usage: make_tou_example OUTPUT [WIDTH HEIGHT | WIDTHxHEIGHT]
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
#include "io/file_io.h"
#include "example_drawing.h"

using namespace kavro;

namespace {

using kavro_tools::hash;

// The example's size; a multiple of 4, so its terrain rows are as long as the picture's.
constexpr int kWidth = 600;
constexpr int kHeight = 400;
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

double ceiling_at(double x) { return 40 + 22 * std::sin(x * 0.021) + 9 * std::sin(x * 0.067 + 1.3); }
double floor_at(double x) {
  double f = 330 + 30 * std::sin(x * 0.013 + 0.4) + 8 * std::sin(x * 0.051);
  if (x >= 260 && x < 420) f += 55 * std::sin((x - 260) * M_PI / 160);  // the lake's basin
  return f;
}

constexpr int kBaseLeft = 70, kBaseRight = 170, kBaseTop = 300;  // landing pad
constexpr int kWaterLine = 322;
constexpr int kWallLeft = 470, kWallRight = 530;               // eastern rock wall
constexpr int kTunnelTop = 220, kTunnelBottom = 250;

// The drawing's size and its scale against the example's 600 x 400.
struct Canvas {
  int width = kWidth;
  int height = kHeight;
  double sx = 1.0, sy = 1.0;
};

// The terrain code at pixel (x, y): the shapes are drawn in the example's coordinates (u, v),
// which are x and y themselves at the example's size.
uint8_t terrain_at(const Canvas& c, int x, int y) {
  const double u = x / c.sx, v = y / c.sy;
  if (u < 4 || u >= kWidth - 4 || v < 4 || v >= kHeight - 4) return kRock;  // the frame
  const double ceiling = ceiling_at(u);
  double floor = floor_at(u);
  if (u >= kBaseLeft && u < kBaseRight) floor = kBaseTop + 8;
  if (v >= kBaseTop && v < kBaseTop + 8 && u >= kBaseLeft && u < kBaseRight) return kBase;
  if (u >= kWallLeft && u < kWallRight) {
    if (v >= kTunnelTop && v < kTunnelBottom) return kTunnel;
    if (v > ceiling) return (hash(x / 9, y / 9) & 3) == 0 ? kRock : kGroundDark;
  }
  // A hanging rock in the middle of the cave.
  const double dx = (u - 330) / 45.0, dy = (v - 150) / 28.0;
  if (dx * dx + dy * dy < 1.0) return kGroundDark;
  if (v < ceiling) return kGround;
  if (v >= floor) return v < floor + 6 ? kGroundMoss : kGround;
  if (v >= kWaterLine && u >= 262 && u < 418) return kWater;
  return kFree;
}

struct Rgb {
  int r, g, b;
};

Rgb colour_at(uint8_t terrain, int x, int y) {
  const int grain = int(hash(x, y) % 23) - 11;
  switch (terrain) {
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

std::vector<uint8_t> encode_jpeg(const Canvas& c) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  jpeg_mem_dest(&cinfo, &out, &out_size);
  cinfo.image_width = JDIMENSION(c.width);
  cinfo.image_height = JDIMENSION(c.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);  // baseline, with a JFIF APP0 segment
  jpeg_set_quality(&cinfo, 88, TRUE);
  cinfo.dct_method = JDCT_ISLOW;  // exact integer transform: the same bytes on every machine
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<uint8_t> rgb(size_t(c.width) * 3);
  while (cinfo.next_scanline < cinfo.image_height) {
    const int y = int(cinfo.next_scanline);
    for (int x = 0; x < c.width; ++x) {
      const Rgb colour = colour_at(terrain_at(c, x, y), x, y);
      rgb[size_t(x) * 3] = clamp(colour.r);
      rgb[size_t(x) * 3 + 1] = clamp(colour.g);
      rgb[size_t(x) * 3 + 2] = clamp(colour.b);
    }
    JSAMPROW row = rgb.data();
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

// Collects cells into run pairs of at most kMaxRun cells.
struct RunWriter {
  std::vector<uint8_t>& out;
  uint8_t code = 0;
  int length = 0;
  void add(uint8_t c) {
    if (length > 0 && (c != code || length == kMaxRun)) {
      append_pair(out, code, length);
      length = 0;
    }
    code = c;
    ++length;
  }
  void finish() {
    if (length > 0) append_pair(out, code, length);
  }
};

std::vector<uint8_t> encode_terrain(const Canvas& c) {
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
  const int pitch = (c.width + 3) / 4 * 4;
  RunWriter runs{block};
  for (int y = 0; y < c.height; ++y) {
    uint8_t code = 0;
    for (int x = 0; x < c.width; ++x) runs.add(code = terrain_at(c, x, y));
    for (int x = c.width; x < pitch; ++x) runs.add(code);
  }
  runs.finish();
  block.insert(block.end(), {0xFF, 0xFF});
  return block;
}

void put_text(std::vector<uint8_t>& header, size_t offset, const char* text) {
  memcpy(&header[offset], text, strlen(text));
}

}  // namespace

int main(int argc, char** argv) {
  Canvas canvas;
  // The size as WIDTH HEIGHT or WIDTHxHEIGHT.
  int width = 0, height = 0;
  const bool sized = (argc == 4 && sscanf(argv[2], "%d", &width) == 1 && sscanf(argv[3], "%d", &height) == 1) ||
                     (argc == 3 && sscanf(argv[2], "%dx%d", &width, &height) == 2);
  if (sized) {
    if (width < 1 || width > 65535 || height < 1 || height > 65535) {
      fprintf(stderr, "%s: width and height must be 1 to 65535\n", argv[0]);
      return 2;
    }
    canvas.width = width;
    canvas.height = height;
    canvas.sx = double(canvas.width) / kWidth;
    canvas.sy = double(canvas.height) / kHeight;
  } else if (argc != 2) {
    fprintf(stderr, "usage: %s OUTPUT [WIDTH HEIGHT | WIDTHxHEIGHT]\n", argv[0]);
    return 2;
  }
  const std::vector<uint8_t> jpeg = encode_jpeg(canvas);
  const std::vector<uint8_t> terrain = encode_terrain(canvas);

  std::vector<uint8_t> file(kHeaderSize, 0);
  put_text(file, 0, "TOU level file");
  // Bytes 14 to 21, which the importer does not read: a format version and the map size.
  kavro::store_u32le(&file[14], 1);
  kavro::store_u16le(&file[18], uint16_t(canvas.width));
  kavro::store_u16le(&file[20], uint16_t(canvas.height));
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
