// The editable map's texts and palettes: kavro:palette and kavro:terrain written and read back,
// the texts strangers may hand the parsers, the editing palette of a .gpl, and the editable form
// of maps of both kinds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inspect/collision_map.h"
#include "inspect/editable_map.h"

using namespace kavro;

namespace {

// Alpha is left out of the comparison, so a wrong fourth byte goes unnoticed by the tests that
// compare through this.
bool same(const SDL_Color& a, const SDL_Color& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

TEST(EditableMapTest, PaletteTextReadsBackAndRefusesWhatIsNoColour) {
  std::vector<SDL_Color> colours;
  // The channels run differently so that swapped or shifted ones show up. Blue wraps at eight
  // bits: i = 86 gives 258, stored as 2.
  for (int i = 0; i < 256; ++i) colours.push_back(SDL_Color{uint8_t(i), uint8_t(255 - i), uint8_t(i * 3), 0});
  const std::string text = palette_text(colours);
  // Sixteen to a line, no line end after the last.
  EXPECT_EQ(text.substr(0, 7 * 16), "00FF00 01FE03 02FD06 03FC09 04FB0C 05FA0F 06F912 07F815 "
                                    "08F718 09F61B 0AF51E 0BF421 0CF324 0DF227 0EF12A 0FF02D\n");
  // Each colour takes six digits and one separator, a space or a line end, and the last has no
  // separator: 256 * 7 - 1 = 1791.
  EXPECT_EQ(text.size(), size_t(256 * 7 - 1));
  std::vector<SDL_Color> back;
  std::string problem;
  ASSERT_TRUE(parse_palette_text(text, &back, &problem)) << problem;
  ASSERT_EQ(back.size(), colours.size());
  for (size_t i = 0; i < colours.size(); ++i) EXPECT_TRUE(same(back[i], colours[i])) << i;

  // Any mix of blanks, tabs, CRLF and empty lines separates colours, and digits may be of either
  // case. The vector still holds 256 colours from before, so a size of 2 also shows that parsing
  // replaces the contents instead of appending.
  ASSERT_TRUE(parse_palette_text(" \tabcdef\r\n\n0a0B0c ", &back, &problem)) << problem;
  ASSERT_EQ(back.size(), 2u);
  EXPECT_TRUE(same(back[0], SDL_Color{0xAB, 0xCD, 0xEF, 0}));
  EXPECT_TRUE(same(back[1], SDL_Color{0x0A, 0x0B, 0x0C, 0}));

  // Each input is paired with its exact message. A quoted word has its control characters turned
  // into "?" and is cut after 20 characters, so foreign text cannot disturb a terminal or flood
  // it. The last case adds a 257th colour to the full 256.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"", "no colours"},
      {" \n\t", "no colours"},
      {"000000 00000", "\"00000\" is no colour (six hex digits)"},
      {"0000000", "\"0000000\" is no colour (six hex digits)"},
      {"00000g", "\"00000g\" is no colour (six hex digits)"},
      {"000000,111111", "\"000000,111111\" is no colour (six hex digits)"},
      {"#00FF00", "\"#00FF00\" is no colour (six hex digits)"},
      {std::string("12\x1b[2J34"), "\"12?[2J34\" is no colour (six hex digits)"},
      {std::string(40, 'x'), "\"" + std::string(20, 'x') + "\" is no colour (six hex digits)"},
      {text + " 000000", "more than 256 colours"},
  };
  for (const auto& [input, want] : bad) {
    // Filled beforehand, so that finding it empty proves a failed parse clears the output, even
    // where good colours came before the bad one.
    back.assign(3, SDL_Color{});
    EXPECT_FALSE(parse_palette_text(input, &back, &problem)) << input;
    EXPECT_EQ(problem, want) << input;
    EXPECT_TRUE(back.empty()) << input;
  }
}

TEST(EditableMapTest, TerrainTextReadsBackAndRefusesWhatIsNoEntry) {
  // Indices may have gaps; 0 and 255 are the two ends of the accepted range.
  const std::vector<TerrainEntry> entries = {{0, TER_FREE}, {7, TER_EXPLOSIVE2}, {255, TER_WALKWAY}};
  const std::string text = terrain_text(entries);
  // Unlike the palette text, this one ends its last line too.
  EXPECT_EQ(text, "0 free\n7 explosive2\n255 walkway\n");
  std::vector<TerrainEntry> back;
  std::string problem;
  ASSERT_TRUE(parse_terrain_text(text, &back, &problem)) << problem;
  EXPECT_EQ(back, entries);
  ASSERT_TRUE(parse_terrain_text("\n  3\t\tsnow  \r\n\n17 tunnel", &back, &problem)) << problem;
  EXPECT_EQ(back, (std::vector<TerrainEntry>{{3, TER_SNOW}, {17, TER_TUNNEL}}));

  const std::vector<std::pair<std::string, std::string>> bad = {
      {"free\n", "line 1: not INDEX NAME"},
      {"1\n", "line 1: not INDEX NAME"},
      {"1ground\n", "line 1: not INDEX NAME"},
      {"-1 ground\n", "line 1: not INDEX NAME"},
      {"256 ground\n", "line 1: not INDEX NAME"},
      {"0 free\n\n2 Ground\n", "line 3: \"Ground\" is no terrain name"},
      {"0 free\n1 free ground\n", "line 2: \"free ground\" is no terrain name"},
      {"0 TER_FREE\n", "line 1: \"TER_FREE\" is no terrain name"},
      {"0 free\n4 water\n0 ground\n", "line 3: index 0 is listed twice"},
  };
  for (const auto& [input, want] : bad) {
    back.assign(2, TerrainEntry{});
    EXPECT_FALSE(parse_terrain_text(input, &back, &problem)) << input;
    EXPECT_EQ(problem, want) << input;
    EXPECT_TRUE(back.empty()) << input;
  }
}

TEST(EditableMapTest, FormatNames) {
  for (const auto& [facts, text] : std::vector<std::pair<std::string, std::string>>{
           {"KCMAP", "kcmap"}, {"BMP", "bmp"}, {"PCX", "pcx"}}) {
    // The two lookups take different spellings: the examination's upper-case name here, the
    // lower-case text of kavro:format in map_format_from_text. Neither can stand in for the other.
    const std::optional<MapFormat> format = map_format_of(facts);
    ASSERT_TRUE(format) << facts;
    EXPECT_EQ(map_format_text(*format), text);
    EXPECT_EQ(map_format_from_text(text), format);
  }
  // The match is exact, without trimming or folding of case.
  for (const char* other : {"", "KCMAP", "png", "bmp ", "pcx\n"}) {
    EXPECT_FALSE(map_format_from_text(other)) << other;
  }
  EXPECT_FALSE(map_format_of("PNG"));
}

TEST(EditableMapTest, EditingPaletteOfAGimpPalette) {
  GplPalette gpl;
  // Only the number leading the name counts: blanks before it and words after it are ignored. The
  // value is independent of the position, so the second colour stands for 17.
  gpl.colours = {{1, 2, 3, "0 free"}, {4, 5, 6, "17"}, {7, 8, 9, " 255\tmine"}};
  std::vector<EditingColour> palette;
  std::string problem;
  ASSERT_TRUE(editing_palette_from_gpl(gpl, &palette, &problem)) << problem;
  ASSERT_EQ(palette.size(), 3u);
  EXPECT_EQ(palette[0].value, 0);
  EXPECT_EQ(palette[1].value, 17);
  EXPECT_EQ(palette[2].value, 255);
  EXPECT_TRUE(same(palette[2].colour, SDL_Color{7, 8, 9, 0}));

  // The first colour is good, so the message must count from one and name the second, and the
  // palette must come back empty despite the entry already read. "12x" fails because the number
  // has to end at a blank or at the end of the name.
  for (const char* name : {"", "free", "256 x", "12x", "-1"}) {
    gpl.colours = {{0, 0, 0, "1 ground"}, {0, 0, 0, name}};
    EXPECT_FALSE(editing_palette_from_gpl(gpl, &palette, &problem)) << name;
    EXPECT_EQ(problem, "colour 2 (\"" + std::string(name) +
                           "\"): its name does not begin with the map value it stands for");
    EXPECT_TRUE(palette.empty());
  }
  gpl.colours.clear();
  EXPECT_FALSE(editing_palette_from_gpl(gpl, &palette, &problem));
  EXPECT_EQ(problem, "no colours");
}

TEST(EditableMapTest, OwnColoursOfAGimpPalettesComments) {
  GplPalette gpl;
  // A blank or tab must follow the keyword, which rules out the first comment. The colours of all
  // matching comments are joined in order, here two and then one.
  gpl.comments = {"kavro:palettes are not these", "kavro:palette 000000 010203", "",
                  "kavro:palette\t0A0B0C", "something else 111111"};
  std::vector<SDL_Color> colours;
  std::string problem;
  ASSERT_TRUE(own_colours_from_gpl(gpl, &colours, &problem)) << problem;
  ASSERT_EQ(colours.size(), 3u);
  EXPECT_TRUE(same(colours[2], SDL_Color{10, 11, 12, 0}));
  gpl.comments.push_back("kavro:palette 12345");
  EXPECT_FALSE(own_colours_from_gpl(gpl, &colours, &problem));
  EXPECT_EQ(problem, "\"12345\" is no colour (six hex digits)");
  gpl.comments = {"no colours here"};
  // A palette without such comments returns false with an empty problem, which lets a caller tell
  // absent colours from malformed ones. The old text shows that the problem is really reset.
  problem = "left over";
  EXPECT_FALSE(own_colours_from_gpl(gpl, &colours, &problem));
  EXPECT_EQ(problem, "");
}

// The editing palettes that kavropack looks flattened colours up in.
TEST(EditableMapTest, EditingPalettes) {
  const std::vector<EditingColour> defaults = default_editing_palette();
  ASSERT_EQ(defaults.size(), size_t(TERRAIN_TYPE_COUNT));
  for (int t = 0; t < TERRAIN_TYPE_COUNT; ++t) {
    EXPECT_EQ(defaults[size_t(t)].value, t);
    EXPECT_TRUE(same(defaults[size_t(t)].colour, PREVIEW_COLOURS[t]));
    // Every terrain type in a colour of its own, so that a picture flattened to RGB keeps them so.
    for (int u = 0; u < t; ++u) EXPECT_FALSE(same(PREVIEW_COLOURS[t], PREVIEW_COLOURS[u])) << u << " " << t;
  }
  // The value is the map index, 9, while the colour comes from the terrain type listed for it.
  const std::vector<EditingColour> of_terrain = editing_palette_of(std::vector<TerrainEntry>{{9, TER_WATER}});
  ASSERT_EQ(of_terrain.size(), 1u);
  EXPECT_EQ(of_terrain[0].value, 9);
  EXPECT_TRUE(same(of_terrain[0].colour, PREVIEW_COLOURS[TER_WATER]));
  // For plain colours the position is the value.
  const std::vector<EditingColour> of_own =
      editing_palette_of(std::vector<SDL_Color>{{1, 1, 1, 0}, {2, 2, 2, 0}});
  ASSERT_EQ(of_own.size(), 2u);
  EXPECT_EQ(of_own[1].value, 1);
  EXPECT_TRUE(same(of_own[1].colour, SDL_Color{2, 2, 2, 0}));
  // The TOU colours, whose water is black when a level gives none.
  const std::vector<SDL_Color> own = default_own_colours();
  ASSERT_EQ(own.size(), 18u);
  EXPECT_TRUE(same(own[TER_WATER], SDL_Color{0, 0, 0, 0}));
  EXPECT_TRUE(same(own[TER_GROUND], SDL_Color{0, 152, 0, 0}));
}

// The values the examples never use: a map of terrain types with values past them, and a map of
// palette indices whose own palette is shorter than its values reach.
TEST(EditableMapTest, EveryValueTheMapUsesHasAnEntry) {
  CollisionFacts facts;
  facts.format = "KCMAP";
  facts.palette = {{1, 2, 3, 0}};
  // Counts of pixels by map value. The highest value in use is 30, so the palette needs 31
  // entries, 0 to 30.
  facts.value_pixels[0] = 5;
  facts.value_pixels[30] = 1;
  std::optional<EditableMap> map = make_editable_map(facts, nullptr, "x");
  ASSERT_TRUE(map);
  EXPECT_TRUE(map->terrain_types);
  ASSERT_EQ(map->palette.size(), 31u);
  EXPECT_TRUE(same(map->palette[18], PREVIEW_COLOURS[TER_WALKWAY]));
  // Values beyond the terrain types share the one extra colour stored after the types' own, so
  // PREVIEW_COLOURS must stay one longer than TERRAIN_TYPE_COUNT.
  for (size_t v = TERRAIN_TYPE_COUNT; v < 31; ++v) {
    EXPECT_TRUE(same(map->palette[v], PREVIEW_COLOURS[TERRAIN_TYPE_COUNT])) << v;
  }
  EXPECT_EQ(map->gpl.colours.size(), size_t(TERRAIN_TYPE_COUNT));  // none for the values past them
  ASSERT_EQ(map->texts.size(), 3u);
  EXPECT_EQ(map->texts[0], (PngText{"kavro:format", "kcmap"}));
  // The map's own palette is recorded as it was, not lengthened to 31.
  EXPECT_EQ(map->texts[1], (PngText{"kavro:palette", "010203"}));
  EXPECT_EQ(map->texts[2].key, "kavro:terrain");
  EXPECT_EQ(map->texts[2].value.substr(map->texts[2].value.size() - 21), "17 tunnel\n18 walkway\n");

  PaletteMap palette_map;
  palette_map.terrain.fill(TER_GROUND);
  palette_map.terrain[3] = 200;  // stands for no terrain type
  facts.format = "PCX";
  facts.palette = {{9, 9, 9, 0}, {8, 8, 8, 0}};
  // Clears the counts from the first half; the 30 left in use would otherwise stretch this palette
  // as well.
  facts.value_pixels = {};
  facts.value_pixels[4] = 2;
  map = make_editable_map(facts, &palette_map, "y");
  ASSERT_TRUE(map);
  EXPECT_FALSE(map->terrain_types);
  ASSERT_EQ(map->palette.size(), 5u);
  EXPECT_TRUE(same(map->palette[1], SDL_Color{8, 8, 8, 0}));
  ASSERT_EQ(map->texts.size(), 2u);
  EXPECT_EQ(map->texts[1], (PngText{"kavro:palette", "090909 080808"}));
  std::vector<std::string> names;
  for (const GplColour& c : map->gpl.colours) names.push_back(c.name);
  // Value 3 is missing because 200 names no terrain type. Values 0 to 2 are listed although no
  // pixel uses them.
  EXPECT_EQ(names, (std::vector<std::string>{"0 ground", "1 ground", "2 ground", "4 ground"}));
  EXPECT_EQ(map->gpl.name, "y terrain");

  // An unknown format yields no map at all, whatever else the facts hold.
  facts.format = "PNG";
  EXPECT_FALSE(make_editable_map(facts, nullptr, "z"));
}

}  // namespace
