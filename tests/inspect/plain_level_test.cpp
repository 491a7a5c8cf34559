// kavroinspect on plain levels (a configuration with the files it names), on collision maps and
// binary settings alone, on folders, and the previews it draws, read back by Pillow.
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <map>

#include <string>
#include <vector>

#include "common/handles.h"
#include "containers/kdat.h"
#include "formats/pillow_decoder.h"
#include "inspect/collision_map.h"
#include "inspect/inspect_file.h"
#include "io/fault_injection.h"
#include "pack/pack_level.h"
#include "jpeg_scan_bomb.h"
#include "inspect/unpack.h"
#include "support/test_support.h"

using namespace kavro;
using namespace kavro_test;

namespace {

// The examples converted into separate files in one folder: canyon (PCX), lagoon (BMP), cave
// (BMP of terrain types and JPEG artwork).
class PlainLevels : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* example : {"canyon.vw", "lagoon.wings", "cave.tou"}) {
      write_file(dir_.file(example), read_file(example_path(example)));
      ASSERT_EQ(run_kavroconv({example}, in()).status, 0);
    }
  }
  RunOptions in() const {
    RunOptions options;
    options.cwd = dir_.path();
    return options;
  }
  RunResult inspect(const std::vector<std::string>& args) const { return run_kavroinspect(args, in()); }
  std::string file(const std::string& name) const { return dir_.file(name); }

  TempDir dir_;
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST_F(PlainLevels, SoundLevelsPassAndListTheirFiles) {
  RunResult run = inspect({"--check", "canyon.kavro.lev", "lagoon.kavro.lev", "cave.kavro.lev"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out + run.err, "");
  run = inspect({"cave.kavro.lev"});
  EXPECT_NE(run.out.find("\n  collision map cave.kavro.bmp: BMP, 600 x 400 pixels, 256 palette colours, "
                         "pixels are terrain types\n    terrain: free 147520, ground 73164,"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\n  artwork cave.kavro.jpg: JPEG, 600 x 400 pixels\n"), std::string::npos);
}

// Each fault a level maker can make with the separate files, and the line that names it.
TEST_F(PlainLevels, NamesWhatIsWrongWithTheFilesAndTheLines) {
  const std::string cave = read_text(file("cave.kavro.lev"));
  const std::string canyon = read_text(file("canyon.kavro.lev"));
  // A TOU map with one pixel of a value that is no terrain type.
  init_test_video();
  SurfacePtr map(SDL_LoadBMP(file("cave.kavro.bmp").c_str()));
  ASSERT_TRUE(map);
  static_cast<uint8_t*>(map->pixels)[5 * map->pitch + 7] = 200;
  ASSERT_EQ(SDL_SaveBMP(map.get(), file("odd.bmp").c_str()), 0);
  write_file(file("lagoon.jpg"), read_file(file("cave.kavro.jpg")));  // 600 x 400
  mkdir(file("sub").c_str(), 0755);
  ASSERT_EQ(mkfifo(file("pipe.jpg").c_str(), 0600), 0);  // no writer: opening it must not wait
  write_text(file("sub/cave.kavro.lev"), cave);
  struct Case {
    const char* name;
    std::string file;  // a configuration in the folder
    std::string text;
    std::vector<std::string> problems;  // all of standard error, each line after "FILE"
  } cases[] = {
      {"artwork deleted", "a.kavro.lev", replaced(cave, "cave.kavro.jpg", "gone.jpg"),
       {": gone.jpg: No such file or directory"}},
      {"both files deleted", "a.kavro.lev",
       replaced(replaced(cave, "cave.kavro.jpg", "gone.jpg"), "cave.kavro.bmp", "gone.bmp"),
       {": gone.jpg: No such file or directory", ": gone.bmp: No such file or directory"}},
      {"files found from the configuration's folder", "sub/cave.kavro.lev", replaced(replaced(cave, "cave.kavro.jpg", "gone.jpg"), "cave.kavro.bmp", "gone.bmp"),
       {": sub/gone.jpg: No such file or directory", ": sub/gone.bmp: No such file or directory"}},
      // Not in sub/, they are found as written, from the current folder: outside sub/.
      {"files found from the current folder", "sub/cave.kavro.lev", cave,
       {": cave.kavro.jpg: outside the configuration's folder (--allow-outside)",
        ": cave.kavro.bmp: outside the configuration's folder (--allow-outside)"}},
      {"artwork that is a device", "a.kavro.lev", replaced(cave, "cave.kavro.jpg", "/dev/zero"),
       {": /dev/zero: not a regular file"}},
      {"artwork that is a FIFO", "a.kavro.lev", replaced(cave, "cave.kavro.jpg", "pipe.jpg"),
       {": pipe.jpg: not a regular file"}},
      {"collision map that is a folder", "a.kavro.lev", replaced(cave, "cave.kavro.bmp", "sub"),
       {": sub: Is a directory"}},
      {"artwork that is the collision map", "a.kavro.lev", replaced(cave, "cave.kavro.jpg", "cave.kavro.bmp"),
       {": cave.kavro.bmp: not a JPEG or PNG picture"}},
      {"collision map of another size", "a.kavro.lev",
       replaced(canyon, "collisionmap = canyon.kavro.pcx", "artwork = lagoon.jpg\ncollisionmap = canyon.kavro.pcx"),
       {": the collision map is 640 x 800 pixels but the artwork 600 x 400"}},
      {"a pixel that is no terrain type", "a.kavro.lev", replaced(cave, "cave.kavro.bmp", "odd.bmp"),
       {": odd.bmp: 1 pixels are no terrain type (pixel values 200)"}},
      {"an unknown terrain name", "a.kavro.lev", replaced(canyon, "16 = water", "16 = lava"),
       {":" + std::to_string(std::count(canyon.begin(), canyon.begin() + long(canyon.find("16 = water")), '\n') + 1) +
        ": unknown terrain name \"lava\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(file(c.file), c.text);
    RunResult run = inspect({"--check", c.file});
    EXPECT_EQ(run.status, 1);
    std::string expected;
    for (const std::string& p : c.problems) expected += c.file + p + "\n";
    EXPECT_EQ(run.err, expected);
  }
}

// A named file is judged by where it really is: inside the configuration's folder however its
// name is written, outside (a problem, and not read) through "..", an absolute path or a link,
// unless --allow-outside is given.
TEST_F(PlainLevels, NamedFilesOutsideTheConfigurationsFolderAreProblems) {
  const std::string cave = read_text(file("cave.kavro.lev"));
  mkdir(file("sub").c_str(), 0755);
  mkdir(file("sub/deeper").c_str(), 0755);
  write_file(file("sub/deeper/art.jpg"), read_file(file("cave.kavro.jpg")));
  write_file(file("sub/cave.kavro.bmp"), read_file(file("cave.kavro.bmp")));
  ASSERT_EQ(symlink("deeper/art.jpg", file("sub/in.jpg").c_str()), 0);
  ASSERT_EQ(symlink("../cave.kavro.jpg", file("sub/out.jpg").c_str()), 0);
  ASSERT_EQ(symlink("/etc/passwd", file("sub/secret.jpg").c_str()), 0);
  char real[PATH_MAX];
  ASSERT_TRUE(realpath(dir_.path().c_str(), real));
  const std::string top = real;
  struct Case {
    std::string artwork;  // as the configuration sub/x.kavro.lev names it
    bool outside;
  } cases[] = {
      {"deeper/art.jpg", false},
      {"./deeper/../deeper/art.jpg", false},
      {"../sub/deeper/art.jpg", false},
      {top + "/sub/deeper/art.jpg", false},
      {"in.jpg", false},
      {"../cave.kavro.jpg", true},
      {top + "/cave.kavro.jpg", true},
      {"out.jpg", true},
      {"secret.jpg", true},
      {"/etc/passwd", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.artwork);
    write_text(file("sub/x.kavro.lev"), replaced(cave, "cave.kavro.jpg", c.artwork));
    const std::string path = c.artwork[0] == '/' ? c.artwork : "sub/" + c.artwork;
    RunResult run = inspect({"--check", "sub/x.kavro.lev"});
    EXPECT_EQ(run.status, c.outside ? 1 : 0);
    EXPECT_EQ(run.err, c.outside ? "sub/x.kavro.lev: " + path + ": outside the configuration's folder (--allow-outside)\n" : "");
    RunResult allowed = inspect({"--check", "--allow-outside", "sub/x.kavro.lev"});
    if (c.artwork.find("passwd") == std::string::npos && c.artwork != "secret.jpg") {
      EXPECT_EQ(allowed.status, 0) << allowed.err;
    } else {
      EXPECT_EQ(allowed.err, "sub/x.kavro.lev: " + path + ": not a JPEG or PNG picture\n");
    }
  }
}

// --max-pixels covers every picture of a level, plain or compact: each one it refuses is named.
TEST_F(PlainLevels, MaxPixelsCoversEveryPicture) {
  ASSERT_EQ(run_kavroconv({"--compact", "canyon.vw"}, in()).status, 0);
  RunResult run = inspect({"--check", "--max-pixels", "1000", "canyon.kavro.lev", "cave.kavro.lev",
                           "canyon.compact.lev"});
  EXPECT_EQ(run.status, 1);
  const std::string more = " allowed (--max-pixels)\n";
  EXPECT_EQ(run.err,
            "canyon.kavro.lev: the icon of 42 x 30 pixels is more than the 1000" + more +
                "canyon.kavro.lev: canyon.kavro.pcx: the PCX picture claims 640 x 800 pixels, more "
                "than the 1000" + more +
                "cave.kavro.lev: cave.kavro.jpg: the JPEG picture claims 600 x 400 pixels, more than "
                "the 1000" + more +
                "cave.kavro.lev: cave.kavro.bmp: the BMP picture claims 600 x 400 pixels, more than "
                "the 1000" + more +
                "canyon.compact.lev: SETTINGS: the icon of 42 x 30 pixels is more than the 1000" + more +
                "canyon.compact.lev: SOURCE: the icon of 42 x 30 pixels is more than the 1000" + more +
                "canyon.compact.lev: COLLISION: the PCX picture claims 640 x 800 pixels, more than "
                "the 1000" + more);
  // At the pictures' own size, nothing is refused.
  run = inspect({"--check", "--max-pixels", "512000", "canyon.kavro.lev", "cave.kavro.lev"});
  EXPECT_EQ(run.status, 0) << run.err;
}

TEST_F(PlainLevels, CollisionMapsAndSettingsAlone) {
  RunResult run = inspect({"canyon.kavro.pcx", "lagoon.kavro.bmp"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("canyon.kavro.pcx: PCX collision map\n  collision map: PCX, 640 x 800 pixels, "
                         "256 palette colours\n    pixel values: 16 (1e3cc8) 24640, 24 (080818) 130821, "),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("lagoon.kavro.bmp: BMP collision map\n  collision map: BMP, 397 x 283 pixels"),
            std::string::npos);
  // The counts of each value, against SDL_image's reading of the picture.
  init_test_video();
  SurfacePtr lagoon(SDL_LoadBMP(file("lagoon.kavro.bmp").c_str()));
  ASSERT_TRUE(lagoon);
  std::vector<long long> counts(256);
  for (int y = 0; y < lagoon->h; ++y)
    for (int x = 0; x < lagoon->w; ++x) ++counts[static_cast<uint8_t*>(lagoon->pixels)[y * lagoon->pitch + x]];
  std::string values;
  for (int v = 0; v < 256; ++v) {
    if (!counts[size_t(v)]) continue;
    const SDL_Color c = lagoon->format->palette->colors[v];
    char text[64];
    snprintf(text, sizeof text, "%s %d (%02x%02x%02x) %lld", values.empty() ? "" : ",", v, c.r, c.g, c.b,
             counts[size_t(v)]);
    values += text;
  }
  EXPECT_NE(run.out.find("    pixel values:" + values + "\n"), std::string::npos) << run.out;
  // The settings file that --extract writes is read and listed.
  ASSERT_EQ(run_kavroconv({"--compact", "cave.tou"}, in()).status, 0);
  ASSERT_EQ(inspect({"--check", "--extract", "parts", "cave.compact.lev"}).status, 0);
  run = inspect({"parts/cave.SETTINGS.settings"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("parts/cave.SETTINGS.settings: binary level settings\n  settings\n    name: \"cave\"\n"),
            std::string::npos)
      << run.out;
}

TEST_F(PlainLevels, CheckWalksAFolderAndCapsEachFilesProblems) {
  ASSERT_EQ(run_kavroconv({"--compact", "--kcmap", "cave.tou"}, in()).status, 0);
  mkdir(file("more").c_str(), 0755);
  std::string many = "[main]\n";
  for (int i = 0; i < 105; ++i) many += "broken line " + std::to_string(i) + "\n";
  write_text(file("more/many.kavro.lev"), many + "[end]\n");
  RunResult run = inspect({"--check", "."});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  std::string expected;
  for (int i = 0; i < 100; ++i) {
    expected += "./more/many.kavro.lev:" + std::to_string(i + 2) + ": Malformed line: \"broken line " +
                std::to_string(i) + "\"\n";
  }
  EXPECT_EQ(run.err, expected + "./more/many.kavro.lev: \u2026 and 5 more problems\n");
  // Without the broken one, every level of the folder is sound: the compact one, the plain ones.
  remove(file("more/many.kavro.lev").c_str());
  run = inspect({"--check", "--json", "."});
  EXPECT_EQ(run.status, 0) << run.err;
  for (const char* level : {"./canyon.kavro.lev", "./cave.compact.lev", "./lagoon.kavro.lev"}) {
    EXPECT_NE(run.out.find(std::string("\"file\": \"") + level + "\""), std::string::npos) << level;
  }
}

TEST_F(PlainLevels, CheckOpensEachLevelOfAFolderOnce) {
  ASSERT_EQ(run_kavroconv({"--compact", "--kcmap", "cave.tou"}, in()).status, 0);
  RunResult run;
  const std::map<std::string, int> opens =
      opens_in(dir_.path(), [&] { run = inspect({"--check", "."}); });
  EXPECT_EQ(run.status, 0) << run.err;
  for (const char* level : {"cave.compact.lev", "canyon.kavro.lev", "lagoon.kavro.lev"}) {
    const auto it = opens.find(level);
    EXPECT_EQ(it == opens.end() ? 0 : it->second, 1) << level;
  }
  // A file without a level's name is not opened by the walk, only as a part of its level.
  EXPECT_EQ(opens.count("cave.tou"), 0u);
  EXPECT_EQ(opens.at("canyon.kavro.pcx"), 1);
}

// Every pixel of a preview as Pillow reads it, against the terrain that kavroinspect counted.
void expect_terrain_picture(const DecodedPicture& picture, int width, int height, const char* format) {
  EXPECT_EQ(picture.format, format);
  ASSERT_EQ(picture.width, width);
  ASSERT_EQ(picture.height, height);
  int known = 0;
  for (int i = 0; i < width * height; ++i) {
    const uint8_t* p = &picture.rgb[size_t(i) * 3];
    for (const SDL_Color& c : PREVIEW_COLOURS) known += c.r == p[0] && c.g == p[1] && c.b == p[2];
  }
  EXPECT_EQ(known, width * height) << "pixels in no terrain colour";
}

TEST_F(PlainLevels, PreviewsOfEveryKindAreReadByPillow) {
  ASSERT_EQ(run_kavroconv({"--compact", "--kcmap", "cave.tou"}, in()).status, 0);
  RunResult run = inspect({"--check", "--preview-dir", "previews", "canyon.kavro.lev", "lagoon.kavro.lev",
                           "cave.compact.lev", "canyon.kavro.pcx", "canyon.kavro.lev"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(list_dir(file("previews")),
            (std::vector<std::string>{"canyon-2.png", "canyon-3.png", "canyon.png", "cave.png", "lagoon.png"}));
  expect_terrain_picture(decode_with_pillow(file("previews/canyon.png")), 640, 800, "PNG");
  expect_terrain_picture(decode_with_pillow(file("previews/lagoon.png")), 397, 283, "PNG");
  const DecodedPicture cave = decode_with_pillow(file("previews/cave.png"));
  expect_terrain_picture(cave, 600, 400, "PNG");
  // Known pixels of the cave: its rock frame, the open cave, the landing base.
  const std::pair<std::pair<int, int>, TerrainType> known[] = {
      {{1, 1}, TER_INDESTRUCTABLE}, {{300, 200}, TER_FREE}, {{100, 302}, TER_BASE}};
  for (const auto& [xy, terrain] : known) {
    const uint8_t* p = cave.at(xy.first, xy.second);
    EXPECT_EQ(p[0], PREVIEW_COLOURS[terrain].r) << xy.first << "," << xy.second;
    EXPECT_EQ(p[1], PREVIEW_COLOURS[terrain].g) << xy.first << "," << xy.second;
    EXPECT_EQ(p[2], PREVIEW_COLOURS[terrain].b) << xy.first << "," << xy.second;
  }
  // The canyon's collision map alone shows its values as terrain types: mostly magenta.
  const DecodedPicture lone = decode_with_pillow(file("previews/canyon-2.png"));
  EXPECT_EQ(lone.width, 640);
  ASSERT_EQ(inspect({"--check", "--preview", "cave.bmp", "cave.kavro.lev"}).status, 0);
  expect_terrain_picture(decode_with_pillow(file("cave.bmp")), 600, 400, "BMP");
  // A PNG preview is a few KB where the BMP is over 240000 bytes.
  EXPECT_LT(read_file(file("previews/cave.png")).size(), 20000u);
}

TEST_F(PlainLevels, OverlayBlendsTheTerrainColoursOverTheArtwork) {
  RunResult run = inspect({"--check", "--overlay", "--preview", "overlay.png", "cave.kavro.lev"});
  ASSERT_EQ(run.status, 0) << run.err;
  const DecodedPicture overlay = decode_with_pillow(file("overlay.png"));
  const DecodedPicture art = decode_with_pillow(file("cave.kavro.jpg"));
  ASSERT_EQ(inspect({"--check", "--preview", "terrain.png", "cave.kavro.lev"}).status, 0);
  const DecodedPicture terrain = decode_with_pillow(file("terrain.png"));
  ASSERT_EQ(overlay.width, 600);
  ASSERT_EQ(overlay.height, 400);
  ASSERT_EQ(art.width, 600);
  ASSERT_EQ(terrain.width, 600);
  // Free pixels show the artwork; the others the mean of it and the terrain colour. Pillow's
  // JPEG decoder may round a little differently from SDL_image's.
  int off = 0;
  for (size_t i = 0; i < overlay.rgb.size(); ++i) {
    const bool free_pixel = terrain.rgb[i - i % 3] == 0 && terrain.rgb[i - i % 3 + 1] == 0 &&
                            terrain.rgb[i - i % 3 + 2] == 0;
    const int want = free_pixel ? art.rgb[i] : (art.rgb[i] + terrain.rgb[i] + 1) / 2;
    off += std::abs(int(overlay.rgb[i]) - want) > 3;
  }
  EXPECT_EQ(off, 0);
  // Artwork of another size: no overlay, a problem.
  write_text(file("other.kavro.lev"),
             replaced(read_text(file("canyon.kavro.lev")), "collisionmap", "artwork = cave.kavro.jpg\ncollisionmap"));
  run = inspect({"--overlay", "--preview", "no.png", "other.kavro.lev"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("other.kavro.lev: no overlay: the artwork is 600 x 400 pixels but the collision "
                         "map 640 x 800\n"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(file_exists(file("no.png")));
}

// With --overlay, artwork that is named but not decoded leaves no picture to draw as asked: the
// preview is not drawn and an earlier one stays as it was. A level without artwork still gets
// its terrain alone.
TEST_F(PlainLevels, OverlayWithoutDecodedArtworkKeepsTheEarlierPreview) {
  const std::string cave = read_text(file("cave.kavro.lev"));
  write_text(file("junk.jpg"), "not a picture");
  write_file(file("empty.jpg"), {0xFF, 0xD8, 0xFF, 0xD9});
  write_file(file("bomb.jpg"), kavro_tools::grey_scan_bomb(600, 400, 100));
  struct Case {
    const char* name;
    const char* artwork;  // named by the configuration
    std::vector<std::string> options;
  } cases[] = {
      {"missing", "gone.jpg", {}},
      {"not a JPEG", "junk.jpg", {}},
      {"no frame header", "empty.jpg", {}},
      {"scans refused", "bomb.jpg", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(file("odd.kavro.lev"), replaced(cave, "artwork = cave.kavro.jpg",
                                               std::string("artwork = ") + c.artwork));
    write_text(file("odd.png"), "earlier");
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--check", "--overlay", "--preview", "odd.png", "odd.kavro.lev"});
    const RunResult run = inspect(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("odd.kavro.lev: no overlay: the artwork was not decoded, so no preview "
                           "is drawn\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(read_text(file("odd.png")), "earlier");
  }
  write_text(file("canyon.png"), "earlier");
  const RunResult run = inspect({"--check", "--overlay", "--preview", "canyon.png", "canyon.kavro.lev"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(decode_with_pillow(file("canyon.png")).width, 640);
}

// Artwork whose scans are refused is not packed either: the pack would hand the bomb on.
TEST_F(PlainLevels, ArtworkRefusedForItsScansIsNotPacked) {
  write_file(file("bomb.jpg"), kavro_tools::grey_scan_bomb(600, 400, 41));
  write_text(file("bomb.kavro.lev"), replaced(read_text(file("cave.kavro.lev")),
                                              "artwork = cave.kavro.jpg", "artwork = bomb.jpg"));
  for (const bool force : {false, true}) {  // refused for its scans: never forced
    Problems problems;
    PackOptions options;
    options.force = force;
    EXPECT_EQ(pack_level(file("bomb.kavro.lev"), file("bomb.compact.lev"), &problems, options),
              PackResult::REFUSED);
    ASSERT_FALSE(problems.empty());
    EXPECT_EQ(problems[0].text, file("bomb.jpg") + ": the JPEG picture's 41 scans cover 153750 "
                                "blocks, more than 40 times its 3750 blocks; not decoded");
    EXPECT_FALSE(file_exists(file("bomb.compact.lev")));
  }
}

// --unpack writes a level's three files as one set: a fault anywhere in writing or placing them,
// and an ARTWORK entry that cannot be read, leave the earlier level in the folder as it was,
// and no other file.
class Unpack : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_.file("cave.tou"), read_file(example_path("cave.tou")));
    RunOptions in_dir;
    in_dir.cwd = dir_.path();
    ASSERT_EQ(run_kavroconv({"--compact", "cave.tou"}, in_dir).status, 0);
    ASSERT_EQ(mkdir(out().c_str(), 0777), 0);
    for (const char* name : kNames) write_text(out() + "/" + name, std::string("earlier ") + name);
  }
  std::string level() const { return dir_.file("cave.compact.lev"); }
  std::string out() const { return dir_.file("plain"); }
  void expect_earlier_level(const std::string& context) const {
    EXPECT_EQ(list_dir(out()), std::vector<std::string>(std::begin(kNames), std::end(kNames)))
        << context;
    for (const char* name : kNames) {
      EXPECT_EQ(read_text(out() + "/" + name), std::string("earlier ") + name) << context;
    }
  }

  static constexpr const char* kNames[] = {"cave.kavro.bmp", "cave.kavro.jpg", "cave.kavro.lev"};
  TempDir dir_;
};

// The cave's entries in an archive of their own with ARTWORK last, cut within ARTWORK after the
// examination: its data cannot be read when the level is unpacked, the other entries can.
TEST_F(Unpack, ArtworkThatCannotBeReadLeavesTheEarlierLevel) {
  FileReport cave = inspect_file(level());
  const std::string path = dir_.file("bad/cave.compact.lev");
  ASSERT_EQ(mkdir(dir_.file("bad").c_str(), 0777), 0);
  {
    std::vector<Bytes> kept;
    kavro::KdatArchivePtr archive(kavro::kdat_new());
    for (const char* id : {"SETTINGS", "COLLISION", "SOURCE", "ARTWORK"}) {
      kept.push_back(*entry_bytes(cave, id, &cave.problems));
      const Bytes& bytes = kept.back();
      ASSERT_EQ(kavro::kdat_put_item(archive.get(), id, 0,
                                     SDL_RWFromConstMem(bytes.data(), int(bytes.size())),
                                     uint32_t(bytes.size())),
                0);
    }
    ASSERT_EQ(kavro::kdat_save_file(archive.get(), path.c_str()), 0);
  }
  FileReport report = inspect_file(path);
  ASSERT_TRUE(report.problems.empty()) << report.problems[0].text;
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  ASSERT_EQ(truncate(path.c_str(), st.st_size - 100), 0);
  unpack_level(&report, out(), false);
  ASSERT_EQ(report.problems.size(), 2u);
  EXPECT_EQ(report.problems[0].text.rfind("the data of ARTWORK cannot be read", 0), 0u)
      << report.problems[0].text;
  EXPECT_EQ(report.problems[1].text, "not unpacked: its ARTWORK entry cannot be read");
  expect_earlier_level("ARTWORK cut");
}

// A level examined with hold_levels is read once: cut after the examination, it is unpacked
// all the same, from the bytes that were checked, each file the entry as it was.
TEST_F(Unpack, AHeldLevelIsUnpackedFromTheBytesThatWereChecked) {
  const FileReport whole = inspect_file(level());
  Problems unused;
  const Bytes artwork = *entry_bytes(whole, "ARTWORK", &unused);
  const Bytes collision = *entry_bytes(whole, "COLLISION", &unused);
  kavro::InspectLimits limits;
  limits.hold_levels = true;
  FileReport report = inspect_file(level(), limits);
  ASSERT_TRUE(report.problems.empty()) << report.problems[0].text;
  ASSERT_EQ(truncate(level().c_str(), 100), 0);
  unpack_level(&report, out(), false);
  EXPECT_TRUE(report.problems.empty()) << report.problems[0].text;
  EXPECT_EQ(read_file(out() + "/cave.kavro.jpg"), artwork);
  EXPECT_EQ(read_file(out() + "/cave.kavro.bmp"), collision);
  EXPECT_NE(read_text(out() + "/cave.kavro.lev").find("collisionmap = cave.kavro.bmp\n"),
            std::string::npos);
}

TEST_F(Unpack, EachOperationFailingInTurnLeavesTheEarlierLevel) {
  for (long n = 1;; ++n) {
    FileReport report = inspect_file(level());
    ASSERT_TRUE(report.problems.empty());
    kavro::DiskScope faulty(kavro::faulty_disk());
    kavro::fault_plan() = kavro::FaultPlan();
    kavro::fault_plan().fail_operation = n;
    unpack_level(&report, out(), false);
    const bool fired = kavro::fault_plan().fired == 1;
    kavro::fault_plan() = kavro::FaultPlan();
    if (!fired) {
      EXPECT_TRUE(report.problems.empty()) << n;
      EXPECT_GT(n, 6) << "the sweep ended before it reached the writes";
      EXPECT_EQ(list_dir(out()), std::vector<std::string>(std::begin(kNames), std::end(kNames)));
      EXPECT_EQ(read_file(out() + "/cave.kavro.jpg"), *entry_bytes(report, "ARTWORK", &report.problems));
      EXPECT_NE(read_text(out() + "/cave.kavro.lev").find("artwork = cave.kavro.jpg\n"), std::string::npos);
      break;
    }
    ASSERT_FALSE(report.problems.empty()) << "operation " << n;
    EXPECT_EQ(report.problems[report.problems.size() - 1].text,
              "not unpacked: none of its files was put in place")
        << "operation " << n;
    expect_earlier_level("operation " + std::to_string(n));
  }
}

TEST(RenameLevelFiles, OnlyTheNameLinesOfMainChange) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
    bool artwork, collision;  // the lines were there
  } cases[] = {
      {"as kavroconv writes it",
       "# c\n[main]\nartwork = a.tmp.kavro.jpg\ncollisionmap = a.tmp.kavro.bmp\nname = a\n[end]\n",
       "# c\n[main]\nartwork = A.jpg\ncollisionmap = C.bmp\nname = a\n[end]\n", true, true},
      {"spacing and CR LF stay",
       "[main]\r\n  artwork=x \r\n\tcollisionmap =   y\r\n[end]\r\n",
       "[main]\r\n  artwork=A.jpg\r\n\tcollisionmap =   C.bmp\r\n[end]\r\n", true, true},
      {"outside [main] nothing changes",
       "artwork = x\n[palette]\ncollisionmap = 3\n[end]\n[main]\nname = n\n[end]\ncollisionmap = z",
       "artwork = x\n[palette]\ncollisionmap = 3\n[end]\n[main]\nname = n\n[end]\ncollisionmap = z", false, false},
      {"every [main] section, the last line without a line end",
       "[main]\ncollisionmap = p\n[end]\n[main]\ncollisionmap = q", "[main]\ncollisionmap = C.bmp\n[end]\n[main]\ncollisionmap = C.bmp",
       false, true},
  };
  for (const Case& c : cases) {
    bool artwork = false, collision = false;
    EXPECT_EQ(rename_level_files(c.text, std::string("A.jpg"), "C.bmp", &artwork, &collision), c.want) << c.name;
    EXPECT_EQ(artwork, c.artwork) << c.name;
    EXPECT_EQ(collision, c.collision) << c.name;
  }
}

}  // namespace
