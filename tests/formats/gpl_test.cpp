// GIMP palette files: the writer's exact text, files laid out as GIMP and Krita write them, and
// the lines the reader refuses, each with its line number.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/gpl.h"

using namespace kavro;

namespace {

// The length goes along with the pointer, so a 0 byte inside the text reaches the reader instead
// of ending the text there. The refusal test below depends on this.
bool read_text(const std::string& text, GplPalette* palette, std::string* problem) {
  return read_gpl(reinterpret_cast<const uint8_t*>(text.data()), text.size(), palette, problem);
}

// Compares field by field, with `what` naming the case in each message. A fatal failure in here
// returns from this helper only, so the calling test goes on to its next case.
void expect_same(const GplPalette& got, const GplPalette& want, const std::string& what) {
  EXPECT_EQ(got.name, want.name) << what;
  EXPECT_EQ(got.columns, want.columns) << what;
  EXPECT_EQ(got.comments, want.comments) << what;
  // Fatal, because the loop below indexes got.colours by want's size and would run past the end of
  // a shorter list.
  ASSERT_EQ(got.colours.size(), want.colours.size()) << what;
  for (size_t i = 0; i < want.colours.size(); ++i) {
    EXPECT_EQ(got.colours[i].r, want.colours[i].r) << what << " " << i;
    EXPECT_EQ(got.colours[i].g, want.colours[i].g) << what << " " << i;
    EXPECT_EQ(got.colours[i].b, want.colours[i].b) << what << " " << i;
    EXPECT_EQ(got.colours[i].name, want.colours[i].name) << what << " " << i;
  }
}

TEST(GplTest, WritesGimpsLayoutAndReadsItBack) {
  GplPalette palette;
  palette.name = "cave terrain";
  palette.columns = 4;
  // The empty comment must come out as a bare "#" with no blank after it, and still be read back
  // as one empty comment.
  palette.comments = {"Terrain of cave", "", "kavro:palette 000000 009800"};
  // Numbers are padded on the left to three places, so 7 becomes "  7". The tab is written even
  // when the name is empty, as the third colour shows.
  palette.colours = {{0, 0, 0, "0 free"}, {0, 152, 0, "1 ground"}, {255, 7, 200, ""}};
  const std::string text = write_gpl(palette);
  EXPECT_EQ(text,
            "GIMP Palette\n"
            "Name: cave terrain\n"
            "Columns: 4\n"
            "# Terrain of cave\n"
            "#\n"
            "# kavro:palette 000000 009800\n"
            "  0   0   0\t0 free\n"
            "  0 152   0\t1 ground\n"
            "255   7 200\t\n");
  GplPalette back;
  std::string problem;
  ASSERT_TRUE(read_text(text, &back, &problem)) << problem;
  expect_same(back, palette, "round trip");

  // Without columns there is no Columns line; a line break in a name cannot be written.
  palette.columns.reset();
  palette.comments.clear();
  // Both names are cut at their first CR or LF: "two\nlines" leaves "two", and "a\r\nb" leaves
  // "a". Written whole, "lines" would stand on a line of its own, which is neither a header nor a
  // colour.
  palette.name = "two\nlines";
  palette.colours = {{1, 2, 3, "a\r\nb"}};
  EXPECT_EQ(write_gpl(palette), "GIMP Palette\nName: two\n  1   2   3\ta\n");
}

// Laid out as the documentation of GIMP and Krita describes the files they write and read.
TEST(GplTest, ReadsFilesAsEditorsWriteThem) {
  struct Case {
    const char* what;
    std::string text;
    GplPalette want;
  };
  // A lone "#" gives one empty comment. "Columns: 0" is kept as 0, which differs from nullopt for
  // a file without that line. Leading zeros do not make a number too large, so the 25-digit value
  // reads as 1. Blanks before a name are dropped, but those inside it stay.
  const std::vector<Case> cases = {
      {"GIMP's own layout",
       "GIMP Palette\nName: Named Colors\nColumns: 16\n#\n255 250 250\tsnow\n248 248 255\tghost white\n",
       {"Named Colors", 16, {""}, {{255, 250, 250, "snow"}, {248, 248, 255, "ghost white"}}}},
      {"Krita's, with CRLF line ends and no end after the last",
       "GIMP Palette\r\nName: krita\r\nColumns: 0\r\n#\r\n  0   0   0\tBlack\r\n 10  20  30\tDeep blue",
       {"krita", 0, {""}, {{0, 0, 0, "Black"}, {10, 20, 30, "Deep blue"}}}},
      {"no name, any spacing, blank lines, nameless colours, comments among the colours",
       "GIMP Palette  \n\n0000000000000000000000001 2 3\n\t4\t5  6   six  with\tspaces\n# between\n   \n7 8 9 \n",
       {"", std::nullopt, {"between"}, {{1, 2, 3, ""}, {4, 5, 6, "six  with\tspaces"}, {7, 8, 9, ""}}}},
      {"just the first line", "GIMP Palette", {}},
  };
  for (const Case& c : cases) {
    GplPalette got;
    std::string problem;
    ASSERT_TRUE(read_text(c.text, &got, &problem)) << c.what << ": " << problem;
    expect_same(got, c.want, c.what);
  }
  // As many colours as there may be.
  std::string full = "GIMP Palette\n";
  // Red holds the entry's own index, so finding 255 in the last entry shows that the order was
  // kept.
  for (int i = 0; i < 256; ++i) full += std::to_string(i) + " 0 0\n";
  GplPalette got;
  std::string problem;
  ASSERT_TRUE(read_text(full, &got, &problem)) << problem;
  EXPECT_EQ(got.colours.size(), 256u);
  EXPECT_EQ(got.colours[255].r, 255);
}

TEST(GplTest, RefusesTheFirstBadLine) {
  std::string too_many = "GIMP Palette\n";
  for (int i = 0; i < 257; ++i) too_many += "0 0 0\n";
  const std::string colour = "not a colour (R G B and a name, each of R G B 0 to 255)";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "the first line is not \"GIMP Palette\""},
      {"GIMP Palettes\n1 2 3\n", "the first line is not \"GIMP Palette\""},
      {"\xEF\xBB\xBFGIMP Palette\n", "the first line is not \"GIMP Palette\""},
      {"JASC-PAL\n0100\n", "the first line is not \"GIMP Palette\""},
      {"GIMP Palette\n1 2 3\nName: late\n", "line 3: \"Name:\" or \"Columns:\" after the colours"},
      {"GIMP Palette\nColumns: 257\n", "line 2: the number of columns is not 0 to 256"},
      {"GIMP Palette\nColumns: -1\n", "line 2: the number of columns is not 0 to 256"},
      {"GIMP Palette\nColumns: 4 wide\n", "line 2: the number of columns is not 0 to 256"},
      {"GIMP Palette\n1 2 256 over\n", "line 2: " + colour},
      {"GIMP Palette\n1 2\n", "line 2: " + colour},
      {"GIMP Palette\n1 2 -3\n", "line 2: " + colour},
      {"GIMP Palette\n1,2,3\n", "line 2: " + colour},
      {"GIMP Palette\n1 2 3x\n", "line 2: " + colour},
      {"GIMP Palette\n99999999999999999999999999 2 3\n", "line 2: " + colour},
      {"GIMP Palette\n\n\n  # indented comment\n", "line 4: " + colour},
      {"GIMP Palette\n1 2 3 a" + std::string(1, '\0') + "b\n", "line 2: a 0 byte"},
      {too_many, "line 258: more than 256 colours"},
  };
  for (const auto& [text, want] : cases) {
    GplPalette got;
    // Filled beforehand so that the check for an empty name proves the reader clears what the
    // caller passed in.
    got.name = "left over";
    std::string problem;
    EXPECT_FALSE(read_text(text, &got, &problem)) << text;
    EXPECT_EQ(problem, want) << text;
    // Colours read before the bad line must go too: "Name: late" comes after one good colour, and
    // the overlong palette fails after 256.
    EXPECT_TRUE(got.colours.empty() && got.name.empty()) << text;
  }
}

}  // namespace
