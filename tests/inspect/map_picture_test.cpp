// A PNG picture as a collision map (map_from_png): the values of indexed, grey and colour
// pictures, the editing palettes colours are looked up in, the map's own colours, and the
// problems of pixels that are no terrain colour, of colours that stand for two values and of text
// chunks that do not read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/paletted_surface.h"
#include "inspect/collision_map.h"
#include "inspect/editable_map.h"
#include "inspect/report_format.h"
#include "support/test_support.h"

using namespace kavro;
using namespace kavro_test;

namespace {

using Layout = PngPicture::Layout;

// VALUES holds exactly W * H entries row by row, so pixel (x, y) has the value VALUES[y * W + x]:
// (1, 1) is entry 4, a 5. Change the size and the list together.
constexpr int W = 3, H = 2;
// Terrain types: free, ground, water / tunnel, base, ground.
const std::vector<uint8_t> VALUES = {0, 1, 4, 17, 5, 1};

// The caller matches `pixels` to the layout, as nothing is checked here: one byte a pixel for
// INDEXED and GREY, three for RGB, four for RGBA. The palette and its alpha keep their defaults;
// the test of reordered palettes fills them in through `with`.
PngPicture picture(Layout layout, int width, int height, std::vector<uint8_t> pixels,
                   std::vector<PngText> texts = {}) {
  PngPicture p;
  p.layout = layout;
  p.width = width;
  p.height = height;
  p.pixels = std::move(pixels);
  p.texts = std::move(texts);
  return p;
}

// The values painted in colours: value v in colours[v], opaque when `alpha`.
std::vector<uint8_t> painted(const std::vector<uint8_t>& values, const std::vector<SDL_Color>& colours,
                             bool alpha = false) {
  // `colours` is indexed without a bounds check, so it must reach the highest value painted:
  // VALUES contains 17 and needs at least 18 colours. The alpha byte is a fixed 255 rather than
  // the colour's own `a`, which is 0 in the colours written out in these tests.
  std::vector<uint8_t> pixels;
  for (uint8_t v : values) {
    pixels.insert(pixels.end(), {colours[v].r, colours[v].g, colours[v].b});
    if (alpha) pixels.push_back(255);
  }
  return pixels;
}

const std::vector<SDL_Color> PREVIEW(PREVIEW_COLOURS, PREVIEW_COLOURS + TERRAIN_TYPE_COUNT);

// Red alone keeps the colours apart for any count up to 256, even where i * 9 wraps in a byte.
// Colour i does not depend on the count, so a shorter list is the beginning of a longer one:
// colour 1 is (11, 199, 9) in each.
std::vector<SDL_Color> distinct_colours(int count) {
  std::vector<SDL_Color> colours;
  for (int i = 0; i < count; ++i) colours.push_back(SDL_Color{uint8_t(10 + i), uint8_t(200 - i), uint8_t(i * 9), 0});
  return colours;
}

// Makes the text of a kavro:palette entry, where a colour's position is its index: (0, 0, 0) and
// (0, 152, 0) give "000000 009800". Only the first colour goes without a space before it.
std::string palette_hex(const std::vector<SDL_Color>& colours) {
  std::string text;
  char hex[8];
  for (const SDL_Color& c : colours) {
    snprintf(hex, sizeof hex, "%02x%02x%02x", c.r, c.g, c.b);  // read in either case
    text += (text.empty() ? "" : " ") + std::string(hex);
  }
  return text;
}

// The form in which problem messages name a colour, in capitals with a '#': (16, 128, 127) gives
// "#10807F". Its seven characters and the terminator fill the buffer exactly.
std::string hex(const SDL_Color& c) {
  char text[8];
  snprintf(text, sizeof text, "#%02X%02X%02X", c.r, c.g, c.b);
  return text;
}

// Rows are stepped by pitch, not by width, because SDL may pad them: a row of 3 pixels can take 4
// bytes. It reads one byte a pixel, so the surface has to be an 8-bit one.
std::vector<uint8_t> values_of(SDL_Surface* map) {
  std::vector<uint8_t> values;
  for (int y = 0; y < map->h; ++y)
    for (int x = 0; x < map->w; ++x) values.push_back(static_cast<uint8_t*>(map->pixels)[y * map->pitch + x]);
  return values;
}

std::vector<std::string> texts_of(const Problems& problems) {
  std::vector<std::string> texts;
  for (const Problem& p : problems) texts.push_back(p.text);
  return texts;
}

TEST(MapFromPng, ValuesOwnColoursAndFormat) {
  init_test_video();
  // Twenty colours, because the case that paints VALUES in `own` looks up own[17].
  const std::vector<SDL_Color> own = distinct_colours(20);
  GplPalette gpl;
  // The own colours are spread over two kavro:palette comments, which have to be joined in order
  // to give the three expected entries; the first comment is plain text and adds none.
  gpl.comments = {"the map's own colours", "kavro:palette " + palette_hex({own[0], own[1]}),
                  "kavro:palette " + palette_hex({own[2]})};
  const std::vector<SDL_Color> picked = distinct_colours(18);  // the painter's colours, by value
  // The value stands at the start of the entry's name, not in its position: 17 is the fifth
  // colour, named "17 x". A lookup by position would read its pixels as 4.
  for (int v : {0, 1, 4, 5, 17}) gpl.colours.push_back({picked[v].r, picked[v].g, picked[v].b, std::to_string(v) + " x"});
  // VALUES with water as 9 instead of 4. Entry 9 of terrain_9 gets water's colour, so the picture
  // shows the usual water and only the line "9 water" of its kavro:terrain text can turn that into
  // 9.
  const std::vector<uint8_t> as_water_9 = {0, 1, 9, 17, 5, 1};
  std::vector<SDL_Color> terrain_9 = PREVIEW;
  terrain_9[9] = PREVIEW_COLOURS[TER_WATER];
  struct Case {
    const char* name;
    PngPicture picture;
    const GplPalette* gpl;
    std::vector<uint8_t> values;
    // Only the entries listed are compared, and an empty list compares none. An entry after the
    // own colours, such as {2, 2, 2} after two of them, checks that the rest of the palette is the
    // grey ramp.
    std::vector<SDL_Color> own;  // the first palette entries of the map
    // Empty where the picture has no kavro:format text.
    std::optional<MapFormat> format;
    PngMap::OwnColours from;
  } cases[] = {
      {"indexed, with its texts",
       picture(Layout::INDEXED, W, H, VALUES, {{"kavro:format", "pcx"}, {"kavro:palette", palette_hex({own[0], own[1]})}}),
       nullptr, VALUES, {own[0], own[1], {2, 2, 2, 0}}, MapFormat::PCX, PngMap::OwnColours::TEXT_CHUNK},
      {"indexed, texts dropped, the .gpl's own colours", picture(Layout::INDEXED, W, H, VALUES), &gpl, VALUES,
       {own[0], own[1], own[2], {3, 3, 3, 0}}, std::nullopt, PngMap::OwnColours::GPL},
      {"grey, no texts: the TOU colours, black water, a grey ramp beyond",
       picture(Layout::GREY, W, H, VALUES, {{"kavro:format", "kcmap"}}), nullptr, VALUES,
       {{0, 0, 0, 0}, {0, 152, 0, 0}, {0, 152, 100, 0}, {77, 77, 77, 0}, {0, 0, 0, 0}},
       MapFormat::KCMAP, PngMap::OwnColours::DEFAULT},
      {"RGB in the default terrain colours", picture(Layout::RGB, W, H, painted(VALUES, PREVIEW)), nullptr, VALUES,
       {{0, 0, 0, 0}, {0, 152, 0, 0}}, std::nullopt, PngMap::OwnColours::DEFAULT},
      {"RGBA, opaque", picture(Layout::RGBA, W, H, painted(VALUES, PREVIEW, true)), nullptr, VALUES, {},
       std::nullopt, PngMap::OwnColours::DEFAULT},
      {"RGB through kavro:terrain",
       picture(Layout::RGB, W, H, painted(as_water_9, terrain_9),
               {{"kavro:terrain", "0 free\n1 ground\n5 base\n9 water\n17 tunnel\n"}}),
       nullptr, as_water_9, {}, std::nullopt, PngMap::OwnColours::DEFAULT},
      {"RGB of palette indices through kavro:palette",
       picture(Layout::RGB, W, H, painted(VALUES, own), {{"kavro:palette", palette_hex(own)}}), nullptr, VALUES,
       own, std::nullopt, PngMap::OwnColours::TEXT_CHUNK},
      {"RGB through the .gpl's colours, which come before the texts",
       picture(Layout::RGB, W, H, painted(VALUES, picked), {{"kavro:terrain", "0 free\n"}}), &gpl, VALUES,
       {own[0], own[1], own[2]}, std::nullopt, PngMap::OwnColours::GPL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PngMap map;
    Problems problems;
    // A failed ASSERT ends the whole test, not just this case. problems[0] is evaluated only on
    // that failure, so the empty list of a good read is never indexed.
    ASSERT_TRUE(map_from_png(c.picture, "m.png", c.gpl, &map, &problems)) << problems[0].text;
    EXPECT_TRUE(problems.empty());
    ASSERT_TRUE(map.map);
    EXPECT_EQ(map.map->w, W);
    EXPECT_EQ(map.map->h, H);
    EXPECT_EQ(map.map->format->BitsPerPixel, 8);
    EXPECT_EQ(values_of(map.map.get()), c.values);
    EXPECT_EQ(map.format, c.format);
    EXPECT_EQ(map.own_colours, c.from);
    const SDL_Palette* palette = map.map->format->palette;
    ASSERT_EQ(palette->ncolors, 256);
    for (size_t i = 0; i < c.own.size(); ++i) {
      // The alpha is left out of the comparison; the expected colours carry a 0 there that says
      // nothing about the map.
      const SDL_Color a = c.own[i], b = palette->colors[i];
      EXPECT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b) << "own colour " << i << ": " << hex(b);
    }
  }
}

TEST(MapFromPng, PixelsOfNoTerrainColour) {
  init_test_video();
  const SDL_Color ground = PREVIEW_COLOURS[TER_GROUND];
  // A field of ground whose edge was antialiased: five pixels of a blend.
  std::vector<uint8_t> field(10 * 10, TER_GROUND);
  std::vector<uint8_t> rgb = painted(field, PREVIEW);
  // Given row by row, the order in which the problems are expected.
  const int blended[][2] = {{3, 0}, {4, 0}, {9, 2}, {0, 7}, {5, 9}};
  for (const auto& xy : blended) {
    // Three bytes a pixel in rows of ten: (9, 2) is pixel 29 and starts at byte 87.
    uint8_t* p = &rgb[size_t(xy[1] * 10 + xy[0]) * 3];
    p[0] = 0x10, p[1] = 0x80, p[2] = 0x7F;
  }
  std::vector<uint8_t> rgba = painted(VALUES, PREVIEW, true);
  // Pixel 4 is (1, 1) in rows of three, and its alpha is byte 19. The colour bytes stay those of
  // base, so the message names a real terrain colour and the alpha alone is the reason for the
  // refusal.
  rgba[4 * 4 + 3] = 254;  // (1, 1), base, not quite opaque
  const std::vector<uint8_t> bad_field(15 * 10 * 3, 0xFE);
  // In the case that uses this, 0 and 2 are both black in the palette. Three pixels are black, yet
  // one line is expected, since the clash belongs to the colour and not to each pixel.
  const std::string both = "; save the map as an indexed picture";
  struct Case {
    const char* name;
    PngPicture picture;
    // Left empty, the texts are not compared in the loop; the case of 150 pixels does so and is
    // looked at after it.
    std::vector<std::string> lines;  // the kept problems, in order
    size_t omitted;
  } cases[] = {
      {"five antialiased pixels", picture(Layout::RGB, 10, 10, rgb),
       {"m.png: pixel (3, 0) has colour #10807F, which is no terrain colour",
        "m.png: pixel (4, 0) has colour #10807F, which is no terrain colour",
        "m.png: pixel (9, 2) has colour #10807F, which is no terrain colour",
        "m.png: pixel (0, 7) has colour #10807F, which is no terrain colour",
        "m.png: pixel (5, 9) has colour #10807F, which is no terrain colour",
        "m.png: 5 pixels are no terrain colour"},
       0},
      {"alpha below 255", picture(Layout::RGBA, W, H, rgba),
       {"m.png: pixel (1, 1) has colour " + hex(PREVIEW_COLOURS[TER_BASE]) + ", which is no terrain colour",
        "m.png: 1 pixel is no terrain colour"},
       0},
      {"a colour that stands for two values, said once",
       picture(Layout::RGB, W, H, painted({1, 0, 2, 2, 1, 1}, {{0, 0, 0, 0}, ground, {0, 0, 0, 0}}),
               {{"kavro:palette", "000000 009800 000000"}}),
       {"m.png: colour #000000 stands for both 0 and 2" + both}, 0},
      {"150 pixels: the first 100 named, the count after the others",
       picture(Layout::RGB, 15, 10, bad_field), {}, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PngMap map;
    Problems problems;
    EXPECT_FALSE(map_from_png(c.picture, "m.png", nullptr, &map, &problems));
    // A refused picture leaves no half-made map behind.
    EXPECT_FALSE(map.map);
    if (!c.lines.empty()) {
      EXPECT_EQ(texts_of(problems), c.lines);
    }
    EXPECT_EQ(problems.omitted(), c.omitted);
  }
  // The 150: as the tools show them, the "... and N more" line between the named ones and the count.
  PngMap map;
  Problems problems;
  map_from_png(cases[3].picture, "m.png", nullptr, &map, &problems);
  // The 100 named pixels and the closing count, which is kept although the limit was reached
  // before it; the other 50 are only counted as omitted.
  ASSERT_EQ(problems.kept().size(), PROBLEMS_KEPT + 1);
  // Pixel 99 in rows of 15 is (9, 6), the last one named.
  EXPECT_EQ(problems[99].text, "m.png: pixel (9, 6) has colour #FEFEFE, which is no terrain colour");
  const std::string text = problems_text("x.kavro.lev", problems, Charset::OTHER);
  const std::string tail = "x.kavro.lev: m.png: pixel (9, 6) has colour #FEFEFE, which is no terrain colour\n"
                           "x.kavro.lev: ... and 50 more problems\n"
                           "x.kavro.lev: m.png: 150 pixels are no terrain colour\n";
  // Stops the test before the subtraction below, which would wrap round for a shorter text and
  // make substr throw.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST(MapFromPng, TextChunksThatDoNotRead) {
  init_test_video();
  struct Case {
    const char* name;
    PngPicture picture;
    std::string line;
  } cases[] = {
      {"a format of no map", picture(Layout::INDEXED, W, H, VALUES, {{"kavro:format", "gif"}}),
       "m.png: kavro:format: \"gif\" is none of kcmap, bmp, pcx"},
      {"a palette of no colours", picture(Layout::INDEXED, W, H, VALUES, {{"kavro:palette", "zz"}}),
       "m.png: kavro:palette: \"zz\" is no colour (six hex digits)"},
      {"a terrain of no name", picture(Layout::RGB, W, H, painted(VALUES, PREVIEW), {{"kavro:terrain", "3 lava\n"}}),
       "m.png: kavro:terrain: line 1: \"lava\" is no terrain name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PngMap map;
    Problems problems;
    EXPECT_FALSE(map_from_png(c.picture, "m.png", nullptr, &map, &problems));
    // Comparing the whole list also shows that the bad text is reported once and brings no further
    // problems with it.
    EXPECT_EQ(texts_of(problems), std::vector<std::string>{c.line});
  }
}

// An editor that reorders the palette on saving (ImageMagick keeps only the colours the pixels
// have, sorted) keeps each pixel's colour, not its index: an indexed picture whose recorded
// editing palette gives the colour of a used index to another value is read by its colours. A
// palette that merely differs keeps the indices as values.
TEST(MapFromPng, AnIndexedPictureWhosePaletteAnEditorReordered) {
  init_test_video();
  const std::vector<PngText> terrain = {{"kavro:terrain", "0 free\n1 ground\n4 water\n5 base\n17 tunnel\n"}};
  // The colours VALUES use, sorted as numbers: free, water, ground, tunnel, base.
  const std::vector<SDL_Color> sorted = {PREVIEW[TER_FREE], PREVIEW[TER_WATER], PREVIEW[TER_GROUND],
                                         PREVIEW[TER_TUNNEL], PREVIEW[TER_BASE]};
  // VALUES as positions in `sorted`: 4 (water) becomes 1, 17 becomes 3, and 1 (ground) becomes 2.
  // Index 1 now has water's colour, which the terrain text gives to 4, so the indices cannot be
  // taken as values.
  const std::vector<uint8_t> reindexed = {0, 2, 1, 3, 4, 2};
  const std::vector<SDL_Color> own = distinct_colours(6);
  const std::vector<SDL_Color> reversed(own.rbegin(), own.rend());
  // `reversed` holds own[i] at 5 - i, so the values 0, 1, 4 are stored as 5, 4, 1. Looking up each
  // colour in the kavro:palette text has to undo this.
  const std::vector<uint8_t> own_values = {0, 1, 4, 3, 5, 1}, own_reindexed = {5, 4, 1, 2, 0, 4};
  // Takes the picture by value, so each case changes its own copy. The alpha list may be shorter
  // than the palette, as a tRNS chunk may be, and the entries past its end are opaque: {255, 0}
  // makes only entry 1 transparent.
  const auto with = [](PngPicture p, std::vector<SDL_Color> palette, std::vector<uint8_t> alpha = {}) {
    p.palette = std::move(palette);
    p.palette_alpha = std::move(alpha);
    return p;
  };
  struct Case {
    const char* name;
    PngPicture picture;
    std::vector<uint8_t> values;  // empty: refused with `lines`
    // Checked for refused pictures too, so the flag has to be set before the pixels are looked up.
    bool by_colour;
    std::vector<std::string> lines;
  } cases[] = {
      {"terrain types, reordered", with(picture(Layout::INDEXED, W, H, reindexed, terrain), sorted), VALUES, true, {}},
      {"terrain types, as unpacked", with(picture(Layout::INDEXED, W, H, VALUES, terrain), PREVIEW), VALUES, false, {}},
      {"terrain types, a palette of other colours",
       with(picture(Layout::INDEXED, W, H, VALUES, terrain), distinct_colours(18)), VALUES, false, {}},
      {"palette indices, reordered",
       with(picture(Layout::INDEXED, W, H, own_reindexed, {{"kavro:palette", palette_hex(own)}}), reversed),
       own_values, true, {}},
      {"reordered, water made transparent by tRNS",
       with(picture(Layout::INDEXED, W, H, reindexed, terrain), sorted, {255, 0}), {}, true,
       {"m.png: pixel (2, 0) has colour " + hex(PREVIEW[TER_WATER]) + ", which is no terrain colour",
        "m.png: 1 pixel is no terrain colour"}},
      {"reordered, an index past the palette",
       with(picture(Layout::INDEXED, W, H, {0, 2, 1, 3, 4, 7}, terrain), sorted), {}, true,
       {"m.png: pixel (2, 1) has colour #000000, which is no terrain colour", "m.png: 1 pixel is no terrain colour"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PngMap map;
    Problems problems;
    const bool made = map_from_png(c.picture, "m.png", nullptr, &map, &problems);
    EXPECT_EQ(map.read_by_colour, c.by_colour);
    EXPECT_EQ(texts_of(problems), c.lines);
    EXPECT_EQ(made, !c.values.empty());
    // The checks above do not stop the test, so a map missing against expectation must not be
    // dereferenced here; the remaining cases still run.
    if (made && map.map) {
      EXPECT_EQ(values_of(map.map.get()), c.values);
    }
  }
}

}  // namespace
