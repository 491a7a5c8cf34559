#include "containers/kcmap.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>

#include "common/byte_order.h"
#include "support/test_support.h"

using namespace kavro;

using kavro_test::Bytes;
using kavro_test::capture_output;

namespace {

// An 8-bit surface holding `pixels` (row by row, `width` each); the padding at the end of every
// row is filled with 0xEE so that a writer reading past the width shows. Palette entry i is
// (i, 255 - i, 3 i) so that every entry differs.
kavro::SurfacePtr make_map(int width, int height, const Bytes& pixels) {
  kavro::SurfacePtr s(SDL_CreateRGBSurface(0, width, height, 8, 0, 0, 0, 0));
  EXPECT_NE(s, nullptr);
  SDL_Color colours[256];
  for (int i = 0; i < 256; ++i) colours[i] = SDL_Color{uint8_t(i), uint8_t(255 - i), uint8_t(3 * i), 0};
  SDL_SetColors(s.get(), colours, 0, 256);
  uint8_t* p = static_cast<uint8_t*>(s->pixels);
  memset(p, 0xEE, size_t(s->pitch) * size_t(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) p[y * s->pitch + x] = pixels[size_t(y) * width + x];
  }
  return s;
}

kavro::SurfacePtr filled_map(int width, int height, uint8_t value) {
  return make_map(width, height, Bytes(size_t(width) * height, value));
}

Bytes pixels_of(SDL_Surface* s) {
  Bytes out;
  for (int y = 0; y < s->h; ++y) {
    const uint8_t* row = static_cast<const uint8_t*>(s->pixels) + y * s->pitch;
    out.insert(out.end(), row, row + s->w);
  }
  return out;
}

struct Unpacked {
  uint32_t total = 0;
  Bytes codes;
};

// The run code stream inside a writer's block, and the header's run length total.
Unpacked unpack_block(const Bytes& block) {
  Unpacked u;
  EXPECT_GE(block.size(), 72u);
  if (block.size() < 72) return u;
  u.total = kavro::load_u32le(&block[64]);
  EXPECT_EQ(kavro::load_u32le(&block[68]), block.size() - 72);
  u.codes.resize(u.total + 16);
  uLongf produced = u.codes.size();
  EXPECT_EQ(uncompress(u.codes.data(), &produced, &block[72], block.size() - 72), Z_OK);
  u.codes.resize(produced);
  return u;
}

Bytes pack(SDL_Surface* s) {
  std::optional<Bytes> block;
  auto c = capture_output([&] { block = pack_kcmap(s); });
  EXPECT_EQ(c.out, "");
  EXPECT_TRUE(block.has_value());
  return block ? *block : Bytes();
}

// A KCMAP block made by hand: any palette, any code stream, any header total.
Bytes make_block(uint16_t width, uint16_t height, int palette_count, const Bytes& codes,
                 int64_t total = -1) {
  Bytes block = {'K', 'C', 'M', 'A', 'P'};
  kavro::append_u16le(block, width);
  kavro::append_u16le(block, height);
  kavro::append_u8(block, uint8_t(palette_count));
  for (int i = 0; i < palette_count; ++i) {
    kavro::append_u8(block, uint8_t(10 + i));
    kavro::append_u8(block, uint8_t(20 + i));
    kavro::append_u8(block, uint8_t(30 + i));
  }
  Bytes packed(compressBound(codes.size()));
  uLongf packed_length = packed.size();
  EXPECT_EQ(compress(packed.data(), &packed_length, codes.data(), codes.size()), Z_OK);
  kavro::append_u32le(block, uint32_t(total < 0 ? codes.size() : uint64_t(total)));
  kavro::append_u32le(block, uint32_t(packed_length));
  block.insert(block.end(), packed.begin(), packed.begin() + long(packed_length));
  return block;
}

struct Loaded {
  kavro::SurfacePtr surface;
  std::string out;
};

Loaded load(const Bytes& block) {
  Loaded l;
  auto c = capture_output([&] { l.surface = load_kcmap(block.data(), int(block.size())); });
  l.out = c.out;
  EXPECT_EQ(c.err, "");
  return l;
}

TEST(PackKcmap, RunCodeStreams) {
  struct Case {
    const char* name;
    int width, height;
    Bytes pixels;  // empty: all `fill`
    uint8_t fill;
    Bytes codes;
  };
  Bytes across_rows = {1, 1, 1, 1, 1, 1, 2, 2, 2, 2};  // 5 wide: pitch 8, padding 0xEE
  Bytes flag3_then_one(65538, 9);
  flag3_then_one.back() = 4;
  const Case kCases[] = {
      {"3x2 worked example", 3, 2, {5, 5, 5, 5, 7, 7}, 0, {0x15, 0x03, 0x1D, 0x01}},
      {"100x100 of 0", 100, 100, {}, 0, {0x02, 0x0F, 0x27}},
      {"one pixel of 7", 1, 1, {7}, 0, {0x1C}},
      {"runs go on across rows, not the padding", 5, 2, across_rows, 0, {0x05, 0x05, 0x09, 0x03}},
      {"256 pixels: flag 1, c 255", 256, 1, {}, 1, {0x05, 0xFF}},
      {"257 pixels: flag 2, c 256", 257, 1, {}, 1, {0x06, 0x00, 0x01}},
      {"65536 pixels: flag 2, c 65535", 256, 256, {}, 2, {0x0A, 0xFF, 0xFF}},
      {"65537 pixels: flag 3, then one", 2, 32769, flag3_then_one, 0,
       {0x27, 0x00, 0x00, 0x01, 0x10}},
      {"16777217 pixels: flag 3 at the limit, then flag 0", 673, 24929, {}, 0,
       {0x03, 0xFF, 0xFF, 0xFF, 0x00}},
      {"values of 64 and more keep six bits", 4, 1, {64, 65, 127, 255}, 0,
       {0x00, 0x04, 0xFC, 0xFC}},
  };
  for (const Case& c : kCases) {
    Bytes pixels = c.pixels.empty() ? Bytes(size_t(c.width) * c.height, c.fill) : c.pixels;
    kavro::SurfacePtr map = make_map(c.width, c.height, pixels);
    Unpacked u = unpack_block(pack(map.get()));
    EXPECT_EQ(u.codes, c.codes) << c.name;
    EXPECT_EQ(u.total, c.codes.size()) << c.name;
  }
}

TEST(PackKcmap, HeaderHoldsSizeAndFirst18Colours) {
  kavro::SurfacePtr map = make_map(3, 2, {5, 5, 5, 5, 7, 7});
  Bytes block = pack(map.get());
  ASSERT_GT(block.size(), 72u);
  EXPECT_EQ(Bytes(block.begin(), block.begin() + 5), (Bytes{'K', 'C', 'M', 'A', 'P'}));
  EXPECT_EQ(kavro::load_u16le(&block[5]), 3);
  EXPECT_EQ(kavro::load_u16le(&block[7]), 2);
  EXPECT_EQ(block[9], 18);
  for (int i = 0; i < 18; ++i) {
    EXPECT_EQ(block[10 + 3 * i], i) << "entry " << i;
    EXPECT_EQ(block[11 + 3 * i], 255 - i) << "entry " << i;
    EXPECT_EQ(block[12 + 3 * i], 3 * i) << "entry " << i;
  }
  EXPECT_EQ(kavro::load_u32le(&block[64]), 4u);
  EXPECT_EQ(kavro::load_u32le(&block[68]), block.size() - 72);
}

TEST(PackKcmap, RefusesOtherDepthsAndOversizedSurfaces) {
  for (int depth : {16, 24, 32}) {
    kavro::SurfacePtr s(SDL_CreateRGBSurface(0, 4, 4, depth, 0, 0, 0, 0));
    ASSERT_NE(s, nullptr);
    std::optional<Bytes> block;
    auto c = capture_output([&] { block = pack_kcmap(s.get()); });
    EXPECT_FALSE(block) << depth;
    EXPECT_EQ(c.out, "Error! Surface has incorrect depth\n") << depth;
  }
  // SDL here makes no surface this tall; the header is refused before any pixel is read.
  kavro::SurfacePtr real = filled_map(1, 1, 0);
  for (auto [w, h] : {std::pair{1, 65536}, std::pair{70000, 1}}) {
    SDL_Surface fake = *real;
    fake.w = w;
    fake.h = h;
    std::optional<Bytes> block;
    auto c = capture_output([&] { block = pack_kcmap(&fake); });
    EXPECT_FALSE(block);
    EXPECT_EQ(c.out, "Error! Surface of " + std::to_string(w) + " x " + std::to_string(h) +
                         " pixels is too large for a KCMAP (at most 65535 x 65535)\n");
  }
}

TEST(LoadKcmap, RoundTripsMapsWhoseWidthIsNoMultipleOf4) {
  uint32_t seed = 12345;
  for (auto [w, h] : {std::pair{5, 3}, std::pair{7, 2}, std::pair{13, 11}, std::pair{1, 9},
                      std::pair{301, 77}}) {
    Bytes pixels(size_t(w) * h);
    uint8_t value = 0;
    for (uint8_t& p : pixels) {  // runs of random length and value, like a terrain map
      seed = seed * 1103515245u + 12345u;
      if ((seed >> 16) % 5 == 0) value = uint8_t((seed >> 8) % 64);
      p = value;
    }
    kavro::SurfacePtr map = make_map(w, h, pixels);
    Loaded back = load(pack(map.get()));
    ASSERT_NE(back.surface, nullptr) << w << "x" << h;
    EXPECT_EQ(back.out, "");
    EXPECT_EQ(back.surface->format->BitsPerPixel, 8);
    EXPECT_EQ(back.surface->w, w);
    EXPECT_EQ(back.surface->h, h);
    EXPECT_EQ(pixels_of(back.surface.get()), pixels) << w << "x" << h;
    const SDL_Palette* pal = back.surface->format->palette;
    for (int i = 0; i < 256; ++i) {
      const SDL_Color want = i < 18 ? map->format->palette->colors[i] : SDL_Color{0, 0, 0, 0};
      EXPECT_EQ(pal->colors[i].r, want.r) << i;
      EXPECT_EQ(pal->colors[i].g, want.g) << i;
      EXPECT_EQ(pal->colors[i].b, want.b) << i;
    }
  }
}

TEST(LoadKcmap, ReadsFromAStreamAndStopsAfterThePackedData) {
  kavro::SurfacePtr map = make_map(3, 2, {5, 5, 5, 5, 7, 7});
  Bytes block = pack(map.get());
  kavro_test::TempDir dir;
  Bytes file = block;
  file.insert(file.end(), {'t', 'a', 'i', 'l'});
  kavro_test::write_file(dir.file("map.kcmap"), file);
  kavro::RWopsPtr stream(SDL_RWFromFile(dir.file("map.kcmap").c_str(), "rb"));
  ASSERT_NE(stream, nullptr);
  kavro::SurfacePtr back = load_kcmap_rw(stream.get());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(pixels_of(back.get()), (Bytes{5, 5, 5, 5, 7, 7}));
  EXPECT_EQ(SDL_RWtell(stream.get()), int(block.size()));
}

TEST(LoadKcmap, DamagedBlocksAreRefusedWithTheirReason) {
  kavro::SurfacePtr map = make_map(3, 2, {5, 5, 5, 5, 7, 7});
  const Bytes good = pack(map.get());
  auto cut = [&](size_t n) { return Bytes(good.begin(), good.begin() + long(n)); };
  auto with = [&](size_t at, std::initializer_list<uint8_t> bytes) {
    Bytes b = good;
    std::copy(bytes.begin(), bytes.end(), b.begin() + long(at));
    return b;
  };
  const std::string unpack = "Error occured during unpack!\n";
  struct Case {
    const char* name;
    Bytes block;
    std::string out;
  };
  const Case kCases[] = {
      {"empty", {}, "Error occured while attempting to read the magic number of an KCMAP file\n"},
      {"cut in the magic", cut(3),
       "Error occured while attempting to read the magic number of an KCMAP file\n"},
      {"wrong magic", with(4, {'Q'}), "Error! This file doesn't seem to be an KCMAP\n"},
      {"lower-case magic", with(0, {'k', 'c', 'm', 'a', 'p'}),
       "Error! This file doesn't seem to be an KCMAP\n"},
      {"cut in the size info", cut(8), "Error occured while attempting to read the KCMAP size info.\n"},
      {"cut in palette entry 0", cut(11), "Error occured while reading KCMAP palette entry 0\n"},
      {"cut in palette entry 5", cut(10 + 15 + 2), "Error occured while reading KCMAP palette entry 5\n"},
      {"cut in palette entry 17", cut(63), "Error occured while reading KCMAP palette entry 17\n"},
      {"cut in the data lengths", cut(64 + 7),
       "Error occured while attempting to read KCMAP data lengths.\n"},
      {"cut in the packed data", cut(good.size() - 1),
       "Error! Could not read image data\nthe packed data ends before its length\n"},
      {"packed length of 4 GiB", with(68, {0xFF, 0xFF, 0xFF, 0xFF}),
       "Error! Could not read image data\nthe packed data ends before its length\n"},
      {"corrupt zlib data", with(72, {0x00, 0x00}), unpack + "Input data corrupted\n"},
      {"run length total too small", with(64, {2, 0, 0, 0}), unpack + "Output buffer too small\n"},
      {"size of 65535 x 65535", with(5, {0xFF, 0xFF, 0xFF, 0xFF}),
       "Error! Couldn't create a surface!\nWidth or height is too large\n"},
  };
  for (const Case& c : kCases) {
    Loaded l = load(c.block);
    EXPECT_EQ(l.surface, nullptr) << c.name;
    EXPECT_EQ(l.out, c.out) << c.name;
  }
}

TEST(LoadKcmap, StreamsThatDoNotMatchThePicture) {
  struct Case {
    const char* name;
    Bytes block;
    Bytes pixels;
    std::string out;
  };
  const Bytes two_runs = {0x15, 0x03, 0x1D, 0x01};  // 5 x 4, 7 x 2
  const Case kCases[] = {
      {"run length total larger than the data", make_block(3, 2, 0, two_runs, 10),
       {5, 5, 5, 5, 7, 7}, "Warning! Data lengths differ! ZLib says 4, but we say 10\n"},
      {"total of 4 GiB over a few bytes", make_block(3, 2, 0, two_runs, 0xFFFFFFFF),
       {5, 5, 5, 5, 7, 7}, "Warning! Data lengths differ! ZLib says 4, but we say -1\n"},
      {"fewer pixels than the picture", make_block(3, 2, 0, {0x15, 0x02}), {5, 5, 5, 0, 0, 0}, ""},
      {"more pixels than the picture", make_block(3, 2, 0, {0x15, 0xFF, 0x1D, 0x01}),
       {5, 5, 5, 5, 5, 5}, ""},
      {"a code cut short at the end", make_block(3, 2, 0, {0x15, 0x01, 0x1E, 0x01}),
       {5, 5, 0, 0, 0, 0}, ""},
      {"codes longer than the picture can use",
       make_block(3, 2, 0, Bytes(64, 0x1F)),  // 0x1F: flag 3 and value 7, c = 0x1F1F1F
       {7, 7, 7, 7, 7, 7}, ""},
      {"an empty picture", make_block(0, 0, 0, {}), {}, ""},
  };
  for (const Case& c : kCases) {
    Loaded l = load(c.block);
    ASSERT_NE(l.surface, nullptr) << c.name;
    EXPECT_EQ(pixels_of(l.surface.get()), c.pixels) << c.name;
    EXPECT_EQ(l.out, c.out) << c.name;
  }
}

TEST(LoadKcmap, SetsOnlyThePaletteEntriesItReads) {
  for (int count : {0, 1, 18, 255}) {
    Loaded l = load(make_block(2, 1, count, {0x04}));
    ASSERT_NE(l.surface, nullptr) << count;
    const SDL_Palette* pal = l.surface->format->palette;
    for (int i = 0; i < 256; ++i) {
      const bool set = i < count;
      EXPECT_EQ(pal->colors[i].r, set ? uint8_t(10 + i) : 0) << count << " entry " << i;
      EXPECT_EQ(pal->colors[i].g, set ? uint8_t(20 + i) : 0) << count << " entry " << i;
      EXPECT_EQ(pal->colors[i].b, set ? uint8_t(30 + i) : 0) << count << " entry " << i;
    }
  }
}

}  // namespace
