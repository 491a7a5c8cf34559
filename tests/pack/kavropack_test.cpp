// kavropack end to end: every example, in both collision map formats, through kavroconv
// --compact, kavroinspect --unpack and kavropack, each level in a process of its own (the icon's
// key colour comes from an unseeded rand()); edits between unpacking and packing; levels that
// are refused; and the command line.
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "common/handles.h"
#include "common/paletted_surface.h"
#include "containers/kcmap.h"
#include "containers/kdat.h"
#include "io/folder_lock.h"
#include "pack/pack_level.h"
#include <fcntl.h>
#include "support/json_value.h"
#include "support/test_support.h"

using namespace kavro_test;

namespace {

// Collapses entries that share an id and drops their order, so it suits looking up one entry. The
// test that cares about order compares the vectors themselves.
std::map<std::string, Bytes> by_id(const std::vector<std::pair<std::string, Bytes>>& entries) {
  return std::map<std::string, Bytes>(entries.begin(), entries.end());
}

// Changes the first occurrence only. When `from` is absent the test is marked failed but goes on
// with the text unchanged, so a configuration whose wording has moved on shows up here, and not as
// a case that silently ran on the unedited level.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// A level converted to a compact level and unpacked into "plain", in a folder of its own.
class Unpacked {
 public:
  // Copies the example into the folder, converts it and unpacks the result, each step reading what
  // the one before it wrote. The checks are EXPECTs because a gtest ASSERT returns from its
  // function, which a constructor does not allow, so a failed step here does not stop the test
  // that uses the object.
  Unpacked(const ExampleLevel& level, bool kcmap) : stem_(level.stem) {
    write_file(dir_.file(level.example), read_file(example_path(level.example)));
    std::vector<std::string> args = {"--compact", level.example};
    if (kcmap) args.insert(args.begin(), "--kcmap");
    EXPECT_EQ(run_kavroconv(args, in()).status, 0);
    RunResult unpack = run_kavroinspect({"--check", "--unpack", "plain", compact()}, in());
    EXPECT_EQ(unpack.status, 0) << unpack.err;
  }
  // Runs the tools with the temporary folder as working directory. The relative paths below then
  // work as arguments and appear unchanged in the messages the tests compare.
  RunOptions in() const {
    RunOptions options;
    options.cwd = dir_.path();
    return options;
  }
  // These three are relative to the folder that in() sets. For cave they are cave.compact.lev,
  // plain/cave.kavro.lev and plain/cave.compact.lev. The two archives share a name but not a
  // folder, so the first one survives packing and can be compared with the second.
  std::string compact() const { return stem_ + ".compact.lev"; }
  std::string config() const { return "plain/" + stem_ + ".kavro.lev"; }
  std::string repacked() const { return "plain/" + stem_ + ".compact.lev"; }
  // The path as this test process needs it, since its own working directory is not the temporary
  // folder.
  std::string file(const std::string& name) const { return dir_.file(name); }

 private:
  TempDir dir_;
  std::string stem_;
};

TEST(Kavropack, RepacksEveryUnpackedExampleToTheSameEntries) {
  for (int kcmap = 0; kcmap < 2; ++kcmap) {
    for (const ExampleLevel& level : EXAMPLE_LEVELS) {
      SCOPED_TRACE(std::string(level.example) + (kcmap ? " --kcmap" : ""));
      Unpacked u(level, kcmap);
      // Read before packing, as it serves twice: to show that the input was left alone, and as the
      // exact bytes SOURCE must hold afterwards.
      const Bytes config_before = read_file(u.file(u.config()));
      RunResult pack = run_kavropack({u.config()}, u.in());
      ASSERT_EQ(pack.status, 0) << pack.err;
      EXPECT_EQ(pack.out, "Saved file:\n\t" + u.repacked() + "\n");
      EXPECT_EQ(pack.err, "");
      EXPECT_EQ(read_file(u.file(u.config())), config_before) << "the input was touched";
      const auto original = archive_entries(u.file(u.compact()));
      const auto repacked = archive_entries(u.file(u.repacked()));
      // An ASSERT, since the loop below indexes both vectors with the same i and would run past
      // the end of a shorter one.
      ASSERT_EQ(repacked.size(), original.size());
      for (size_t i = 0; i < original.size(); ++i) {
        EXPECT_EQ(repacked[i].first, original[i].first) << "entry " << i;
        // SOURCE differs by design, because unpacking rewrites the file names in it. It is checked
        // on its own below, while the other entries must match byte for byte and in the same
        // order.
        if (original[i].first != "SOURCE") {
          EXPECT_EQ(repacked[i].second, original[i].second) << original[i].first;
        }
      }
      EXPECT_EQ(by_id(repacked)["SOURCE"], config_before);
      // The unpacked configuration is SOURCE with its two name lines naming the unpacked files.
      const Bytes source = by_id(original)["SOURCE"];
      // Rebuilds the expected configuration from the original SOURCE by editing just the name
      // lines, so any other change made while unpacking fails the comparison.
      std::string want(source.begin(), source.end());
      const std::string stem = level.stem;
      // The extension depends on the level: canyon keeps its PCX map in both rounds, cave has a
      // KCMAP map only in the --kcmap round, and the rest is BMP.
      const std::string collision = stem + (std::string(level.stem) == "canyon" ? ".kavro.pcx"
                                            : kcmap && level.stem == std::string("cave") ? ".kavro.kcmap"
                                                                                         : ".kavro.bmp");
      // Cutting the stem off leaves the extension to put after ".tmp". For cave with --kcmap,
      // "cave.kavro.kcmap" gives ".kavro.kcmap", so "collisionmap = cave.tmp.kavro.kcmap" is
      // expected to have become "collisionmap = cave.kavro.kcmap".
      want = replaced(want, "collisionmap = " + stem + ".tmp" + collision.substr(stem.size()),
                      "collisionmap = " + collision);
      if (stem == "cave") want = replaced(want, "artwork = cave.tmp.kavro.jpg", "artwork = cave.kavro.jpg");
      EXPECT_EQ(std::string(config_before.begin(), config_before.end()), want);
      RunResult check = run_kavroinspect({"--check", u.repacked()}, u.in());
      EXPECT_EQ(check.status, 0) << check.err;
      EXPECT_EQ(check.err, "");
    }
  }
}

// An 8-bit collision map file with the pixel (x, y) set to `value`.
void repaint(const std::string& path, int x, int y, uint8_t value) {
  init_test_video();
  const Bytes bytes = read_file(path);
  // The format is told from the content, not from the file name. The size is tested first so that
  // begin() + 5 stays inside the buffer.
  const bool kcmap = bytes.size() > 5 && std::string(bytes.begin(), bytes.begin() + 5) == "KCMAP";
  kavro::SurfacePtr map;
  capture_output([&] {
    map = kcmap ? kavro::load_kcmap(bytes.data(), int(bytes.size())) : kavro::SurfacePtr(SDL_LoadBMP(path.c_str()));
  });
  // A failed ASSERT here leaves only this function; the calling test carries on with the file as
  // it was.
  ASSERT_TRUE(map);
  // One byte is one pixel, which holds only for 8-bit surfaces. Rows are pitch bytes apart, which
  // can be more than the width because of padding: with a pitch of 600, pixel (1, 1) is byte 601.
  // Nothing checks x and y, so the caller must keep them inside the map.
  static_cast<uint8_t*>(map->pixels)[y * map->pitch + x] = value;
  if (!kcmap) {
    ASSERT_EQ(SDL_SaveBMP(map.get(), path.c_str()), 0);
    return;
  }
  // Stays empty if packing fails, and the ASSERT after it then returns before the file is written
  // over.
  std::optional<Bytes> block;
  capture_output([&] { block = kavro::pack_kcmap(map.get()); });
  ASSERT_TRUE(block);
  write_file(path, *block);
}

// The repainted pixel and the new name show up in the repacked level.
TEST(Kavropack, EditsBetweenUnpackingAndPackingShowUp) {
  for (int kcmap = 0; kcmap < 2; ++kcmap) {
    SCOPED_TRACE(kcmap ? "KCMAP" : "BMP");
    Unpacked u(EXAMPLE_LEVELS[2], kcmap);
    // The fixed name relies on EXAMPLE_LEVELS[2] being cave; a reordered example table would break
    // this test and the others that spell out cave's files.
    const std::string collision = u.file(std::string("plain/cave.kavro.") + (kcmap ? "kcmap" : "bmp"));
    repaint(collision, 1, 1, 4);  // the rock frame at (1, 1) becomes water
    // The newline at the end of the pattern makes it match the whole value, not a longer name that
    // merely begins with cave.
    write_text(u.file(u.config()), replaced(read_text(u.file(u.config())), "name = cave\n", "name = Grotto\n"));
    ASSERT_EQ(run_kavropack({u.config()}, u.in()).status, 0);
    const auto repacked = archive_entries_by_id(u.file(u.repacked()));
    // The collision map goes into the archive as the bytes of the edited file, without being
    // decoded and encoded again.
    EXPECT_EQ(repacked.at("COLLISION"), read_file(collision));
    // The archive made before the edit is the baseline for the terrain counts.
    RunResult before = run_kavroinspect({"--json", u.compact()}, u.in());
    RunResult after = run_kavroinspect({"--json", u.repacked()}, u.in());
    ASSERT_EQ(after.status, 0) << after.err;
    std::string error;
    std::optional<JsonValue> old_doc = parse_json(before.out, &error), new_doc = parse_json(after.out, &error);
    ASSERT_TRUE(old_doc && new_doc) << error;
    EXPECT_EQ((*new_doc)["files"][0]["settings"]["name"].text, "Grotto");
    const JsonValue& old_terrain = (*old_doc)["files"][0]["collision"]["terrain"];
    const JsonValue& new_terrain = (*new_doc)["files"][0]["collision"]["terrain"];
    // One pixel changed sides, so one count rises by 1 and the other falls by 1. Comparing
    // differences keeps the test independent of how many pixels of each terrain the example has.
    EXPECT_EQ(new_terrain["water"].integer(), old_terrain["water"].integer() + 1);
    EXPECT_EQ(new_terrain["indestructable"].integer(), old_terrain["indestructable"].integer() - 1);
  }
}

TEST(Kavropack, RefusesLevelsWhoseFilesAreMissingOrDoNotDecode) {
  Unpacked u(EXAMPLE_LEVELS[2], true);
  const std::string lev = read_text(u.file(u.config()));
  const Bytes jpeg = read_file(u.file("plain/cave.kavro.jpg"));
  const Bytes kcmap = read_file(u.file("plain/cave.kavro.kcmap"));
  // Forty bytes end inside the palette, which is why the message expected below names a palette
  // entry. The picture data is never reached.
  write_file(u.file("plain/cut.kcmap"), Bytes(kcmap.begin(), kcmap.begin() + 40));
  write_text(u.file("plain/text.jpg"), "not a picture");
  // Each case spoils one thing in a configuration that is otherwise good, so the problem reported
  // can only come from that change.
  struct Case {
    const char* name;
    std::string config;  // the text of plain/x.kavro.lev
    std::string problem;  // a line of standard error
  } cases[] = {
      {"missing artwork", replaced(lev, "cave.kavro.jpg", "gone.jpg"),
       "plain/x.kavro.lev: plain/gone.jpg: No such file or directory"},
      {"missing collision map", replaced(lev, "cave.kavro.kcmap", "gone.kcmap"),
       "plain/x.kavro.lev: plain/gone.kcmap: No such file or directory"},
      {"artwork that is no JPEG or PNG", replaced(lev, "cave.kavro.jpg", "text.jpg"),
       "plain/x.kavro.lev: plain/text.jpg: not a JPEG or PNG picture"},
      {"collision map cut short", replaced(lev, "cave.kavro.kcmap", "cut.kcmap"),
       "plain/x.kavro.lev: plain/cut.kcmap: Error occured while reading KCMAP palette entry 10"},
      {"no collision map named", replaced(lev, "collisionmap = cave.kavro.kcmap\n", ""),
       "plain/x.kavro.lev: the configuration names no collision map"},
      {"no configuration", "KCMAP", "plain/x.kavro.lev: not a level configuration"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(u.file("plain/x.kavro.lev"), c.config);
    std::vector<std::string> before = list_dir(u.file("plain"));
    // In the first round the good level's archive does not exist yet and this run creates it, so
    // it is added to the expected listing. It goes to the front because "cave.compact.lev" sorts
    // before "cave.kavro.jpg" and the other names in the folder. In later rounds it is already
    // listed.
    if (!file_exists(u.file(u.repacked()))) before.insert(before.begin(), "cave.compact.lev");
    // The bad level comes first on purpose: the good one after it must still be packed, while the
    // exit status stays 1 for the one that failed.
    RunResult run = run_kavropack({"plain/x.kavro.lev", u.config()}, u.in());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.problem + "\n"), std::string::npos) << run.err;
    // The newline in front requires the summary to start a line of its own, after at least one
    // line that gives the problem.
    EXPECT_NE(run.err.find("\nkavropack: plain/x.kavro.lev: not packed\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "Saved file:\n\t" + u.repacked() + "\n") << "the next level is packed";
    std::vector<std::string> after = list_dir(u.file("plain"));
    EXPECT_EQ(after, before) << "only the good level's archive may appear";
    EXPECT_EQ(read_text(u.file("plain/x.kavro.lev")), c.config);
  }
  // Checked after all the cases, as every round shares these two files with the good level.
  EXPECT_EQ(read_file(u.file("plain/cave.kavro.jpg")), jpeg);
  EXPECT_EQ(read_file(u.file("plain/cave.kavro.kcmap")), kcmap);
}

// Each line of `text` as kavropack --force prints a problem it packs with.
std::string as_warnings(const std::string& text) {
  // Expects text that is empty or ends in a newline. For "a\nb\n" start goes 0, 2, 4 and the
  // result is "Warning: a\nWarning: b\n". Without the last newline, npos + 1 would wrap to 0,
  // start would return to the beginning and the loop would not end.
  std::string warnings;
  for (size_t start = 0; start < text.size();) {
    const size_t next = text.find('\n', start) + 1;
    warnings += "Warning: " + text.substr(start, next - start);
    start = next;
  }
  return warnings;
}

// kavropack refuses a level exactly when kavroinspect --check names a problem, with the check's
// lines; --force packs it unless a named file was not examined whole.
TEST(Kavropack, RefusesWhatTheCheckReportsAndForcesOnlyWholeLevels) {
  Unpacked u(EXAMPLE_LEVELS[2], false);
  const std::string lev = read_text(u.file(u.config()));
  const Bytes jpeg = read_file(u.file("plain/cave.kavro.jpg"));
  // A JPEG ends with a two-byte end-of-image marker, so dropping two bytes removes the marker and
  // leaves the picture data before it complete.
  write_file(u.file("plain/no-end.jpg"), Bytes(jpeg.begin(), jpeg.end() - 2));
  write_text(u.file("plain/text.jpg"), "not a picture");
  write_file(u.file("outside.jpg"), jpeg);
  // A relative link target is resolved from the folder that holds the link, so ../outside.jpg
  // leads from plain to the file written just above.
  ASSERT_EQ(symlink("../outside.jpg", u.file("plain/link.jpg").c_str()), 0);
  init_test_video();
  kavro::SurfacePtr small = kavro::create_8bit_surface(300, 200, 0, 0, 0);
  ASSERT_TRUE(small);
  ASSERT_EQ(SDL_SaveBMP(small.get(), u.file("plain/small.bmp").c_str()), 0);
  // The real size of the map. One less than this is the limit that refuses the level in the last
  // case, and exactly this is the limit that lets it through at the end of the test.
  const std::string map_size = std::to_string(read_file(u.file("plain/cave.kavro.bmp")).size());
  struct Case {
    const char* name;
    std::string config;              // the text of plain/x.kavro.lev
    std::vector<std::string> options;
    std::string problem;             // a line the check prints
    // True where the files were read whole and only their content is at fault. False where a file
    // is missing, is not a picture, lies outside the folder or is over the limit; --force must
    // then change nothing.
    bool forceable;
  } cases[] = {
      {"artwork and map of different sizes", replaced(lev, "cave.kavro.bmp", "small.bmp"), {},
       "plain/x.kavro.lev: the collision map is 300 x 200 pixels but the artwork 600 x 400", true},
      {"JPEG without its end-of-image marker", replaced(lev, "cave.kavro.jpg", "no-end.jpg"), {},
       "plain/x.kavro.lev: plain/no-end.jpg: the JPEG data does not end with its end-of-image marker", true},
      {"unknown terrain name", lev + "[palette]\n0-255 = ground\n1 = lava\n[end]\n", {},
       "unknown terrain name \"lava\"", true},
      {"missing artwork", replaced(lev, "cave.kavro.jpg", "gone.jpg"), {},
       "plain/x.kavro.lev: plain/gone.jpg: No such file or directory", false},
      {"artwork that is no JPEG or PNG", replaced(lev, "cave.kavro.jpg", "text.jpg"), {},
       "plain/x.kavro.lev: plain/text.jpg: not a JPEG or PNG picture", false},
      {"artwork outside the folder", replaced(lev, "cave.kavro.jpg", "../outside.jpg"), {},
       "plain/x.kavro.lev: plain/../outside.jpg: outside the configuration's folder (--allow-outside)", false},
      {"artwork through a link that leads out", replaced(lev, "cave.kavro.jpg", "link.jpg"), {},
       "plain/x.kavro.lev: plain/link.jpg: outside the configuration's folder (--allow-outside)", false},
      {"map one byte over --max-bytes", lev, {"--max-bytes", std::to_string(std::stoull(map_size) - 1)},
       "plain/x.kavro.lev: plain/cave.kavro.bmp: " + map_size + " bytes, more than the " +
           std::to_string(std::stoull(map_size) - 1) + " allowed (--max-bytes)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(u.file("plain/x.kavro.lev"), c.config);
    std::vector<std::string> args = c.options;
    args.push_back("plain/x.kavro.lev");
    // The check gets the same options and configuration as kavropack, so their standard error can
    // be compared as a whole.
    std::vector<std::string> check_args = {"--check"};
    check_args.insert(check_args.end(), args.begin(), args.end());
    const RunResult check = run_kavroinspect(check_args, u.in());
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.err.find(c.problem + "\n"), std::string::npos) << check.err;
    const RunResult refused = run_kavropack(args, u.in());
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    // Exact equality: kavropack says what the check says, word for word, and adds only its own
    // summary line.
    EXPECT_EQ(refused.err, check.err + "kavropack: plain/x.kavro.lev: not packed\n");
    EXPECT_FALSE(file_exists(u.file("plain/x.compact.lev")));
    // Put in front, so it comes before the case's other options and the level.
    args.insert(args.begin(), "--force");
    const RunResult forced = run_kavropack(args, u.in());
    if (!c.forceable) {
      EXPECT_EQ(forced.status, 1);
      EXPECT_EQ(forced.err, refused.err);
      EXPECT_FALSE(file_exists(u.file("plain/x.compact.lev")));
      continue;
    }
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(forced.err, as_warnings(check.err));
    EXPECT_EQ(forced.out, "Saved file:\n\tplain/x.compact.lev\n");
    EXPECT_EQ(archive_entries_by_id(u.file("plain/x.compact.lev"))["SOURCE"], read_file(u.file("plain/x.kavro.lev")));
    // Removed so that the next case can again take the absence of this archive as proof that
    // nothing was packed.
    ASSERT_EQ(unlink(u.file("plain/x.compact.lev").c_str()), 0);
  }
  // What lies outside is packed when allowed; a map of exactly --max-bytes is not refused.
  write_text(u.file("plain/x.kavro.lev"), replaced(lev, "cave.kavro.jpg", "link.jpg"));
  RunResult run = run_kavropack({"--allow-outside", "--max-bytes", map_size, "plain/x.kavro.lev"}, u.in());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // ARTWORK must hold the bytes of the picture the link leads to.
  EXPECT_EQ(archive_entries_by_id(u.file("plain/x.compact.lev"))["ARTWORK"], jpeg);
}

// The compact level never takes the place of a file of the level itself: an artwork, or the
// configuration, that has the archive's name is refused (with --force too) and stays as it was.
TEST(Kavropack, NeverReplacesAFileOfTheLevel) {
  Unpacked u(EXAMPLE_LEVELS[2], false);
  const std::string lev = read_text(u.file(u.config()));
  // Here the artwork itself is named x.compact.lev, the very name x.kavro.lev is packed to. Below,
  // y.compact.lev is a configuration whose archive name is its own.
  write_file(u.file("plain/x.compact.lev"), read_file(u.file("plain/cave.kavro.jpg")));
  write_text(u.file("plain/x.kavro.lev"), replaced(lev, "cave.kavro.jpg", "x.compact.lev"));
  write_text(u.file("plain/y.compact.lev"), lev);
  struct Case {
    const char* config;
    std::string line;
  } cases[] = {
      {"plain/x.kavro.lev", "plain/x.kavro.lev: the compact level plain/x.compact.lev would "
                            "replace plain/x.compact.lev, a file of the level\n"},
      {"plain/y.compact.lev", "plain/y.compact.lev: the compact level plain/y.compact.lev would "
                              "replace plain/y.compact.lev, a file of the level\n"},
  };
  for (const Case& c : cases) {
    for (const bool force : {false, true}) {
      SCOPED_TRACE(std::string(c.config) + (force ? " --force" : ""));
      // Cuts at the first dot, which works because the folder name has none: "plain/x.kavro.lev"
      // becomes "plain/x" and then "plain/x.compact.lev".
      const std::string packed = std::string(c.config).substr(0, std::string(c.config).find('.')) + ".compact.lev";
      // Read anew for each run, so the comparison after it covers just that run, with or without
      // --force.
      const Bytes before = read_file(u.file(packed));
      std::vector<std::string> args = {c.config};
      if (force) args.insert(args.begin(), "--force");
      const RunResult r = run_kavropack(args, u.in());
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.line + "kavropack: " + c.config + ": not packed\n");
      EXPECT_EQ(read_file(u.file(packed)), before);
    }
  }
}

// What is packed is what was checked: each file is opened once, and packed from that descriptor,
// so a file put in its place after the check is never packed unchecked.
TEST(Kavropack, PacksEachFileFromTheOneOpenThatCheckedIt) {
  Unpacked u(EXAMPLE_LEVELS[2], true);
  RunResult run;
  // Counts how often each file of the folder is opened while the tool runs.
  const std::map<std::string, int> opens =
      opens_in(u.file("plain"), [&] { run = run_kavropack({u.config()}, u.in()); });
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* file : {"cave.kavro.lev", "cave.kavro.jpg", "cave.kavro.kcmap"}) {
    const auto it = opens.find(file);
    // A file that was not opened at all counts as 0 and fails as an ordinary mismatch. Exactly 1
    // is wanted: a second open could reach a different file than the one that was checked.
    EXPECT_EQ(it == opens.end() ? 0 : it->second, 1) << file;
  }
}

// The bytes packed are the bytes checked: files written over in place between the check and the
// archive (here while the forced level's warnings are said, after the check) are packed as they
// were when they were checked.
TEST(Kavropack, PacksTheBytesTheCheckReadWhenTheFilesChangeAfter) {
  for (const bool kcmap : {false, true}) {
    SCOPED_TRACE(kcmap ? "KCMAP" : "BMP");
    Unpacked u(EXAMPLE_LEVELS[2], kcmap);
    const std::string map = std::string("plain/cave.kavro.") + (kcmap ? "kcmap" : "bmp");
    // The unknown terrain name is there to make --force print a warning. That warning is the
    // moment at which the sink below changes the files.
    const std::string lev = read_text(u.file(u.config())) + "[palette]\n0-255 = ground\n1 = lava\n[end]\n";
    write_text(u.file(u.config()), lev);
    // Taken before packing starts; after the sink has run, the files on disk no longer hold these
    // bytes.
    const std::map<std::string, Bytes> checked = {{"SOURCE", read_file(u.file(u.config()))},
                                                  {"ARTWORK", read_file(u.file("plain/cave.kavro.jpg"))},
                                                  {"COLLISION", read_file(u.file(map))}};
    // Each file's bytes turned over in place: the same file and size, other bytes.
    struct Overwriting final : kavro::MessageSink {
      std::vector<std::string> paths;
      std::string said;
      // The first message triggers the overwriting, and later ones only add to `said`.
      void write(kavro::Channel, std::string_view text, int) override {
        said += text;
        for (const std::string& path : paths) {
          Bytes bytes = read_file(path);
          for (uint8_t& b : bytes) b = uint8_t(~b);
          // Opened without O_TRUNC and written from offset 0, so the file keeps its identity and
          // size. A descriptor opened earlier sees the new bytes too, which exposes code that
          // reads the file again after the check.
          const int fd = open(path.c_str(), O_WRONLY);
          ASSERT_GE(fd, 0) << path;
          EXPECT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
          close(fd);
        }
        // Emptied so that this happens once. A second message would invert the bytes again, and
        // since ~~b is b that would restore the original files and hide a late read.
        paths.clear();
      }
    } sink;
    sink.paths = {u.file(u.config()), u.file("plain/cave.kavro.jpg"), u.file(map)};
    init_test_video();
    kavro::Problems problems;
    kavro::PackOptions options;
    options.force = true;
    kavro::PackResult result;
    {
      // pack_level is called in this process because the sink could not receive the messages of a
      // separate one. The inner block limits the redirection to this one call.
      kavro::SinkScope scope(sink);
      result = kavro::pack_level(u.file(u.config()), u.file(u.repacked()), &problems, options);
    }
    ASSERT_EQ(result, kavro::PackResult::PACKED) << sink.said;
    EXPECT_NE(sink.said.find("Warning: "), std::string::npos) << sink.said;
    // Together with the next check this shows that the overwriting did take place; without it the
    // test would pass even if no message had been written.
    EXPECT_TRUE(sink.paths.empty()) << "the files were not written over";
    EXPECT_NE(read_file(u.file(map)), checked.at("COLLISION"));
    std::map<std::string, Bytes> packed = archive_entries_by_id(u.file(u.repacked()));
    for (const auto& [id, bytes] : checked) EXPECT_TRUE(packed[id] == bytes) << id;
  }
}

// A level that kavroconv made from another folder names its files as kavroconv was given them;
// they are found so, from the folder it ran in, and the level is checked and packed.
TEST(Kavropack, PacksALevelConvertedFromAnotherFolder) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("d").c_str(), 0755), 0);
  RunOptions in;
  in.cwd = dir.path();
  for (const ExampleLevel& level : EXAMPLE_LEVELS) {
    SCOPED_TRACE(level.example);
    write_file(dir.file(std::string("d/") + level.example), read_file(example_path(level.example)));
    // Converted without --compact and from the parent folder, so the configuration lands in d and
    // its name lines start with "d/".
    ASSERT_EQ(run_kavroconv({std::string("d/") + level.example}, in).status, 0);
    const std::string config = std::string("d/") + level.stem + ".kavro.lev";
    const std::string text = read_text(dir.file(config));
    ASSERT_NE(text.find(std::string("collisionmap = d/") + level.stem + ".kavro."), std::string::npos) << text;
    RunResult check = run_kavroinspect({"--check", config}, in);
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.err, "");
    // Run from the same parent folder. Looked up from the configuration's own folder,
    // "d/cave.kavro.jpg" would mean d/d/cave.kavro.jpg, which does not exist.
    RunResult pack = run_kavropack({config}, in);
    ASSERT_EQ(pack.status, 0) << pack.err;
    EXPECT_EQ(pack.err, "");
    const auto entries = archive_entries_by_id(dir.file(std::string("d/") + level.stem + ".compact.lev"));
    EXPECT_EQ(entries.at("SOURCE"), read_file(dir.file(config)));
    if (std::string(level.stem) == "cave") {
      EXPECT_NE(text.find("artwork = d/cave.kavro.jpg\n"), std::string::npos);
      EXPECT_EQ(entries.at("ARTWORK"), read_file(dir.file("d/cave.kavro.jpg")));
      EXPECT_EQ(entries.at("COLLISION"), read_file(dir.file("d/cave.kavro.bmp")));
    }
  }
}

// kavropack waits for kavroconv's lock on the level's folder before it reads the level.
TEST(Kavropack, WaitsForTheFolderLock) {
  Unpacked u(EXAMPLE_LEVELS[2], false);
  // Held in an optional so that the lock can be released in the middle of the test, before the
  // thread is joined.
  std::optional<kavro::FolderLock> lock;
  lock.emplace(u.file("plain"));
  // Atomic because both threads use it while the tool may be running. `run` needs no such care, as
  // it is read only after join().
  std::atomic<bool> done{false};
  RunResult run;
  std::thread packer([&] {
    run = run_kavropack({u.config()}, u.in());
    done = true;
  });
  // Gives a tool that ignored the lock time to finish and be noticed.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(done) << "packed while the folder was locked";
  EXPECT_FALSE(file_exists(u.file(u.repacked())));
  // This must come before join(): the thread ends only when the tool does, and the tool is waiting
  // for this lock, so the other order would hang.
  lock.reset();
  packer.join();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(file_exists(u.file(u.repacked())));
}

// An archive that cannot be written completely leaves nothing, and an earlier one stays.
TEST(Kavropack, AFailedArchiveLeavesTheEarlierOne) {
  Unpacked u(EXAMPLE_LEVELS[2], false);
  write_text(u.file(u.repacked()), "earlier");
  const std::vector<std::string> before = list_dir(u.file("plain"));
  RunOptions limited = u.in();
  limited.file_size_limit = 20000;  // the artwork does not fit
  RunResult run = run_kavropack({u.config()}, limited);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("kavropack: " + u.config() + ": not packed\n"), std::string::npos) << run.err;
  // The same listing as before means that no partly written or temporary file was left beside the
  // earlier archive.
  EXPECT_EQ(list_dir(u.file("plain")), before);
  EXPECT_EQ(read_text(u.file(u.repacked())), "earlier");
}

TEST(Kavropack, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;  // the whole of standard error, or its start when it ends in "Usage: "
  } cases[] = {
      {{"--version"}, 0, "kavropack 1.0.0\n", ""},
      {{"--frobnicate", "x"}, 2, "", "kavropack: unknown option '--frobnicate'; try --help\n"},
      {{"-q"}, 2, "", "kavropack: unknown option '-q'; try --help\n"},
      {{}, 2, "", "kavropack: no level given\nUsage: "},
      {{"--max-pixels", "8k", "x"}, 2, "", "kavropack: --max-pixels needs a positive number, not '8k'\n"},
      {{"--max-pixels=0", "x"}, 2, "", "kavropack: --max-pixels needs a positive number, not '0'\n"},
      {{"--max-bytes", "-1", "x"}, 2, "", "kavropack: --max-bytes needs a positive number, not '-1'\n"},
      {{"--max-bytes=0", "x"}, 2, "", "kavropack: --max-bytes needs a positive number, not '0'\n"},
      {{"gone.kavro.lev"}, 1, "", "kavropack: gone.kavro.lev: No such file or directory\n"},
      {{"--force", "/"}, 1, "", "kavropack: /: Is a directory\n"},
  };
  for (const Case& c : cases) {
    RunResult run = run_kavropack(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    // The usage text itself is not repeated in the table, so such a case compares only the start.
    // The size is tested first because size() - 7 would wrap around for the cases that expect no
    // error text.
    if (c.err.size() > 7 && c.err.substr(c.err.size() - 7) == "Usage: ") {
      EXPECT_EQ(run.err.compare(0, c.err.size(), c.err), 0) << run.err;
    } else {
      EXPECT_EQ(run.err, c.err);
    }
  }
  for (const char* help : {"-h", "--help"}) {
    RunResult run = run_kavropack({help});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.compare(0, 17, "Usage: kavropack "), 0) << run.out;
  }
  // "--" before a level whose name starts with a dash.
  Unpacked u(EXAMPLE_LEVELS[0], false);
  // Only the configuration is renamed. It still names canyon.kavro.pcx, so the level stays
  // complete.
  ASSERT_EQ(rename(u.file(u.config()).c_str(), u.file("plain/-canyon.kavro.lev").c_str()), 0);
  RunOptions in_plain = u.in();
  // The working directory has to be plain itself, as an argument of "plain/-canyon.kavro.lev"
  // would not begin with a dash.
  in_plain.cwd = u.file("plain");
  // A collision map larger than --max-pixels allows (the icon, 42 x 30, is not) is refused
  // before it is read.
  RunResult run = run_kavropack({"--max-pixels=1300", "--", "-canyon.kavro.lev"}, in_plain);
  // The icon has 42 x 30 = 1260 pixels and fits within 1300, while the map has 640 x 800 = 512000,
  // so the map alone trips the limit.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "-canyon.kavro.lev: canyon.kavro.pcx: the PCX picture claims 640 x 800 pixels, "
                     "more than the 1300 allowed (--max-pixels)\nkavropack: -canyon.kavro.lev: not packed\n");
  run = run_kavropack({"--", "-canyon.kavro.lev"}, in_plain);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(file_exists(u.file("plain/-canyon.compact.lev")));
}

// getopt_long's own reason for an option it refuses; status 2 for trouble, standard output that
// cannot be written included (the level is packed all the same).
TEST(Kavropack, OptionReasonsAndTrouble) {
  // getopt_long accepts an unambiguous shortening, so --ver is reported as --version. --maximum is
  // not the beginning of any option, although it shares its first letters with --max-pixels and
  // --max-bytes.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } kRefused[] = {
      {{"--help=x", "x"}, "kavropack: option '--help' takes no argument; try --help\n"},
      {{"--ver=1"}, "kavropack: option '--version' takes no argument; try --help\n"},
      {{"--maximum=3", "x"}, "kavropack: unknown option '--maximum'; try --help\n"},
  };
  for (const auto& c : kRefused) {
    RunResult run = run_kavropack(c.args);
    EXPECT_EQ(run.status, 2) << c.args[0];
    EXPECT_EQ(run.err, c.err);
  }
  Unpacked u(EXAMPLE_LEVELS[0], false);
  RunOptions shell = u.in();
  // With the program replaced by a shell, run_kavroconv serves here only to start "sh -c", which
  // is needed for the redirection.
  shell.program = "/bin/sh";
  // exec puts the tool in the shell's place, so the status that comes back is the tool's own.
  const std::string tool = std::string("exec ") + KAVROPACK_PATH;
  for (const std::string& args : {std::string(" --help"), std::string(" --version"), " " + u.config()}) {
    // Every write to /dev/full fails with "No space left on device", so even output as short as
    // the version line has to be noticed as lost.
    RunResult run = run_kavroconv({"-c", tool + args + " > /dev/full"}, shell);
    EXPECT_EQ(run.status, 2) << args;
    EXPECT_EQ(run.err, "kavropack: standard output: No space left on device\n") << args;
  }
  // Written by the last of the three runs, the one given a level: only the "Saved file" message
  // was lost, not the archive.
  EXPECT_TRUE(file_exists(u.file(u.repacked())));
  // A pipe whose reader has gone ends nothing part way: the level is packed.
  ASSERT_EQ(remove(u.file(u.repacked()).c_str()), 0);
  RunOptions gone = u.in();
  gone.output_reader_gone = true;
  RunResult broken = run_kavropack({u.config()}, gone);
  // An ordinary exit status with a message shows that the tool reported the broken pipe itself and
  // was not killed by SIGPIPE. The archive was removed beforehand, so finding it again proves that
  // this run wrote it.
  EXPECT_EQ(broken.status, 2);
  EXPECT_EQ(broken.err, "kavropack: standard output: Broken pipe\n");
  EXPECT_TRUE(file_exists(u.file(u.repacked())));
}

}  // namespace
