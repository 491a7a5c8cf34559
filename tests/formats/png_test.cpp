// The PNG writer, read back by Pillow: palette pictures and colour pictures pixel for pixel, and
// files that cannot be written.
#include <SDL.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/handles.h"
#include "common/paletted_surface.h"
#include "formats/pillow_decoder.h"
#include "formats/png.h"
#include "support/test_support.h"

using namespace kavro;
using namespace kavro_test;

namespace {

// A small picture that is neither square nor symmetric, each pixel a different palette entry.
SurfacePtr palette_picture() {
  SurfacePtr s = create_8bit_surface(5, 3, 0, 0, 0);
  SDL_Color colours[256];
  for (int i = 0; i < 256; ++i) colours[i] = SDL_Color{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), 0};
  SDL_SetColors(s.get(), colours, 0, 256);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) static_cast<uint8_t*>(s->pixels)[y * s->pitch + x] = uint8_t(y * 40 + x * 3 + 1);
  return s;
}

// A colour picture of the given depth with a different colour in every pixel.
SurfacePtr colour_picture(int depth) {
  SurfacePtr s(SDL_CreateRGBSurface(0, 7, 2, depth, 0x0000FF, 0x00FF00, 0xFF0000, 0));
  for (int y = 0; y < s->h; ++y) {
    for (int x = 0; x < s->w; ++x) {
      const Uint32 v = SDL_MapRGB(s->format, uint8_t(x * 30), uint8_t(y * 200 + 10), uint8_t(x * y + 5));
      memcpy(static_cast<uint8_t*>(s->pixels) + y * s->pitch + x * s->format->BytesPerPixel, &v,
             s->format->BytesPerPixel);
    }
  }
  return s;
}

void expect_same_pixels(SDL_Surface* surface, const DecodedPicture& picture, const char* name) {
  ASSERT_EQ(picture.format, "PNG") << name;
  ASSERT_EQ(picture.width, surface->w) << name;
  ASSERT_EQ(picture.height, surface->h) << name;
  for (int y = 0; y < surface->h; ++y) {
    for (int x = 0; x < surface->w; ++x) {
      const SDL_Color want = pixel_colour(surface, x, y);
      const uint8_t* got = picture.at(x, y);
      EXPECT_EQ(got[0], want.r) << name << " at " << x << "," << y;
      EXPECT_EQ(got[1], want.g) << name << " at " << x << "," << y;
      EXPECT_EQ(got[2], want.b) << name << " at " << x << "," << y;
    }
  }
}

TEST(SavePng, PalettePicturesAndColourPicturesReadBackPixelForPixel) {
  init_test_video();
  TempDir dir;
  struct Case {
    const char* name;
    SurfacePtr surface;
    uint8_t colour_type;  // byte 25 of the file: 3 palette, 2 RGB
  } cases[] = {
      {"8-bit palette", palette_picture(), 3},
      {"24-bit", colour_picture(24), 2},
      {"32-bit", colour_picture(32), 2},
  };
  for (const Case& c : cases) {
    const std::string path = dir.file(std::string(c.name) + ".png");
    Captured said = capture_output([&] { EXPECT_EQ(save_png(c.surface.get(), path, Channel::ERROR), 0); });
    EXPECT_EQ(said.out + said.err, "") << c.name;
    const Bytes file = read_file(path);
    ASSERT_GT(file.size(), 26u) << c.name;
    EXPECT_EQ(file[25], c.colour_type) << c.name;
    expect_same_pixels(c.surface.get(), decode_with_pillow(path), c.name);
  }
  EXPECT_EQ(list_dir(dir.path()).size(), 3u);  // no temporary file stays
}

// The picture data of a PNG file: its IDAT chunks joined and inflated (which checks the
// stream's Adler-32), or nothing when it does not inflate to `size` bytes.
Bytes inflated_rows(const Bytes& file, size_t size) {
  Bytes stream;
  for (size_t at = 8; at + 12 <= file.size();) {
    const size_t length = size_t(file[at]) << 24 | size_t(file[at + 1]) << 16 | size_t(file[at + 2]) << 8 | file[at + 3];
    if (memcmp(&file[at + 4], "IDAT", 4) == 0) stream.insert(stream.end(), &file[at + 8], &file[at + 8] + length);
    at += 12 + length;
  }
  Bytes rows(size + 1);
  uLongf got = rows.size();
  if (uncompress(rows.data(), &got, stream.data(), stream.size()) != Z_OK || got != size) return {};
  rows.resize(got);
  return rows;
}

TEST(SavePng, PaletteRowsOfRunsRepeatsAndNoiseInflateToTheirIndices) {
  init_test_video();
  TempDir dir;
  // Widths around the longest row that can be copied from the row above (with its filter byte,
  // 32768 bytes back at most): wider than SDL makes surfaces, as the map readers make them.
  // SDL 1.2 over SDL 2 makes no surface that wide even over memory of our own: those widths are
  // left out there, never the first.
  for (const int width : {9000, 32767, 32768}) {
    const int height = 12;
    SurfacePtr s = create_8bit_surface_unset(width, height);
    if (!s && width > 16384 && on_sdl12_compat()) continue;
    ASSERT_TRUE(s) << width;
    SDL_Color colours[256];
    for (int i = 0; i < 256; ++i) colours[i] = SDL_Color{uint8_t(i), uint8_t(i * 3), uint8_t(255 - i), 0};
    SDL_SetColors(s.get(), colours, 0, 256);
    uint8_t* pixels = static_cast<uint8_t*>(s->pixels);
    auto at = [&](int y) { return pixels + size_t(y) * s->pitch; };
    memset(pixels, 200, size_t(s->pitch) * height);
    memset(at(0), 0, size_t(width));  // a run longer than 4096, of the filter byte's value
    memset(at(1), 0, size_t(width));  // the row above again
    // Runs on each side of every copy length's bounds, of values with 8-bit and 9-bit codes.
    const int runs[] = {1, 2, 3, 4, 5, 10, 11, 18, 19, 34, 35, 66, 67, 130, 131, 257, 258, 259, 260, 261, 262, 516, 517, 4100};
    const uint8_t values[] = {143, 144, 0, 255, 7};
    int x = 0, k = 0;
    for (int run : runs) {
      memset(at(2) + x, values[k++ % 5], size_t(run));
      x += run;
    }
    memcpy(at(3), at(2), size_t(width));
    memcpy(at(4), at(2), size_t(width));
    uint32_t noise = 99;  // rows that do not compress, over more than one IDAT chunk
    for (int y = 5; y < height - 1; ++y) {
      for (int i = 0; i < width; ++i) {
        noise = noise * 1103515245u + 12345u;
        at(y)[i] = uint8_t(noise >> 16);
      }
    }
    memcpy(at(height - 1), at(height - 2), size_t(width));
    const std::string path = dir.file("runs" + std::to_string(width) + ".png");
    Captured said = capture_output([&] { EXPECT_EQ(save_png(s.get(), path, Channel::ERROR), 0); });
    EXPECT_EQ(said.out + said.err, "") << width;
    Bytes want;
    for (int y = 0; y < height; ++y) {
      want.push_back(0);  // the filter byte: none
      want.insert(want.end(), at(y), at(y) + width);
    }
    EXPECT_TRUE(inflated_rows(read_file(path), want.size()) == want) << width;
    expect_same_pixels(s.get(), decode_with_pillow(path), path.c_str());
  }
}

TEST(SavePng, FilesThatCannotBeWrittenLeaveNothing) {
  init_test_video();
  TempDir dir;
  SurfacePtr big(SDL_CreateRGBSurface(0, 300, 200, 32, 0xFF0000, 0x00FF00, 0x0000FF, 0));
  uint32_t noise = 12345;  // pixels that do not compress
  for (int i = 0; i < big->pitch * big->h; ++i) {
    noise = noise * 1103515245u + 12345u;
    static_cast<uint8_t*>(big->pixels)[i] = uint8_t(noise >> 16);
  }
  SurfacePtr empty = create_8bit_surface(0, 0, 0, 0, 0);
  const std::string missing = dir.file("no/such/folder.png"), too_large = dir.file("big.png");
  const std::string empty_path = dir.file("empty.png");

  Captured said = capture_output([&] { EXPECT_EQ(save_png(big.get(), missing, Channel::ERROR), 1); });
  EXPECT_EQ(said.err, missing + ": No such file or directory\n");
  said = capture_output([&] { EXPECT_EQ(save_png(empty.get(), empty_path, Channel::ERROR), 1); });
  EXPECT_EQ(said.err, empty_path + ": a PNG picture cannot be empty\n");

  // Writing stops at a size limit in the middle of the picture data.
  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit limit = old_limit;
  limit.rlim_cur = 5000;
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  int result = 0;
  said = capture_output([&] { result = save_png(big.get(), too_large, Channel::ERROR); });
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(said.err, too_large + ": File too large\n");
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{});
}

TEST(PngExtension, AnyLetterCase) {
  const std::pair<const char*, bool> cases[] = {{"a.png", true}, {"dir.x/A.PNG", true}, {".png", true},
                                                {"a.bmp", false}, {"png", false}, {"a.png.bmp", false}};
  for (const auto& [path, png] : cases) EXPECT_EQ(has_png_extension(path), png) << path;
}

}  // namespace
