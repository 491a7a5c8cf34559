// Collision maps as kavroinspect reads them: the counts through the value-to-terrain table, the
// map streamed from its file, and the terrain preview written from the map.
#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "common/paletted_surface.h"
#include "formats/bmp.h"
#include "inspect/collision_map.h"
#include "inspect/examined_file.h"
#include "inspect/inspect_file.h"
#include "support/test_support.h"

using namespace kavro;
using namespace kavro_test;

namespace {

// A w x h map whose values run through all 256, with runs of one value longer than a word and
// words of mixed values, so that every path of the counting is taken.
SurfacePtr values_map(int w, int h) {
  SurfacePtr map = create_8bit_surface(w, h, 0, 0, 0);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = static_cast<uint8_t*>(map->pixels) + size_t(y) * map->pitch;
    for (int x = 0; x < w; ++x) {
      row[x] = (y % 3 == 0 && x < w / 2) ? uint8_t(y % 7) : uint8_t((x * 7 + y * 13 + x * y) % 256);
    }
  }
  return map;
}

struct DecodedPng {
  std::vector<png_color> palette;
  std::vector<std::vector<uint8_t>> rows;  // the palette indices
  int colour_type = -1;
};

DecodedPng read_png_indices(const std::string& path) {
  DecodedPng decoded;
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) return decoded;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    decoded.colour_type = png_get_color_type(png, info);
    png_colorp colours = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &colours, &count)) decoded.palette.assign(colours, colours + count);
    png_bytepp rows = png_get_rows(png, info);
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    for (png_uint_32 y = 0; y < h; ++y) decoded.rows.emplace_back(rows[y], rows[y] + w);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  fclose(file);
  return decoded;
}

}  // namespace

// Values that are no terrain type, with and without a palette map: the counts of each value and
// terrain type are those of a pixel-by-pixel count, and the preview, as PNG and as BMP, is a
// picture of terrain types (NOT_A_TERRAIN for the rest) whose palette is the preview colours and
// black, as it was when the preview was drawn from a picture of terrain types.
TEST(CollisionMap, CountsAndPreviewsOfValuesThroughTheTable) {
  PaletteMap palette;
  for (int v = 0; v < 256; ++v) palette.terrain[v] = uint8_t(v % 3 == 0 ? 200 : (v * 5) % 19);
  struct Case {
    const char* name;
    int w, h;
    const PaletteMap* palette;
  };
  const Case kCases[] = {
      {"13 x 7, the values as terrain types", 13, 7, nullptr},
      {"13 x 7 through a palette map", 13, 7, &palette},
      {"67 x 40, rows padded, through a palette map", 67, 40, &palette},
      {"8 x 3, rows of whole words", 8, 3, nullptr},
  };
  TempDir dir;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SurfacePtr map = values_map(c.w, c.h);
    std::array<uint64_t, 256> values{};
    std::array<uint64_t, TERRAIN_TYPE_COUNT + 1> terrain{};
    std::vector<uint8_t> types;
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        const uint8_t v = static_cast<uint8_t*>(map->pixels)[y * map->pitch + x];
        const int t = c.palette ? c.palette->terrain[v] : v;
        types.push_back(uint8_t(t < TERRAIN_TYPE_COUNT ? t : NOT_A_TERRAIN));
        ++values[v];
        ++terrain[types.back()];
      }
    }
    CollisionFacts facts;
    map_terrain(std::move(map), c.palette, &facts);
    EXPECT_EQ(facts.value_pixels, values);
    EXPECT_EQ(facts.terrain_pixels, terrain);
    EXPECT_GT(facts.terrain_pixels[NOT_A_TERRAIN], 0u);
    std::vector<int> without;
    for (int v = 0; v < 256; ++v) {
      if (values[v] > 0 && facts.terrain_of[v] == NOT_A_TERRAIN) without.push_back(v);
    }
    EXPECT_EQ(facts.values_without_terrain, without);
    ASSERT_TRUE(facts.map);

    const std::string png = dir.file("preview.png"), bmp = dir.file("preview.bmp");
    ASSERT_EQ(save_terrain_preview(facts, png), 0);
    ASSERT_EQ(save_terrain_preview(facts, bmp), 0);
    const DecodedPng decoded = read_png_indices(png);
    EXPECT_EQ(decoded.colour_type, PNG_COLOR_TYPE_PALETTE);
    ASSERT_EQ(decoded.palette.size(), 256u);
    for (int i = 0; i < 256; ++i) {
      const SDL_Color want = i <= NOT_A_TERRAIN ? PREVIEW_COLOURS[i] : SDL_Color{0, 0, 0, 0};
      const png_color got = decoded.palette[size_t(i)];
      EXPECT_TRUE(got.red == want.r && got.green == want.g && got.blue == want.b) << "entry " << i;
    }
    SurfacePtr read_bmp(SDL_LoadBMP(bmp.c_str()));
    ASSERT_TRUE(read_bmp) << SDL_GetError();
    ASSERT_EQ(decoded.rows.size(), size_t(c.h));
    ASSERT_EQ(read_bmp->w, c.w);
    ASSERT_EQ(read_bmp->h, c.h);
    ASSERT_EQ(read_bmp->format->BitsPerPixel, 8);
    int png_wrong = 0, bmp_wrong = 0;
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        const uint8_t want = types[size_t(y) * c.w + x];
        png_wrong += decoded.rows[size_t(y)][size_t(x)] != want;
        bmp_wrong += static_cast<uint8_t*>(read_bmp->pixels)[y * read_bmp->pitch + x] != want;
      }
    }
    EXPECT_EQ(png_wrong, 0);
    EXPECT_EQ(bmp_wrong, 0);
    for (int i = 0; i <= NOT_A_TERRAIN; ++i) {
      const SDL_Color got = read_bmp->format->palette->colors[i];
      EXPECT_TRUE(got.r == PREVIEW_COLOURS[i].r && got.g == PREVIEW_COLOURS[i].g &&
                  got.b == PREVIEW_COLOURS[i].b)
          << "BMP entry " << i;
    }
  }
}

// A BMP map read from a file and as a part of a larger file, through the stream's buffer: rows
// that cross the buffer's blocks, and a map larger than one block, decode to the pixels saved.
TEST(CollisionMap, StreamedMapsDecodeAsSaved) {
  TempDir dir;
  for (const int w : {13, 301}) {
    SCOPED_TRACE(w);
    const int h = w == 13 ? 5 : 250;  // 301 x 250: about 75 KB, more than a block
    SurfacePtr map = values_map(w, h);
    const std::string path = dir.file("map.bmp");
    ASSERT_EQ(save_bmp(map.get(), path, Channel::ERROR), 0);
    const Bytes bytes = read_file(path);
    // The same bytes with others before and after them, read as a part.
    Bytes outer(777 + bytes.size() + 99, 0x55);
    std::copy(bytes.begin(), bytes.end(), outer.begin() + 777);
    const std::string outer_path = dir.file("outer");
    write_file(outer_path, outer);
    ExaminedFile whole, outer_file, part;
    ASSERT_TRUE(whole.open(path));
    ASSERT_TRUE(outer_file.open(outer_path));
    part.open_part(outer_file, 777, bytes.size());
    for (const ExaminedFile* file : {&whole, &part}) {
      FileReport report;
      examine_collision(*file, nullptr, "MAP", &report);
      ASSERT_TRUE(report.collision);
      EXPECT_EQ(report.collision->format, "BMP");
      const SDL_Surface* got = report.collision->map.get();
      ASSERT_TRUE(got);
      ASSERT_EQ(got->w, w);
      ASSERT_EQ(got->h, h);
      int wrong = 0;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          wrong += static_cast<const uint8_t*>(got->pixels)[y * got->pitch + x] !=
                   static_cast<const uint8_t*>(map->pixels)[y * map->pitch + x];
        }
      }
      EXPECT_EQ(wrong, 0);
      // Values that are no terrain type are check_terrain_pixels's problem, not the reader's.
      EXPECT_TRUE(report.problems.kept().empty());
    }
  }
}
