// Collision maps as kavroinspect reads them: the counts through the value-to-terrain table, the
// map streamed from its file, and the terrain preview written from the map.
#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/paletted_surface.h"
#include "containers/kcmap.h"
#include "formats/bmp.h"
#include "formats/pcx.h"
#include "inspect/collision_map.h"
#include "inspect/examined_file.h"
#include "inspect/inspect_file.h"
#include "inspect/side_work.h"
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

// A w x h map of terrain types (0 to 63, as a KCMAP holds them): runs of all lengths, some past
// a row's end, among single pixels.
SurfacePtr terrain_map(int w, int h, uint32_t seed) {
  SurfacePtr map = create_8bit_surface(w, h, 0, 0, 0);
  uint32_t state = seed;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  uint8_t value = 0;
  uint32_t run = 0;
  for (int y = 0; y < h; ++y) {
    uint8_t* row = static_cast<uint8_t*>(map->pixels) + size_t(y) * map->pitch;
    for (int x = 0; x < w; ++x) {
      if (run == 0) {
        value = uint8_t(next() % 64);
        const uint32_t kind = next() % 4;
        const uint32_t longest = kind == 0 ? 1 : kind == 1 ? 40 : kind == 2 ? 3000 : 70000;
        run = 1 + next() % longest;
      }
      row[x] = value;
      --run;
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
    bool long_runs = false;  // runs of up to 70000 pixels, across rows
  };
  const Case kCases[] = {
      {"13 x 7, the values as terrain types", 13, 7, nullptr},
      {"13 x 7 through a palette map", 13, 7, &palette},
      {"67 x 40, rows padded, through a palette map", 67, 40, &palette},
      {"8 x 3, rows of whole words", 8, 3, nullptr},
      {"997 x 61 of long runs", 997, 61, nullptr, true},
      {"1024 x 20 of long runs through a palette map", 1024, 20, &palette, true},
  };
  TempDir dir;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SurfacePtr map = c.long_runs ? terrain_map(c.w, c.h, 11) : values_map(c.w, c.h);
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

namespace {

// What examine_collision makes of a map, every field but the map itself.
struct Examined {
  bool read = false;
  std::string format;
  int width = 0, height = 0;
  std::vector<std::array<int, 4>> palette;
  bool through_palette_map = false;
  std::array<uint64_t, TERRAIN_TYPE_COUNT + 1> terrain_pixels{};
  std::array<uint64_t, 256> value_pixels{};
  std::vector<int> values_without_terrain;
  std::array<uint8_t, 256> terrain_of{};
  std::vector<std::string> problems;
  bool map_kept = false;

  bool operator==(const Examined& o) const {
    return read == o.read && format == o.format && width == o.width && height == o.height &&
           palette == o.palette && through_palette_map == o.through_palette_map &&
           terrain_pixels == o.terrain_pixels && value_pixels == o.value_pixels &&
           values_without_terrain == o.values_without_terrain && terrain_of == o.terrain_of &&
           problems == o.problems;
  }
};

std::ostream& operator<<(std::ostream& out, const Examined& e) {
  out << (e.read ? "read" : "not read") << ", " << e.format << " " << e.width << " x " << e.height
      << ", " << e.palette.size() << " colours";
  for (const auto& c : e.palette) out << " " << c[0] << "/" << c[1] << "/" << c[2] << "/" << c[3];
  out << ", values:";
  for (int v = 0; v < 256; ++v) {
    if (e.value_pixels[size_t(v)]) out << " " << v << "=" << e.value_pixels[size_t(v)];
  }
  for (const std::string& p : e.problems) out << "\n  problem: " << p;
  return out;
}

// What a report says of its collision map.
Examined examined_of(const FileReport& report) {
  Examined e;
  for (const Problem& p : report.problems.kept()) e.problems.push_back(p.text);
  if (!report.collision) return e;
  const CollisionFacts& f = *report.collision;
  e.read = true;
  e.format = f.format;
  e.width = f.width;
  e.height = f.height;
  for (const SDL_Color& c : f.palette) e.palette.push_back({c.r, c.g, c.b, c.unused});
  e.through_palette_map = f.through_palette_map;
  e.terrain_pixels = f.terrain_pixels;
  e.value_pixels = f.value_pixels;
  e.values_without_terrain = f.values_without_terrain;
  e.terrain_of = f.terrain_of;
  e.map_kept = f.map != nullptr;
  return e;
}

Examined examine(const ExaminedFile& file, const PaletteMap* palette, bool keep_map) {
  FileReport report;
  report.limits.keep_map = keep_map;
  examine_collision(file, palette, "MAP", &report);
  return examined_of(report);
}

Bytes bmp_bytes(SDL_Surface* map, const TempDir& dir) {
  const std::string path = dir.file("made.bmp");
  EXPECT_EQ(save_bmp(map, path, Channel::ERROR), 0);
  return read_file(path);
}

Bytes kcmap_bytes(SDL_Surface* map) {
  const std::optional<std::vector<uint8_t>> block = pack_kcmap(map);
  EXPECT_TRUE(block);
  return block ? *block : Bytes();
}

// A KCMAP block of a w x h map from the code bytes given, compressed as the writer does.
Bytes kcmap_of_codes(int w, int h, const Bytes& codes) {
  const SDL_Color colours[3] = {{1, 2, 3, 0}, {40, 50, 60, 0}, {200, 100, 0, 0}};
  const std::optional<std::vector<uint8_t>> block =
      pack_kcmap_codes(w, h, colours, 3, codes.data(), codes.size());
  EXPECT_TRUE(block);
  return block ? *block : Bytes();
}

void put_u32(Bytes* b, size_t at, uint32_t v) {
  if (b->size() >= at + 4) store_u32le(b->data() + at, v);
}
void put_u16(Bytes* b, size_t at, uint16_t v) {
  if (b->size() >= at + 2) store_u16le(b->data() + at, v);
}

// A 5 x 3 PCX map of literal bytes with its 256-colour palette.
Bytes pcx_bytes() {
  PcxHeader header;
  header.xmax = 4;
  header.ymax = 2;
  header.bytes_per_line = 6;
  const auto head = encode_pcx_header(header);
  Bytes b(head.begin(), head.end());
  for (int i = 0; i < 18; ++i) b.push_back(uint8_t((i * 11) % 0xC0));
  b.push_back(0x0C);
  for (int i = 0; i < 768; ++i) b.push_back(uint8_t(i * 7));
  return b;
}

struct MapCase {
  std::string name;
  Bytes bytes;
};

// Sound maps and damaged ones: headers changed field by field and byte by byte, data cut at
// every length, bytes after the data, code streams with bad runs.
std::vector<MapCase> map_cases(const TempDir& dir) {
  std::vector<MapCase> cases;
  auto add = [&cases](std::string name, Bytes bytes) {
    cases.push_back({std::move(name), std::move(bytes)});
  };

  // BMP: widths that are and are not a multiple of 4; one map larger than a block of rows.
  SurfacePtr odd = values_map(13, 7);
  for (int i = 0; i < 256; ++i) {
    odd->format->palette->colors[i] = SDL_Color{uint8_t(i), uint8_t(255 - i), uint8_t(i * 3), 0};
  }
  const Bytes bmp = bmp_bytes(odd.get(), dir);
  add("BMP 13 x 7", bmp);
  add("BMP 16 x 5", bmp_bytes(values_map(16, 5).get(), dir));
  add("BMP 1 x 1", bmp_bytes(values_map(1, 1).get(), dir));
  add("BMP 701 x 400, more than a block of rows", bmp_bytes(values_map(701, 400).get(), dir));
  add("BMP 2000 x 300 of long runs", bmp_bytes(terrain_map(2000, 300, 7).get(), dir));
  // The widest pictures a surface can hold, and the first ones refused.
  for (int w : {16383, 16384, 65532, 65535}) {
    Bytes wide = bmp_bytes(values_map(4, 2).get(), dir);
    wide.resize(1078);
    for (int i = 0; i < 2 * ((w + 3) & ~3); ++i) wide.push_back(uint8_t(i * 5 % 251));
    put_u32(&wide, 18, uint32_t(w));
    add("BMP " + std::to_string(w) + " x 2", wide);
    add("KCMAP " + std::to_string(w) + " x 2", kcmap_of_codes(w, 2, {0x13, 0x20, 0x01}));
  }
  for (size_t n = 0; n < bmp.size(); ++n) {
    add("BMP cut to " + std::to_string(n), Bytes(bmp.begin(), bmp.begin() + long(n)));
  }
  Bytes longer = bmp;
  longer.insert(longer.end(), {1, 2, 3});
  add("BMP with 3 bytes after its rows", longer);
  const size_t pixels_at = bmp.size() - 16 * 7;
  struct Field { const char* name; size_t at; bool wide; std::vector<uint32_t> values; };
  const Field fields[] = {
      {"offset", 10, true, {0, 53, 54, 55, 1077, uint32_t(pixels_at - 1), uint32_t(pixels_at + 1),
                            uint32_t(bmp.size()), 0xFFFFFFFF}},
      {"width", 18, true, {0, 12, 14, 16, 0xFFFFFFFF, 0x10000}},
      {"height", 22, true, {0, 6, 8, uint32_t(-7), 0xFFFFFFFF}},
      {"bits per pixel", 28, false, {1, 4, 24}},
      {"compression", 30, true, {1, 2, 3}},
      {"colours used", 46, true, {1, 2, 16, 255, 256, 257}},
      {"info size", 14, true, {12, 39, 41, 108}},
  };
  for (const Field& f : fields) {
    for (uint32_t v : f.values) {
      Bytes b = bmp;
      if (f.wide) put_u32(&b, f.at, v); else put_u16(&b, f.at, uint16_t(v));
      add(std::string("BMP ") + f.name + " " + std::to_string(v), b);
    }
  }
  // Fewer colours with the pixels right after them, and the palette over the pixels.
  for (uint32_t colours : {2u, 16u, 255u}) {
    Bytes b = bmp;
    put_u32(&b, 46, colours);
    b.erase(b.begin() + long(54 + 4 * colours), b.begin() + long(pixels_at));
    put_u32(&b, 10, uint32_t(54 + 4 * colours));
    add("BMP of " + std::to_string(colours) + " colours, pixels after them", b);
    put_u32(&b, 10, uint32_t(54 + 4 * colours - 1));
    add("BMP of " + std::to_string(colours) + " colours, pixels a byte into them", b);
  }
  Bytes spare = bmp;
  for (size_t i = 0; i < 256; ++i) spare[54 + 4 * i + 3] = uint8_t(i + 1);
  add("BMP palette with spare bytes set", spare);
  for (size_t at = 0; at < BMP_CHECKED_HEAD; ++at) {
    for (uint8_t v : {uint8_t(0), uint8_t(1), uint8_t(0x7F), uint8_t(0xFF), uint8_t(bmp[at] + 1),
                      uint8_t(bmp[at] - 1)}) {
      Bytes b = bmp;
      b[at] = v;
      add("BMP byte " + std::to_string(at) + " = " + std::to_string(v), b);
    }
  }

  // KCMAP.
  const Bytes kcmap = kcmap_bytes(terrain_map(37, 11, 1).get());
  add("KCMAP 37 x 11", kcmap);
  add("KCMAP 1200 x 900, codes of more than one piece",
      kcmap_bytes(terrain_map(1200, 900, 3).get()));
  for (size_t n = 0; n < kcmap.size(); ++n) {
    add("KCMAP cut to " + std::to_string(n), Bytes(kcmap.begin(), kcmap.begin() + long(n)));
  }
  Bytes trailing = kcmap;
  trailing.push_back(0);
  add("KCMAP with a byte after its data", trailing);
  const size_t lengths = KCMAP_MAGIC_SIZE + 5 + 3 * kcmap[9];
  const uint32_t total = load_u32le(kcmap.data() + lengths);
  const uint32_t packed = load_u32le(kcmap.data() + lengths + 4);
  for (uint32_t v : {0u, 1u, total - 1, total + 1, 4u * 37 * 11, 0xFFFFFFFFu}) {
    Bytes b = kcmap;
    put_u32(&b, lengths, v);
    add("KCMAP run length total " + std::to_string(v), b);
  }
  for (uint32_t v : {0u, 1u, packed - 1, packed + 1, 0xFFFFFFFFu}) {
    Bytes b = kcmap;
    put_u32(&b, lengths + 4, v);
    add("KCMAP packed length " + std::to_string(v), b);
  }
  const std::pair<int, int> sizes[] = {{0, 11}, {37, 0}, {36, 11}, {38, 11}, {37, 12}, {100, 100}};
  for (const auto& size : sizes) {
    Bytes b = kcmap;
    put_u16(&b, 5, uint16_t(size.first));
    put_u16(&b, 7, uint16_t(size.second));
    add("KCMAP claiming " + std::to_string(size.first) + " x " + std::to_string(size.second), b);
  }
  for (size_t at = lengths + 8; at < kcmap.size(); at += 3) {
    Bytes b = kcmap;
    b[at] ^= 0x5A;
    add("KCMAP packed byte " + std::to_string(at) + " changed", b);
  }
  for (int count : {0, 1, 255}) {
    Bytes b(kcmap.begin(), kcmap.begin() + 9);
    b.push_back(uint8_t(count));
    for (int i = 0; i < 3 * count; ++i) b.push_back(uint8_t(i * 5));
    b.insert(b.end(), kcmap.begin() + long(lengths), kcmap.end());
    add("KCMAP of " + std::to_string(count) + " palette entries", b);
  }
  // Code streams of every code length: a run past the picture's end, a code cut short at the
  // end, runs that stop short of the picture, codes across the pieces of the inflated stream.
  const Bytes every_code = {0x04, 0x09, 0x05, 0x0E, 0x10, 0x01, 0xFB, 0xFF, 0x7F, 0x01, 0x28};
  add("KCMAP codes of each length", kcmap_of_codes(400, 300, every_code));
  add("KCMAP codes of each length, a run past the end", kcmap_of_codes(300, 3, every_code));
  Bytes cut = every_code;
  cut.pop_back();
  add("KCMAP last code cut short", kcmap_of_codes(3000, 300, cut));
  add("KCMAP no codes", kcmap_of_codes(5, 4, {}));
  add("KCMAP one code cut short alone", kcmap_of_codes(5, 4, {0x07, 0x01}));
  Bytes many;
  for (uint32_t i = 0; many.size() < 300000; ++i) {
    const uint8_t value = uint8_t(i * 13 % 64);
    switch (i % 4) {
      case 0: many.push_back(uint8_t(value << 2)); break;
      case 1: many.insert(many.end(), {uint8_t(value << 2 | 1), uint8_t(i)}); break;
      case 2:
        many.insert(many.end(), {uint8_t(value << 2 | 2), uint8_t(i), uint8_t(i >> 3 & 3)});
        break;
      default: many.insert(many.end(), {uint8_t(value << 2 | 3), uint8_t(i), 0, 0}); break;
    }
  }
  add("KCMAP codes across pieces, picture filled early", kcmap_of_codes(1000, 1000, many));
  add("KCMAP codes across pieces, picture left short", kcmap_of_codes(4000, 4000, many));

  // PCX: read as a picture either way.
  add("PCX 5 x 3", pcx_bytes());
  Bytes pcx_cut = pcx_bytes();
  pcx_cut.resize(pcx_cut.size() - 100);
  add("PCX without its palette", pcx_cut);
  add("no map", {'X', 'Y'});
  add("empty", {});
  return cases;
}

}  // namespace

// Counting a map as it is read, without a picture of it, finds for every map, sound or damaged,
// what decoding it whole finds: every fact, count and problem, the same, whether the map is a
// file read a block at a time, a file held in memory, bytes in memory or a part of another file.
// The preview's path keeps the map.
TEST(CollisionMap, CountedAsReadAsWhenDecodedWhole) {
  TempDir dir;
  PaletteMap palette;
  for (int v = 0; v < 256; ++v) palette.terrain[v] = uint8_t(v % 5 == 0 ? 200 : v % 19);
  const std::vector<MapCase> cases = map_cases(dir);
  int read = 0, refused = 0;
  for (const MapCase& c : cases) {
    const std::string path = dir.file("map");
    write_file(path, c.bytes);
    Bytes outer(333, 0xA5);
    outer.insert(outer.end(), c.bytes.begin(), c.bytes.end());
    outer.insert(outer.end(), 50, 0x5A);
    const std::string outer_path = dir.file("outer");
    write_file(outer_path, outer);
    ExaminedFile on_disk, held, in_memory, outer_file, part;
    ASSERT_TRUE(on_disk.open(path));
    ASSERT_TRUE(held.open(path));
    held.hold();
    in_memory.open_bytes(c.bytes);
    ASSERT_TRUE(outer_file.open(outer_path));
    part.open_part(outer_file, 333, c.bytes.size());
    const std::pair<const char*, const ExaminedFile*> files[] = {
        {"on disk", &on_disk}, {"held", &held}, {"in memory", &in_memory}, {"a part", &part}};
    const Examined whole = examine(on_disk, &palette, true);
    (whole.read ? read : refused) += 1;
    EXPECT_EQ(whole.read, whole.map_kept) << c.name;
    for (const auto& [how, file] : files) {
      const PaletteMap* const maps[] = {nullptr, &palette};
      for (const PaletteMap* through : maps) {
        const Examined counted = examine(*file, through, false);
        const Examined decoded = examine(*file, through, true);
        const bool same = counted == decoded;
        EXPECT_TRUE(same) << c.name << ", " << how << (through ? ", through a palette map" : "")
                          << "\ncounted: " << counted << "\ndecoded: " << decoded;
      }
    }
  }
  // The table holds maps of both outcomes, so a reader that refused everything would show.
  EXPECT_GT(read, 0);
  EXPECT_GT(refused, 0);
}

// A count that count_collision_map leaves to its caller, made on another thread (or in line
// when finish() comes first), gives every fact, count and problem that the count in line gives.
// Only a BMP's rows are left so, from memory or from the file; any other map is counted in full
// as before.
TEST(CollisionMap, CountLeftToTheCallerAsCountedInLine) {
  TempDir dir;
  PaletteMap palette;
  for (int v = 0; v < 256; ++v) palette.terrain[v] = uint8_t(v % 5 == 0 ? 200 : v % 19);
  int pending = 0, in_line = 0;
  for (const MapCase& c : map_cases(dir)) {
    const std::string path = dir.file("map");
    write_file(path, c.bytes);
    ExaminedFile on_disk, held, in_memory;
    ASSERT_TRUE(on_disk.open(path));
    ASSERT_TRUE(held.open(path));
    held.hold();
    in_memory.open_bytes(c.bytes);
    const std::pair<const char*, const ExaminedFile*> files[] = {
        {"on disk", &on_disk}, {"held", &held}, {"in memory", &in_memory}};
    for (const auto& [how, file] : files) {
      const PaletteMap* const maps[] = {nullptr, &palette};
      for (const PaletteMap* through : maps) {
        for (const bool beside : {true, false}) {
          FileReport report;
          CollisionFacts facts;
          PendingCount count;
          bool counted = count_collision_map(*file, "MAP", report.limits.max_pixels, through,
                                             &facts, &report.problems, &count);
          (count.pending() ? pending : in_line) += 1;
          EXPECT_TRUE(!count.pending() || counted) << c.name;
          if (beside) SideWork([&count] { count.run(); }).wait();
          counted = count.finish(through, &facts, &report.problems) && counted;
          if (counted) report.collision = std::move(facts);
          const Examined left = examined_of(report);
          const Examined whole = examine(*file, through, false);
          EXPECT_TRUE(left == whole) << c.name << ", " << how << (beside ? ", on a thread" : "")
                                     << "\nleft: " << left << "\nin line: " << whole;
        }
      }
    }
  }
  EXPECT_GT(pending, 0);
  EXPECT_GT(in_line, 0);
}

// Rows that can no longer be read when the count left for later reads them (the file was cut
// short after its checks) give the problem, and no count, that the count in line gives.
TEST(CollisionMap, RowsThatFailToReadLaterAreTheProblemTheyAreInLine) {
  TempDir dir;
  const std::string path = dir.file("map.bmp");
  const Bytes bmp = bmp_bytes(values_map(701, 400).get(), dir);
  const off_t kept = 1078 + 4 * 704;  // the header, the palette and four rows
  auto examine_cut = [&](bool later, bool beside) {
    write_file(path, bmp);
    ExaminedFile file;
    EXPECT_TRUE(file.open(path));
    if (!later) {
      EXPECT_EQ(truncate(path.c_str(), kept), 0);
    }
    PendingCount count;
    FileReport report;
    CollisionFacts facts;
    bool counted = count_collision_map(file, "MAP", report.limits.max_pixels, nullptr, &facts,
                                       &report.problems, later ? &count : nullptr);
    EXPECT_EQ(count.pending(), later);
    if (later) {
      EXPECT_TRUE(counted);
      EXPECT_EQ(truncate(path.c_str(), kept), 0);
      if (beside) SideWork([&count] { count.run(); }).wait();
      counted = count.finish(nullptr, &facts, &report.problems) && counted;
    }
    EXPECT_FALSE(counted);
    return report.problems;
  };
  const Problems in_line = examine_cut(false, false);
  ASSERT_EQ(in_line.size(), 1u);
  EXPECT_EQ(in_line[0].text.rfind("MAP: ", 0), 0u) << in_line[0].text;
  EXPECT_TRUE(examine_cut(true, false) == in_line);
  EXPECT_TRUE(examine_cut(true, true) == in_line);
}
