// Draws our Wings example level "lagoon" and writes it as a Wings level file to argv[1]: a cave
// of 397 x 283 pixels (a width that is not a multiple of 4) with a rough rock shell speckled with
// colour 192, an indestructible floor, a lagoon of water, a base, snow and combustible rocks.
// The pixels are packed with the Wings run markers as one stream over all rows, so runs cross
// row ends; long runs of open air give markers of 63, and a lone 192 is the literal byte 0xC0.
// Everything is drawn from a fixed seed, so the file is the same on every run.
//
// Given a width and a height (at most 999 each), it draws the same kind of cave at that size, for
// the benchmarks: the cave's heights and blocks scale with the picture, the rock texture stays
// at the pixel.
// Usage: make_wings_example OUTPUT.wings [WIDTH HEIGHT]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "example_drawing.h"
#include "common/byte_order.h"
#include "io/file_io.h"

using namespace kavro;

namespace {

// The example's size.
constexpr int EXAMPLE_WIDTH = 397;
constexpr int EXAMPLE_HEIGHT = 283;
constexpr int MAX_SIDE = 999;

// Palette indices, chosen for what the Wings palette map makes of them.
constexpr uint8_t AIR = 0;           // default; entry 0 is black
constexpr uint8_t ROCK = 1;          // ground, 1 to 12 for texture
constexpr uint8_t SPECKLE = 192;     // ground
constexpr uint8_t BASE = 32;
constexpr uint8_t WATER = 48;
constexpr uint8_t SNOW = 53;
constexpr uint8_t FLOOR = 80;        // indestructable
constexpr uint8_t COMBUSTIBLE = 112;

using kavro_tools::Picture;
using kavro_tools::set_colour;

// The picture's size; the drawing is made for the example's and scaled to it.
struct Canvas {
  int width = EXAMPLE_WIDTH;
  int height = EXAMPLE_HEIGHT;
  int x(int example_x) const { return int(int64_t(example_x) * width / EXAMPLE_WIDTH); }
  int y(int example_y) const { return int(int64_t(example_y) * height / EXAMPLE_HEIGHT); }
};

Picture draw(const Canvas& c) {
  const int W = c.width, H = c.height;
  auto fill = [&](Picture& p, int x0, int y0, int x1, int y1, uint8_t v) {
    kavro_tools::fill_rect(p, W, x0, y0, x1, y1, v);
  };
  kavro_tools::Random rnd(19951031);
  Picture p(size_t(W) * H);
  for (auto& px : p) px = uint8_t(ROCK + rnd.below(12));
  const int speckles = int(int64_t(400) * W * H / (EXAMPLE_WIDTH * EXAMPLE_HEIGHT));
  for (int i = 0; i < speckles; ++i) {
    int x = rnd.below(W);
    int y = rnd.below(H);
    p[size_t(y) * W + size_t(x)] = SPECKLE;
  }
  // The cave: for every column a ceiling and a floor that wander.
  const int top_min = c.y(20), top_max = c.y(90), bottom_min = c.y(200), bottom_max = c.y(250);
  int top = c.y(40);
  int bottom = c.y(240);
  for (int x = 10; x < W - 10; ++x) {
    top += rnd.below(3) - 1;
    bottom += rnd.below(3) - 1;
    if (top < top_min) top = top_min;
    if (top > top_max) top = top_max;
    if (bottom < bottom_min) bottom = bottom_min;
    if (bottom > bottom_max) bottom = bottom_max;
    fill(p, x, top, x + 1, bottom, AIR);
    fill(p, x, top - 2, x + 1, top, SNOW);  // hanging frost under the ceiling
  }
  fill(p, 0, H - c.y(12), W, H, FLOOR);
  fill(p, c.x(140), c.y(205), c.x(330), c.y(255), WATER);
  fill(p, c.x(30), c.y(180), c.x(110), c.y(200), ROCK + 3);
  fill(p, c.x(45), c.y(174), c.x(95), c.y(180), BASE);
  fill(p, c.x(300), c.y(120), c.x(330), c.y(150), COMBUSTIBLE);
  return p;
}

// Wings packing: a run of 2 to 63 pixels, or a single pixel above 0xC0, is a marker 0xC0 + n
// followed by the value; any other pixel (0xC0 included) is itself.
std::vector<uint8_t> pack(const Picture& p) {
  std::vector<uint8_t> out;
  size_t i = 0;
  while (i < p.size()) {
    size_t run = 1;
    while (i + run < p.size() && run < 63 && p[i + run] == p[i]) ++run;
    if (run > 1 || p[i] > 0xC0) out.push_back(uint8_t(0xC0 + run));
    out.push_back(p[i]);
    i += run;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  Canvas canvas;
  if (argc == 4) {
    canvas.width = atoi(argv[2]);
    canvas.height = atoi(argv[3]);
    if (canvas.width < 24 || canvas.width > MAX_SIDE || canvas.height < 24 || canvas.height > MAX_SIDE) {
      fprintf(stderr, "%s: width and height must be 24 to %d\n", argv[0], MAX_SIDE);
      return 2;
    }
  } else if (argc != 2) {
    fprintf(stderr, "usage: %s OUTPUT.wings [WIDTH HEIGHT]\n", argv[0]);
    return 2;
  }
  std::vector<uint8_t> file(768);
  for (int i = 0; i < 12; ++i) set_colour(file, ROCK + i, uint8_t(30 + i), uint8_t(20 + i), 10);
  set_colour(file, SPECKLE, 44, 36, 20);
  set_colour(file, BASE, 60, 52, 8);
  set_colour(file, WATER, 6, 18, 50);
  set_colour(file, SNOW, 60, 60, 63);
  set_colour(file, FLOOR, 30, 30, 30);
  set_colour(file, COMBUSTIBLE, 10, 40, 10);
  std::vector<uint8_t> packed = pack(draw(canvas));
  kavro::append_u16le(file, uint16_t(canvas.width));
  kavro::append_u16le(file, uint16_t(canvas.height));
  kavro::append_u32le(file, uint32_t(packed.size()));
  file.insert(file.end(), packed.begin(), packed.end());
  return kavro::write_file_checked(argv[1], file.data(), file.size());
}
