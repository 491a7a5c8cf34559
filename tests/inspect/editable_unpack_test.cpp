// kavroinspect --unpack DIR --editable on the example levels converted with --compact and with
// --compact --kcmap (a TOU BMP map, a TOU KCMAP, a V-Wing PCX, a Wings BMP): the PNG read back by
// Pillow (indices, palette, texts), the GIMP palette beside it, and the rest of the unpacked level
// against a plain unpack; and the refusals, in which nothing is written.
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "formats/gpl.h"
#include "formats/png.h"
#include "inspect/collision_map.h"
#include "inspect/examined_file.h"
#include "levelfile/level_settings.h"
#include "levelfile/terrain.h"
#include "formats/pillow_decoder.h"
#include "support/test_support.h"

using namespace kavro;
using namespace kavro_test;

namespace {

struct Level {
  const char* example;
  const char* stem;
  bool kcmap;                // converted with --kcmap
  const char* map_suffix;    // of the plain unpack's collision map
  const char* format;        // kavro:format
  bool terrain_types;        // a map of terrain types (else of palette indices)
  bool artwork;
};

const Level LEVELS[] = {
    {"cave.tou", "cave", false, "bmp", "bmp", true, true},
    {"cave.tou", "cave", true, "kcmap", "kcmap", true, true},
    {"canyon.vw", "canyon", false, "pcx", "pcx", false, false},
    {"lagoon.wings", "lagoon", false, "bmp", "bmp", false, false},
};

std::string name_of(const Level& level) {
  return std::string(level.example) + (level.kcmap ? " --kcmap" : "");
}

// Entry i of the palette of a picture Pillow read.
SDL_Color palette_entry(const PillowPicture& png, size_t i) {
  return SDL_Color{png.palette[3 * i], png.palette[3 * i + 1], png.palette[3 * i + 2], 0};
}
size_t palette_entries(const PillowPicture& png) { return png.palette.size() / 3; }

std::string hex_colours(const std::vector<SDL_Color>& colours) {
  std::string text;
  for (size_t i = 0; i < colours.size(); ++i) {
    char hex[8];
    snprintf(hex, sizeof hex, "%02X%02X%02X", colours[i].r, colours[i].g, colours[i].b);
    if (i > 0) text += i % 16 == 0 ? "\n" : " ";
    text += hex;
  }
  return text;
}

bool same_colour(const SDL_Color& a, const SDL_Color& b) {
  return a.r == b.r && a.g == b.g && a.b == b.b;
}

// The map of a plain unpack, read by the examination's own reader: its values and its palette.
struct PlainMap {
  int width = 0;
  int height = 0;
  Bytes values;
  std::vector<SDL_Color> palette;
};
PlainMap read_plain_map(const std::string& path) {
  PlainMap map;
  ExaminedFile file;
  EXPECT_TRUE(file.open(path).is_ok()) << path;
  CollisionFacts facts;
  Problems problems;
  SurfacePtr surface = load_collision_map(file, path, uint64_t(1) << 30, &facts, &problems);
  EXPECT_TRUE(surface) << path;
  if (!surface) return map;
  map.width = surface->w;
  map.height = surface->h;
  for (int y = 0; y < surface->h; ++y) {
    const uint8_t* row = static_cast<const uint8_t*>(surface->pixels) + size_t(y) * surface->pitch;
    map.values.insert(map.values.end(), row, row + surface->w);
  }
  map.palette = facts.palette;
  return map;
}

std::string replaced_line(const std::string& text, const std::string& key, const std::string& value) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
    std::string line = text.substr(at, end - at);
    at = end;
    if (line.rfind(key + " = ", 0) == 0) line = key + " = " + value + "\n";
    out += line;
  }
  return out;
}

class EditableUnpack : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    for (const bool kcmap : {false, true}) {
      const std::string folder = compact_dir(kcmap);
      mkdir(folder.c_str(), 0755);
      std::vector<std::string> args = {"--compact"};
      if (kcmap) args.push_back("--kcmap");
      for (const char* example : {"cave.tou", "canyon.vw", "lagoon.wings"}) {
        write_file(folder + "/" + example, read_file(example_path(example)));
        args.push_back(example);
      }
      RunOptions in_folder;
      in_folder.cwd = folder;
      ASSERT_EQ(run_kavroconv(args, in_folder).status, 0);
    }
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::string compact_dir(bool kcmap) { return dir_->file(kcmap ? "compact-kcmap" : "compact"); }
  static std::string compact_level(const Level& level) {
    return compact_dir(level.kcmap) + "/" + level.stem + ".compact.lev";
  }
  static TempDir* dir_;
};
TempDir* EditableUnpack::dir_ = nullptr;

TEST_F(EditableUnpack, WritesTheMapAsAnIndexedPngWithItsPaletteTextsAndGimpPalette) {
  for (const Level& level : LEVELS) {
    const std::string name = name_of(level);
    TempDir plain, editable;
    const RunResult plain_run = run_kavroinspect({"--check", "--unpack", plain.path(), compact_level(level)});
    ASSERT_EQ(plain_run.status, 0) << name << ": " << plain_run.err;
    const RunResult run =
        run_kavroinspect({"--check", "--unpack", editable.path(), "--editable", compact_level(level)});
    ASSERT_EQ(run.status, 0) << name << ": " << run.err;
    EXPECT_EQ(run.err, "") << name;

    const std::string stem = level.stem;
    std::vector<std::string> want_files = {stem + ".kavro.lev", stem + ".kavro.png", stem + ".terrain.gpl"};
    if (level.artwork) want_files.push_back(stem + ".kavro.jpg");
    std::sort(want_files.begin(), want_files.end());
    EXPECT_EQ(list_dir(editable.path()), want_files) << name;

    // The artwork is the JPEG as stored; the configuration names the PNG and is otherwise the
    // plain unpack's, byte for byte.
    if (level.artwork) {
      EXPECT_EQ(read_file(editable.file(stem + ".kavro.jpg")), read_file(plain.file(stem + ".kavro.jpg"))) << name;
    }
    const std::string plain_text = read_text(plain.file(stem + ".kavro.lev"));
    EXPECT_EQ(read_text(editable.file(stem + ".kavro.lev")),
              replaced_line(plain_text, "collisionmap", stem + ".kavro.png"))
        << name;
    ASSERT_NE(plain_text.find("collisionmap = " + stem + ".kavro." + level.map_suffix), std::string::npos) << name;

    const PlainMap map = read_plain_map(plain.file(stem + ".kavro." + level.map_suffix));
    const PillowPicture png = read_with_pillow(editable.file(stem + ".kavro.png"));
    EXPECT_EQ(png.mode, "P") << name;
    ASSERT_EQ(png.width, map.width) << name;
    ASSERT_EQ(png.height, map.height) << name;
    EXPECT_TRUE(png.pixels == map.values) << name << ": the indices are not the map's values";
    const int highest = *std::max_element(map.values.begin(), map.values.end());
    ASSERT_GT(int(palette_entries(png)), highest) << name;

    // The text chunks, exactly.
    std::map<std::string, std::string> want_texts = {{"kavro:format", level.format},
                                                     {"kavro:palette", hex_colours(map.palette)}};
    std::unique_ptr<LevelSettings> config = load_level_config(plain.file(stem + ".kavro.lev").c_str());
    ASSERT_TRUE(config) << name;
    EXPECT_EQ(config->palette == nullptr, level.terrain_types) << name;
    if (level.terrain_types) {
      std::string terrain;
      for (int t = 0; t < TERRAIN_TYPE_COUNT; ++t) terrain += std::to_string(t) + " " + TERRAIN_NAMES[t] + "\n";
      want_texts["kavro:terrain"] = terrain;
    }
    EXPECT_EQ(png.texts, want_texts) << name;

    // The palette: the terrain types in their preview colours, all different; or the level's own.
    if (level.terrain_types) {
      ASSERT_EQ(palette_entries(png), size_t(TERRAIN_TYPE_COUNT)) << name;
      for (int t = 0; t < TERRAIN_TYPE_COUNT; ++t) {
        EXPECT_TRUE(same_colour(palette_entry(png, t), PREVIEW_COLOURS[t])) << name << " entry " << t;
        for (int u = 0; u < t; ++u) {
          EXPECT_FALSE(same_colour(palette_entry(png, t), palette_entry(png, u))) << name << ": " << u << " and " << t;
        }
      }
      EXPECT_TRUE(same_colour(map.palette[TER_FREE], map.palette[TER_TUNNEL])) << name << ": the level's own";
    } else {
      ASSERT_EQ(palette_entries(png), map.palette.size()) << name;
      for (size_t i = 0; i < map.palette.size(); ++i) {
        EXPECT_TRUE(same_colour(palette_entry(png, i), map.palette[i])) << name << " entry " << i;
      }
    }

    // The GIMP palette: a colour named "INDEX NAME" for each entry that stands for a terrain
    // type, and the map's own colours in its comments.
    const Bytes gpl_bytes = read_file(editable.file(stem + ".terrain.gpl"));
    GplPalette gpl;
    std::string problem;
    ASSERT_TRUE(read_gpl(gpl_bytes.data(), gpl_bytes.size(), &gpl, &problem)) << name << ": " << problem;
    EXPECT_EQ(std::string(gpl_bytes.begin(), gpl_bytes.begin() + 13), "GIMP Palette\n") << name;
    EXPECT_EQ(gpl.name, stem + " terrain") << name;
    ASSERT_EQ(gpl.colours.size(), palette_entries(png)) << name;
    for (size_t i = 0; i < gpl.colours.size(); ++i) {
      const int terrain = level.terrain_types ? int(i) : config->palette->terrain[i];
      EXPECT_EQ(gpl.colours[i].name, std::to_string(i) + " " + TERRAIN_NAMES[terrain]) << name;
      const GplColour& c = gpl.colours[i];
      EXPECT_TRUE(same_colour(SDL_Color{c.r, c.g, c.b, 0}, palette_entry(png, i))) << name << " colour " << i;
    }
    std::string own;
    for (const std::string& comment : gpl.comments) {
      if (comment.rfind("kavro:palette ", 0) == 0) own += (own.empty() ? "" : "\n") + comment.substr(14);
    }
    EXPECT_EQ(own, hex_colours(map.palette)) << name;
  }
}

TEST_F(EditableUnpack, RefusalsWriteNothing) {
  const Level& cave = LEVELS[0];
  {
    // A file of the set that cannot be put in place: none of them is.
    TempDir out;
    mkdir(out.file("cave.terrain.gpl").c_str(), 0755);
    write_file(out.file("cave.terrain.gpl/inside"), Bytes{1});
    const RunResult run = run_kavroinspect({"--check", "--unpack", out.path(), "--editable", compact_level(cave)});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("not unpacked: none of its files was put in place"), std::string::npos) << run.err;
    EXPECT_EQ(list_dir(out.path()), std::vector<std::string>{"cave.terrain.gpl"});
  }
  {
    // A map that does not read is unpacked as it is without --editable, and not at all with it.
    TempDir plain;
    ASSERT_EQ(run_kavroinspect({"--check", "--unpack", plain.path(), compact_level(cave)}).status, 0);
    const Bytes map = read_file(plain.file("cave.kavro.bmp"));
    Bytes level = read_file(compact_level(cave));
    const auto at = std::search(level.begin(), level.end(), map.begin(), map.begin() + 64);
    ASSERT_NE(at, level.end());
    at[28] = 7;  // bits per pixel
    TempDir work;
    write_file(work.file("cave.compact.lev"), level);
    const RunResult damaged = run_kavroinspect({"--check", "--unpack", work.file("out"), work.file("cave.compact.lev")});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_EQ(list_dir(work.file("out")).size(), 3u) << damaged.err;
    TempDir out;
    const RunResult run =
        run_kavroinspect({"--check", "--unpack", out.path(), "--editable", work.file("cave.compact.lev")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(": not unpacked: its COLLISION entry was not read as a map, so there is no editable one\n"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(list_dir(out.path()).empty());
  }
  {
    const RunResult run = run_kavroinspect({"--editable", compact_level(cave)});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "kavroinspect: --editable needs --unpack\n");
  }
}

// The editable map read back through a named file's own reads, as kavropack and --check read
// pictures: from the file, held in memory, and as a part of a larger file; a read that fails is
// the file's error, not a problem of the picture.
TEST_F(EditableUnpack, PicturesOfNamedFilesReadThroughTheFilesOwnReads) {
  TempDir out;
  ASSERT_EQ(run_kavroinspect({"--check", "--unpack", out.path(), "--editable", compact_level(LEVELS[0])}).status, 0);
  const std::string path = out.file("cave.kavro.png");
  const Bytes bytes = read_file(path);
  const PngReading want = read_png(picture_memory_input(bytes.data(), bytes.size()), 1 << 20);
  ASSERT_EQ(int(want.outcome), int(PngReading::Outcome::READ)) << want.message;
  Bytes framed(bytes.size() + 4, 7);  // three bytes before it, one after
  std::copy(bytes.begin(), bytes.end(), framed.begin() + 3);
  write_file(out.file("framed"), framed);
  for (const char* how : {"read", "held", "part"}) {
    ExaminedFile file, whole;
    if (std::string(how) == "part") {
      ASSERT_TRUE(whole.open(out.file("framed")).is_ok());
      file.open_part(whole, 3, bytes.size());
    } else {
      ASSERT_TRUE(file.open(path).is_ok());
      if (std::string(how) == "held") file.hold();
    }
    EXPECT_EQ(file.whole_bytes() != nullptr, std::string(how) == "held") << how;
    const PngReading got = read_png(picture_input(file), 1 << 20);
    EXPECT_EQ(int(got.outcome), int(PngReading::Outcome::READ)) << how << ": " << got.message;
    EXPECT_TRUE(got.picture.pixels == want.picture.pixels) << how;
    EXPECT_EQ(got.picture.texts, want.picture.texts) << how;
  }
  ExaminedFile shrunk;
  ASSERT_TRUE(shrunk.open(path).is_ok());
  ASSERT_EQ(truncate(path.c_str(), off_t(bytes.size() / 2)), 0);
  const PngReading cut = read_png(picture_input(shrunk), 1 << 20);
  EXPECT_EQ(int(cut.outcome), int(PngReading::Outcome::FAILED));
  EXPECT_TRUE(cut.read_failed);
  EXPECT_EQ(shrunk.error_text(), "the file ends early");
}

}  // namespace
