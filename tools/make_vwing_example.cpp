// Draws our V-Wing example level "Canyon" and writes it as a V-Wing level file to argv[1]:
// a winding cave through rock inside an indestructible frame, snow on the upper ledges, a landing
// base on a ledge, a few combustible and explosive blocks, and a pool of water at the bottom.
// The picture is 640 x 800 pixels of V-Wing palette indices, PCX run-length encoded line by line
// and followed by a 256-colour PCX palette. Everything is drawn from a fixed seed, so the file
// is the same on every run.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "example_drawing.h"
#include "io/file_io.h"

using namespace kavro;

namespace {

constexpr int WIDTH = 640;
constexpr int HEIGHT = 800;

// Palette indices, chosen for what the V-Wing palette map makes of them.
constexpr uint8_t AIR = 24;          // free
constexpr uint8_t ROCK = 100;        // ground, 100 to 107 for texture
constexpr uint8_t SNOW = 39;
constexpr uint8_t WATER = 16;
constexpr uint8_t BASE = 50;
constexpr uint8_t COMBUSTIBLE = 160;
constexpr uint8_t EXPLOSIVE = 44;
constexpr uint8_t FRAME = 250;       // indestructable

using kavro_tools::Picture;
using kavro_tools::set_colour;

void fill(Picture& p, int x0, int y0, int x1, int y1, uint8_t v) {
  kavro_tools::fill_rect(p, WIDTH, x0, y0, x1, y1, v);
}

Picture draw() {
  kavro_tools::Random rnd(20240611);
  Picture p(size_t(WIDTH) * HEIGHT);
  // Rock in slanted bands of eight shades.
  for (int y = 0; y < HEIGHT; ++y)
    for (int x = 0; x < WIDTH; ++x) p[size_t(y) * WIDTH + size_t(x)] = uint8_t(ROCK + (x / 24 + y / 12) % 8);
  // The cave: a centre line that wanders left and right, a width that breathes.
  int centre = WIDTH / 2;
  int half = 90;
  for (int y = 24; y < HEIGHT - 24; ++y) {
    centre += rnd.below(5) - 2;
    half += rnd.below(3) - 1;
    if (centre < 200) centre = 200;
    if (centre > WIDTH - 200) centre = WIDTH - 200;
    if (half < 60) half = 60;
    if (half > 150) half = 150;
    int grow = y > 620 ? (y - 620) : 0;  // the cave opens into a hall at the bottom
    fill(p, centre - half - grow, y, centre + half + grow, y + 1, AIR);
  }
  // Snow on every rock top that faces open air in the upper half.
  for (int y = HEIGHT / 2; y > 1; --y)
    for (int x = 0; x < WIDTH; ++x)
      if (p[size_t(y) * WIDTH + x] != AIR && p[size_t(y - 1) * WIDTH + x] == AIR)
        fill(p, x, y, x + 1, y + 3, SNOW);
  // A ledge with the landing base, blocks to shoot at, and the pool.
  fill(p, 120, 300, 330, 330, ROCK);
  fill(p, 150, 294, 250, 300, BASE);
  fill(p, 380, 520, 410, 550, COMBUSTIBLE);
  fill(p, 260, 560, 280, 580, EXPLOSIVE);
  fill(p, 100, 720, 540, 776, WATER);
  // The frame nobody can shoot through.
  fill(p, 0, 0, WIDTH, 8, FRAME);
  fill(p, 0, HEIGHT - 8, WIDTH, HEIGHT, FRAME);
  fill(p, 0, 0, 8, HEIGHT, FRAME);
  fill(p, WIDTH - 8, 0, WIDTH, HEIGHT, FRAME);
  return p;
}

// PCX run-length encoding, one line at a time: a run of 2 to 63 pixels, or a single pixel of
// 0xC0 or more, is a count byte 0xC0 | n followed by the value; any other pixel is itself.
void encode_line(const uint8_t* line, std::vector<uint8_t>& out) {
  int x = 0;
  while (x < WIDTH) {
    int run = 1;
    while (x + run < WIDTH && run < 63 && line[x + run] == line[x]) ++run;
    if (run > 1 || line[x] >= 0xC0) out.push_back(uint8_t(0xC0 | run));
    out.push_back(line[x]);
    x += run;
  }
}

std::vector<uint8_t> palette() {
  std::vector<uint8_t> pal(768);
  set_colour(pal, AIR, 8, 8, 24);
  for (int i = 0; i < 8; ++i) set_colour(pal, ROCK + i, uint8_t(110 + 6 * i), uint8_t(78 + 4 * i), 48);
  set_colour(pal, SNOW, 240, 240, 250);
  set_colour(pal, WATER, 30, 60, 200);
  set_colour(pal, BASE, 230, 200, 40);
  set_colour(pal, COMBUSTIBLE, 40, 150, 40);
  set_colour(pal, EXPLOSIVE, 220, 40, 30);
  set_colour(pal, FRAME, 120, 120, 120);
  return pal;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s OUTPUT.vw\n", argv[0]);
    return 2;
  }
  std::vector<uint8_t> file = {0x76, 0x07};
  std::string name = "Canyon";
  name.resize(19, ' ');
  file.insert(file.end(), name.begin(), name.end());
  file.resize(128, 0);
  Picture picture = draw();
  for (int y = 0; y < HEIGHT; ++y) encode_line(&picture[size_t(y) * WIDTH], file);
  file.push_back(0x0C);  // a 256-colour palette follows
  std::vector<uint8_t> pal = palette();
  file.insert(file.end(), pal.begin(), pal.end());
  return kavro::write_file_checked(argv[1], file.data(), file.size());
}
