// Inputs and folders that are not what a converter hopes for: each must give a message, no
// crash, and leave the next argument to be converted.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/test_support.h"

using namespace kavro_test;

namespace {

const char kSaved[] = "Saved files:\n";
constexpr int kCannotDropRoot = 125;  // run_kavroconv's status when the child cannot drop root

// A scratch folder that user 65534 may enter, for runs that drop root's rights, with a copy of
// the tool in it (the build folder may lie where that user cannot go).
struct OpenDir {
  TempDir dir;
  TempDir bin;
  OpenDir() {
    chmod(dir.path().c_str(), 0777);
    chmod(bin.path().c_str(), 0755);
    write_file(tool(), read_file(KAVROCONV_PATH));
    chmod(tool().c_str(), 0755);
  }
  std::string file(const std::string& name) const { return dir.file(name); }
  std::string tool() const { return bin.file("kavroconv"); }
};

RunResult run_in(const OpenDir& d, const std::vector<std::string>& args, bool as_nobody = false) {
  RunOptions options;
  options.cwd = d.dir.path();
  options.as_nobody = as_nobody;
  options.program = d.tool();
  return run_kavroconv(args, options);
}

void add_example(const OpenDir& d, const std::string& example, const std::string& as) {
  write_file(d.file(as), read_file(example_path(example)));
  chmod(d.file(as).c_str(), 0644);
}

TEST(OddInputs, UnreadableInputsAreReportedAndTheNextFileConverts) {
  struct Case {
    const char* name;
    std::string arg;
    std::string want_out;  // before the next file's lines
    std::string want_err;
  };
  const Case kCases[] = {
      {"a folder", "folder", "", "folder: Is a directory\n"},
      {"an empty file", "empty.vw", "empty.vw: Unknown format\n", ""},
      {"a file that is gone", "gone.vw", "", "gone.vw: No such file or directory\n"},
      {"a link to nothing", "dangling.vw", "", "dangling.vw: No such file or directory\n"},
  };
  for (const Case& c : kCases) {
    OpenDir d;
    ASSERT_EQ(mkdir(d.file("folder").c_str(), 0755), 0);
    write_file(d.file("empty.vw"), {});
    ASSERT_EQ(symlink("nowhere.vw", d.file("dangling.vw").c_str()), 0);
    add_example(d, "canyon.vw", "next.vw");
    RunResult run = run_in(d, {c.arg, "next.vw"});
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_EQ(run.err, c.want_err) << c.name;
    EXPECT_EQ(run.out.substr(0, c.want_out.size()), c.want_out) << c.name;
    EXPECT_NE(run.out.find("next.vw: V-Wing format\n"), std::string::npos) << c.name << run.out;
    EXPECT_TRUE(file_exists(d.file("next.kavro.lev"))) << c.name;
  }
}

// A FIFO without a writer would hold a blocking open for good, and a device gives no level: an
// input that is not a regular file is refused as a failed open is, with no progress line, and
// the next file converts. The run is bounded, so that a tool that waits fails the test instead
// of hanging it.
TEST(OddInputs, OnlyRegularFilesAreConverted) {
  struct Case {
    const char* name;
    std::string arg;
  };
  const Case kCases[] = {
      {"a FIFO without a writer", "pipe.vw"},
      {"a device", "/dev/null"},
  };
  for (const Case& c : kCases) {
    OpenDir d;
    ASSERT_EQ(mkfifo(d.file("pipe.vw").c_str(), 0600), 0);
    add_example(d, "canyon.vw", "next.vw");
    RunOptions options;
    options.cwd = d.dir.path();
    options.program = "/usr/bin/timeout";
    const RunResult run = run_kavroconv({"-s", "KILL", "20", d.tool(), c.arg, "next.vw"}, options);
    EXPECT_EQ(run.status, 0) << c.name << " (137: the tool waited until it was killed)";
    EXPECT_EQ(run.err, c.arg + ": not a regular file\n") << c.name;
    EXPECT_EQ(run.out.find(c.arg + ":"), std::string::npos) << c.name << "\n" << run.out;
    EXPECT_EQ(run.out.substr(0, 23), "next.vw: V-Wing format\n") << c.name << "\n" << run.out;
    EXPECT_TRUE(file_exists(d.file("next.kavro.lev"))) << c.name;
  }
}

TEST(OddInputs, FileWithoutReadPermission) {
  OpenDir d;
  add_example(d, "canyon.vw", "locked.vw");
  chmod(d.file("locked.vw").c_str(), 0);
  RunResult run = run_in(d, {"locked.vw"}, /*as_nobody=*/true);
  if (run.status == kCannotDropRoot) GTEST_SKIP() << "root cannot become user 65534 here";
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "locked.vw: Permission denied\n");
}

// The input can be read but its folder cannot be written: every importer reports the file it
// could not create and lists nothing as saved.
TEST(OddInputs, OutputFolderWithoutWritePermission) {
  struct Case {
    const char* example;
    std::vector<std::string> options;
    std::string want_err;
    std::string want_out_tail;
  };
  const Case kCases[] = {
      {"canyon.vw", {}, "ro/canyon.kavro.pcx: Permission denied\n", "V-Wing format\n"},
      {"lagoon.wings", {}, "", "ro/lagoon.kavro.bmp: Couldn't open ro/lagoon.kavro.bmp\n"},
      {"cave.tou", {}, "ro/cave.kavro.jpg: Permission denied\n", "TOU format\n"},
      {"cave.tou", {"--compact"}, "ro/cave.tmp.kavro.jpg: Permission denied\n", "TOU format\n"},
  };
  for (const Case& c : kCases) {
    OpenDir d;
    ASSERT_EQ(mkdir(d.file("ro").c_str(), 0755), 0);
    add_example(d, c.example, std::string("ro/") + c.example);
    chmod(d.file("ro").c_str(), 0555);
    std::vector<std::string> args = c.options;
    args.push_back(std::string("ro/") + c.example);
    RunResult run = run_in(d, args, /*as_nobody=*/true);
    if (run.status == kCannotDropRoot) GTEST_SKIP() << "root cannot become user 65534 here";
    EXPECT_EQ(run.status, 0) << c.example;
    EXPECT_EQ(run.err, c.want_err) << c.example;
    EXPECT_EQ(run.out.find(kSaved), std::string::npos) << c.example << run.out;
    ASSERT_GE(run.out.size(), c.want_out_tail.size());
    EXPECT_EQ(run.out.substr(run.out.size() - c.want_out_tail.size()), c.want_out_tail) << c.example;
    EXPECT_EQ(list_dir(d.file("ro")), std::vector<std::string>{c.example}) << c.example;
  }
}

// Names that a fixed buffer or a careless format would break: long paths, blanks, bytes of
// 128 and more, and a '%'.
TEST(OddInputs, LongAndUnusualNamesConvertWhole) {
  OpenDir d;
  std::string folder;
  for (int i = 0; i < 8; ++i) {
    folder += (i ? "/" : "") + std::string(60, char('a' + i));
    ASSERT_EQ(mkdir(d.file(folder).c_str(), 0755), 0);
  }
  const std::vector<std::string> names = {
      folder + "/deep level.wings",  // more than 500 characters
      "blank name.tou",
      "caf\xc3\xa9 \xe9t\xe9.vw",  // UTF-8 and Latin-1 bytes
      "100%s %n.wings",
  };
  const std::vector<std::string> examples = {"lagoon.wings", "cave.tou", "canyon.vw", "lagoon.wings"};
  for (size_t i = 0; i < names.size(); ++i) add_example(d, examples[i], names[i]);
  RunResult run = run_in(d, {names[0], names[1], "--compact", names[2], names[3]});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  auto base = [](const std::string& n) { return n.substr(0, n.rfind('.')); };
  for (const std::string& want : {base(names[0]) + ".kavro.bmp", base(names[0]) + ".kavro.lev",
                                  base(names[1]) + ".kavro.jpg", base(names[1]) + ".kavro.lev",
                                  base(names[2]) + ".compact.lev", base(names[3]) + ".compact.lev"}) {
    EXPECT_NE(run.out.find("\t" + want + "\n"), std::string::npos) << want << "\n" << run.out;
    EXPECT_TRUE(file_exists(d.file(want))) << want;
  }
  // The Wings level name is the file's name, kept whole.
  EXPECT_NE(read_text(d.file(base(names[0]) + ".kavro.lev")).find("\nname = deep level\n"),
            std::string::npos);
  EXPECT_NE(read_text(d.file(base(names[1]) + ".kavro.lev")).find("\nname = blank name\n"),
            std::string::npos);
}

}  // namespace
