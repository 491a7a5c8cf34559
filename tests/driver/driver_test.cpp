#include <gtest/gtest.h>

#include <sys/stat.h>

#include "driver/compact.h"
#include "driver/driver.h"
#include "support/level_fixtures.h"
#include "support/test_support.h"

using namespace kavro;

using namespace kavro_test;

namespace {

const char kUsage[] =
    "kavroconv - A tool to import foreign levels to Kavro\n"
    "Usage:\n"
    "kavroconv [options] <levelfile> [levelfile]...\n"
    "Options:\n"
    "\t--compact\tmake a compact level file\n"
    "\t--kcmap\t\tconvert collisionmap to KCMAP format\n"
    "\n"
    "Supported level formats: V-Wing, Wings, TOU\n";

const char kKcmapNote[] = "KCMAP not generated for V-Wing level.\n";

// What the tool prints for a V-Wing level converted in plain mode.
std::string vwing_saved(const std::string& input, const std::string& base, bool kcmap = false) {
  return input + ": V-Wing format\n" + (kcmap ? kKcmapNote : "") + "Saved files:\n\t" + base +
         ".kavro.pcx\n\t" + base + ".kavro.lev\n";
}

// A folder with a few V-Wing levels, a Wings level and a file of no known format.
struct Levels {
  TempDir dir;
  Bytes a = vwing_level("Alpha", counting_bytes(500));
  Bytes b = vwing_level("Bravo", counting_bytes(40));
  Levels() {
    write_file(dir.file("a.vw"), a);
    write_file(dir.file("b.vw"), b);
    write_file(dir.file("c.wings"), wings_level({}, 3, 2, {0xC6, 0x09}));
    write_text(dir.file("junk.txt"), "not a level\n");
  }
  RunResult run(const std::vector<std::string>& args) { return run_kavroconv(args, run_in(dir.path())); }
};

TEST(BaseName, Cases) {
  struct Case {
    const char* path;
    const char* want;
  };
  const Case kCases[] = {
      {"levels/canyon.dat", "levels/canyon"},
      {"a.b.c", "a.b"},
      // Only a '.' in the file name starts the extension, and not one that begins it.
      {"old.levels/canyon", "old.levels/canyon"},
      {"v1.2/levels/canyon", "v1.2/levels/canyon"},
      {"./canyon", "./canyon"},
      {"dir/.cave.tou", "dir/.cave"},
      {"dir/.hidden", "dir/.hidden"},
      {"canyon", "canyon"},
      {"levels/canyon", "levels/canyon"},
      {"canyon.", "canyon"},
      {".hidden", ".hidden"},
      {"", ""},
      {"./level.vw", "./level"},
  };
  for (const auto& c : kCases) EXPECT_EQ(base_name(c.path), c.want) << c.path;
  std::string long_path = std::string(400, 'x') + "/" + std::string(300, 'y') + ".vw";
  EXPECT_EQ(base_name(long_path), long_path.substr(0, long_path.size() - 3));
}

TEST(CommandLine, UsageWithoutArgumentsOrWithHelp) {
  Levels levels;
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"--help"},
                           std::vector<std::string>{"--kcmap", "--help", "a.vw"}}) {
    RunResult run = levels.run(args);
    EXPECT_EQ(run.status, 0) << args.size();
    EXPECT_EQ(run.out, kUsage) << args.size();
    EXPECT_EQ(run.err, "") << args.size();
  }
  EXPECT_FALSE(file_exists(levels.dir.file("a.kavro.pcx")));
}

TEST(CommandLine, HelpInTheMiddleEndsAfterTheFilesBeforeIt) {
  Levels levels;
  RunResult run = levels.run({"a.vw", "--help", "b.vw"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, vwing_saved("a.vw", "a") + kUsage);
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(file_exists(levels.dir.file("a.kavro.lev")));
  EXPECT_FALSE(file_exists(levels.dir.file("b.kavro.pcx")));
  EXPECT_FALSE(file_exists(levels.dir.file("b.kavro.lev")));
}

TEST(CommandLine, OptionsAffectOnlyTheFilesAfterThem) {
  Levels levels;
  RunResult run = levels.run({"a.vw", "--kcmap", "b.vw", "--kcmap", "c.wings", "a.vw"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, vwing_saved("a.vw", "a") + vwing_saved("b.vw", "b", true) +
                         "c.wings: Wings format\nKCMAP not generated for Wings level.\n"
                         "Saved files:\n\tc.kavro.bmp\n\tc.kavro.lev\n" +
                         vwing_saved("a.vw", "a", true));
  EXPECT_EQ(list_dir(levels.dir.path()),
            (std::vector<std::string>{"a.kavro.lev", "a.kavro.pcx", "a.vw", "b.kavro.lev",
                                      "b.kavro.pcx", "b.vw", "c.kavro.bmp", "c.kavro.lev",
                                      "c.wings", "junk.txt"}));
}

TEST(CommandLine, FailedFilesAreReportedAndTheNextIsConverted) {
  struct Case {
    const char* name;
    std::string arg;
    std::string want_out;
    std::string want_err;
  };
  const Case kCases[] = {
      {"unknown option", "-x", "", "-x: No such file or directory\n"},
      {"missing file", "gone.vw", "", "gone.vw: No such file or directory\n"},
      {"unknown format", "junk.txt", "junk.txt: Unknown format\n", ""},
      // fopen accepts a folder on this system; it is refused as the system error it is.
      {"a folder", "sub", "", "sub: Is a directory\n"},
  };
  for (const auto& c : kCases) {
    Levels levels;
    ASSERT_EQ(mkdir(levels.dir.file("sub").c_str(), 0755), 0);
    RunResult run = levels.run({c.arg, "a.vw"});
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_EQ(run.out, c.want_out + vwing_saved("a.vw", "a")) << c.name;
    EXPECT_EQ(run.err, c.want_err) << c.name;
  }
}

TEST(CommandLine, SameFileTwiceIsConvertedTwice) {
  Levels levels;
  write_file(levels.dir.file("a.kavro.pcx"), {1, 2, 3});  // left from an earlier run
  RunResult run = levels.run({"a.vw", "a.vw"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, vwing_saved("a.vw", "a") + vwing_saved("a.vw", "a"));
  Bytes pcx = read_file(levels.dir.file("a.kavro.pcx"));
  EXPECT_EQ(pcx.size(), levels.a.size());
  EXPECT_TRUE(std::equal(pcx.begin() + 128, pcx.end(), levels.a.begin() + 128));
}

TEST(CommandLine, BaseNameDecidesTheOutputNames) {
  Levels levels;
  ASSERT_EQ(mkdir(levels.dir.file("old.levels").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(levels.dir.file("levels").c_str(), 0755), 0);
  write_file(levels.dir.file("old.levels/canyon"), levels.a);
  write_file(levels.dir.file("levels/canyon"), levels.b);
  RunResult run = levels.run({"old.levels/canyon", "levels/canyon"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, vwing_saved("old.levels/canyon", "old.levels/canyon") +
                         vwing_saved("levels/canyon", "levels/canyon"));
  EXPECT_EQ(list_dir(levels.dir.file("old.levels")),
            (std::vector<std::string>{"canyon", "canyon.kavro.lev", "canyon.kavro.pcx"}));
  EXPECT_FALSE(file_exists(levels.dir.file("old.kavro.pcx")));
  EXPECT_EQ(list_dir(levels.dir.file("levels")),
            (std::vector<std::string>{"canyon", "canyon.kavro.lev", "canyon.kavro.pcx"}));
  std::string config = read_text(levels.dir.file("levels/canyon.kavro.lev"));
  EXPECT_NE(config.find("\ncollisionmap = levels/canyon.kavro.pcx\n"), std::string::npos);
}

TEST(CommandLine, LongPathsAreKeptWhole) {
  Levels levels;
  std::string path = levels.dir.path();
  for (int i = 0; i < 6; ++i) {
    path += "/" + std::string(60, char('a' + i));
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  }
  ASSERT_GT(path.size(), 300u);
  write_file(path + "/level.vw", levels.a);
  write_file(path + "/level.wings", wings_level({}, 2, 2, {1, 2, 3, 4}));
  RunResult run = levels.run({path + "/level.vw", path + "/level.wings"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, vwing_saved(path + "/level.vw", path + "/level") + path +
                         "/level.wings: Wings format\nSaved files:\n\t" + path +
                         "/level.kavro.bmp\n\t" + path + "/level.kavro.lev\n");
  EXPECT_NE(read_text(path + "/level.kavro.lev").find("collisionmap = " + path + "/level.kavro.bmp\n"),
            std::string::npos);
}

TEST(CommandLine, VideoFailureEndsTheProgram) {
  Levels levels;
  RunOptions options = run_in(levels.dir.path());
  options.env = {"SDL_VIDEODRIVER=no-such-driver"};
  RunResult run = run_kavroconv({"a.vw", "c.wings", "b.vw"}, options);
  EXPECT_EQ(run.status, 1);
  // The V-Wing level needs no video; the Wings level does, and nothing after it is looked at.
  EXPECT_EQ(run.out, vwing_saved("a.vw", "a") + "c.wings: Wings format\n");
  const std::string head = "Couldn't initialize SDL: ";
  EXPECT_EQ(run.err.substr(0, head.size()), head) << run.err;
  EXPECT_FALSE(file_exists(levels.dir.file("c.kavro.bmp")));
  EXPECT_FALSE(file_exists(levels.dir.file("b.kavro.pcx")));
}

}  // namespace

namespace {

TEST(CommandLine, VersionEndsTheWalkLikeHelp) {
  Levels levels;
  write_file(levels.dir.file("--version"), levels.b);
  RunResult run = levels.run({"a.vw", "--version", "b.vw"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, vwing_saved("a.vw", "a") + "kavroconv 1.0.0\n");
  EXPECT_FALSE(file_exists(levels.dir.file("b.kavro.pcx")));
  // A level file of that name is reached through its folder.
  run = levels.run({"./--version"});
  EXPECT_EQ(run.out, vwing_saved("./--version", "./--version"));
}

// Standard output goes line by line, so that in one log each message stands by its file.
TEST(CommandLine, OutputAndErrorsKeepTheirOrderInOnePipe) {
  Levels levels;
  const Bytes tou = read_file(example_path("cave.tou"));
  write_file(levels.dir.file("cut.tou"), Bytes(tou.begin(), tou.begin() + 30000));
  RunOptions options = run_in(levels.dir.path());
  options.program = "/bin/sh";
  RunResult run = run_kavroconv({"-c", std::string("exec ") + KAVROCONV_PATH +
                                           " a.vw missing.vw cut.tou b.vw 2>&1 | cat"},
                                options);
  const std::string text = run.out;
  const size_t a = text.find("a.vw: V-Wing format\n");
  const size_t missing = text.find("missing.vw: No such file or directory\n");
  const size_t cut = text.find("cut.tou: TOU format\n");
  const size_t warning = text.find("Warning: cut.tou is cut short");
  const size_t saved_cut = text.find("\tcut.kavro.lev\n");
  const size_t b = text.find("b.vw: V-Wing format\n");
  ASSERT_NE(b, std::string::npos) << text;
  EXPECT_TRUE(a < missing && missing < cut && cut < warning && warning < saved_cut && saved_cut < b)
      << text;
}

}  // namespace
