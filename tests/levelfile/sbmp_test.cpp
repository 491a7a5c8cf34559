/*
 * Tests the small palette image format of level icons: pack_sbmp turns an SDL surface into bytes,
 * unpack_sbmp turns bytes into an 8-bit surface, and sbmp_get_pixel reads a pixel's colour at
 * several depths. Icons are built from index lists by make_icon, packed, compared byte for byte
 * with a table, and unpacked again. Other tests feed the unpacker bytes put together by hand or
 * cut short. Packing renumbers the colours, so round trips are compared by colour or with the
 * indices expected afterwards. The test video is set up before surfaces are made, by make_icon or
 * by the test.
 */
#include "levelfile/sbmp.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

using namespace kavro;

using kavro_test::Bytes;
using kavro_test::capture_output;

namespace {

// Nine different colours, so that an entry in the wrong place shows in the bytes. The fourth field
// is not compared: same_rgb and rgb leave it out.
constexpr SDL_Color A = {10, 20, 30, 0};
constexpr SDL_Color B = {200, 100, 50, 0};
constexpr SDL_Color C = {0, 255, 7, 0};
constexpr SDL_Color D = {90, 90, 90, 0};
constexpr SDL_Color E = {1, 2, 3, 0};
constexpr SDL_Color F = {250, 0, 250, 0};
constexpr SDL_Color G = {33, 66, 99, 0};
constexpr SDL_Color H = {128, 128, 0, 0};
constexpr SDL_Color I = {5, 5, 5, 0};

std::vector<uint8_t> rgb(std::initializer_list<SDL_Color> colours) {
  std::vector<uint8_t> v;
  for (const SDL_Color& c : colours) {
    v.push_back(c.r);
    v.push_back(c.g);
    v.push_back(c.b);
  }
  return v;
}

// Bytes is a vector of uint8_t, so this serves both file bytes and pixel lists; `join` only gives
// the second use its own name.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const Bytes kTrailer = {0, 0, 0};

// An 8-bit icon whose palette entry i is palette[i] and whose pixels, row by row, are `pixels`.
kavro::SurfacePtr make_icon(int w, int h, const std::vector<SDL_Color>& palette,
                            const std::vector<uint8_t>& pixels) {
  kavro_test::init_test_video();
  kavro::SurfacePtr s(SDL_CreateRGBSurface(SDL_SWSURFACE, w, h, 8, 0, 0, 0, 0));
  EXPECT_TRUE(s) << SDL_GetError();
  // EXPECT_TRUE only records the failure; without this return the null surface would be used
  // below.
  if (!s) return s;
  std::vector<SDL_Color> colours(palette);
  if (!colours.empty()) SDL_SetColors(s.get(), colours.data(), 0, int(colours.size()));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The surface is stepped by its pitch, which can be more than the width, while `pixels` has
      // no padding: with w = 3, pixel (1, 1) is pixels[4].
      static_cast<uint8_t*>(s->pixels)[y * s->pitch + x] = pixels[size_t(y * w + x)];
    }
  }
  return s;
}

// For 8-bit surfaces only: reads one byte a pixel and skips the padding at the end of each row, so
// the result has w * h entries.
std::vector<uint8_t> indices_of(SDL_Surface* s) {
  std::vector<uint8_t> v;
  for (int y = 0; y < s->h; ++y) {
    for (int x = 0; x < s->w; ++x) v.push_back(static_cast<uint8_t*>(s->pixels)[y * s->pitch + x]);
  }
  return v;
}

std::vector<uint8_t> repeat(uint8_t value, size_t n) { return std::vector<uint8_t>(n, value); }
std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) { return cat(parts); }

// Leaves out SDL_Color's fourth byte, which says nothing about the colour.
bool same_rgb(SDL_Color a, SDL_Color b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// One picture and what packing makes of it. `pixels` are indices into `palette`; `want_back` can
// differ from them, since the packer numbers colours anew in the order it finds them, column by
// column.
struct PackCase {
  const char* name;
  int w, h;
  std::vector<SDL_Color> palette;
  std::vector<uint8_t> pixels;
  Bytes want;                       // the sbmp bytes
  std::vector<uint8_t> want_back;   // indices after unpacking
  bool warns;                       // the too-many-colours warning
};

// Layout: width, height, number of colours, the colours, then run bytes. Each one bit in the
// number of colours gives an index bit at the top of a run byte; the rest hold the run length less
// one. With 3 colours, 0x49 is 01 001001: index 1, ten pixels. With 4 colours (one bit set) only
// one bit is left for the index, so 2 and 3 lose their high bit and come back as 0 and 1.
const std::vector<PackCase>& pack_cases() {
  static const std::vector<PackCase> cases = {
      {"1x1 one colour", 1, 1, {A}, {0}, cat({{1, 1, 1}, rgb({A}), {0x00}, kTrailer}), {0}, false},
      {"200x1 one colour: runs of 128 and 72", 200, 1, {A}, repeat(0, 200),
       cat({{200, 1, 1}, rgb({A}), {0x7F, 0x47}, kTrailer}), repeat(0, 200), false},
      {"row of 5, 10 and 3 pixels of three colours", 18, 1, {A, B, C},
       join({repeat(0, 5), repeat(1, 10), repeat(2, 3)}),
       cat({{0x12, 0x01, 0x03}, rgb({A, B, C}), {0x04, 0x49, 0x82}, kTrailer}),
       join({repeat(0, 5), repeat(1, 10), repeat(2, 3)}), false},
      {"three colours: ten pixels of index 2 are 0x89", 12, 1, {A, B, C},
       join({{0, 1}, repeat(2, 10)}),
       cat({{12, 1, 3}, rgb({A, B, C}), {0x00, 0x40, 0x89}, kTrailer}),
       join({{0, 1}, repeat(2, 10)}), false},
      {"seven colours: 32 pixels of index 6 are 0xDF", 38, 1, {A, B, C, D, E, F, G},
       join({{0, 1, 2, 3, 4, 5}, repeat(6, 32)}),
       cat({{38, 1, 7}, rgb({A, B, C, D, E, F, G}), {0x00, 0x20, 0x40, 0x60, 0x80, 0xA0, 0xDF},
            kTrailer}),
       join({{0, 1, 2, 3, 4, 5}, repeat(6, 32)}), false},
      {"palette in column order, runs in row order", 2, 2, {A, B, C}, {0, 1, 2, 0},
       cat({{2, 2, 3}, rgb({A, C, B}), {0x00, 0x80, 0x40, 0x00}, kTrailer}), {0, 2, 1, 0}, false},
      {"a run goes on over the end of a row", 3, 2, {A, B}, {0, 0, 1, 1, 1, 1},
       cat({{3, 2, 2}, rgb({A, B}), {0x01, 0x83}, kTrailer}), {0, 0, 1, 1, 1, 1}, false},
      {"nine colours: the first seven in column order, the rest take the pixel before", 9, 1,
       {A, B, C, D, E, F, G, H, I}, {0, 1, 2, 3, 4, 5, 6, 7, 8},
       cat({{9, 1, 7}, rgb({A, B, C, D, E, F, G}), {0x00, 0x20, 0x40, 0x60, 0x80, 0xA0, 0xC2},
            kTrailer}),
       {0, 1, 2, 3, 4, 5, 6, 6, 6}, true},
      {"an eighth colour takes the index of the pixel before it in row order", 2, 8,
       {A, B, C, D, E, F, G, H}, {0, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0},
       // column 0 holds A..H from the top, so H is the one left out; before it in row order
       // comes the A at the end of row 6 (in column order it would be G)
       cat({{2, 8, 7}, rgb({A, B, C, D, E, F, G}),
            {0x01, 0x20, 0x00, 0x40, 0x00, 0x60, 0x00, 0x80, 0x00, 0xA0, 0x00, 0xC0, 0x02},
            kTrailer}),
       {0, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 0, 0}, true},
      {"six colours in column order: indices 4 and 5 come back as 0 and 1", 3, 2,
       {A, B, C, D, E, H}, {0, 1, 2, 5, 3, 4},
       // columns: A H | B D | C E -> A=0 H=1 B=2 D=3 C=4 E=5
       cat({{3, 2, 6}, rgb({A, H, B, D, C, E}), {0x00, 0x80, 0x00, 0x40, 0xC0, 0x40}, kTrailer}),
       {0, 2, 0, 1, 3, 1}, false},
      {"four colours: indices 2 and 3 come back as 0 and 1", 4, 1, {A, B, C, D}, {0, 1, 2, 3},
       cat({{4, 1, 4}, rgb({A, B, C, D}), {0x00, 0x80, 0x00, 0x80}, kTrailer}), {0, 1, 0, 1},
       false},
      {"five colours: index 4 comes back as 0", 5, 1, {A, B, C, D, E}, {0, 1, 2, 3, 4},
       cat({{5, 1, 5}, rgb({A, B, C, D, E}), {0x00, 0x40, 0x80, 0xC0, 0x00}, kTrailer}),
       {0, 1, 2, 3, 0}, false},
      {"equal entries share one colour", 2, 1, {I, I}, {0, 1},
       cat({{2, 1, 1}, rgb({I}), {0x01}, kTrailer}), {0, 0}, false},
      {"width 0", 0, 5, {A}, {}, cat({{0, 5, 0}, {0x00}, kTrailer}), {}, false},
      {"height 0", 7, 0, {A}, {}, cat({{7, 0, 0}, {0x00}, kTrailer}), {}, false},
  };
  return cases;
}

}  // namespace

TEST(PackSbmp, CasesPackAndUnpack) {
  for (const PackCase& c : pack_cases()) {
    kavro::SurfacePtr icon = make_icon(c.w, c.h, c.palette, c.pixels);
    ASSERT_TRUE(icon) << c.name;
    std::optional<std::vector<uint8_t>> packed;
    // The warning is printed and packing still succeeds, so the output is caught here and compared
    // apart from the result.
    auto out = capture_output([&] { packed = pack_sbmp(icon.get()); });
    ASSERT_TRUE(packed) << c.name;
    EXPECT_EQ(*packed, c.want) << c.name;
    EXPECT_EQ(out.out, c.warns ? "Warning ! Maximium number of colours in sbmp palette exceeded !\n"
                               : "")
        << c.name;

    // The same picture in 32-bit pixels packs to the same bytes, with the same warning.
    SDL_PixelFormat deep = {};
    deep.BitsPerPixel = 32;
    deep.BytesPerPixel = 4;
    deep.Rmask = 0xFF0000;
    deep.Gmask = 0xFF00;
    deep.Bmask = 0xFF;
    deep.Rshift = 16;
    deep.Gshift = 8;
    deep.alpha = 255;
    kavro::SurfacePtr deep_icon(SDL_ConvertSurface(icon.get(), &deep, SDL_SWSURFACE));
    ASSERT_TRUE(deep_icon) << c.name;
    std::optional<std::vector<uint8_t>> deep_packed;
    auto deep_out = capture_output([&] { deep_packed = pack_sbmp(deep_icon.get()); });
    ASSERT_TRUE(deep_packed) << c.name;
    EXPECT_EQ(*deep_packed, c.want) << c.name << " (32-bit)";
    EXPECT_EQ(deep_out.out, out.out) << c.name << " (32-bit)";

    {
      kavro::SurfacePtr back = unpack_sbmp(packed->data(), packed->size());
      ASSERT_TRUE(back) << c.name;
      EXPECT_EQ(back->w, c.w) << c.name;
      EXPECT_EQ(back->h, c.h) << c.name;
      EXPECT_EQ(back->format->BitsPerPixel, 8) << c.name;
      // No colour key may be set by the unpacker itself, so a caller that wants transparency has
      // to add it.
      EXPECT_EQ(back->flags & SDL_SRCCOLORKEY, 0u) << c.name;
      EXPECT_EQ(indices_of(back.get()), c.want_back) << c.name;
      // The third byte is the number of colours; entry i takes bytes 3 + 3i to 5 + 3i, so entry 1
      // is bytes 6 to 8. For width or height 0 the number is 0 and the loop does not run.
      const size_t n = (*packed)[2];
      for (size_t i = 0; i < n; ++i) {
        const SDL_Color& e = back->format->palette->colors[i];
        EXPECT_EQ(rgb({e}), Bytes(packed->begin() + 3 + 3 * i, packed->begin() + 6 + 3 * i))
            << c.name << " entry " << i;
      }
    }
  }
}

TEST(PackSbmp, SizeLimitIs255) {
  struct Size {
    int w, h;
    bool accepted;
  };
  // Each side has one byte in the header, so 255 is the largest. One side past it is enough for a
  // refusal, even when the other is small.
  const Size kSizes[] = {{256, 10, false}, {10, 256, false}, {255, 255, true}};
  for (const Size& s : kSizes) {
    kavro::SurfacePtr icon = make_icon(s.w, s.h, {A}, repeat(0, size_t(s.w * s.h)));
    std::optional<std::vector<uint8_t>> packed;
    auto out = capture_output([&] { packed = pack_sbmp(icon.get()); });
    const std::string name = std::to_string(s.w) + "x" + std::to_string(s.h);
    EXPECT_EQ(bool(packed), s.accepted) << name;
    EXPECT_EQ(out.out, s.accepted ? "" : "Error! Surface is too big!\n") << name;
    if (packed) {
      kavro::SurfacePtr back = unpack_sbmp(packed->data(), packed->size());
      ASSERT_TRUE(back) << name;
      EXPECT_EQ(indices_of(back.get()), repeat(0, size_t(s.w * s.h))) << name;
    }
  }
}

// The largest icon: 255 x 255 pixels, seven colours, no two neighbours alike, so one run byte per
// pixel: the size the binary settings rely on to fit a 16-bit length.
TEST(PackSbmp, WorstCaseSizeAndRoundTrip) {
  std::vector<uint8_t> pixels(255 * 255);
  // Along a row the index goes up by 3 modulo 7, and from the end of a row to the next by 3 + 1 =
  // 4, so two pixels in sequence never match. The first seven are 0, 3, 6, 2, 5, 1, 4, so every
  // colour occurs.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t((i * 3 + i / 255) % 7);
  kavro::SurfacePtr icon = make_icon(255, 255, {A, B, C, D, E, F, G}, pixels);
  auto packed = pack_sbmp(icon.get());
  ASSERT_TRUE(packed);
  // Header, seven colours of 3 bytes, one byte a pixel, trailer: 65052 bytes, below the 65535 of a
  // 16-bit length.
  EXPECT_EQ(packed->size(), 3u + 21u + 65025u + 3u);
  kavro::SurfacePtr back = unpack_sbmp(packed->data(), packed->size());
  ASSERT_TRUE(back);
  for (int y = 0; y < 255; ++y) {
    for (int x = 0; x < 255; ++x) {
      ASSERT_TRUE(same_rgb(sbmp_get_pixel(back.get(), x, y), sbmp_get_pixel(icon.get(), x, y)))
          << x << "," << y;
    }
  }
}

// Cut a valid image at every length: without all its runs it is refused with a message and
// nothing is read past the cut (the copy is exactly as long as the cut, for the sanitizer); the
// trailer is never needed.
TEST(UnpackSbmp, BoundedUnpackOnCutData) {
  // Row by row the runs are A A, B, C C, A: four run bytes after 3 of header and 9 of palette. So
  // runs_end is 16 of 19 bytes; cuts 0 to 15 are refused, 16 to 19 unpack in full.
  kavro::SurfacePtr icon = make_icon(3, 2, {A, B, C}, {0, 0, 1, 2, 2, 0});
  auto packed = pack_sbmp(icon.get());
  ASSERT_TRUE(packed);
  const size_t runs_end = packed->size() - 3;
  for (size_t cut = 0; cut <= packed->size(); ++cut) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[cut ? cut : 1]);
    std::copy(packed->begin(), packed->begin() + long(cut), copy.get());
    kavro::SurfacePtr back;
    auto out = capture_output([&] { back = unpack_sbmp(copy.get(), cut); });
    if (cut < runs_end) {
      EXPECT_FALSE(back) << "cut " << cut;
      EXPECT_EQ(out.out, "Error! sbmp data ends before the image is complete\n") << "cut " << cut;
    } else {
      ASSERT_TRUE(back) << "cut " << cut;
      EXPECT_EQ(out.out, "") << "cut " << cut;
      for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(same_rgb(sbmp_get_pixel(back.get(), i % 3, i / 3),
                             sbmp_get_pixel(icon.get(), i % 3, i / 3)))
            << "cut " << cut << " pixel " << i;
      }
    }
  }
}

TEST(UnpackSbmp, HeaderCountsAndRunsItsPackerNeverWrites) {
  kavro_test::init_test_video();
  std::vector<uint8_t> palette255(255 * 3, 0);
  struct Case {
    const char* name;
    Bytes data;
    std::vector<uint8_t> want;
  };
  const Case kCases[] = {
      // a run reaching past the last pixel is cut there; nothing after it is needed
      {"run past the end", cat({{2, 1, 1}, rgb({A}), {0x7F}}), {0, 0}},
      // 255 = eight one bits: no run bits, one pixel per byte
      {"count 255", cat({{3, 1, 255}, palette255, {7, 200, 9}}), {7, 200, 9}},
      // count 0: eight run bits, runs of up to 256 pixels
      {"count 0", cat({{16, 16, 0}, {0xFF}}), repeat(0, 256)},
      // count 3, index 3 has no colour but is stored as is
      {"index past the colours", cat({{2, 1, 3}, rgb({A, B, C}), {0xC1}}), {3, 3}},
  };
  for (const Case& c : kCases) {
    kavro::SurfacePtr s = unpack_sbmp(c.data.data(), c.data.size());
    ASSERT_TRUE(s) << c.name;
    EXPECT_EQ(indices_of(s.get()), c.want) << c.name;
  }
}

// Each pixel of a 3 x 2 surface (odd width: row padding) is set by SDL itself and read back.
TEST(SbmpGetPixel, EveryDepthAndChannelOrder) {
  kavro_test::init_test_video();
  struct Format {
    const char* name;
    int bits;
    Uint32 r, g, b;
  };
  const Format kFormats[] = {
      {"16-bit 565", 16, 0xF800, 0x07E0, 0x001F},
      {"24-bit RGB", 24, 0xFF0000, 0x00FF00, 0x0000FF},
      {"24-bit BGR", 24, 0x0000FF, 0x00FF00, 0xFF0000},
      {"32-bit XRGB", 32, 0x00FF0000, 0x0000FF00, 0x000000FF},
      {"32-bit BGRX", 32, 0x0000FF00, 0x00FF0000, 0xFF000000},
  };
  const SDL_Color kColours[6] = {A, B, C, D, F, {255, 255, 255, 0}};
  for (const Format& f : kFormats) {
    kavro::SurfacePtr s(SDL_CreateRGBSurface(SDL_SWSURFACE, 3, 2, f.bits, f.r, f.g, f.b, 0));
    ASSERT_TRUE(s) << f.name;
    for (int i = 0; i < 6; ++i) {
      // A rectangle of one pixel lets SDL do the writing, so the byte order under test is SDL's
      // own and not repeated here.
      SDL_Rect px = {Sint16(i % 3), Sint16(i / 3), 1, 1};
      const SDL_Color& c = kColours[i];
      SDL_FillRect(s.get(), &px, SDL_MapRGB(s->format, c.r, c.g, c.b));
    }
    for (int i = 0; i < 6; ++i) {
      SDL_Color want;
      // What the format can hold: 565 keeps 5 or 6 bits of a channel, so the colour put in may not
      // come out. Mapping it there and back gives the value that a right reader returns.
      SDL_GetRGB(SDL_MapRGB(s->format, kColours[i].r, kColours[i].g, kColours[i].b), s->format,
                 &want.r, &want.g, &want.b);
      // Above 16 bits nothing may be lost; this guards the expected value itself.
      if (f.bits > 16) {
        EXPECT_TRUE(same_rgb(want, kColours[i])) << f.name;
      }
      SDL_Color got = sbmp_get_pixel(s.get(), i % 3, i / 3);
      EXPECT_TRUE(same_rgb(got, want)) << f.name << " pixel " << i << ": " << int(got.r) << ","
                                       << int(got.g) << "," << int(got.b);
    }
  }
  // 8-bit: the colour of the selected entry, whatever its index
  kavro::SurfacePtr icon = make_icon(3, 2, {A, B, C, D}, {3, 2, 1, 0, 0, 3});
  const SDL_Color kWant[6] = {D, C, B, A, A, D};
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(same_rgb(sbmp_get_pixel(icon.get(), i % 3, i / 3), kWant[i])) << "8-bit " << i;
  }
}

TEST(PackSbmp, DeeperSurfacesPackByColour) {
  kavro_test::init_test_video();
  kavro::SurfacePtr s(SDL_CreateRGBSurface(SDL_SWSURFACE, 3, 2, 24, 0xFF0000, 0xFF00, 0xFF, 0));
  ASSERT_TRUE(s);
  const SDL_Color kPixels[6] = {B, B, A, A, A, A};
  for (int i = 0; i < 6; ++i) {
    SDL_Rect px = {Sint16(i % 3), Sint16(i / 3), 1, 1};
    SDL_FillRect(s.get(), &px, SDL_MapRGB(s->format, kPixels[i].r, kPixels[i].g, kPixels[i].b));
  }
  // There is no palette to copy from; the entries must come from the order in which colours are
  // met.
  auto packed = pack_sbmp(s.get());
  ASSERT_TRUE(packed);
  // columns: B A | B A | A A -> palette B, A; runs: B x2 (0x01), A x4 (0x83)
  EXPECT_EQ(*packed, cat({{3, 2, 2}, rgb({B, A}), {0x01, 0x83}, kTrailer}));
}
