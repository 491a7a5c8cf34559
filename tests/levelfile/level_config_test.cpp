/*
 * Checks the reader of level configuration files from its smallest helpers up to whole files.
 * Trimming, key splitting and line reading are tested directly. Then complete texts go through
 * load_text, which writes them to a temporary file and loads them with both output streams
 * captured, so a case can compare the settings as well as the exact messages. The later tests feed
 * in broken icons, a missing path and very long inputs. The last one runs the converter on sample
 * levels and loads what it wrote, comparing the icon with a second, independent parse of the same
 * text.
 */
#include "levelfile/level_config.h"

#include "common/messages.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "levelfile/terrain.h"
#include "support/test_support.h"

using namespace kavro;

using kavro_test::capture_output;
using kavro_test::TempDir;

namespace {

// The result of one load: the settings together with what was printed to each stream while
// loading, so that a message on the wrong stream shows up as a failure.
struct Loaded {
  std::unique_ptr<LevelSettings> settings;
  std::string out;
  std::string err;
};

// The load runs inside capture_output, and the lambda stores the settings in l by reference,
// because the capture itself returns nothing but the two texts.
Loaded load_text(const std::string& text) {
  TempDir dir;
  std::string path = dir.file("level.kavro.lev");
  kavro_test::write_text(path, text);
  Loaded l;
  auto c = capture_output([&] { l.settings = load_level_config(path.c_str()); });
  l.out = c.out;
  l.err = c.err;
  return l;
}

// Flattens the linked list in list order. The pointers are borrowed: the nodes belong to the
// settings through their next links, so the vector must not outlive s.
std::vector<const LevelObject*> object_list(const LevelSettings& s) {
  std::vector<const LevelObject*> v;
  for (const LevelObject* o = s.objects.get(); o; o = o->next.get()) v.push_back(o);
  return v;
}

std::vector<std::string> music_list(const MainBlock& m) {
  std::vector<std::string> v;
  for (const MusicEntry* e = m.music.get(); e; e = e->next.get()) v.push_back(e->file);
  return v;
}

// Puts the fields in a fixed order so that a single comparison covers them and shows a value that
// landed in the wrong field. The expected arrays in the override cases depend on this order; for
// example, cows is at index 6.
std::array<int32_t, 12> override_values(const OverrideBlock& o) {
  return {o.bases_indestructable, o.critters, o.stars,  o.snowfall, o.turrets,  o.jumpgates,
          o.cows,                 o.fish,     o.birds,  o.bats,     o.soldiers, o.helicopters};
}

// Palette map from "first-last=terrain" runs over an all-TER_FREE map.
struct Run {
  int first, last;
  TerrainType terrain;
};
// Builds an expected terrain table. Both ends of a run are included and later runs overwrite
// earlier ones, so {2, 247, TER_GROUND} followed by {5, 5, TER_FREE} leaves a hole at 5. Unlisted
// entries are zero, which relies on TER_FREE being 0.
std::array<uint8_t, 256> map_of(std::initializer_list<Run> runs) {
  std::array<uint8_t, 256> m{};
  // The counter is an int because a run may end at 255; an 8-bit counter would wrap to 0 there and
  // the loop would not end.
  for (const Run& r : runs)
    for (int i = r.first; i <= r.last; ++i) m[size_t(i)] = r.terrain;
  return m;
}

// RGB of a pixel, and whether it is the colour key.
struct Rgb {
  int r, g, b;
  bool key;
};
// Works for different pixel sizes by copying just BytesPerPixel bytes into a zeroed 32-bit value.
// Rows are found through the pitch, since a row may be padded beyond width times pixel size.
Rgb pixel_at(SDL_Surface* s, int x, int y) {
  const uint8_t* p = static_cast<const uint8_t*>(s->pixels) + y * s->pitch + x * s->format->BytesPerPixel;
  Uint32 v = 0;
  memcpy(&v, p, s->format->BytesPerPixel);  // little-endian host
  Uint8 r, g, b;
  SDL_GetRGB(v, s->format, &r, &g, &b);
  // The colorkey field means something only when the surface flag is set, so both are tested. The
  // comparison uses the raw pixel value, not the RGB converted from it.
  return {r, g, b, (s->flags & SDL_SRCCOLORKEY) != 0 && v == s->format->colorkey};
}

// A 3 by 2 picture with three colours and one character per pixel. The blank stands for the
// transparent colour, so the rows read red, blue, transparent and then blue, blue, red.
const char kSmallXpm[] =
    "/* XPM */\n"
    "static char * t_xpm[] = {\n"
    "\"3 2 3 1\",\n"
    "\"  c None\",\n"
    "\". c #FF0000\",\n"
    "\"+ c #0000FF\",\n"
    "\".+ \",\n"
    "\"++.\"};\n";

// Compares the loaded icon with the picture in kSmallXpm, pixel by pixel. A failing ASSERT leaves
// this helper but not the calling test, which goes on with its next statement.
void expect_small_icon(const LevelSettings& s, const std::string& name) {
  ASSERT_TRUE(s.icon) << name;
  SDL_Surface* icon = s.icon.get();
  ASSERT_EQ(icon->w, 3) << name;
  ASSERT_EQ(icon->h, 2) << name;
  const struct {
    int x, y, r, g, b;
    bool key;
  } want[] = {{0, 0, 255, 0, 0, false}, {1, 0, 0, 0, 255, false}, {2, 0, 0, 0, 0, true},
              {0, 1, 0, 0, 255, false}, {1, 1, 0, 0, 255, false}, {2, 1, 255, 0, 0, false}};
  for (const auto& w : want) {
    Rgb p = pixel_at(icon, w.x, w.y);
    EXPECT_EQ(p.key, w.key) << name << " at " << w.x << "," << w.y;
    // For a transparent pixel just the key is checked, because the RGB value behind it is not part
    // of what the text specifies.
    if (!w.key) {
      EXPECT_EQ(p.r, w.r) << name << " at " << w.x << "," << w.y;
      EXPECT_EQ(p.g, w.g) << name << " at " << w.x << "," << w.y;
      EXPECT_EQ(p.b, w.b) << name << " at " << w.x << "," << w.y;
    }
  }
}

// The line appears in the message as trimmed by the reader, so callers pass "name =" even where
// the text has blanks around it.
std::string malformed(const std::string& line) { return "Warning: Malformed line:\n \"" + line + "\"\n"; }
std::string unknown_terrain(const std::string& name) {
  return "Error: unknown terrain name \"" + name + "\" (set to TER_FREE)\n";
}

}  // namespace

// Bytes up to 0x20 and bytes from 0x80 are trimmed at the ends, while 0x7f is kept, as the control
// bytes case shows. A UTF-8 letter at an end is therefore lost whole: "caf" plus the two bytes of
// an accented e gives "caf". When nothing remains the result is nullopt, not an empty string.
// Literals are split after an escape such as \xff because the following "caf" would otherwise be
// read as more hex digits.
TEST(StripWhiteSpace, TrimsLowAndHighBytesAtTheEndsOnly) {
  const struct {
    const char* name;
    std::string in;
    std::optional<std::string> want;
  } kCases[] = {
      {"plain", "abc", "abc"},
      {"spaces and line end", "  a b \r\n", "a b"},
      {"control bytes", std::string("\x01\x1f" "x\x7f\x20", 5), "x\x7f"},
      {"NUL at the ends", std::string("\0a\0", 3), "a"},
      {"high bytes at the ends", "\xe9\xff" "caf\xc3\xa9", "caf"},
      {"high bytes inside kept", " n\xe9o ", "n\xe9o"},
      {"only white space", " \t\xa0\r\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : kCases) EXPECT_EQ(strip_white_space(c.in), c.want) << c.name;
}

// Both parts are trimmed, and a part that is empty after trimming comes back as nullopt while the
// call still returns 0. Just the missing separator gives 1.
TEST(SplitKeyValue, SplitsAtTheFirstSeparator) {
  const struct {
    const char* name;
    const char* line;
    int want;
    std::optional<std::string> key, value;
  } kCases[] = {
      {"plain", "name = Canyon", 0, "name", "Canyon"},
      {"further separators in the value", "name=a = b=", 0, "name", "a = b="},
      {"empty value", "name =  ", 0, "name", std::nullopt},
      {"empty key", " = x", 0, std::nullopt, "x"},
      {"no separator", "name Canyon", 1, "untouched", "untouched"},
  };
  for (const auto& c : kCases) {
    // The outputs start with a marker value, so the case without a separator proves that they are
    // left alone, and the others prove that an empty part really is written as nullopt.
    std::optional<std::string> key = "untouched", value = "untouched";
    EXPECT_EQ(split_key_value(c.line, '=', &key, &value), c.want) << c.name;
    EXPECT_EQ(key, c.key) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
  }
}

// The values the reader trims at a high byte, found as the reader finds its sections; each one
// compared with what the reader itself reads of the same text.
TEST(CutValues, FindsTheValuesTheReaderCuts) {
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> want;  // "line key written -> read"
  } kCases[] = {
      {"each key of [main]",
       "# \xe9 comment\n[main]\nartwork = \xc3\xa9t\xc3\xa9.jpg\ncollisionmap = map.b\xe9\n"
       "name = \xc3\xa9lan\nmusic = \xe9\n[end]\n",
       {"3 artwork \xc3\xa9t\xc3\xa9.jpg -> t\xc3\xa9.jpg", "4 collisionmap map.b\xe9 -> map.b",
        "5 name \xc3\xa9lan -> lan", "6 music \xe9 -> "}},
      {"ASCII blanks around, high bytes inside",
       "[main]\r\nname =\t \xe9x \r\ncollisionmap = a\xe9" "b\nartwork = x\n[end]\n",
       {"2 name \xe9x -> x"}},
      {"other keys and sections are not read as paths",
       "zoom = \xe9\n[override]\nname = \xe9x\n[end]\n[main]\nzoom = \xe9\n[end]\nname = \xe9y\n",
       {}},
      {"a section header only at top level, [main] again, no final line end",
       "[palette]\n[main]\n[end]\n[main]\nname = x\xe9\n[end]\n[main]\nname=\xe9z", 
       {"5 name x\xe9 -> x", "8 name \xe9z -> z"}},
      {"[icon] goes back to top level", "[icon]\nname = \xe9x\n", {}},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> got;
    // The results are joined into one string per value so that order, line number and both forms
    // are compared together.
    for (const CutValue& v : cut_values(c.text)) {
      got.push_back(std::to_string(v.line) + " " + v.key + " " + v.written + " -> " + v.read);
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
  // What the reader makes of the first case.
  FilePtr file(fmemopen(const_cast<char*>(kCases[0].text.data()), kCases[0].text.size(), "r"));
  std::unique_ptr<LevelSettings> read;
  // Runs the real reader over the same bytes through a memory stream, tying the expectations above
  // to what is actually stored. Artwork loses its leading accented letter but keeps the one before
  // ".jpg".
  capture_output([&] { read = read_level_config(file.get(), "text"); });
  ASSERT_TRUE(read && read->main);
  EXPECT_EQ(read->main->artwork, std::optional<std::string>("t\xc3\xa9.jpg"));
  EXPECT_EQ(read->main->collisionmap, std::optional<std::string>("map.b"));
  EXPECT_EQ(read->main->name, std::optional<std::string>("lan"));
  // Index 2 is the name entry and index 1 the collision map, following the order of the lines in
  // the first case.
  EXPECT_EQ(cut_value_text(cut_values(kCases[0].text)[2]),
            "the level name \"\xc3\xa9lan\" will be read as \"lan\"");
  EXPECT_EQ(cut_value_text(cut_values(kCases[0].text)[1]),
            "the collision map \"map.b\xe9\" will be read as \"map.b\"");
}

// A read returns at most 511 bytes. The 600-character line therefore comes as 300 a's with 211
// b's, then the remaining 89 b's. A line of exactly 511 leaves its line end for the next read,
// which yields an extra empty piece. A '#' starts a comment only as the first non-blank character,
// and the end of the file keeps giving nullopt.
TEST(ReadConfigLine, PiecesCommentsAndEnd) {
  TempDir dir;
  std::string path = dir.file("lines.txt");
  std::string long_line = std::string(300, 'a') + std::string(300, 'b');  // 600 characters
  std::string exact = std::string(511, 'c');
  // The explicit length 6 is needed because the literal contains a NUL; without it the string
  // would stop at "ab" and the case would test nothing.
  std::string text = long_line + "\n" + exact + "\n" + "   # comment = x\n" + "\t\r\n" +
                     std::string("ab\0cd\n", 6) + "  last # not a comment";
  kavro_test::write_text(path, text);
  kavro::FilePtr f(fopen(path.c_str(), "r"));
  ASSERT_TRUE(f);
  const std::optional<std::string> kWant[] = {
      long_line.substr(0, 511), long_line.substr(511),  // 511 bytes, then the other 89
      exact, "",                                        // the line end comes as a blank piece
      "", "",                                           // comment, blank
      "ab",                                             // a NUL byte ends the line's text
      "last # not a comment", std::nullopt, std::nullopt};
  int i = 0;
  for (const auto& want : kWant) EXPECT_EQ(read_config_line(f.get()), want) << "line " << i++;
}

// One text with the complete output expected on each stream, plus a function that inspects the
// settings. The function receives the case name to add to its failure messages.
struct ConfigCase {
  const char* name;
  std::string text;
  std::string want_out;
  std::string want_err;
  std::function<void(const LevelSettings&, const std::string&)> check;
};

// Both streams are compared in full, so an additional warning fails a case just as a missing one
// does.
TEST(LoadLevelConfig, Cases) {
  kavro_test::init_test_video();
  // The length is chosen so that "name = " (7 bytes) plus 504 fills one 511-byte piece exactly.
  // The 89 z's that follow then arrive as a line of their own, without a '=', and are reported as
  // malformed.
  const std::string long_name(504, 'n');
  const ConfigCase kCases[] = {
      {"only comments and blank lines", "# a\n\n   # b = c\n\t\n", "", "",
       [](const LevelSettings& s, const std::string& n) {
         EXPECT_FALSE(s.main || s.override || s.objects || s.palette || s.icon) << n;
       }},
      {"main keys, comments, '#' and '=' in values, malformed lines",
       "[main]\n  # comment inside\nartwork = a.jpg\ncollisionmap=maps/c.pcx\n"
       "name = first\nname = Deep # Canyon = 2\naspect = 1.6\nzoom = 2\nmusic = one.ogg\n"
       "music=two.ogg\n\nmusic = three.ogg\nspeed = 3\nname =\n= x\njust text\n[end]\n"
       "name = outside\n",
       "",
       "Warning: unknown option \"speed\"\n" + malformed("name =") + malformed("= x") +
           malformed("just text"),
       [](const LevelSettings& s, const std::string& n) {
         // The second name replaces the first, and the later malformed "name =" does not clear it.
         // The name after [end] is outside the section and is passed over without a message.
         ASSERT_TRUE(s.main) << n;
         EXPECT_EQ(s.main->artwork, "a.jpg") << n;
         EXPECT_EQ(s.main->collisionmap, "maps/c.pcx") << n;
         // The split is at the first '=', and a '#' that does not open the line belongs to the
         // value.
         EXPECT_EQ(s.main->name, "Deep # Canyon = 2") << n;
         EXPECT_EQ(s.main->aspect, 1.6f) << n;
         EXPECT_EQ(s.main->zoom, 2.0f) << n;
         // Unlike the other keys, music is collected: repeated lines add entries in file order.
         EXPECT_EQ(music_list(*s.main), (std::vector<std::string>{"one.ogg", "two.ogg", "three.ogg"})) << n;
         EXPECT_FALSE(s.override || s.objects || s.palette || s.icon) << n;
       }},
      {"main defaults, name losing a trailing high byte, CR LF lines",
       "[main]\r\nname = Caf\xc3\xa9\r\n[end]\r\n", "", "",
       [](const LevelSettings& s, const std::string& n) {
         ASSERT_TRUE(s.main) << n;
         // Trimming takes the CR and then both bytes of the accented letter, leaving three
         // characters.
         EXPECT_EQ(s.main->name, "Caf") << n;
         EXPECT_FALSE(s.main->artwork || s.main->collisionmap) << n;
         EXPECT_EQ(s.main->aspect, 1.0f) << n;
         EXPECT_EQ(s.main->zoom, 1.0f) << n;
         EXPECT_FALSE(s.main->music) << n;
       }},
      {"a repeated section replaces the first; a header inside a section is a content line",
       "[main]\nname = a\nmusic = old\n[end]\n[main]\nzoom = 3\n[palette]\n[end]\n", "",
       malformed("[palette]"),
       [](const LevelSettings& s, const std::string& n) {
         // The second [main] starts from defaults instead of merging, so the name and music of the
         // first are gone. Inside it "[palette]" has no '=' and is reported as malformed, and no
         // palette is created.
         ASSERT_TRUE(s.main) << n;
         EXPECT_FALSE(s.main->name) << n;
         EXPECT_FALSE(s.main->music) << n;
         EXPECT_EQ(s.main->zoom, 3.0f) << n;
         EXPECT_FALSE(s.palette) << n;
       }},
      {"a 600-character line is a 511-byte line and an 89-byte one",
       "[main]\nname = " + long_name + std::string(89, 'z') + "\n[end]\n", "",
       malformed(std::string(89, 'z')),
       [long_name](const LevelSettings& s, const std::string& n) {
         ASSERT_TRUE(s.main) << n;
         EXPECT_EQ(s.main->name, long_name) << n;
       }},
      {"a NUL byte ends the line's text", std::string("[main]\nname = ab\0cd\n[end]\n", 26), "", "",
       [](const LevelSettings& s, const std::string& n) {
         // The length of 26 covers the whole text including the NUL. What follows the NUL on that
         // line is dropped, while the next line is read normally.
         ASSERT_TRUE(s.main) << n;
         EXPECT_EQ(s.main->name, "ab") << n;
       }},
      {"section cut off by the end of the file", "[main]\nname = cut", "", "",
       [](const LevelSettings& s, const std::string& n) {
         ASSERT_TRUE(s.main) << n;
         EXPECT_EQ(s.main->name, "cut") << n;
       }},
      {"override: only the named keys, atoi values, last one wins",
       "[override]\ncows = 3\ncows = 12abc\nstars = x\nhelicopters = -7\nwolves = 3\n[end]\n", "",
       "Unidentified option \"wolves\" with parameter \"3\"\n",
       [](const LevelSettings& s, const std::string& n) {
         // Fields that were not named stay at -1. "12abc" gives 12, "x" gives 0, and the later
         // cows line replaces the earlier 3.
         ASSERT_TRUE(s.override) << n;
         EXPECT_EQ(override_values(*s.override),
                   (std::array<int32_t, 12>{-1, -1, 0, -1, -1, -1, 12, -1, -1, -1, -1, -7}))
             << n;
       }},
      {"override: all twelve keys in storage order",
       "[override]\nbases_indestructable=1\ncritters=2\nstars=3\nsnowfall=4\nturrets=5\n"
       "jumpgates=6\ncows=7\nfish=8\nbirds=9\nbats=10\nsoldiers=11\nhelicopters=2147483648\n[end]\n",
       "", "",
       [](const LevelSettings& s, const std::string& n) {
         // Different numbers for the twelve keys reveal two keys that were mixed up. The last
         // value is one above the 32-bit maximum and comes out as INT32_MAX.
         ASSERT_TRUE(s.override) << n;
         EXPECT_EQ(override_values(*s.override),
                   (std::array<int32_t, 12>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, INT32_MAX}))
             << n;
       }},
      {"objects: two closed objects with every key",
       "[objects]\nx = 99\nnot a key line\n[object]\ntype = ship\nx = -5\ny = 7\nvalue = 300\n"
       "ceiling_attach = 257\nid = 4\nlink = -2\nspeed = 9\n[endsub]\nx = 1\n[object]\n"
       "type = cow\ntype = dragon\nbad line\n[endsub]\n[end]\n",
       "",
       "Unidenified option \"speed\" with parameter \"9\"\nWarning: Unidentified type \"dragon\"\n" +
           malformed("bad line"),
       [](const LevelSettings& s, const std::string& n) {
         // Lines inside [objects] but outside an [object] are skipped silently, which is why
         // neither "x = 99" nor "not a key line" appears in the expected messages.
         auto v = object_list(s);
         ASSERT_EQ(v.size(), 2u) << n;
         EXPECT_EQ(v[0]->type, OBJ_SHIP) << n;
         EXPECT_EQ(v[0]->x, -5) << n;
         EXPECT_EQ(v[0]->y, 7) << n;
         // The value is kept in eight bits: 300 - 256 = 44, and likewise 257 becomes 1 for
         // ceiling_attach below.
         EXPECT_EQ(v[0]->value, 44) << n;
         EXPECT_EQ(v[0]->ceiling_attach, 1) << n;
         EXPECT_EQ(v[0]->id, 4) << n;
         EXPECT_EQ(v[0]->link, -2) << n;
         // An unknown type word gives a warning and leaves the earlier type in place. The "x = 1"
         // between the two objects belongs to neither, so x is still 0 here.
         EXPECT_EQ(v[1]->type, OBJ_COW) << n;
         EXPECT_EQ(v[1]->x, 0) << n;
       }},
      {"objects: every type word",
       "[objects]\n[object]\ntype=turret\n[endsub]\n[object]\ntype=jumpgate\n[endsub]\n"
       "[object]\ntype=fish\n[endsub]\n[object]\ntype=bird\n[endsub]\n[object]\ntype=bat\n"
       "[endsub]\n[object]\ntype=Cow\n[endsub]\n[end]\n",
       "", "Warning: Unidentified type \"Cow\"\n",
       [](const LevelSettings& s, const std::string& n) {
         std::vector<int> types;
         for (const LevelObject* o : object_list(s)) types.push_back(o->type);
         // Compares with plain numbers to pin the values behind the words. The words are
         // case-sensitive: "Cow" is not recognised and the type stays 0.
         EXPECT_EQ(types, (std::vector<int>{1, 2, 17, 18, 19, 0})) << n;
       }},
      {"objects: first still open at the next [object]: the list holds the first only",
       "[objects]\n[object]\nx = 1\n[object]\nx = 2\n[endsub]\n[object]\nx = 3\n[endsub]\n[end]\n",
       "", "",
       [](const LevelSettings& s, const std::string& n) {
         // Once the first object is interrupted by another [object], the later ones do not reach
         // the list, even though they are closed properly.
         auto v = object_list(s);
         ASSERT_EQ(v.size(), 1u) << n;
         EXPECT_EQ(v[0]->x, 1) << n;
       }},
      {"objects: an open object other than the first is replaced by the next",
       "[objects]\n[object]\nx = 1\n[endsub]\n[object]\nx = 2\n[object]\nx = 3\n[endsub]\n"
       "[object]\nx = 4\n[endsub]\n[end]\n",
       "", "",
       [](const LevelSettings& s, const std::string& n) {
         std::vector<int> xs;
         for (const LevelObject* o : object_list(s)) xs.push_back(o->x);
         // The object with x = 2 was still open when the next one began, so 3 takes its place; the
         // closed objects around it are unaffected.
         EXPECT_EQ(xs, (std::vector<int>{1, 3, 4})) << n;
       }},
      {"objects: [endsub] with none open clears the last closed object",
       "[objects]\n[object]\nx = 1\n[endsub]\n[endsub]\n[object]\nx = 2\n[endsub]\n[object]\n"
       "x = 3\n[endsub]\n[object]\nx = 4\n[end]\n",
       "", "",
       [](const LevelSettings& s, const std::string& n) {
         std::vector<int> xs;
         for (const LevelObject* o : object_list(s)) xs.push_back(o->x);
         // After the surplus [endsub], the objects with 2, 3 and 4 no longer become part of the
         // list, which ends at the first one.
         EXPECT_EQ(xs, (std::vector<int>{1})) << n;
       }},
      {"objects: a later section without objects replaces an earlier list",
       "[objects]\n[end]\n[objects]\n[object]\nid = 5\n[end]\n[objects]\nx = 1\n[end]\n", "", "",
       [](const LevelSettings& s, const std::string& n) { EXPECT_FALSE(s.objects) << n; }},
      {"objects: [object] then [end] keeps the object",
       "[objects]\n[object]\nid = 5\n[end]\n", "", "",
       [](const LevelSettings& s, const std::string& n) {
         // The first object is in the list although it was not closed with [endsub].
         auto v = object_list(s);
         ASSERT_EQ(v.size(), 1u) << n;
         EXPECT_EQ(v[0]->id, 5) << n;
       }},
      {"palette: ranges in both orders, later lines win, out of bounds, unknown names",
       "[palette]\n247-2 = ground\n16 = water\n5 = lava\n256 = ground\n250-300 = snow\n"
       "-1-4 = ice\n1 - 0 = ice\n300 = lava\n255=snow\n[end]\n",
       unknown_terrain("lava") + unknown_terrain("lava"),
       "Palette map index 256 out of bounds (0-255)!\n"
       "Error: palette map range 250-300 out of bounds (0-255!"
       "Error: palette map range -1-4 out of bounds (0-255!"
       "Palette map index 300 out of bounds (0-255)!\n",
       [](const LevelSettings& s, const std::string& n) {
         // Lines apply in order: ground fills 2 to 247, then water takes 16, and the unknown
         // "lava" sets 5 back to free. "1 - 0" shows that blanks and reversed ends are accepted.
         // "300 = lava" is wrong twice and gives a message on each stream: the name on standard
         // output, the index on standard error.
         ASSERT_TRUE(s.palette) << n;
         EXPECT_EQ(s.palette->terrain,
                   map_of({{0, 1, TER_ICE}, {2, 247, TER_GROUND}, {16, 16, TER_WATER},
                           {5, 5, TER_FREE}, {255, 255, TER_SNOW}}))
             << n;
       }},
      {"palette: ranges ending at 255 are taken, ranges ending at 256 refused, in both orders",
       "[palette]\n250-255 = snow\n240-256 = ice\n256-245 = ice\n3-0 = water\n[end]\n", "",
       "Error: palette map range 240-256 out of bounds (0-255!"
       "Error: palette map range 256-245 out of bounds (0-255!",
       [](const LevelSettings& s, const std::string& n) {
         // A range that leaves the bounds is refused whole instead of being clipped, so 240 to 249
         // stay free.
         ASSERT_TRUE(s.palette) << n;
         EXPECT_EQ(s.palette->terrain, map_of({{250, 255, TER_SNOW}, {0, 3, TER_WATER}})) << n;
       }},
      {"palette: a '-' without two numbers is malformed and changes nothing",
       "[palette]\n-3 = ground\n7- = ground\na-b = ground\n- = ground\n3 = \nx\n[end]\n", "",
       malformed("-3 = ground") + malformed("7- = ground") + malformed("a-b = ground") +
           malformed("- = ground") + malformed("3 =") + malformed("x"),
       [](const LevelSettings& s, const std::string& n) {
         // The section itself still creates a palette, with nothing set in it.
         ASSERT_TRUE(s.palette) << n;
         EXPECT_EQ(s.palette->terrain, map_of({})) << n;
       }},
      {"palette: a second section starts again from all free",
       "[palette]\n0-255 = ground\n[end]\n[palette]\n9 = snow\n[end]\n", "", "",
       [](const LevelSettings& s, const std::string& n) {
         ASSERT_TRUE(s.palette) << n;
         EXPECT_EQ(s.palette->terrain, map_of({{9, 9, TER_SNOW}})) << n;
       }},
      {"icon followed by more sections", "[icon]\n" + std::string(kSmallXpm) +
           "[end]\n[main]\nname = after icon\n[end]\n",
       "", "",
       [](const LevelSettings& s, const std::string& n) {
         // Reading must resume just after the picture. The [end] that follows the icon causes no
         // message and [main] is found as usual.
         expect_small_icon(s, n);
         ASSERT_TRUE(s.main) << n;
         EXPECT_EQ(s.main->name, "after icon") << n;
       }},
  };
  for (const ConfigCase& c : kCases) {
    Loaded l = load_text(c.text);
    // The settings are dereferenced below, so a null result has to end the test here.
    ASSERT_TRUE(l.settings) << c.name;
    EXPECT_EQ(l.out, c.want_out) << c.name;
    EXPECT_EQ(l.err, c.want_err) << c.name;
    c.check(*l.settings, c.name);
  }
}

// Icons the loader refuses itself, and icons that would crash SDL_image's XPM loader (pixel data
// cut off, a pixel without colour, sides beyond the limit), which are refused before it runs.
TEST(LoadLevelConfig, UnreadableIconIsReportedAndReadingGoesOn) {
  kavro_test::init_test_video();
  const std::string kHead = "/* XPM */\nstatic char * t[] = {\n";
  // The header numbers are width, height, colours and characters per pixel, and the cases break
  // what they promise. With "2 2 1 1" and a first row of "x", the second pixel of row 0 is the
  // closing quote, which has no colour. With "2 1 2 1" two colours are promised and one is given.
  const struct {
    const char* name;
    std::string icon;
    const char* reason;  // null: the loader's own message
  } kCases[] = {
      {"not an image", "not an image\n", nullptr},
      {"no image at all", "", nullptr},
      {"zero width", kHead + "\"0 1 1 1\",\n\"x c #FFFFFF\",\n\"\"};\n", "XPM icon: invalid or too large values"},
      {"huge sides", kHead + "\"100000 100000 1 1\",\n\"x c #FFFFFF\",\n\"xx\"};\n",
       "XPM icon: invalid or too large values"},
      {"colour table cut off", kHead + "\"2 1 2 1\",\n\"x c #FFFFFF\"", "XPM icon: colour table cut off"},
      {"colour string shorter than a pixel", kHead + "\"1 1 1 2\",\n\"x\",\n\"xx\"};\n",
       "XPM icon: colour string shorter than a pixel"},
      {"colour string of the key alone", kHead + "\"1 1 1 8\",\n\"abcdefgh\",\n\"abcdefgh\"};\n",
       "XPM icon: colour string with a key but no colour"},
      {"pixel without colour", kHead + "\"2 1 1 1\",\n\"x c #FFFFFF\",\n\"xy\"};\n",
       "XPM icon: pixel with no colour in row 0"},
      {"short row runs into the next", kHead + "\"2 2 1 1\",\n\"x c #FFFFFF\",\n\"x\",\n\"xx\"};\n",
       "XPM icon: pixel with no colour in row 0"},
      {"rows cut off", kHead + "\"2 3 1 1\",\n\"x c #FFFFFF\",\n\"xx\"\n", "XPM icon: picture rows cut off"},
      {"rows without line ends", kHead + "\"2 2 1 1\",\"x c #FFFFFF\",\"xx\",\"xx\"..",
       "XPM icon: pixel with no colour in row 1"},  // row 0 took the quote that opens row 1
  };
  for (const auto& c : kCases) {
    // The palette section after the icon shows that reading continues past the bad picture and
    // finds the next header.
    Loaded l = load_text("[icon]\n" + c.icon + "[end]\n[palette]\n3 = snow\n[end]\n");
    ASSERT_TRUE(l.settings) << c.name;
    EXPECT_FALSE(l.settings->icon) << c.name;
    // SDL keeps its last error text, so it can still be fetched after the load, as long as no
    // other SDL call has replaced it in between.
    std::string reason = c.reason ? c.reason : SDL_GetError();
    // Without this check, an expected message with an empty reason would match a report that says
    // nothing.
    EXPECT_NE(reason, "") << c.name;
    EXPECT_EQ(l.err, "Error occured while tried to read level icon:\n" + reason + "\n") << c.name;
    ASSERT_TRUE(l.settings->palette) << c.name;
    EXPECT_EQ(l.settings->palette->terrain, map_of({{3, 3, TER_SNOW}})) << c.name;
  }
}

TEST(LoadLevelConfig, IconWithTwoCharactersPerPixel) {
  kavro_test::init_test_video();
  Loaded l = load_text(
      "[icon]\n/* XPM */\nstatic char * t[] = {\n\"2 1 2 2\",\n\"ab c #FF0000\",\n"
      "\"cd c #00FF00\",\n\"cdab\"};\n[end]\n");
  EXPECT_EQ(l.err, "");
  ASSERT_TRUE(l.settings->icon);
  ASSERT_EQ(l.settings->icon->w, 2);
  ASSERT_EQ(l.settings->icon->h, 1);
  Rgb left = pixel_at(l.settings->icon.get(), 0, 0);
  Rgb right = pixel_at(l.settings->icon.get(), 1, 0);
  // The row "cdab" is split into "cd" (green) and "ab" (red), so the colours appear in the reverse
  // of their table order.
  EXPECT_EQ(std::vector<int>({left.r, left.g, left.b, right.r, right.g, right.b}),
            std::vector<int>({0, 255, 0, 255, 0, 0}));
}

TEST(LoadLevelConfig, MissingFileIsFatal) {
  // EXPECT_THROW sits inside the lambda, so the exception is caught there and does not pass
  // through capture_output. The message is expected on standard output, not standard error.
  kavro_test::Captured said = kavro_test::capture_output([] {
    EXPECT_THROW(load_level_config("/nonexistent-dir/level.kavro.lev"), FatalError);
  });
  EXPECT_EQ(said.out, "Error! Could not open configuration file \"/nonexistent-dir/level.kavro.lev\"\n");
  EXPECT_EQ(said.err, "");
}

// Long hostile files: many objects, lost objects, music entries and sections, all released
// without deep recursion and read in linear time.
TEST(LoadLevelConfig, LargeInputs) {
  const int kCount = 200000;
  std::string text = "[objects]\n";
  for (int i = 0; i < kCount; ++i) text += "[object]\nx = " + std::to_string(i) + "\n[endsub]\n";
  text += "[end]\n";
  std::string lost = "[objects]\n";
  for (int i = 0; i < kCount; ++i) lost += "[object]\nid = 1\n";  // only the first is linked
  lost += "[end]\n";
  std::string music = "[main]\n";
  for (int i = 0; i < kCount; ++i) music += "music = m" + std::to_string(i) + "\n";
  music += "[end]\n";

  Loaded objects = load_text(text);
  int n = 0;
  for (const LevelObject* o = objects.settings->objects.get(); o; o = o->next.get()) {
    // Stops at the first object out of order instead of reporting up to 200000 failures.
    ASSERT_EQ(o->x, n) << "object " << n;
    ++n;
  }
  EXPECT_EQ(n, kCount);

  Loaded lost_objects = load_text(lost);
  // The 199999 objects that are not linked have to be released as well, without showing up in the
  // list.
  EXPECT_EQ(object_list(*lost_objects.settings).size(), 1u);

  Loaded musics = load_text(music);
  ASSERT_TRUE(musics.settings->main);
  auto files = music_list(*musics.settings->main);
  ASSERT_EQ(files.size(), size_t(kCount));
  EXPECT_EQ(files.front(), "m0");
  EXPECT_EQ(files.back(), "m" + std::to_string(kCount - 1));
}

namespace {

// The icon as the configuration text spells it: the quoted strings after "[icon]".
struct XpmText {
  int width = 0, height = 0, colours = 0, cpp = 0;
  std::map<std::string, std::optional<Rgb>> colour_of;  // nullopt: "None"
  std::vector<std::string> rows;
};

// Collects the text between pairs of quotes from [icon] to the end of the configuration: first the
// header, then the colours, then the rows. The count must match the header exactly, so stray
// quoted text after the icon is reported too. If there is no [icon], the search finds nothing and
// the empty list is reported the same way.
XpmText icon_text_of(const std::string& config) {
  std::vector<std::string> strings;
  size_t p = config.find('"', config.find("[icon]\n"));
  while (p != std::string::npos) {
    size_t q = config.find('"', p + 1);
    if (q == std::string::npos) break;
    strings.push_back(config.substr(p + 1, q - p - 1));
    p = config.find('"', q + 1);
  }
  XpmText x;
  if (strings.empty() ||
      sscanf(strings[0].c_str(), "%d %d %d %d", &x.width, &x.height, &x.colours, &x.cpp) != 4 ||
      strings.size() != size_t(1 + x.colours + x.height)) {
    ADD_FAILURE() << "icon text not understood";
    return x;
  }
  for (int i = 1; i <= x.colours; ++i) {
    const std::string& s = strings[size_t(i)];
    // The colour is what follows the last blank. Searching from the end matters because the key
    // may itself be a blank, as in "  c None".
    std::string colour = s.substr(s.rfind(' ') + 1);
    std::optional<Rgb> rgb;
    if (colour != "None") {
      // Skips the '#' and reads six hex digits as one number; "#FF8000" becomes 0xFF8000 and
      // splits into 255, 128 and 0.
      unsigned v = unsigned(strtoul(colour.c_str() + 1, nullptr, 16));
      rgb = Rgb{int(v >> 16), int((v >> 8) & 0xFF), int(v & 0xFF), false};
    }
    x.colour_of[s.substr(0, size_t(x.cpp))] = rgb;
  }
  x.rows.assign(strings.begin() + 1 + x.colours, strings.end());
  return x;
}

// Counts differing pixels and reports them once, so that a wrong icon does not flood the output
// with a failure per pixel.
void expect_icon_as_written(SDL_Surface* icon, const XpmText& x, const std::string& name) {
  ASSERT_EQ(icon->w, x.width) << name;
  ASSERT_EQ(icon->h, x.height) << name;
  int mismatches = 0;
  for (int y = 0; y < x.height; ++y) {
    for (int col = 0; col < x.width; ++col) {
      // With two characters per pixel, column 3 starts at character 6. A pixel whose characters
      // are missing from the colour table makes at() throw.
      std::optional<Rgb> want = x.colour_of.at(x.rows[size_t(y)].substr(size_t(col * x.cpp), size_t(x.cpp)));
      Rgb got = pixel_at(icon, col, y);
      // A pixel written as "None" must be the colour key. A coloured one must match in RGB and
      // must not be the key, or it would vanish when drawn.
      bool same = want ? !got.key && got.r == want->r && got.g == want->g && got.b == want->b : got.key;
      if (!same) ++mismatches;
    }
  }
  EXPECT_EQ(mismatches, 0) << name;
}

}  // namespace

// The configuration texts the importers write, read back: main block, palette map and icon.
TEST(LoadLevelConfig, ReadsWhatTheImportersWrite) {
  kavro_test::init_test_video();
  const struct {
    const char* example;
    const char* config;
    const char* artwork;  // null: none
    const char* collisionmap;
    const char* name;
    float aspect, zoom;
    int icon_w, icon_h;
    bool has_palette;
    std::array<uint8_t, 256> palette;
  } kCases[] = {
      {"canyon.vw", "canyon.kavro.lev", nullptr, "canyon.kavro.pcx", "Canyon", 1.6f, 2.0f, 42, 30, true,
       map_of({{2, 15, TER_GROUND}, {16, 16, TER_WATER}, {17, 17, TER_WATERDOWN},
               {18, 18, TER_WATERRIGHT}, {19, 19, TER_WATERLEFT}, {31, 38, TER_GROUND},
               {39, 39, TER_SNOW}, {40, 42, TER_EXPLOSIVE2}, {43, 46, TER_EXPLOSIVE},
               {47, 49, TER_GROUND}, {50, 50, TER_BASE}, {51, 51, TER_GROUND}, {52, 52, TER_SNOW},
               {53, 150, TER_GROUND}, {151, 175, TER_COMBUSTABLE}, {176, 199, TER_COMBUSTABLE2},
               {200, 200, TER_GROUND}, {201, 202, TER_UNDERWATER}, {203, 203, TER_ICE},
               {204, 219, TER_UNDERWATER}, {220, 220, TER_GROUND}, {221, 243, TER_INDESTRUCTABLE},
               {244, 247, TER_GROUND}, {248, 255, TER_INDESTRUCTABLE}})},
      {"lagoon.wings", "lagoon.kavro.lev", nullptr, "lagoon.kavro.bmp", "lagoon", 1.0f, 2.0f, 31, 14, true,
       map_of({{1, 31, TER_GROUND}, {32, 47, TER_BASE}, {48, 48, TER_WATER}, {49, 49, TER_WATERDOWN},
               {50, 50, TER_WATERLEFT}, {51, 51, TER_WATERRIGHT}, {52, 52, TER_WATER},
               {53, 53, TER_SNOW}, {54, 54, TER_GROUND}, {55, 56, TER_EXPLOSIVE},
               {57, 63, TER_GROUND}, {80, 95, TER_INDESTRUCTABLE}, {96, 111, TER_GROUND},
               {112, 127, TER_COMBUSTABLE}, {128, 255, TER_GROUND}})},
      {"cave.tou", "cave.kavro.lev", "cave.kavro.jpg", "cave.kavro.bmp", "cave", 1.0f, 1.0f, 32, 31,
       false, {}},
  };
  for (const auto& c : kCases) {
    TempDir dir;
    // The converter runs in the temporary directory on a copy, and its output is then expected
    // there under the name in config.
    kavro_test::write_file(dir.file(c.example), kavro_test::read_file(kavro_test::example_path(c.example)));
    kavro_test::RunOptions options;
    options.cwd = dir.path();
    kavro_test::RunResult run = kavro_test::run_kavroconv({c.example}, options);
    ASSERT_EQ(run.status, 0) << c.example << "\n" << run.out << run.err;
    std::string path = dir.file(c.config);
    Loaded l;
    auto out = capture_output([&] { l.settings = load_level_config(path.c_str()); });
    // Silence is required: a warning would mean that the converter wrote a line the reader does
    // not understand.
    EXPECT_EQ(out.out + out.err, "") << c.example;
    const LevelSettings& s = *l.settings;
    ASSERT_TRUE(s.main) << c.example;
    EXPECT_EQ(s.main->collisionmap, c.collisionmap) << c.example;
    EXPECT_EQ(s.main->name, c.name) << c.example;
    // A null in the table means that the artwork key must be absent, which is different from an
    // empty string.
    EXPECT_EQ(s.main->artwork, c.artwork ? std::optional<std::string>(c.artwork) : std::nullopt)
        << c.example;
    EXPECT_FALSE(s.main->music) << c.example;
    EXPECT_EQ(s.main->aspect, c.aspect) << c.example;
    EXPECT_EQ(s.main->zoom, c.zoom) << c.example;
    EXPECT_FALSE(s.override || s.objects) << c.example;
    // For cave.tou no palette may exist at all; its empty table entry is just filler and is not
    // compared.
    ASSERT_EQ(bool(s.palette), c.has_palette) << c.example;
    if (c.has_palette) {
      EXPECT_EQ(s.palette->terrain, c.palette) << c.example;
    }
    ASSERT_TRUE(s.icon) << c.example;
    EXPECT_EQ(s.icon->w, c.icon_w) << c.example;
    EXPECT_EQ(s.icon->h, c.icon_h) << c.example;
    // Parses the same file a second time with icon_text_of, so the table needs to hold just the
    // icon sizes and no pixel data.
    expect_icon_as_written(s.icon.get(), icon_text_of(kavro_test::read_text(path)), c.example);
  }
}
