// kavroinspect end to end, on what kavroconv makes of every example in every mode, and on
// damaged and inconsistent files.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/handles.h"
#include "inspect/collision_map.h"
#include "levelfile/level_settings.h"
#include "support/json_value.h"
#include "support/test_support.h"

using namespace kavro;

using namespace kavro_test;

namespace {

// One expected result per example: the tests compare the tool's listing, JSON report, extracted
// files and preview with these values. The artwork flag does more than say whether an ARTWORK
// entry exists. It also marks the level whose collision map holds terrain types instead of palette
// indices, and the one whose map format changes with --kcmap.
struct Level {
  const char* example;  // in examples/
  const char* stem;
  const char* name;     // the level name in its configuration
  int width;
  int height;
  bool artwork;
};
// The order matters. Some tests take the canyon as kLevels[0] and the cave as kLevels[2], and the
// converted levels are passed to the tool in this order, which is also the order in which the JSON
// report is read back.
const Level kLevels[] = {
    {"canyon.vw", "canyon", "Canyon", 640, 800, false},
    {"lagoon.wings", "lagoon", "lagoon", 397, 283, false},
    {"cave.tou", "cave", "cave", 600, 400, true},
};

// The collision map format kavroconv writes for a level in a mode.
std::string collision_format(const Level& level, bool kcmap) {
  // Of the six pairs of level and mode, only the cave with --kcmap gives KCMAP. The canyon is PCX
  // in both modes and the lagoon BMP in both, so their collision maps have the same file name in
  // the two runs.
  if (std::string(level.stem) == "canyon") return "PCX";
  return kcmap && level.artwork ? "KCMAP" : "BMP";
}
std::string lower(std::string s) {
  for (char& c : s) c = char(tolower(c));
  return s;
}

// An item table read straight from the bytes, apart from the program's reader.
struct TableEntry {
  // The fields stand in the order of a table record: a length byte and the ID, then index,
  // position and size in little-endian form. The position counts from the start of the archive,
  // not from the end of the table.
  std::string id;
  uint16_t index;
  uint32_t position;
  uint32_t size;
};
std::vector<TableEntry> read_table(const Bytes& archive) {
  std::vector<TableEntry> table;
  // The records begin after an 8-byte header whose last two bytes, at offset 6, are the entry
  // count.
  size_t pos = 8;
  // Expects a complete archive, as kavroconv writes it: the offsets come from the bytes themselves
  // and are not compared with the archive's size.
  for (int i = 0; i < kavro::load_u16le(&archive[6]); ++i) {
    const size_t n = archive[pos];
    TableEntry e{std::string(archive.begin() + pos + 1, archive.begin() + pos + 1 + n),
                 kavro::load_u16le(&archive[pos + 1 + n]),
                 kavro::load_u32le(&archive[pos + 3 + n]), kavro::load_u32le(&archive[pos + 7 + n])};
    table.push_back(e);
    // A record is 1 length byte, n ID bytes and 2 + 4 + 4 bytes of numbers, so n + 11 in all.
    // SETTINGS has 8 letters and takes 19 bytes, which puts the second record at 8 + 19 = 27.
    pos += n + 11;
  }
  return table;
}
// The range must lie inside the bytes. Besides cutting an entry out of an archive, the tests use
// it with position 0 to make files and entries that end too early.
Bytes slice(const Bytes& bytes, uint32_t position, uint32_t size) {
  return Bytes(bytes.begin() + position, bytes.begin() + position + size);
}

// An archive built byte by byte, so that tables the program's writer refuses can be made.
Bytes make_archive(const std::vector<std::pair<std::string, Bytes>>& entries) {
  // The size of the table has to be known before the first record is written, because each record
  // holds the absolute position of its data. For SETTINGS, COLLISION and SOURCE the table takes 19
  // + 20 + 17 = 56 bytes, so the first data starts at 8 + 56 = 64.
  size_t table = 0;
  for (const auto& e : entries) table += e.first.size() + 11;
  Bytes out = {'K', 'D', 'A', 'T', 1, 0};
  kavro::append_u16le(out, uint16_t(entries.size()));
  uint32_t position = uint32_t(8 + table);
  for (const auto& e : entries) {
    // The length is a single byte, so an ID can have at most 255 bytes. An empty ID is possible
    // and gives a record of 11 bytes.
    out.push_back(uint8_t(e.first.size()));
    out.insert(out.end(), e.first.begin(), e.first.end());
    // The index is 0 for each entry, so two entries with the same ID are true duplicates in both
    // ID and index. The case of an entry given twice depends on this.
    kavro::append_u16le(out, 0);
    kavro::append_u32le(out, position);
    kavro::append_u32le(out, uint32_t(e.second.size()));
    // Data follows data without a gap, in the order of the table. The loop below that appends the
    // data must keep the same order, or the positions would point at other entries' bytes.
    position += uint32_t(e.second.size());
  }
  for (const auto& e : entries) out.insert(out.end(), e.second.begin(), e.second.end());
  return out;
}

// The newlines are dropped, an empty line stays as an empty string, and an empty text gives no
// lines at all. Tests can therefore use the size of the result as the number of lines printed.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// What kavroconv made of every example: for kcmap 0 and 1, the separate files of a plain run
// (levels copied as "<stem>.tmp.<ext>", so that the file names and texts are those of a compact
// run's intermediate files) and the compact levels.
class Converted : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, since the conversions are the same for each
  // test. The tests only read these folders and write their own output into separate temporary
  // folders.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    for (int kcmap = 0; kcmap < 2; ++kcmap) {
      const std::string plain = plain_dir(kcmap), compact = compact_dir(kcmap);
      mkdir(plain.c_str(), 0755);
      mkdir(compact.c_str(), 0755);
      std::vector<std::string> plain_args, compact_args = {"--compact"};
      // The comma joins both calls into one statement, so the condition covers both argument
      // lists.
      if (kcmap) plain_args.push_back("--kcmap"), compact_args.push_back("--kcmap");
      for (const Level& level : kLevels) {
        // The extension is taken from the first dot and keeps it: "canyon.vw" gives ".vw", so the
        // plain copy is called "canyon.tmp.vw".
        const std::string ext = std::string(level.example).substr(std::string(level.example).find('.'));
        write_file(plain + "/" + level.stem + ".tmp" + ext, read_file(example_path(level.example)));
        write_file(compact + "/" + level.example, read_file(example_path(level.example)));
        plain_args.push_back(std::string(level.stem) + ".tmp" + ext);
        compact_args.push_back(level.example);
      }
      // The tool runs inside the folder and gets bare file names, so the names that it writes into
      // the configurations have no folder part. The tests expect "cave.tmp.kavro.bmp" and the
      // like, without a path.
      RunOptions in_plain, in_compact;
      in_plain.cwd = plain;
      in_compact.cwd = compact;
      ASSERT_EQ(run_kavroconv(plain_args, in_plain).status, 0);
      ASSERT_EQ(run_kavroconv(compact_args, in_compact).status, 0);
    }
  }
  // The suite owns the folder through this pointer: it is made in the set-up and given back here,
  // after the last test.
  static void TearDownTestSuite() { delete dir_; }

  // These path helpers are static because the suite's set-up calls them too. They need dir_ to be
  // set, so they can only be used once the set-up has made the folder.
  static std::string plain_dir(int kcmap) { return dir_->file(kcmap ? "plain-kcmap" : "plain"); }
  static std::string compact_dir(int kcmap) { return dir_->file(kcmap ? "compact-kcmap" : "compact"); }
  static std::string compact_level(const Level& level, int kcmap) {
    return compact_dir(kcmap) + "/" + level.stem + ".compact.lev";
  }
  // A separate file of the plain run: "kavro.lev", "kavro.jpg" or the collision map's extension.
  static std::string plain_file(const Level& level, int kcmap, const std::string& suffix) {
    return plain_dir(kcmap) + "/" + level.stem + ".tmp." + suffix;
  }
  // The extension follows from the format: for the cave this is "cave.tmp.kavro.bmp" with kcmap 0
  // and "cave.tmp.kavro.kcmap" with kcmap 1.
  static std::string collision_file(const Level& level, int kcmap) {
    return plain_file(level, kcmap, "kavro." + lower(collision_format(level, kcmap)));
  }
  // The order is part of the contract: the three levels without --kcmap, then the same three with
  // it. Tests that walk the results use the same nested loops, and the "-2" names of the
  // extraction go to the second group because it comes later.
  static std::vector<std::string> all_compact_levels() {
    std::vector<std::string> files;
    for (int kcmap = 0; kcmap < 2; ++kcmap) {
      for (const Level& level : kLevels) files.push_back(compact_level(level, kcmap));
    }
    return files;
  }

  static TempDir* dir_;
};
TempDir* Converted::dir_ = nullptr;

// The terrain type of every pixel of a plain run's collision map, read with SDL and SDL_image
// and mapped through the palette map of the plain configuration (TOU maps hold terrain types).
std::vector<uint8_t> expected_terrain(const std::string& collision, const std::string& config,
                                      int* width, int* height) {
  init_test_video();
  std::vector<uint8_t> terrain;
  kavro::SurfacePtr map;
  // Width and height stay untouched on this path and the result is empty. Callers set both to 0
  // beforehand and pass the map of the run without --kcmap.
  if (collision.size() > 6 && collision.substr(collision.size() - 6) == ".kcmap") {
    return terrain;  // KCMAP maps are compared through their BMP twin
  }
  map.reset(IMG_Load(collision.c_str()));
  // An ASSERT cannot be used in a function that returns a value, so the failure is recorded here
  // and the empty result is returned by hand.
  EXPECT_TRUE(map) << collision << ": " << SDL_GetError();
  if (!map) return terrain;
  std::unique_ptr<LevelSettings> settings = load_level_config(config.c_str());
  *width = map->w;
  *height = map->h;
  // Goes row by row from the top, so pixel (x, y) ends up at y * width + x in the result, without
  // padding between rows.
  for (int y = 0; y < map->h; ++y) {
    for (int x = 0; x < map->w; ++x) {
      // SDL may pad the rows of a surface, so a row starts at y * pitch and not at y * w. One byte
      // is read for each pixel, which suits the 8-bit maps used here.
      const uint8_t v = static_cast<uint8_t*>(map->pixels)[y * map->pitch + x];
      // Without a palette map in the configuration the pixel value is the terrain type itself.
      // With one, the value is an index that the map turns into a type.
      const uint8_t t = settings->palette ? settings->palette->terrain[v] : v;
      // The terrain types are 0 to 18. Any higher value becomes 19, the one number for "no terrain
      // type", which is also usable as an index into a table of 20 entries.
      terrain.push_back(t < 19 ? t : 19);
    }
  }
  return terrain;
}

// Takes the expected rows from the archive's bytes through read_table, so a mistake in the
// program's own reader cannot hide itself by appearing on both sides of the comparison.
TEST_F(Converted, ListsEntriesSettingsCollisionMapArtworkAndSource) {
  for (int kcmap = 0; kcmap < 2; ++kcmap) {
    for (const Level& level : kLevels) {
      SCOPED_TRACE(compact_level(level, kcmap));
      RunResult run = run_kavroinspect({compact_level(level, kcmap)});
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, "");
      const std::vector<std::string> out = lines(run.out);
      const Bytes archive = read_file(compact_level(level, kcmap));
      const std::vector<TableEntry> table = read_table(archive);
      // The entry rows start at the fourth line, so the output must have at least three lines more
      // than the table has entries before out[3 + i] may be read.
      ASSERT_GE(out.size(), 3 + table.size());
      EXPECT_EQ(out[0], compact_level(level, kcmap) + ": compact level");
      EXPECT_EQ(out[1], "  " + std::to_string(archive.size()) + " bytes, " +
                            std::to_string(table.size()) + " entries");
      for (size_t i = 0; i < table.size(); ++i) {
        char row[128];
        // The listing's columns are part of what is tested: the ID is padded to 12 characters on
        // the right, and the numbers are set flush right in 5, 10 and 10.
        snprintf(row, sizeof row, "  %-12s %5u %10u %10u", table[i].id.c_str(),
                 unsigned(table[i].index), unsigned(table[i].position), unsigned(table[i].size));
        EXPECT_EQ(out[3 + i], row);
      }
      const std::string collision = "  COLLISION: " + collision_format(level, kcmap) + ", " +
                                    std::to_string(level.width) + " x " +
                                    std::to_string(level.height) + " pixels";
      EXPECT_NE(run.out.find(collision), std::string::npos) << run.out;
      EXPECT_NE(run.out.find("    name: \"" + std::string(level.name) + "\""), std::string::npos);
      // Compares two truth values, so it fails both when the cave's artwork line is missing and
      // when a level without artwork shows one.
      EXPECT_EQ(run.out.find("  ARTWORK: JPEG, 600 x 400 pixels\n") != std::string::npos,
                level.artwork);
      EXPECT_NE(run.out.find("  SOURCE: level configuration\n"), std::string::npos);
    }
  }
}

// Silence is the result for sound files: nothing on either stream and status 0, even with six
// levels in one run.
TEST_F(Converted, CheckPassesWithoutAWord) {
  std::vector<std::string> args = {"--check"};
  for (const std::string& f : all_compact_levels()) args.push_back(f);
  RunResult run = run_kavroinspect(args);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
}

TEST_F(Converted, JsonReportAgreesWithTheFilesItDescribes) {
  std::vector<std::string> args = {"--json"};
  for (const std::string& f : all_compact_levels()) args.push_back(f);
  RunResult run = run_kavroinspect(args);
  ASSERT_EQ(run.status, 0) << run.err;
  std::string error;
  std::optional<JsonValue> doc = parse_json(run.out, &error);
  ASSERT_TRUE(doc) << error;
  // Three levels in two modes make six files. This is an ASSERT because the loops below index the
  // array with n.
  ASSERT_EQ((*doc)["files"].items.size(), 6u);
  // Counts through the report in the order in which all_compact_levels gave the files, so the
  // loops below must nest in the same way: mode outside, level inside.
  size_t n = 0;
  for (int kcmap = 0; kcmap < 2; ++kcmap) {
    for (const Level& level : kLevels) {
      const JsonValue& file = (*doc)["files"][n++];
      SCOPED_TRACE(file["file"].text);
      EXPECT_EQ(file["file"].text, compact_level(level, kcmap));
      EXPECT_EQ(file["kind"].text, "compact level");
      EXPECT_TRUE(file["problems"].items.empty());
      const Bytes archive = read_file(compact_level(level, kcmap));
      // The JSON number is read as a signed long long, and the cast keeps the comparison from
      // mixing signed and unsigned types.
      EXPECT_EQ(file["size"].integer(), (long long)archive.size());
      const std::vector<TableEntry> table = read_table(archive);
      ASSERT_EQ(file["entries"].items.size(), table.size());
      for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(file["entries"][i]["id"].text, table[i].id);
        EXPECT_EQ(file["entries"][i]["position"].integer(), table[i].position);
        EXPECT_EQ(file["entries"][i]["size"].integer(), table[i].size);
      }
      EXPECT_EQ(file["settings"]["name"].text, level.name);
      // The configuration inside a compact level still names the intermediate file, for example
      // "cave.tmp.kavro.kcmap" for the cave with --kcmap.
      EXPECT_EQ(file["configuration"]["collisionmap"].text,
                std::string(level.stem) + ".tmp.kavro." + lower(collision_format(level, kcmap)));
      const JsonValue& collision = file["collision"];
      EXPECT_EQ(collision["format"].text, collision_format(level, kcmap));
      EXPECT_EQ(collision["width"].integer(), level.width);
      EXPECT_EQ(collision["height"].integer(), level.height);
      EXPECT_EQ(collision["pixels"].text, level.artwork ? "terrain types" : "palette indices");
      // Counts per terrain type against the plain run's map, read with SDL (KCMAP maps have
      // the same pixels as the BMP of the run without --kcmap).
      int w = 0, h = 0;
      // The map and configuration of the run without --kcmap are used for both modes, because
      // SDL_image is not used to read KCMAP files. Equal counts therefore also show that both
      // formats hold the same numbers of pixels of each type.
      std::vector<uint8_t> terrain = expected_terrain(collision_file(level, 0),
                                                      plain_file(level, 0, "kavro.lev"), &w, &h);
      // Only types that occur get an entry here. As the two maps are compared whole, the report
      // must leave out types with no pixels instead of listing them with 0.
      std::map<std::string, long long> expected;
      for (uint8_t t : terrain) {
        // A 19 has no name in TERRAIN_NAMES and is skipped here. The check of no_terrain_type
        // below covers such pixels.
        if (t < 19) ++expected[TERRAIN_NAMES[t]];
      }
      std::map<std::string, long long> counted;
      for (const auto& [name, value] : collision["terrain"].members) counted[name] = value.integer();
      EXPECT_EQ(counted, expected);
      EXPECT_EQ(collision["no_terrain_type"].integer(), 0);
      if (level.artwork) {
        EXPECT_EQ(file["artwork"]["width"].integer(), 600);
        EXPECT_EQ(file["artwork"]["height"].integer(), 400);
      } else {
        EXPECT_FALSE(file.has("artwork"));
      }
    }
  }
}

// Checks the extracted files twice: against the byte ranges in the archive, and against the
// separate files of the plain run where there is one. The second check shows that a compact level
// holds exactly what a run without --compact writes.
TEST_F(Converted, ExtractWritesEveryEntryByteForByte) {
  TempDir out;
  const std::string dir = out.file("entries");  // made by the tool
  std::vector<std::string> args = {"--extract", dir};
  for (const std::string& f : all_compact_levels()) args.push_back(f);
  RunResult run = run_kavroinspect(args);
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> expected_names;
  for (int kcmap = 0; kcmap < 2; ++kcmap) {
    for (const Level& level : kLevels) {
      // The second compact level of the same name gets "-2" before each extension.
      // (The cave's collision maps differ in their extension, so they need no number.)
      const std::string stem = level.stem, again = kcmap ? "-2" : "";
      const std::string collision_ext = lower(collision_format(level, kcmap));
      // For the cave the formats are BMP and KCMAP, so the two names already differ and no "-2" is
      // expected. For the canyon and the lagoon they are equal and the later file gets the number.
      const bool same_collision_name = collision_format(level, 0) == collision_format(level, 1);
      const std::map<std::string, std::string> file_of = {
          {"SETTINGS", stem + ".SETTINGS" + again + ".settings"},
          {"ARTWORK", stem + ".ARTWORK" + again + ".jpg"},
          {"COLLISION", stem + ".COLLISION" + (same_collision_name ? again : "") + "." + collision_ext},
          {"SOURCE", stem + ".SOURCE" + again + ".lev"}};
      const Bytes archive = read_file(compact_level(level, kcmap));
      for (const TableEntry& e : read_table(archive)) {
        // An entry with an ID outside these four makes at() throw and the test fail, so an
        // unexpected entry in a converted level cannot pass unnoticed.
        const std::string name = file_of.at(e.id);
        expected_names.push_back(name);
        EXPECT_EQ(read_file(dir + "/" + name), slice(archive, e.position, e.size)) << name;
      }
      EXPECT_EQ(read_file(dir + "/" + file_of.at("COLLISION")), read_file(collision_file(level, kcmap)));
      EXPECT_EQ(read_file(dir + "/" + file_of.at("SOURCE")),
                read_file(plain_file(level, kcmap, "kavro.lev")));
      if (level.artwork) {
        EXPECT_EQ(read_file(dir + "/" + file_of.at("ARTWORK")),
                  read_file(plain_file(level, kcmap, "kavro.jpg")));
      }
    }
  }
  // The names were collected in archive order, while the folder listing is compared in sorted
  // order. Comparing the whole list also fails when the tool writes a file that nobody expected.
  std::sort(expected_names.begin(), expected_names.end());
  EXPECT_EQ(list_dir(dir), expected_names);
}

// Entries that do not fit under the file size limit are reported and leave no cut-off file.
TEST_F(Converted, ExtractionThatCannotWriteAnEntryLeavesNoPartOfIt) {
  TempDir out;
  const Level& cave = kLevels[2];
  RunOptions limited;
  limited.file_size_limit = 10000;  // SETTINGS and SOURCE fit, ARTWORK and COLLISION do not
  // The cave's map alone is far over the limit: a BMP with 600 x 400 pixels of one byte has 240000
  // bytes of pixels.
  RunResult run = run_kavroinspect({"--extract", out.path(), compact_level(cave, 0)}, limited);
  EXPECT_EQ(run.status, 1);
  for (const char* entry : {"ARTWORK", "COLLISION"}) {
    // The first letter is enough to choose the extension, as the loop has only ARTWORK and
    // COLLISION. The map is a BMP because the level comes from the run without --kcmap.
    const std::string file = out.path() + "/cave." + entry + (entry[0] == 'A' ? ".jpg" : ".bmp");
    EXPECT_NE(run.err.find("could not extract " + std::string(entry) + ": writing " + file +
                           " failed"),
              std::string::npos)
        << run.err;
  }
  // The folder must hold exactly the two small entries. This shows both that the failed files were
  // removed and that the failure of one entry did not stop the others from being written.
  EXPECT_EQ(list_dir(out.path()),
            (std::vector<std::string>{"cave.SETTINGS.settings", "cave.SOURCE.lev"}));
}

TEST_F(Converted, PreviewShowsEachPixelsTerrainColour) {
  for (int kcmap = 0; kcmap < 2; ++kcmap) {
    for (const Level& level : kLevels) {
      SCOPED_TRACE(compact_level(level, kcmap));
      TempDir out;
      const std::string preview = out.file("preview.bmp");
      // The preview option takes a single input file, so each level needs its own run here, unlike
      // in the tests above.
      RunResult run = run_kavroinspect({"--check", "--preview", preview, compact_level(level, kcmap)});
      ASSERT_EQ(run.status, 0) << run.err;
      int w = 0, h = 0;
      std::vector<uint8_t> terrain = expected_terrain(collision_file(level, 0),
                                                      plain_file(level, 0, "kavro.lev"), &w, &h);
      kavro::SurfacePtr picture(SDL_LoadBMP(preview.c_str()));
      ASSERT_TRUE(picture) << SDL_GetError();
      ASSERT_EQ(picture->w, w);
      ASSERT_EQ(picture->h, h);
      // The loop below reads one byte for each pixel and looks it up in the surface's palette,
      // which is only right for an 8-bit picture.
      ASSERT_EQ(picture->format->BitsPerPixel, 8);
      // Wrong pixels are counted and reported once. An EXPECT for each pixel could print up to 640
      // x 800 = 512000 failures for one bad preview.
      int wrong = 0;
      // Has 20 places, for the 19 terrain types and for 19, which expected_terrain gives to pixels
      // of no type.
      std::array<bool, 20> seen{};
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          // The expected terrain is packed by width, while the picture two lines below is
          // addressed by its pitch. The two offsets differ when SDL pads the rows: a width of 397
          // is not a multiple of 4.
          const uint8_t t = terrain[size_t(y) * w + x];
          seen[t] = true;
          const uint8_t v = static_cast<uint8_t*>(picture->pixels)[y * picture->pitch + x];
          const SDL_Color c = picture->format->palette->colors[v];
          const SDL_Color want = kavro::PREVIEW_COLOURS[t];
          // The three comparisons joined by || give one truth value, so a pixel adds at most 1
          // however many of its channels differ.
          wrong += c.r != want.r || c.g != want.g || c.b != want.b;
        }
      }
      EXPECT_EQ(wrong, 0);
      EXPECT_TRUE(seen[TER_GROUND] && seen[TER_FREE]);  // every example has sky and ground
    }
  }
  // The colours themselves, as a level maker sees them: ground green, free black, base grey.
  EXPECT_EQ(kavro::PREVIEW_COLOURS[TER_GROUND].g, 152);
  // Channels are not negative, so a sum of 0 means that red and green are both 0.
  EXPECT_EQ(kavro::PREVIEW_COLOURS[TER_FREE].r + kavro::PREVIEW_COLOURS[TER_FREE].g, 0);
  EXPECT_EQ(kavro::PREVIEW_COLOURS[TER_BASE].r, 168);
}

TEST_F(Converted, KcmapFileAndConfigurationFile) {
  const Level& cave = kLevels[2];
  RunResult run = run_kavroinspect({plain_file(cave, 1, "kavro.kcmap")});
  EXPECT_EQ(run.status, 0) << run.err;
  // The lines are searched as one string, so they must follow each other directly. The second
  // palette colour, 009800, is a green of hexadecimal 98, which is 152, the value the preview test
  // expects for ground.
  EXPECT_NE(run.out.find(": KCMAP collision map\n  collision map: KCMAP, 600 x 400 pixels, 18 palette "
                         "colours, pixels are terrain types\n    palette: 000000 009800 "),
            std::string::npos)
      << run.out;
  const Level& canyon = kLevels[0];
  run = run_kavroinspect({plain_file(canyon, 0, "kavro.lev")});
  EXPECT_EQ(run.status, 0) << run.err;
  // Each fragment is looked for on its own, so their order is free, but the lines within a
  // fragment must be neighbours. The palette map fragment ends at a comma because the list goes on
  // after it.
  for (const char* line :
       {": level configuration\n  configuration\n", "    collisionmap: \"canyon.tmp.kavro.pcx\"\n",
        "    name: \"Canyon\"\n    aspect: 1.6\n    zoom: 2\n", "    overrides: none\n",
        "    palette map: 0-1 free, 2-15 ground, 16 water, 17 waterdown,",
        "    icon: 42 x 30 pixels, 3 colours, colour key 0\n"}) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  }
}

// Takes sound levels apart and builds new archives from their entries, each with one thing wrong,
// so that a reported problem can be traced to that one change.
TEST_F(Converted, InconsistentCompactLevelsNameEachProblem) {
  // Filled from the run with --kcmap, so the cave's COLLISION entry is a KCMAP map here, while
  // those of the canyon and the lagoon are PCX and BMP.
  std::map<std::string, std::map<std::string, Bytes>> entries;  // level stem -> ID -> bytes
  for (const Level& level : kLevels) {
    const Bytes archive = read_file(compact_level(level, 1));
    for (const TableEntry& e : read_table(archive)) entries[level.stem][e.id] = slice(archive, e.position, e.size);
  }
  // References to the elements of a std::map stay valid when others are looked up or inserted, so
  // the later use of entries["lagoon"] does not disturb these two.
  auto& canyon = entries["canyon"];
  auto& cave = entries["cave"];
  Bytes with_tail = make_archive({{"SETTINGS", canyon["SETTINGS"]},
                                  {"COLLISION", canyon["COLLISION"]},
                                  {"SOURCE", canyon["SOURCE"]}});
  // Copied before with_tail gets its five extra bytes, so this archive has exactly one. The pair
  // covers both forms of the message, "1 byte follows" and "5 bytes follow".
  Bytes with_byte = with_tail;
  with_byte.push_back(0);
  with_tail.insert(with_tail.end(), 5, 0);
  Bytes overlapping = make_archive({{"SETTINGS", canyon["SETTINGS"]},
                                    {"COLLISION", canyon["COLLISION"]},
                                    {"SOURCE", canyon["SOURCE"]}});
  // COLLISION's position, past the header (8), the SETTINGS record (19) and its own ID (1 + 9)
  // and index (2).
  kavro::store_u32le(&overlapping[8 + 19 + 10 + 2], 100);
  // With these three entries the table fills bytes 8 to 63 and the data of SETTINGS starts at 64.
  // The position 100 set above therefore falls into the data of SETTINGS, while 20 falls into the
  // table itself.
  Bytes in_table = overlapping;
  kavro::store_u32le(&in_table[8 + 19 + 10 + 2], 20);
  // The numbers in the messages follow from how each archive is made. In the case of the cut
  // settings 100 bytes are kept, and the read of 256 bytes finds 72 of them, as 28 were read
  // before it. In the case of the artwork of another size, the lagoon's map of 397 x 283 meets the
  // cave's picture of 600 x 400.
  struct Case {
    const char* name;
    Bytes archive;
    std::vector<std::string> problems;  // each must be among the lines on standard error
  } cases[] = {
      {"other level's settings",
       make_archive({{"SETTINGS", entries["lagoon"]["SETTINGS"]},
                     {"COLLISION", canyon["COLLISION"]},
                     {"SOURCE", canyon["SOURCE"]}}),
       {"SETTINGS and SOURCE disagree: the name is \"lagoon\" in SETTINGS but \"Canyon\" in SOURCE",
        "SETTINGS and SOURCE disagree: the aspect is 1 in SETTINGS but 1.6 in SOURCE",
        "SETTINGS and SOURCE disagree: the icon is 31 x 14 in SETTINGS but 42 x 30 in SOURCE"}},
      {"no collision map",
       make_archive({{"SETTINGS", canyon["SETTINGS"]}, {"SOURCE", canyon["SOURCE"]}}),
       {"no COLLISION entry"}},
      {"artwork left out",
       make_archive({{"SETTINGS", cave["SETTINGS"]},
                     {"COLLISION", cave["COLLISION"]},
                     {"SOURCE", cave["SOURCE"]}}),
       {"SOURCE names an artwork but there is no ARTWORK entry"}},
      {"artwork of another size",
       make_archive({{"SETTINGS", cave["SETTINGS"]},
                     {"ARTWORK", cave["ARTWORK"]},
                     {"COLLISION", entries["lagoon"]["COLLISION"]},
                     {"SOURCE", cave["SOURCE"]}}),
       {"the collision map is 397 x 283 pixels but the artwork 600 x 400"}},
      {"cut artwork",
       make_archive({{"SETTINGS", cave["SETTINGS"]},
                     {"ARTWORK", slice(cave["ARTWORK"], 0, 2000)},
                     {"COLLISION", cave["COLLISION"]},
                     {"SOURCE", cave["SOURCE"]}}),
       {"ARTWORK: the JPEG data does not end with its end-of-image marker"}},
      {"bytes after the data", with_tail, {"5 bytes follow the last entry's data"}},
      {"one byte after the data", with_byte, {"1 byte follows the last entry's data"}},
      {"overlapping entries", overlapping, {"the data of COLLISION overlaps the data of SETTINGS"}},
      {"data in the table", in_table, {"the data of COLLISION starts inside the item table"}},
      {"an entry twice",
       make_archive({{"SETTINGS", canyon["SETTINGS"]},
                     {"COLLISION", canyon["COLLISION"]},
                     {"SOURCE", canyon["SOURCE"]},
                     {"SOURCE", canyon["SOURCE"]}}),
       {"the entry SOURCE 0 appears more than once"}},
      {"cut settings",
       make_archive({{"SETTINGS", slice(canyon["SETTINGS"], 0, 100)},
                     {"COLLISION", canyon["COLLISION"]},
                     {"SOURCE", canyon["SOURCE"]}}),
       {"SETTINGS: Warning! Tried to read 256 bytes but read only 72!"}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same path is written again for each case, so the expected lines differ only in the
    // problem and not in the file name.
    const std::string path = dir.file("level.compact.lev");
    write_file(path, c.archive);
    RunResult run = run_kavroinspect({"--check", path});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    const std::vector<std::string> err = lines(run.err);
    for (const std::string& p : c.problems) {
      // Looks for the whole line with its path, so a message that merely contains the text does
      // not count. Other lines are allowed, because one change can cause more than one problem.
      EXPECT_NE(std::find(err.begin(), err.end(), path + ": " + p), err.end()) << p << "\n" << run.err;
    }
  }
}

TEST(Kavroinspect, DamagedFilesGiveTheirMessagesAndTheNextFileIsRead) {
  // This sound map has two uses: the damaged KCMAP cases are made from it, and it is the good file
  // that must still be read after each damaged one.
  const Bytes kcmap = read_file(source_path("fuzz/corpus/kcmap_fuzzer/cave.kavro.kcmap"));
  Bytes corrupt_zlib = kcmap;
  // Exclusive-or with FF flips all eight bits, so the byte is sure to change whatever its value
  // was.
  corrupt_zlib[200] ^= 0xFF;
  Bytes canyon_cut = read_file(source_path("fuzz/corpus/kdat_fuzzer/canyon.kdat"));
  // At 150 bytes the record of SETTINGS can still be read but its data runs past the end, so the
  // message is about the first item's data and not about the table.
  canyon_cut.resize(150);
  // The two cut lengths of the KCMAP cases choose the place where reading stops: 40 bytes end at
  // palette entry 10, and 70 bytes get past the palette but not through the data lengths.
  struct Case {
    const char* name;
    Bytes bytes;
    std::vector<std::string> messages;  // the whole of standard error, after the path
  } cases[] = {
      {"archive header only", {'K', 'D', 'A', 'T', 1, 0},
       {"archive: Error occured while reading itemcount!", "not a readable KDAT archive"}},
      {"archive of version 2", {'K', 'D', 'A', 'T', 2, 0, 0, 0},
       {"archive: Error: Unsupported version (2.0) !", "archive: Latest supported version is 1.0",
        "not a readable KDAT archive"}},
      {"archive cut in its data", canyon_cut,
       {"archive: (0) Error: data of item \"SETTINGS\" lies beyond the end of the archive!",
        "not a readable KDAT archive"}},
      {"empty archive", {'K', 'D', 'A', 'T', 1, 0, 0, 0},
       {"no SETTINGS entry", "no SOURCE entry", "no COLLISION entry"}},
      {"KCMAP cut in its palette", slice(kcmap, 0, 40),
       {"KCMAP: Error occured while reading KCMAP palette entry 10"}},
      {"KCMAP cut before its lengths", slice(kcmap, 0, 70),
       {"KCMAP: Error occured while attempting to read KCMAP data lengths."}},
      {"KCMAP with corrupt data", corrupt_zlib,
       {"KCMAP: Error occured during unpack!", "KCMAP: Input data corrupted"}},
      {"something else", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0},
       {"not a compact level, KCMAP collision map or level configuration"}},
  };
  TempDir dir;
  const std::string good = dir.file("good.kcmap");
  write_file(good, kcmap);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("damaged");
    write_file(path, c.bytes);
    // The damaged file comes first, so the good one is only listed if the tool goes on after a
    // failure.
    RunResult run = run_kavroinspect({path, good});
    // One bad file is enough for status 1, even though the last file was read without trouble.
    EXPECT_EQ(run.status, 1);
    std::string expected;
    for (const std::string& m : c.messages) expected += path + ": " + m + "\n";
    // Compares the whole of standard error, so the order of the messages counts and the good file
    // must add no line of its own.
    EXPECT_EQ(run.err, expected);
    EXPECT_NE(run.out.find(good + ": KCMAP collision map\n"), std::string::npos) << run.out;
  }
  // Neither path can be read as a file, for different reasons. Both messages must appear in the
  // order of the arguments, which shows that the first failure does not end the run.
  RunResult run = run_kavroinspect({dir.file("missing"), dir.path()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, dir.file("missing") + ": No such file or directory\n" + dir.path() +
                         ": Is a directory\n");
}

// Every seed and kept crasher of the reader harnesses, in one run: each file is listed (the walk
// never stops early) and the run ends normally.
TEST(Kavroinspect, ReadsEveryKeptFuzzInput) {
  std::vector<std::string> args;
  for (const char* corpus : {"fuzz/corpus/kdat_fuzzer", "fuzz/corpus/kcmap_fuzzer",
                             "fuzz/corpus/inspect_fuzzer", "tests/data/crashers/kdat_fuzzer"}) {
    for (const std::string& name : list_dir(source_path(corpus))) {
      args.push_back(source_path(std::string(corpus) + "/" + name));
    }
  }
  // All inputs go through one process, so anything that one file leaves behind would meet the
  // files after it, which separate runs would not show.
  RunResult run = run_kavroinspect(args);
  EXPECT_EQ(run.status, 1);  // the kdat seeds are archives with their entries cut short
  for (const std::string& file : args) {
    // The name with its colon must be on standard output even for a file with problems, so an
    // input that was skipped or that ended the run early is noticed.
    EXPECT_NE(run.out.find(file + ": "), std::string::npos) << file;
  }
}

TEST(Kavroinspect, CommandLine) {
  TempDir dir;
  // An ordinary file that exists, given below as the folder to extract into, to provoke "Not a
  // directory".
  write_text(dir.file("file"), "x");
  // The number with twenty nines is larger than an unsigned 64-bit integer can hold, whose maximum
  // is about 1.8 times 10 to the 19th, so it tests overflow and not just the form of the text. In
  // the case of "--frob=3" the message must name the option without its value.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err_start;
    bool one_line;  // the whole of standard error is that one line
  } cases[] = {
      {{}, 2, "kavroinspect: no file given\nUsage: kavroinspect ", false},
      {{"--frobnicate", "x"}, 2, "kavroinspect: unknown option '--frobnicate'; try --help\n", true},
      {{"--frob=3", "x"}, 2, "kavroinspect: unknown option '--frob'; try --help\n", true},
      {{"-x", "x"}, 2, "kavroinspect: unknown option '-x'; try --help\n", true},
      {{"x", "--extract"}, 2, "kavroinspect: missing argument after --extract\n", true},
      {{"--preview", "p.bmp", "a", "b"}, 2, "kavroinspect: --preview draws one file; files given: 2\n", true},
      {{"--overlay", "a"}, 2, "kavroinspect: --overlay needs --preview or --preview-dir\n", true},
      {{"--max-pixels", "-5", "a"}, 2, "kavroinspect: --max-pixels needs a positive number, not '-5'\n", true},
      {{"--max-pixels=99999999999999999999", "a"}, 2,
       "kavroinspect: --max-pixels needs a positive number, not '99999999999999999999'\n", true},
      {{"--extract", dir.file("file"), "x"}, 2, "kavroinspect: " + dir.file("file") + ": Not a directory\n", true},
      {{"--unpack=" + dir.file("file"), "x"}, 2, "kavroinspect: " + dir.file("file") + ": Not a directory\n", true},
  };
  for (const Case& c : cases) {
    RunResult run = run_kavroinspect(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    // A one-line message is compared whole, so a usage text printed after it would fail the test.
    // Only the case without arguments has more text, and there just the start is compared.
    if (c.one_line) EXPECT_EQ(run.err, c.err_start);
    else EXPECT_EQ(run.err.compare(0, c.err_start.size(), c.err_start), 0) << run.err;
    EXPECT_EQ(run.out, "");
  }
  for (const char* help_option : {"--help", "-h"}) {
    // The argument after the option is never opened: no such file exists, yet the status is 0 and
    // standard error stays empty.
    RunResult help = run_kavroinspect({help_option, "ignored"});
    EXPECT_EQ(help.status, 0);
    // The text "Usage: kavroinspect " with its last space is 20 characters long, so this compares
    // exactly the start of the help.
    EXPECT_EQ(help.out.compare(0, 20, "Usage: kavroinspect "), 0);
    EXPECT_EQ(help.err, "");
  }
  RunResult version = run_kavroinspect({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "kavroinspect 1.0.0\n");
  // A report that cannot be written is trouble, not a silent success.
  RunOptions shell;
  // A shell is run in place of the tool because the test needs a redirection of standard output to
  // /dev/full, a Linux device on which each write fails for lack of space.
  shell.program = "/bin/sh";
  // The argument after the script becomes $0 in the shell, which passes the path on without
  // putting it into the script text. With exec the tool takes the place of the shell, so the
  // status is the tool's own.
  RunResult full = run_kavroinspect(
      {"-c", std::string("exec ") + KAVROINSPECT_PATH + " \"$0\" > /dev/full",
       source_path("fuzz/corpus/kcmap_fuzzer/cave.kavro.kcmap")},
      shell);
  EXPECT_EQ(full.status, 2);
  EXPECT_EQ(full.err, "kavroinspect: standard output: No space left on device\n");
  // Level texts reach the terminal without their control characters.
  write_text(dir.file("escape.kavro.lev"), "[main]\nname = a\x1b]0;owned\x07" "b\n[end]\n"
                                          "[objects]\n[object]\nbroken\x1b[2Jx\n[endsub]\n[end]\n");
  // The level name in the file is written as two string literals, because a "b" directly after
  // \x07 would be read as another hexadecimal digit. The line with "broken" has no equals sign and
  // brings the second escape sequence into a problem message, which also makes the status 1.
  RunResult escaped = run_kavroinspect({dir.file("escape.kavro.lev")});
  EXPECT_EQ(escaped.status, 1);
  EXPECT_NE(escaped.out.find("    name: \"a\\x1b]0;owned\\x07b\"\n"), std::string::npos) << escaped.out;
  // The escaped form was found above. This makes sure that the raw byte is not printed somewhere
  // else as well.
  EXPECT_EQ(escaped.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(escaped.err.find('\x1b'), std::string::npos) << escaped.err;
  EXPECT_NE(escaped.err.find("broken\\x1b[2J"), std::string::npos) << escaped.err;
  // "--" ends the options: a file may start with two dashes.
  write_text(dir.file("--check"), "[main]\nname = dashes\n[end]\n");
  // The file is named relative to its folder, because only then does the argument itself start
  // with two dashes. With its full path it would never look like an option.
  RunOptions in_dir;
  in_dir.cwd = dir.path();
  RunResult dashes = run_kavroinspect({"--", "--check"}, in_dir);
  EXPECT_EQ(dashes.status, 0) << dashes.err;
  EXPECT_NE(dashes.out.find("    name: \"dashes\"\n"), std::string::npos) << dashes.out;
}

// Names that would send a terminal escape sequences, C1 controls or bidirectional overrides
// are shown escaped, the same way in the listing (file name, entry IDs, configuration values) as
// in the problem lines; a quoted value escapes its quotes too.
TEST(Kavroinspect, NamesCannotControlTheTerminal) {
  TempDir dir;
  // In order: an escape sequence, U+009B as UTF-8, a lone byte 9B that is not UTF-8, U+202E,
  // U+2066, DEL and the letter U+00E9. The last is harmless and must come through unchanged, so
  // the tool may not simply escape each byte above 127.
  const std::string tricks = "a\x1b[2J\xc2\x9b\x9b\xe2\x80\xae\xe2\x81\xa6\x7f\xc3\xa9";
  const std::string shown = "a\\x1b[2J\\xc2\\x9b\\x9b\\xe2\\x80\\xae\\xe2\\x81\\xa6\\x7f\xc3\xa9";
  const std::string source = "[main]\nname = say \"hi\" \xe2\x80\xae\xc2\x85 x\n[end]\n";
  const std::string path = dir.file(tricks + ".compact.lev");
  // The same name serves as file name and as entry ID, so one archive tests both places. It has no
  // SETTINGS and no COLLISION entry, which provides the problem lines on standard error.
  write_file(path, make_archive({{tricks, {1}}, {"SOURCE", Bytes(source.begin(), source.end())}}));
  const std::string shown_path = dir.file(shown + ".compact.lev");
  const RunResult run = run_kavroinspect({path});
  EXPECT_EQ(run.status, 1);
  const std::vector<std::string> out = lines(run.out), err = lines(run.err);
  ASSERT_GE(out.size(), 4u) << run.out;
  EXPECT_EQ(out[0], shown_path + ": compact level");
  // The escaped ID is longer than its column of 12 characters, so it is printed in full and
  // followed by a space. The prefix is 2 spaces, the ID and that 1 space.
  EXPECT_EQ(out[3].substr(0, 2 + shown.size() + 1), "  " + shown + " ") << run.out;
  // Inside a quoted value a quote becomes \x22, so the value cannot seem to end early. The spaces
  // around the escaped characters stay as they are.
  EXPECT_NE(run.out.find("    name: \"say \\x22hi\\x22 \\xe2\\x80\\xae\\xc2\\x85 x\"\n"),
            std::string::npos)
      << run.out;
  ASSERT_FALSE(err.empty());
  for (const std::string& line : err) EXPECT_EQ(line.substr(0, shown_path.size() + 2), shown_path + ": ");
  // Searches both streams for the raw sequences, so an unescaped copy in a line that is not
  // compared above is found too.
  for (const std::string* text : {&run.out, &run.err}) {
    for (const char* raw : {"\x1b", "\x7f", "\xc2\x9b", "\xe2\x80\xae", "\xe2\x81\xa6", "\xc2\x85"}) {
      EXPECT_EQ(text->find(raw), std::string::npos) << *text;
    }
  }
}

// "… and N more problems" is ASCII outside a UTF-8 locale, as setlocale finds the locale.
TEST(Kavroinspect, CountOfProblemsNotShownInTheLocalesCharacters) {
  TempDir dir;
  std::string text = "[main]\n";
  // The report stops at 100 problems, so 103 bad lines leave 3 to be counted. That gives 100 lines
  // and the summary, 101 in all, with the summary at index 100.
  for (int i = 0; i < 103; ++i) text += "broken\n";
  const std::string path = dir.file("broken.kavro.lev");
  write_text(path, text);
  // The cases cover the usual precedence: LC_ALL goes before LC_CTYPE, and LC_CTYPE before LANG,
  // while an empty variable counts as not set. In the third case POSIX in LC_ALL therefore wins
  // over the UTF-8 in LC_CTYPE.
  struct Case {
    std::vector<std::string> env;
    const char* ellipsis;
  } cases[] = {
      {{"LC_ALL=C.UTF-8"}, "\u2026"},
      {{"LC_ALL=C"}, "..."},
      {{"LC_ALL=POSIX", "LC_CTYPE=C.UTF-8"}, "..."},
      {{"LC_ALL=", "LC_CTYPE=C.UTF-8", "LANG=C"}, "\u2026"},
      {{"LC_ALL=", "LC_CTYPE=", "LANG=C.UTF-8"}, "\u2026"},
      {{"LC_ALL=", "LC_CTYPE=", "LANG="}, "..."},
  };
  for (const Case& c : cases) {
    RunOptions options;
    options.env = c.env;
    const RunResult run = run_kavroinspect({"--check", path}, options);
    const std::vector<std::string> err = lines(run.err);
    ASSERT_EQ(err.size(), 101u) << c.env.back();
    EXPECT_EQ(err[100], path + ": " + c.ellipsis + " and 3 more problems") << c.env.back();
  }
}

// getopt_long's own reason for an option it refuses, and the exit statuses as diff has them:
// 0 sound, 1 problems (a file that cannot be read is one), 2 trouble.
TEST(Kavroinspect, OptionReasonsAndExitStatuses) {
  // An abbreviation is resolved before its value is judged. So "--ch=yes" is reported under the
  // full name "--check", and "--a=1" is ambiguous and not an option with an unwanted argument.
  // "--checks" is longer than the option it resembles, so it abbreviates nothing and is unknown.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } kRefused[] = {
      {{"--pre", "p", "x"}, "kavroinspect: option '--pre' is ambiguous (--preview, --preview-dir, --preview-format); try --help\n"},
      {{"--check=yes", "x"}, "kavroinspect: option '--check' takes no argument; try --help\n"},
      {{"--ch=yes", "x"}, "kavroinspect: option '--check' takes no argument; try --help\n"},
      {{"--allow-ov=1", "x"}, "kavroinspect: option '--allow-overlap' takes no argument; try --help\n"},
      {{"--a=1", "x"}, "kavroinspect: option '--a' is ambiguous (--allow-overlap, --allow-outside); try --help\n"},
      {{"--checks", "x"}, "kavroinspect: unknown option '--checks'; try --help\n"},
  };
  for (const auto& c : kRefused) {
    RunResult run = run_kavroinspect(c.args);
    EXPECT_EQ(run.status, 2) << c.args[0];
    EXPECT_EQ(run.err, c.err);
  }
  // A unique abbreviation is the option itself.
  EXPECT_EQ(run_kavroinspect({"--che", source_path("fuzz/corpus/kcmap_fuzzer/cave.kavro.kcmap")}).status, 0);
  TempDir dir;
  RunResult missing = run_kavroinspect({"--check", dir.file("gone.compact.lev")});
  // A file that is missing counts as a problem found, status 1. Status 2 is left for wrong usage
  // and for output that cannot be written, as in the checks before and after this one.
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, dir.file("gone.compact.lev") + ": No such file or directory\n");
  RunOptions shell;
  shell.program = "/bin/sh";
  // The short answers must also notice a failed write. They need no input file, so they take
  // another way through the program than the report tested in CommandLine.
  for (const char* args : {" --help", " --version"}) {
    RunResult full = run_kavroinspect({"-c", std::string("exec ") + KAVROINSPECT_PATH + args + " > /dev/full"}, shell);
    EXPECT_EQ(full.status, 2) << args;
    EXPECT_EQ(full.err, "kavroinspect: standard output: No space left on device\n") << args;
  }
}

// The configuration reader trims bytes of 128 and more at the ends of a value: --check tells
// each such value of a configuration or of a compact level's SOURCE, with its line.
TEST(Kavroinspect, CheckReportsValuesTheReaderCuts) {
  TempDir dir;
  write_file(dir.file("\xc3\xa9lan.wings"), read_file(example_path("lagoon.wings")));
  write_file(dir.file("\xc3\xa9t\xc3\xa9.tou"), read_file(example_path("cave.tou")));
  RunOptions in_dir;
  in_dir.cwd = dir.path();
  // The place of --compact matters: the name before it is converted to separate files and the name
  // after it to a compact level. One run thus supplies both kinds of input for the check.
  ASSERT_EQ(run_kavroconv({"\xc3\xa9t\xc3\xa9.tou", "--compact", "\xc3\xa9lan.wings"}, in_dir).status, 0);
  // Here the two bytes above 127 stand between ASCII letters, where nothing is trimmed. The
  // collision map that it names does not exist, which gives this file the one problem expected at
  // the end.
  write_text(dir.file("inside.kavro.lev"), "[main]\ncollisionmap = lagoon.kavro.bmp\nname = na\xc3\xafve\n[end]\n");
  RunResult run = run_kavroinspect(
      {"--check", "\xc3\xa9t\xc3\xa9.kavro.lev", "\xc3\xa9lan.compact.lev", "inside.kavro.lev"}, in_dir);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  // In a configuration file the line number follows the file name directly. In a compact level the
  // word SOURCE stands between them, as in the last of the expected lines.
  const std::string tou = "\xc3\xa9t\xc3\xa9.kavro.lev:";
  // The level name has such a letter at both ends and shrinks to "t". The two file names end in
  // ASCII letters, so they lose only their first letter.
  for (const std::string& line :
       {tou + "4: the artwork \"\xc3\xa9t\xc3\xa9.kavro.jpg\" will be read as \"t\xc3\xa9.kavro.jpg\"\n",
        tou + "5: the collision map \"\xc3\xa9t\xc3\xa9.kavro.bmp\" will be read as \"t\xc3\xa9.kavro.bmp\"\n",
        tou + "6: the level name \"\xc3\xa9t\xc3\xa9\" will be read as \"t\"\n",
        std::string("\xc3\xa9lan.compact.lev: SOURCE:4: the level name \"\xc3\xa9lan\" will be read as \"lan\"\n")}) {
    EXPECT_NE(run.err.find(line), std::string::npos) << line << "\nin:\n" << run.err;
  }
  // Its only problem: a high byte inside a value is read as it is.
  const size_t inside = run.err.find("inside.kavro.lev: lagoon.kavro.bmp: No such file or directory\n");
  EXPECT_NE(inside, std::string::npos) << run.err;
  // The first mention of the file is the expected line, and the next check finds no second
  // mention. Together they prove that the name with the letter in its middle was not reported.
  EXPECT_EQ(inside, run.err.find("inside"));
  EXPECT_EQ(run.err.find("inside", inside + 1), std::string::npos);
}

TEST(Kavroinspect, EntryIdsCannotLeaveTheExtractionFolder) {
  TempDir dir;
  // The IDs are chosen so that two of them, "a/b" and "a_b", become the same file name once the
  // slash is replaced. The one-byte contents tell afterwards which entry went into which file.
  const Bytes archive = make_archive({{"../up", {1}}, {"a/b", {2}}, {"", {3}}, {"a_b", {4}}});
  write_file(dir.file("odd.compact.lev"), archive);
  const std::string out = dir.file("out");
  RunResult run = run_kavroinspect({"--extract", out, dir.file("odd.compact.lev")});
  EXPECT_EQ(run.status, 1);  // no SETTINGS, SOURCE or COLLISION
  // Dots and slashes of an ID turn into underscores, so "../up" becomes "___up", and an empty ID
  // becomes a single underscore. The second "a_b" gets "-2", and it sorts first because a hyphen
  // comes before a dot in ASCII.
  EXPECT_EQ(list_dir(out), (std::vector<std::string>{"odd._.bin", "odd.___up.bin", "odd.a_b-2.bin",
                                                     "odd.a_b.bin"}));
  // The entry that comes first in the table keeps the plain name, and the later one gets the
  // number, so neither overwrites the other.
  EXPECT_EQ(read_file(out + "/odd.a_b.bin"), Bytes{2});
  EXPECT_EQ(read_file(out + "/odd.a_b-2.bin"), Bytes{4});
  // The folder above the extraction folder must hold only the archive and "out". A file written
  // through "../up" would show up here.
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"odd.compact.lev", "out"}));
}

}  // namespace
