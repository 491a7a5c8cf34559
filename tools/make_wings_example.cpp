// Draws our Wings example level "lagoon" and writes it as a Wings level file to argv[1]: a cave
// of 397 x 283 pixels (a width that is not a multiple of 4) with a rough rock shell speckled with
// colour 192, an indestructible floor, a lagoon of water, a base, snow and combustible rocks.
// The pixels are packed with the Wings run markers as one stream over all rows, so runs cross
// row ends; long runs of open air give markers of 63, and a lone 192 is the literal byte 0xC0.
// Everything is drawn from a fixed seed, so the file is the same on every run.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "example_drawing.h"
#include "common/byte_order.h"
#include "common/file_io.h"

using namespace kavro;

namespace {

constexpr int WIDTH = 397;
constexpr int HEIGHT = 283;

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

void fill(Picture& p, int x0, int y0, int x1, int y1, uint8_t v) {
  kavro_tools::fill_rect(p, WIDTH, x0, y0, x1, y1, v);
}

Picture draw() {
  kavro_tools::Random rnd(19951031);
  Picture p(size_t(WIDTH) * HEIGHT);
  for (auto& px : p) px = uint8_t(ROCK + rnd.below(12));
  for (int i = 0; i < 400; ++i) {
    int x = rnd.below(WIDTH);
    int y = rnd.below(HEIGHT);
    p[size_t(y) * WIDTH + size_t(x)] = SPECKLE;
  }
  // The cave: for every column a ceiling and a floor that wander.
  int top = 40;
  int bottom = 240;
  for (int x = 10; x < WIDTH - 10; ++x) {
    top += rnd.below(3) - 1;
    bottom += rnd.below(3) - 1;
    if (top < 20) top = 20;
    if (top > 90) top = 90;
    if (bottom < 200) bottom = 200;
    if (bottom > 250) bottom = 250;
    fill(p, x, top, x + 1, bottom, AIR);
    fill(p, x, top - 2, x + 1, top, SNOW);  // hanging frost under the ceiling
  }
  fill(p, 0, HEIGHT - 12, WIDTH, HEIGHT, FLOOR);
  fill(p, 140, 205, 330, 255, WATER);
  fill(p, 30, 180, 110, 200, ROCK + 3);
  fill(p, 45, 174, 95, 180, BASE);
  fill(p, 300, 120, 330, 150, COMBUSTIBLE);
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
  if (argc != 2) {
    fprintf(stderr, "usage: %s OUTPUT.wings\n", argv[0]);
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
  std::vector<uint8_t> packed = pack(draw());
  kavro::append_u16le(file, WIDTH);
  kavro::append_u16le(file, HEIGHT);
  kavro::append_u32le(file, uint32_t(packed.size()));
  file.insert(file.end(), packed.begin(), packed.end());
  return kavro::write_file_checked(argv[1], file.data(), file.size());
}
