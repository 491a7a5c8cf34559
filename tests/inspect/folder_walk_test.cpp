// kavroinspect --check on a folder: every file with a level's name is examined, and one that
// cannot be opened or recognised is a problem; links to files are followed, links to folders
// are not; --verbose counts what was examined and what was passed over.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support/json_value.h"
#include "support/test_support.h"

using namespace kavro_test;

namespace {

constexpr int kCannotDropRoot = 125;  // run_kavroinspect's status when the child cannot drop root
const char kUnknown[] = ": not a compact level, KCMAP collision map or level configuration\n";

// A folder d/ with a sound compact level and the source it was made from, in a scratch folder
// that user 65534 may enter too.
class Walk : public ::testing::Test {
 protected:
  void SetUp() override {
    chmod(dir_.path().c_str(), 0755);
    ASSERT_EQ(mkdir(file("d").c_str(), 0755), 0);
    write_file(file("d/cave.tou"), read_file(example_path("cave.tou")));
    ASSERT_EQ(run_kavroconv({"--compact", "cave.tou"}, in("d")).status, 0);
  }
  RunOptions in(const std::string& sub = "") const {
    RunOptions options;
    options.cwd = sub.empty() ? dir_.path() : file(sub);
    return options;
  }
  std::string file(const std::string& name) const { return dir_.file(name); }

  TempDir dir_;
};

// Each file a walk used to drop without a word, alone beside a sound level.
TEST_F(Walk, EveryFileWithALevelsNameIsExamined) {
  std::vector<uint8_t> noise(100);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t(i * 151 + 7);  // no magic of any kind
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;  // makes d/<file>
    const char* file;
    std::string want_err;
    bool as_nobody;
  };
  const Case kCases[] = {
      {"an empty compact level", [](const std::string& p) { write_file(p, {}); }, "x.compact.lev",
       std::string("d/x.compact.lev") + kUnknown, false},
      {"100 bytes of noise", [&](const std::string& p) { write_file(p, noise); }, "y.compact.lev",
       std::string("d/y.compact.lev") + kUnknown, false},
      {"junk as a configuration", [](const std::string& p) { write_text(p, "junk\n"); },
       "z.kavro.lev", std::string("d/z.kavro.lev") + kUnknown, false},
      {"junk as a collision map", [](const std::string& p) { write_text(p, "junk\n"); },
       "z.kcmap", std::string("d/z.kcmap") + kUnknown, false},
      {"junk as settings", [](const std::string& p) { write_text(p, "junk\n"); }, "z.settings",
       std::string("d/z.settings") + kUnknown, false},
      {"a level that cannot be read",
       [&](const std::string& p) {
         write_file(p, read_file(file("d/cave.compact.lev")));
         chmod(p.c_str(), 0);
       },
       "locked.compact.lev", "d/locked.compact.lev: Permission denied\n", true},
      {"a link to a broken level",
       [](const std::string& p) {
         write_text(p + ".txt", "junk\n");
         EXPECT_EQ(symlink("l.compact.lev.txt", p.c_str()), 0);
       },
       "l.compact.lev", std::string("d/l.compact.lev") + kUnknown, false},
      {"a dangling link", [](const std::string& p) { EXPECT_EQ(symlink("nowhere", p.c_str()), 0); },
       "gone.kavro.lev", "d/gone.kavro.lev: a dangling link (No such file or directory)\n", false},
      {"a FIFO, which must not make the walk wait",
       [](const std::string& p) { EXPECT_EQ(mkfifo(p.c_str(), 0644), 0); }, "f.kavro.lev",
       "d/f.kavro.lev: not a regular file\n", false},
  };
  for (const Case& c : kCases) {
    const std::string path = file(std::string("d/") + c.file);
    c.make(path);
    RunOptions options = in();
    options.as_nobody = c.as_nobody;
    const RunResult run = run_kavroinspect({"--check", "d"}, options);
    // Root reads any file: that case runs as user 65534, which the test must be able to become.
    ASSERT_NE(run.status, kCannotDropRoot) << c.name << ": root cannot become user 65534 here";
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.err, c.want_err) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
    // The same file named on the command line is the same problem.
    const RunResult named = run_kavroinspect({"--check", std::string("d/") + c.file}, options);
    if (std::string(c.file) != "gone.kavro.lev") {
      EXPECT_EQ(named.err, c.want_err) << c.name;
    }
    EXPECT_EQ(named.status, 1) << c.name;
    unlink(path.c_str());
    unlink((path + ".txt").c_str());
  }
}

// Links to files are followed; a link to a folder is not, even one that makes a loop, and is
// said on standard error without being a problem; files without a level's name are counted.
TEST_F(Walk, LinksAndTheSummaryOfVerbose) {
  ASSERT_EQ(symlink("cave.compact.lev", file("d/link.compact.lev").c_str()), 0);
  ASSERT_EQ(mkdir(file("d/sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink("..", file("d/sub/up").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", file("d/sub/gone.txt").c_str()), 0);
  write_text(file("d/notes.txt"), "not a level\n");
  RunResult run = run_kavroinspect({"--check", "-v", "d"}, in());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "d/sub/up: a link to a folder, not followed\n"
            "2 files examined, 0 with problems, 3 other files passed over\n");
  run = run_kavroinspect({"--check", "--json", "d"}, in());
  EXPECT_EQ(run.status, 0) << run.err;
  std::string error;
  const std::optional<JsonValue> doc = parse_json(run.out, &error);
  ASSERT_TRUE(doc) << error;
  const JsonValue& files = (*doc)["files"];
  ASSERT_EQ(files.items.size(), 2u) << run.out;
  EXPECT_EQ(files[0]["file"].text, "d/cave.compact.lev");
  EXPECT_EQ(files[1]["file"].text, "d/link.compact.lev");
  EXPECT_EQ(files[1]["kind"].text, "compact level");
  // Named files, with or without --check, count as examined; problems count by file.
  write_text(file("d/bad.kavro.lev"), "junk\n");
  run = run_kavroinspect({"--verbose", "d/cave.compact.lev", "d/bad.kavro.lev"}, in());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, std::string("d/bad.kavro.lev") + kUnknown +
                         "2 files examined, 1 with problems, 0 other files passed over\n");
}

// The files that a configuration in the walk names are examined through it, so they are not
// passed over, and a problem in one of them counts for that file too; a picture no
// configuration names is passed over.
TEST_F(Walk, FilesThatAConfigurationNamesAreExamined) {
  ASSERT_EQ(mkdir(file("p").c_str(), 0755), 0);
  for (const char* example : {"canyon.vw", "lagoon.wings"}) {
    write_file(file(std::string("p/") + example), read_file(example_path(example)));
    ASSERT_EQ(run_kavroconv({example}, in("p")).status, 0);
  }
  write_file(file("p/stray.bmp"), read_file(file("p/lagoon.kavro.bmp")));
  RunResult run = run_kavroinspect({"--check", "-v", "p"}, in());
  EXPECT_EQ(run.status, 0) << run.err;
  // canyon.kavro.lev and .pcx, lagoon.kavro.lev and .bmp; canyon.vw, lagoon.wings, stray.bmp.
  EXPECT_EQ(run.err, "4 files examined, 0 with problems, 3 other files passed over\n");
  const std::vector<uint8_t> pcx = read_file(file("p/canyon.kavro.pcx"));
  write_file(file("p/canyon.kavro.pcx"), std::vector<uint8_t>(pcx.begin(), pcx.begin() + 200));
  run = run_kavroinspect({"--check", "-v", "p"}, in());
  EXPECT_EQ(run.status, 1);
  ASSERT_GE(run.err.size(), 1u);
  EXPECT_EQ(run.err.rfind("p/canyon.kavro.lev: p/canyon.kavro.pcx: ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find("\n4 files examined, 2 with problems, 3 other files passed over\n"),
            std::string::npos)
      << run.err;
}

}  // namespace
