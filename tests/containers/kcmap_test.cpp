/*
 * Checks KCMAP blocks in both directions: a surface's pixels become run codes, the codes are
 * packed by zlib behind a header, and a block turns back into a surface. Small cases are compared
 * with codes worked out by hand. For larger pictures reference_codes and covered_pixels state the
 * format pixel by pixel, and each run scan available here has to agree with them. Surfaces from
 * make_map carry 0xEE in their row padding, so code that strays past the width changes a result.
 * The pseudo-random pictures come from fixed seeds, so a failing one comes back on the next run.
 */
#include "containers/kcmap.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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
  // The cast wraps the blue part from entry 86 on (3 x 86 = 258 becomes 2); red alone already
  // keeps the entries different.
  for (int i = 0; i < 256; ++i) colours[i] = SDL_Color{uint8_t(i), uint8_t(255 - i), uint8_t(3 * i), 0};
  SDL_SetColors(s.get(), colours, 0, 256);
  uint8_t* p = static_cast<uint8_t*>(s->pixels);
  memset(p, 0xEE, size_t(s->pitch) * size_t(height));
  for (int y = 0; y < height; ++y) {
    // Rows start s->pitch bytes apart, not width: SDL rounds a row up to a multiple of 4, so 5
    // pixels take 8 bytes. pixels must hold at least width x height values.
    for (int x = 0; x < width; ++x) p[y * s->pitch + x] = pixels[size_t(y) * width + x];
  }
  return s;
}

kavro::SurfacePtr filled_map(int width, int height, uint8_t value) {
  return make_map(width, height, Bytes(size_t(width) * height, value));
}

// Gives the picture without its row padding, so results can be compared with the plain pixel lists
// that make_map takes.
Bytes pixels_of(SDL_Surface* s) {
  Bytes out;
  for (int y = 0; y < s->h; ++y) {
    const uint8_t* row = static_cast<const uint8_t*>(s->pixels) + y * s->pitch;
    out.insert(out.end(), row, row + s->w);
  }
  return out;
}

// The total the header claims is kept apart from the codes that really came out, so that a test
// can compare the two.
struct Unpacked {
  uint32_t total = 0;
  Bytes codes;
};

// The run code stream inside a writer's block, and the header's run length total.
Unpacked unpack_block(const Bytes& block) {
  Unpacked u;
  EXPECT_GE(block.size(), 72u);
  if (block.size() < 72) return u;
  // The codes start at byte 72: 5 for the magic, 2 + 2 for the size, 1 for the palette count and
  // 18 x 3 for the colours make 64, and two 4-byte lengths follow.
  u.total = kavro::load_u32le(&block[64]);
  EXPECT_EQ(kavro::load_u32le(&block[68]), block.size() - 72);
  // The 16 spare bytes let a stream somewhat longer than the header says unpack whole, so that the
  // mismatch shows in its size and not as a zlib error.
  u.codes.resize(u.total + 16);
  uLongf produced = u.codes.size();
  EXPECT_EQ(uncompress(u.codes.data(), &produced, &block[72], block.size() - 72), Z_OK);
  u.codes.resize(produced);
  return u;
}

// Packs a surface that must be accepted without a word on standard output. A refusal is noted and
// gives an empty block, which unpack_block then turns away by its size.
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
  // The parts are written in the order the reader takes them. Nothing checks that they fit
  // together, which is what lets the tests build streams that disagree with the picture.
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
  // A negative total means the true length of the codes. The parameter has 64 bits so that
  // 0xFFFFFFFF can be asked for without looking like -1.
  kavro::append_u32le(block, uint32_t(total < 0 ? codes.size() : uint64_t(total)));
  kavro::append_u32le(block, uint32_t(packed_length));
  block.insert(block.end(), packed.begin(), packed.begin() + long(packed_length));
  return block;
}

struct Loaded {
  kavro::SurfacePtr surface;
  std::string out;
};

// Loads a block and keeps what was printed. The loader's complaints and warnings go to standard
// output, so the error output must stay empty in every case.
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
  // The second row is 1, 2, 2, 2, 2, so the run of 1 is six long and goes on past the row's end.
  // Coding the padding as well would break it after five.
  Bytes across_rows = {1, 1, 1, 1, 1, 1, 2, 2, 2, 2};  // 5 wide: pitch 8, padding 0xEE
  Bytes flag3_then_one(65538, 9);
  flag3_then_one.back() = 4;
  // A code is one byte, value x 4 + flag, followed by flag bytes of c, the run's length less one,
  // low byte first. The 100 x 100 map has c = 9999 = 0x270F, which needs flag 2: 0x02, 0x0F, 0x27.
  // In the last case 127 and 255 both become 63 but keep a code each, because runs are split on
  // whole pixel values.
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
  // Four pixels of 5 and two of 7 are two runs of two bytes each.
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
    // A copy of the record with a false size. It shares the pixels of real, which still frees
    // them, and 65536 is the first size that no longer fits the header's 16-bit fields.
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
      // About one pixel in five draws a new value. Values stay below 64 because the codes keep
      // only six bits, and larger ones would not come back unchanged.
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
      // The block carries only the first 18 colours, so the rest of the loaded palette must be
      // black.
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
  // The stream has to stand right after the packed data, before the four bytes of "tail", so that
  // a caller can go on reading what follows the map.
  EXPECT_EQ(SDL_RWtell(stream.get()), int(block.size()));
}

TEST(LoadKcmap, DamagedBlocksAreRefusedWithTheirReason) {
  kavro::SurfacePtr map = make_map(3, 2, {5, 5, 5, 5, 7, 7});
  const Bytes good = pack(map.get());
  // Both helpers damage a copy of one good block: cut keeps its first n bytes, with overwrites
  // bytes from a given offset. Each case thus differs from a loadable block in one place.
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
  // The offsets follow the header. Palette entry i starts at 10 + 3i, so entry 5 starts at 25 and
  // cut(27) leaves two of its three bytes; entry 17 starts at 61, and cut(63) does the same there.
  // The total lies at 64, the packed length at 68 and the zlib data at 72. A total of 2 is too
  // small for the 4 bytes of codes and is refused.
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
  // None of these mismatches refuses the picture. A total above the real length only warns,
  // missing pixels come out 0, and surplus ones are dropped: 0x15, 0xFF means 256 pixels of 5, of
  // which 6 fit. A code cut short is ignored whole: 0x1E has flag 2 and needs two more bytes but
  // finds one, so only the two pixels before it are painted.
  const Case kCases[] = {
      {"run length total larger than the data", make_block(3, 2, 0, two_runs, 10),
       {5, 5, 5, 5, 7, 7}, "Warning! Data lengths differ! ZLib says 4, but we say 10\n"},
      {"total of 4 GiB over a few bytes", make_block(3, 2, 0, two_runs, 0xFFFFFFFF),
       {5, 5, 5, 5, 7, 7}, "Warning! Data lengths differ! ZLib says 4, but we say 4294967295\n"},
      // The total is unsigned: from 2^31 on it must not print as a negative number.
      {"total of 2^31 - 1", make_block(3, 2, 0, two_runs, 0x7FFFFFFF),
       {5, 5, 5, 5, 7, 7}, "Warning! Data lengths differ! ZLib says 4, but we say 2147483647\n"},
      {"total of 2^31", make_block(3, 2, 0, two_runs, 0x80000000),
       {5, 5, 5, 5, 7, 7}, "Warning! Data lengths differ! ZLib says 4, but we say 2147483648\n"},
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

// The memory of a new map is not cleared before the codes are painted: the pixels the codes do
// not reach, and the padding of the rows, still come out 0 whatever the memory held (it is
// filled and freed just before each load, so that the map is likely to get it).
TEST(LoadKcmap, PixelsPastTheCodesAndThePaddingAre0) {
  struct Case {
    const char* name;
    uint16_t width, height;
    Bytes codes;
    size_t covered;  // pixels of value 5 from the start
  };
  // In the first case c = 0x7593 = 30099, so 30100 pixels are covered, exactly 100 rows of 301. In
  // the third, 30104 pixels are 100 rows of 300 and 104 more, so painting ends in the middle of a
  // row.
  const Case kCases[] = {
      {"half of a padded map", 301, 200, {0x16, 0x93, 0x75}, 30100},    // c = 30099
      {"all of a padded map", 301, 200, {0x16, 0x27, 0xEB}, 60200},     // c = 60199
      {"half of a map without padding", 300, 200, {0x16, 0x97, 0x75}, 30104},
      {"a code cut short", 300, 200, {0x15, 0x01, 0x1E}, 2},
      {"no codes", 301, 3, {}, 0},
  };
  for (const Case& c : kCases) {
    const Bytes block = make_block(c.width, c.height, 0, c.codes);
    // Rounds the width up to a multiple of 4: 301 becomes 304, with three bytes of padding, and
    // 300 stays as it is.
    const size_t pitch = (size_t(c.width) + 3) & ~size_t(3);
    for (int round = 0; round < 2; ++round) {
      void* dirt = malloc(pitch * c.height + 1);
      memset(dirt, 0xCD, pitch * c.height + 1);
      free(dirt);
      Loaded l = load(block);
      ASSERT_NE(l.surface, nullptr) << c.name;
      ASSERT_EQ(size_t(l.surface->pitch), pitch) << c.name;
      const auto* bytes = static_cast<const uint8_t*>(l.surface->pixels);
      for (size_t y = 0; y < c.height; ++y) {
        for (size_t x = 0; x < pitch; ++x) {
          // x runs over the whole pitch, so padding has to be told apart first: there y * width +
          // x would already mean a pixel of the next row.
          const bool painted = x < c.width && y * c.width + x < c.covered;
          ASSERT_EQ(bytes[y * pitch + x], painted ? 5 : 0) << c.name << ", byte " << x << " of row " << y;
        }
      }
    }
  }
}

TEST(LoadKcmap, SetsOnlyThePaletteEntriesItReads) {
  for (int count : {0, 1, 18, 255}) {
    // The count is a single byte, so 255 is the largest that can be stored. The one code 0x04
    // paints a single pixel of 1 in a picture of two, since only the palette matters here.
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

// ---- The run passes: every scan against the format read pixel by pixel ----

constexpr uint64_t kMaxRun = 16777216;

// The code stream of `pixels` in scan order, from the format's definition.
Bytes reference_codes(const Bytes& pixels) {
  // Finds the runs by comparing whole pixel values and hands each to put, which writes its codes.
  // An empty picture gives no codes, as the loop below does not start.
  Bytes codes;
  auto put = [&](uint8_t value, uint64_t length) {
    for (; length > 0;) {
      const uint64_t n = std::min(length, kMaxRun);
      // A code stores the length less one, so a run of 256 still fits one extra byte, and 16777216
      // fits three. Longer runs are cut into several codes by the loop.
      const uint32_t c = uint32_t(n - 1);
      const int flag = c == 0 ? 0 : c <= 0xFF ? 1 : c <= 0xFFFF ? 2 : 3;
      // The cast drops the top two bits of a value of 64 or more: 65 x 4 = 260 becomes 0x04, the
      // code of value 1.
      codes.push_back(uint8_t(value << 2 | flag));
      for (int i = 0; i < flag; ++i) codes.push_back(uint8_t(c >> (8 * i)));
      length -= n;
    }
  };
  size_t start = 0;
  for (size_t i = 1; i <= pixels.size(); ++i) {
    // The test for the end comes first, so pixels[i] is not read past the last pixel, and it also
    // closes the last run.
    if (i == pixels.size() || pixels[i] != pixels[start]) {
      put(pixels[start], i - start);
      start = i;
    }
  }
  return codes;
}

// The pixels a (possibly cut) code stream covers, from the format's definition.
uint64_t covered_pixels(const Bytes& codes) {
  uint64_t pixels = 0;
  for (size_t at = 0; at < codes.size();) {
    const int flag = codes[at] & 3;
    // A last code without all its length bytes covers nothing: 0x15, 0x01, 0x1E gives 2 pixels,
    // both from the first code.
    if (codes.size() - at < size_t(1 + flag)) break;
    uint32_t c = 0;
    // The extra bytes come low byte first, as reference_codes writes them.
    for (int i = 0; i < flag; ++i) c |= uint32_t(codes[at + 1 + size_t(i)]) << (8 * i);
    pixels += uint64_t(c) + 1;
    at += size_t(1 + flag);
  }
  return pixels;
}

// Vector scans are tried only where kcmap_run_scan_available allows them, so what the tests cover
// depends on the processor they run on.
std::vector<RunScan> available_scans() {
  std::vector<RunScan> scans;
  for (RunScan scan : {RunScan::PORTABLE, RunScan::SSE2, RunScan::AVX2}) {
    if (kcmap_run_scan_available(scan)) scans.push_back(scan);
  }
  return scans;
}

const char* scan_name(RunScan scan) {
  return scan == RunScan::PORTABLE ? "portable" : scan == RunScan::SSE2 ? "SSE2" : "AVX2";
}

// Pictures for the scans: widths on both sides of the 8- and 64-byte blocks and of multiples of
// 4 (rows with and without padding), contents from random short and long runs to runs that end
// on block edges and values past six bits.
struct Picture {
  std::string name;
  int width, height;
  Bytes pixels;
};

std::vector<Picture> scan_pictures() {
  uint32_t seed = 77;
  auto next = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  struct Content {
    const char* name;
    std::function<uint8_t(size_t i, size_t x, size_t width)> pixel;
  };
  // Shared by the run contents below, so a run that is unfinished when one picture ends goes on in
  // the next one that uses them.
  uint8_t value = 0;
  size_t left = 0;
  auto runs_up_to = [&](uint32_t longest) {
    // longest is captured by value because it ends with the call of runs_up_to. The rest is held
    // by reference, so these functions must not be used after scan_pictures returns.
    return [&, longest](size_t, size_t, size_t) {
      if (left == 0) {
        // A step of 1 to 5 modulo 64 cannot give the same value again, so two drawn runs in a row
        // never merge into one.
        value = uint8_t((value + 1 + next(5)) % 64);
        left = 1 + next(longest);
      }
      --left;
      return value;
    };
  };
  // The contents aim at different weak points. "Every pixel new" gives one code byte for each
  // pixel, the longest stream possible for its size. In "runs ending on 64-byte edges" the value
  // changes at pixels 63, 126 and 127, just before or at a block's edge.
  const Content contents[] = {
      {"short runs", runs_up_to(4)},
      {"runs up to 300", runs_up_to(300)},
      {"one value", [](size_t, size_t, size_t) { return uint8_t(9); }},
      {"every pixel new", [](size_t i, size_t, size_t) { return uint8_t(i % 2 ? 3 : 60); }},
      {"runs ending on 64-byte edges",
       [](size_t i, size_t, size_t) { return uint8_t(((i + 1) / 64 + (i + 2) / 128) % 3); }},
      {"values past six bits", [&](size_t, size_t, size_t) { return uint8_t(next(4) == 0 ? 200 + next(56) : 64); }},
      {"a new value at each row's end and start",
       [](size_t, size_t x, size_t width) { return uint8_t(x == 0 ? 1 : x + 1 == width ? 2 : 0); }},
  };
  std::vector<Picture> pictures;
  // 19 widths, 3 heights and 7 contents make 399 pictures. The generators carry their state from
  // one picture to the next, so adding or moving a width changes the random pictures after it.
  for (int width : {1, 2, 3, 7, 8, 9, 15, 16, 17, 63, 64, 65, 66, 127, 128, 129, 200, 1001, 4093}) {
    for (int height : {1, 3, 17}) {
      for (const Content& c : contents) {
        Picture p{std::string(c.name) + " " + std::to_string(width) + " x " + std::to_string(height), width,
                  height, {}};
        for (size_t i = 0; i < size_t(width) * height; ++i) {
          p.pixels.push_back(c.pixel(i, i % size_t(width), size_t(width)));
        }
        pictures.push_back(std::move(p));
      }
    }
  }
  return pictures;
}

TEST(KcmapRunScans, EveryScanCodesAsTheFormatSays) {
  const std::vector<RunScan> scans = available_scans();
  // Without this check a list of no scans would let the test pass with nothing compared.
  ASSERT_FALSE(scans.empty());
  for (const Picture& p : scan_pictures()) {
    kavro::SurfacePtr map = make_map(p.width, p.height, p.pixels);  // padding 0xEE
    const Bytes want = reference_codes(p.pixels);
    for (RunScan scan : scans) {
      // Codes never take more bytes than there are pixels: one for a run of 1, two from 2 pixels
      // on, three from 257 and four from 65537. KCMAP_CODE_SLACK comes on top of that, and the
      // buffer is then cut to the length returned.
      Bytes codes(p.pixels.size() + KCMAP_CODE_SLACK);
      codes.resize(kcmap_encode_runs(map.get(), codes.data(), scan));
      ASSERT_EQ(codes, want) << p.name << ", " << scan_name(scan);
    }
    // Runs known already, given pixel by pixel to the run writer, give the same stream.
    KcmapRunWriter writer;
    for (uint8_t v : p.pixels) writer.add(uint8_t(v % 64), 1);
    // The values are reduced to six bits before the reference is made, because the writer gets
    // reduced values and joins equal neighbours. Pixels of 64 and 0 side by side are one run here
    // but two in the scans above.
    Bytes six_bits = p.pixels;
    for (uint8_t& v : six_bits) v %= 64;
    ASSERT_EQ(writer.finish(), reference_codes(six_bits)) << p.name << ", run writer";
  }
}

// Every scan paints whole streams and streams cut anywhere near their end alike: the pixels the
// codes cover (values of six bits), and nothing else, neither the pixels past them nor the
// padding of the rows.
TEST(KcmapRunScans, EveryScanPaintsOnlyWhatTheCodesCover) {
  const std::vector<RunScan> scans = available_scans();
  for (const Picture& p : scan_pictures()) {
    const Bytes codes = reference_codes(p.pixels);
    std::vector<size_t> cuts = {codes.size()};
    // Takes away 1 to 20 bytes one at a time and then goes on in steps of 37, so that cuts fall
    // both between codes and inside them. A short stream may be cut down to nothing.
    for (size_t back = 1; back <= std::min<size_t>(codes.size(), 300); back += (back < 20 ? 1 : 37)) {
      cuts.push_back(codes.size() - back);
    }
    for (size_t cut : cuts) {
      const Bytes part(codes.begin(), codes.begin() + long(cut));
      // A stream may cover more pixels than the picture has, so the number is held to the
      // picture's size.
      const uint64_t covered = std::min<uint64_t>(covered_pixels(part), p.pixels.size());
      for (RunScan scan : scans) {
        // 0xAA marks pixels not yet painted and 0xEE the padding. Both are above 63, so no code
        // can paint them, and a byte written where it should not be is sure to differ.
        kavro::SurfacePtr out = make_map(p.width, p.height, Bytes(p.pixels.size(), 0xAA));
        kcmap_decode_runs(part.data(), part.size(), out.get(), scan);
        const auto* rows = static_cast<const uint8_t*>(out->pixels);
        for (int y = 0; y < p.height; ++y) {
          for (int x = 0; x < out->pitch; ++x) {
            const size_t i = size_t(y) * p.width + size_t(x);
            // The padding is tested first, since i is only the number of a pixel while x is below
            // the width.
            const uint8_t want = x >= p.width ? 0xEE : i < covered ? p.pixels[i] % 64 : 0xAA;
            ASSERT_EQ(rows[y * out->pitch + x], want)
                << p.name << ", " << scan_name(scan) << ", codes cut to " << cut << ", byte " << x
                << " of row " << y;
          }
        }
      }
    }
  }
}

// The processor's own parts give the portable reference coder's bytes: each vector scan codes
// as the portable one does, each vector painter paints the same surface (pixels past the codes
// and padding included), and a map big enough for the coder thread packs into the block that
// the reference codes make through compress. Over the edge widths above, random maps of random
// sizes, and big maps with rows back to back and padded.
TEST(KcmapFastParts, GiveTheReferenceCodersBytes) {
  uint32_t seed = 2024;
  auto next = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  // Runs of 1 to `shortest` pixels, and now and then of up to 2000.
  auto random_pixels = [&](size_t count, uint32_t shortest) {
    // One run in eight may be up to 2000 long, and one value in sixteen is any byte, so values
    // past six bits turn up as well. Such a value may equal the one before and lengthen its run.
    Bytes pixels(count);
    uint8_t value = uint8_t(next(64));
    for (size_t i = 0; i < count;) {
      const size_t run = next(8) == 0 ? 1 + next(2000) : 1 + next(shortest);
      value = next(16) == 0 ? uint8_t(next(256)) : uint8_t((value + 1 + next(5)) % 64);
      for (size_t k = 0; k < run && i < count; ++k) pixels[i++] = value;
    }
    return pixels;
  };
  std::vector<Picture> pictures = scan_pictures();
  for (int i = 0; i < 150; ++i) {
    const int width = 1 + int(next(700)), height = 1 + int(next(12));
    pictures.push_back({"random " + std::to_string(width) + " x " + std::to_string(height), width, height,
                        random_pixels(size_t(width) * size_t(height), 70)});
  }
  const std::vector<RunScan> scans = available_scans();
  for (const Picture& p : pictures) {
    kavro::SurfacePtr map = make_map(p.width, p.height, p.pixels);
    Bytes reference(p.pixels.size() + KCMAP_CODE_SLACK);
    reference.resize(kcmap_encode_runs(map.get(), reference.data(), RunScan::PORTABLE));
    // The whole stream, the stream without its last byte, and its first half. Each picture has at
    // least one pixel and so at least one code byte, which keeps size() - 1 from wrapping.
    for (const size_t cut : {reference.size(), reference.size() - 1, reference.size() / 2}) {
      kavro::SurfacePtr want = make_map(p.width, p.height, Bytes(p.pixels.size(), 0xAA));
      kcmap_decode_runs(reference.data(), cut, want.get(), RunScan::PORTABLE);
      for (RunScan scan : scans) {
        kavro::SurfacePtr got = make_map(p.width, p.height, Bytes(p.pixels.size(), 0xAA));
        kcmap_decode_runs(reference.data(), cut, got.get(), scan);
        const size_t bytes = size_t(want->pitch) * size_t(p.height);
        // Compares whole rows with their padding, so a vector painter must leave alone the same
        // bytes as the portable one, not just paint the same pixels.
        ASSERT_EQ(memcmp(got->pixels, want->pixels, bytes), 0)
            << p.name << ", " << scan_name(scan) << ", codes cut to " << cut;
      }
    }
    for (RunScan scan : scans) {
      Bytes codes(p.pixels.size() + KCMAP_CODE_SLACK);
      codes.resize(kcmap_encode_runs(map.get(), codes.data(), scan));
      ASSERT_EQ(codes, reference) << p.name << ", " << scan_name(scan);
    }
  }
  // Short runs keep the coder thread busy, so that zlib takes the codes in several pieces.
  const int kBig[][2] = {{1024, 1024}, {1021, 1031}, {4096, 257}, {333, 3333}};
  for (const auto& size : kBig) {
    const Bytes pixels = random_pixels(size_t(size[0]) * size_t(size[1]), 6);
    kavro::SurfacePtr map = make_map(size[0], size[1], pixels);
    Bytes reference(pixels.size() + KCMAP_CODE_SLACK);
    reference.resize(kcmap_encode_runs(map.get(), reference.data(), RunScan::PORTABLE));
    // Packs codes that are already complete, so the block it returns shows what pack_kcmap must
    // make of the same map, byte for byte, however it divides the work.
    const std::optional<Bytes> want = pack_kcmap_codes(size[0], size[1], map->format->palette->colors, 256,
                                                       reference.data(), reference.size());
    ASSERT_TRUE(want.has_value());
    EXPECT_TRUE(pack(map.get()) == *want) << size[0] << " x " << size[1];
  }
}

// Maps of a million pixels and more are coded in pieces while zlib compresses: the block holds
// what compress makes of the whole stream, whatever the rows (back to back or padded), the runs
// (short, or crossing the pieces) and the size.
TEST(PackKcmap, BigMapsHoldWhatCompressMakesOfTheWholeStream) {
  uint32_t seed = 99;
  auto next = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  uint8_t value = 0;
  size_t left = 0;
  auto runs_up_to = [&](uint32_t longest) {
    return [&, longest] {
      if (left == 0) {
        // Differs from the value before by 1 to 5, so a run ends where left reaches 0 and not
        // later.
        value = uint8_t((value + 1 + next(5)) % 64);
        left = 1 + next(longest);
      }
      --left;
      return value;
    };
  };
  struct Case {
    const char* name;
    int width, height;
    std::function<uint8_t()> pixel;
  };
  const Case kCases[] = {
      {"short runs, rows back to back", 1024, 1024, runs_up_to(8)},
      {"runs up to 5000, padded rows", 1023, 1100, runs_up_to(5000)},
      {"runs up to 300, just below a million pixels", 1000, 1000, runs_up_to(300)},
      {"one value", 2048, 600, [] { return uint8_t(3); }},
      // A cut wherever a piece of a power of two pixels may end.
      {"a new value every 4096 pixels", 1024, 2048, [&] { return uint8_t(left++ / 4096 % 64); }},
  };
  for (const Case& c : kCases) {
    Bytes pixels(size_t(c.width) * c.height);
    // Has to come before each case. The run contents then start with a fresh run, and the last
    // case counts its pixels in left, so its steps fall on multiples of 4096 only if it starts
    // from 0.
    left = 0;
    for (uint8_t& p : pixels) p = c.pixel();
    kavro::SurfacePtr map = make_map(c.width, c.height, pixels);
    const Bytes block = pack(map.get());
    const Bytes codes = reference_codes(pixels);
    // The expected data is made by one compress call over the whole reference stream, so coding in
    // pieces may not change a single byte of the packed data.
    Bytes packed(compressBound(uLong(codes.size())));
    uLongf packed_length = uLongf(packed.size());
    ASSERT_EQ(compress(packed.data(), &packed_length, codes.data(), uLong(codes.size())), Z_OK);
    packed.resize(packed_length);
    // Stops the test on a wrong size, before the header fields and the packed bytes are compared.
    ASSERT_EQ(block.size(), 72 + packed.size()) << c.name;
    EXPECT_EQ(kavro::load_u16le(&block[5]), c.width) << c.name;
    EXPECT_EQ(kavro::load_u16le(&block[7]), c.height) << c.name;
    EXPECT_EQ(kavro::load_u32le(&block[64]), codes.size()) << c.name;
    EXPECT_EQ(kavro::load_u32le(&block[68]), packed.size()) << c.name;
    EXPECT_TRUE(Bytes(block.begin() + 72, block.end()) == packed) << c.name;
  }
}

TEST(KcmapRunWriter, JoinsNeighboursOfOneValueAndCutsAtTheLongestRun) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint8_t, uint64_t>> runs;
    Bytes codes;
  };
  // A run of no pixels leaves no code and does not part its neighbours: 5, nothing, 5 becomes one
  // run of two, 0x15, 0x01. A run past 16777216 pixels is cut: twice that and 5 more gives two
  // codes with c = 0xFFFFFF and then 0x15, 0x04 for the rest.
  const Case kCases[] = {
      {"nothing", {}, {}},
      {"a run of no pixels", {{5, 0}}, {}},
      {"one value twice", {{5, 3}, {5, 2}}, {0x15, 0x04}},
      {"a run of no pixels between", {{5, 1}, {0, 0}, {5, 1}}, {0x15, 0x01}},
      {"two values", {{1, 1}, {2, 1}}, {0x04, 0x08}},
      {"the longest run, then one more pixel", {{7, kMaxRun}, {7, 1}}, {0x1F, 0xFF, 0xFF, 0xFF, 0x1C}},
      {"twice the longest run and 5", {{5, 2 * kMaxRun + 5}},
       {0x17, 0xFF, 0xFF, 0xFF, 0x17, 0xFF, 0xFF, 0xFF, 0x15, 0x04}},
  };
  for (const Case& c : kCases) {
    KcmapRunWriter writer;
    for (const auto& run : c.runs) writer.add(run.first, run.second);
    EXPECT_EQ(writer.finish(), c.codes) << c.name;
  }
}

}  // namespace
