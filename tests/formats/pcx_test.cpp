// The PCX writer, read back by the collision map reader (the header checks in front of
// SDL_image), by SDL_image alone and by Pillow: the same pixels and palette, with runs longer than
// one code holds, bytes that must be coded as runs, and a width whose line takes a padding byte.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/handles.h"
#include "common/paletted_surface.h"
#include "formats/pcx.h"
#include "formats/pillow_decoder.h"
#include "inspect/collision_map.h"
#include "support/test_support.h"

using namespace kavro;
using namespace kavro_test;

namespace {

constexpr int WIDTH = 131;  // odd: each line is padded to 132 bytes
constexpr int HEIGHT = 5;

// Each row a pattern of its own: long runs, single bytes of 0xC0 and more, runs that end at the
// line's end.
uint8_t value_at(int x, int y) {
  switch (y) {
    case 0: return x < 64 ? 7 : x < 127 ? 0xC0 : uint8_t(0xFC + (x - 127));  // 63 + 1, then 63
    case 1: return 0xC5;                                       // the whole line one value
    case 2: return uint8_t(x % 2 ? 0xBF : 0xC0 + x % 5);       // no two alike side by side
    case 3: return x == WIDTH - 1 ? 200 : 0;                   // 130 zeros, one high byte
    default: return uint8_t(x * 3 + 1);                        // every value different
  }
}

SurfacePtr test_map() {
  SurfacePtr s = create_8bit_surface(WIDTH, HEIGHT, 0, 0, 0);
  SDL_Color colours[256];
  for (int i = 0; i < 256; ++i) colours[i] = SDL_Color{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7 + 3), 0};
  SDL_SetColors(s.get(), colours, 0, 256);
  for (int y = 0; y < HEIGHT; ++y)
    for (int x = 0; x < WIDTH; ++x) static_cast<uint8_t*>(s->pixels)[y * s->pitch + x] = value_at(x, y);
  return s;
}

void expect_same_map(SDL_Surface* want, SDL_Surface* got, const char* reader) {
  ASSERT_TRUE(got) << reader << ": " << SDL_GetError();
  ASSERT_EQ(got->format->BitsPerPixel, 8) << reader;
  ASSERT_EQ(got->w, want->w) << reader;
  ASSERT_EQ(got->h, want->h) << reader;
  for (int y = 0; y < want->h; ++y) {
    for (int x = 0; x < want->w; ++x) {
      EXPECT_EQ(static_cast<const uint8_t*>(got->pixels)[y * got->pitch + x],
                static_cast<const uint8_t*>(want->pixels)[y * want->pitch + x])
          << reader << " at " << x << "," << y;
    }
  }
  ASSERT_TRUE(got->format->palette) << reader;
  ASSERT_GE(got->format->palette->ncolors, 256) << reader;
  for (int i = 0; i < 256; ++i) {
    const SDL_Color a = want->format->palette->colors[i], b = got->format->palette->colors[i];
    EXPECT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b) << reader << " palette entry " << i;
  }
}

TEST(PcxWriter, ReadsBackAsTheSamePixelsAndPalette) {
  init_test_video();
  SurfacePtr map = test_map();
  const std::vector<uint8_t> pcx = encode_pcx(map.get());

  // The lengths of the header: the picture's extent, an even line, the palette at the end.
  ASSERT_GT(pcx.size(), PCX_HEADER_SIZE + 769);
  EXPECT_EQ(load_u16le(&pcx[8]), WIDTH - 1);
  EXPECT_EQ(load_u16le(&pcx[10]), HEIGHT - 1);
  EXPECT_EQ(load_u16le(&pcx[66]), WIDTH + 1);
  EXPECT_EQ(pcx[pcx.size() - 769], 0x0C);
  // Every code stays within its line, and the codes cover the lines exactly.
  const size_t line = WIDTH + 1, body_end = pcx.size() - 769;
  size_t covered = 0;
  for (size_t at = PCX_HEADER_SIZE; at < body_end;) {
    const size_t run = pcx[at] >= 0xC0 ? pcx[at] & 0x3F : 1;
    const uint8_t value = pcx[at] >= 0xC0 ? pcx[at + 1] : pcx[at];
    EXPECT_GE(run, 1u) << "a code of no pixels at " << at;
    EXPECT_LE(covered % line + run, line) << "a run across a line end at " << at;
    if (covered % line + run == line) {
      EXPECT_EQ(value, 0) << "the padding byte at " << at;
    }
    at += pcx[at] >= 0xC0 ? 2 : 1;
    covered += run;
  }
  EXPECT_EQ(covered, line * HEIGHT);
  EXPECT_EQ(pcx_rle_pixel_count(pcx.data() + PCX_HEADER_SIZE, body_end - PCX_HEADER_SIZE, UINT64_MAX),
            line * HEIGHT);

  ExaminedFile file;
  file.open_bytes(pcx);
  CollisionFacts facts;
  Problems problems;
  SurfacePtr read = load_collision_map(file, "map.pcx", 1 << 20, &facts, &problems);
  EXPECT_TRUE(problems.empty()) << problems[0].text;
  EXPECT_EQ(facts.format, "PCX");
  expect_same_map(map.get(), read.get(), "the collision map reader");

  RWopsPtr stream(SDL_RWFromConstMem(pcx.data(), int(pcx.size())));
  SurfacePtr direct(IMG_LoadTyped_RW(stream.get(), 0, const_cast<char*>("PCX")));
  expect_same_map(map.get(), direct.get(), "SDL_image");

  TempDir dir;
  write_file(dir.file("map.pcx"), pcx);
  const DecodedPicture pillow = decode_with_pillow(dir.file("map.pcx"));
  ASSERT_EQ(pillow.format, "PCX");
  ASSERT_EQ(pillow.width, WIDTH);
  ASSERT_EQ(pillow.height, HEIGHT);
  for (int y = 0; y < HEIGHT; ++y) {
    for (int x = 0; x < WIDTH; ++x) {
      const SDL_Color want = map->format->palette->colors[value_at(x, y)];
      const uint8_t* got = pillow.at(x, y);
      EXPECT_TRUE(got[0] == want.r && got[1] == want.g && got[2] == want.b) << "Pillow at " << x << "," << y;
    }
  }
}

// A picture of one pixel, and of one column: the smallest lines.
TEST(PcxWriter, WritesTheSmallestPictures) {
  init_test_video();
  for (const auto& [w, h] : {std::make_pair(1, 1), std::make_pair(1, 7), std::make_pair(2, 1)}) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    SurfacePtr map = create_8bit_surface(w, h, 0xFF, 0xFF, 0xFF);  // a grey ramp palette
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) static_cast<uint8_t*>(map->pixels)[y * map->pitch + x] = uint8_t(0xF0 + x + y);
    const std::vector<uint8_t> pcx = encode_pcx(map.get());
    EXPECT_EQ(load_u16le(&pcx[66]), 2);
    ExaminedFile file;
    file.open_bytes(pcx);
    CollisionFacts facts;
    Problems problems;
    SurfacePtr read = load_collision_map(file, "map.pcx", 1 << 20, &facts, &problems);
    EXPECT_TRUE(problems.empty()) << problems[0].text;
    expect_same_map(map.get(), read.get(), "the collision map reader");
  }
}

}  // namespace
