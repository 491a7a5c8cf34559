/*
 * Runs the kavroconv program on small levels written into a temporary folder and compares its exit
 * status, both output streams and the files it leaves behind with exact expectations. The tests
 * share a fixture that fills the folder and starts the program inside it, so the short relative
 * names in the arguments are the ones expected back in the messages. One helper builds the
 * expected progress text for V-Wing levels, while other formats are spelled out where they occur.
 * Only the rule for cutting a path down to its base name is tested by a direct call. Arguments
 * take effect from left to right, which is why many cases mix files and options in one run.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "compact/compact.h"
#include "driver/driver.h"
#include "support/level_fixtures.h"
#include "support/test_support.h"

using namespace kavro;

using namespace kavro_test;

namespace {

// Compared with standard output as a whole, so a change to the help text, even in its tabs, has to
// be made here too.
const char kUsage[] =
    "kavroconv - A tool to import foreign levels to Kavro\n"
    "Usage:\n"
    "kavroconv [options] <levelfile> [levelfile]...\n"
    "Options:\n"
    "\t--compact\tmake a compact level file\n"
    "\t--kcmap\t\tconvert collisionmap to KCMAP format\n"
    "\t-o, --output-dir DIR\twrite the levels into the folder DIR\n"
    "\t--strict\texit with status 1 when a level fails\n"
    "\n"
    "Supported level formats: V-Wing, Wings, TOU\n";

// Stands between the format line and the list of saved files, and only for files that follow
// --kcmap.
const char kKcmapNote[] = "KCMAP not generated for V-Wing level.\n";

// What the tool prints for a V-Wing level converted in plain mode.
std::string vwing_saved(const std::string& input, const std::string& base, bool kcmap = false) {
  // The input is named with its extension and the outputs are built from the base: "a.vw" and "a"
  // give "a.vw: V-Wing format", then a.kavro.pcx and a.kavro.lev. The parentheses are needed
  // because + binds tighter than the conditional.
  return input + ": V-Wing format\n" + (kcmap ? kKcmapNote : "") + "Saved files:\n\t" + base +
         ".kavro.pcx\n\t" + base + ".kavro.lev\n";
}

// A folder with a few V-Wing levels, a Wings level and a file of no known format.
struct Levels {
  TempDir dir;
  // The bytes stay available after the constructor has written them, so a test can write the same
  // level under another name or compare an output with it.
  Bytes a = vwing_level("Alpha", counting_bytes(500));
  Bytes b = vwing_level("Bravo", counting_bytes(40));
  Levels() {
    write_file(dir.file("a.vw"), a);
    write_file(dir.file("b.vw"), b);
    // Stands for the formats whose collision map is saved as .bmp, where V-Wing gives .pcx.
    write_file(dir.file("c.wings"), wings_level({}, 3, 2, {0xC6, 0x09}));
    write_text(dir.file("junk.txt"), "not a level\n");
  }
  // The program starts in the temporary folder, so "a.vw" resolves there and outputs with relative
  // names land there too.
  RunResult run(const std::vector<std::string>& args) { return run_kavroconv(args, run_in(dir.path())); }
};

TEST(BaseName, Cases) {
  struct Case {
    const char* path;
    const char* want;
  };
  // The last '.' of the last path component decides. In "dir/.cave.tou" the file name is
  // ".cave.tou", whose last '.' is not its first character, so ".tou" goes; in "dir/.hidden" the
  // only '.' begins the name and stays. A '.' at the very end is removed although nothing follows
  // it, and an empty path stays empty.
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
  // The path has 400 + 1 + 300 + 3 = 704 characters and must come back with 701, so neither a long
  // folder nor a long file name may be shortened.
  std::string long_path = std::string(400, 'x') + "/" + std::string(300, 'y') + ".vw";
  EXPECT_EQ(base_name(long_path), long_path.substr(0, long_path.size() - 3));
}

TEST(CommandLine, UsageWithoutArgumentsOrWithHelp) {
  Levels levels;
  // In the third list an option stands before --help and a file after it: the usage is still all
  // that is printed. The lists have 0, 1 and 3 entries, so their size is enough to tell a failing
  // case.
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"--help"},
                           std::vector<std::string>{"--kcmap", "--help", "a.vw"}}) {
    RunResult run = levels.run(args);
    EXPECT_EQ(run.status, 0) << args.size();
    EXPECT_EQ(run.out, kUsage) << args.size();
    EXPECT_EQ(run.err, "") << args.size();
  }
  // The three runs share one folder, so this one look afterwards covers them all, including the
  // one that named a.vw after --help.
  EXPECT_FALSE(file_exists(levels.dir.file("a.kavro.pcx")));
}

TEST(CommandLine, HelpInTheMiddleEndsAfterTheFilesBeforeIt) {
  Levels levels;
  // The walk over the arguments acts as it goes: a.vw is converted before --help is reached, and
  // the usage then follows its messages in the output.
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
  // The first a.vw comes before --kcmap and gets no note. The second --kcmap must not switch the
  // option off again, so c.wings and the repeated a.vw still get theirs.
  RunResult run = levels.run({"a.vw", "--kcmap", "b.vw", "--kcmap", "c.wings", "a.vw"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, vwing_saved("a.vw", "a") + vwing_saved("b.vw", "b", true) +
                         "c.wings: Wings format\nKCMAP not generated for Wings level.\n"
                         "Saved files:\n\tc.kavro.bmp\n\tc.kavro.lev\n" +
                         vwing_saved("a.vw", "a", true));
  // a.vw was converted twice but leaves one pair of files, as the second conversion writes to the
  // same names. The expected names are in sorted order.
  EXPECT_EQ(list_dir(levels.dir.path()),
            (std::vector<std::string>{"a.kavro.lev", "a.kavro.pcx", "a.vw", "b.kavro.lev",
                                      "b.kavro.pcx", "b.vw", "c.kavro.bmp", "c.kavro.lev",
                                      "c.wings", "junk.txt"}));
}

// Each row passes one bad argument followed by a.vw. Without --strict the status stays 0, so the
// messages are the only sign of the failure. An unknown format is reported on standard output with
// the progress; system errors go to standard error.
TEST(CommandLine, FailedFilesAreReportedAndTheNextIsConverted) {
  struct Case {
    const char* name;
    std::string arg;
    std::string want_out;
    std::string want_err;
  };
  // An unknown option is not refused as such: "-x" is taken as a file name and fails because no
  // such file exists.
  const Case kCases[] = {
      {"unknown option", "-x", "", "-x: No such file or directory\n"},
      {"missing file", "gone.vw", "", "gone.vw: No such file or directory\n"},
      {"unknown format", "junk.txt", "junk.txt: Unknown format\n", ""},
      // fopen accepts a folder on this system; it is refused as the system error it is.
      {"a folder", "sub", "", "sub: Is a directory\n"},
  };
  for (const auto& c : kCases) {
    Levels levels;
    // Made for every row, though only the last one names it.
    ASSERT_EQ(mkdir(levels.dir.file("sub").c_str(), 0755), 0);
    RunResult run = levels.run({c.arg, "a.vw"});
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_EQ(run.out, c.want_out + vwing_saved("a.vw", "a")) << c.name;
    EXPECT_EQ(run.err, c.want_err) << c.name;
  }
}

TEST(CommandLine, SameFileTwiceIsConvertedTwice) {
  Levels levels;
  // Three bytes that are no picture: the run has to replace them, neither refusing the existing
  // file nor adding to it.
  write_file(levels.dir.file("a.kavro.pcx"), {1, 2, 3});  // left from an earlier run
  RunResult run = levels.run({"a.vw", "a.vw"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, vwing_saved("a.vw", "a") + vwing_saved("a.vw", "a"));
  Bytes pcx = read_file(levels.dir.file("a.kavro.pcx"));
  EXPECT_EQ(pcx.size(), levels.a.size());
  // The first 128 bytes, the length of a PCX header, are left out of the comparison; everything
  // behind them must match the input byte for byte.
  EXPECT_TRUE(std::equal(pcx.begin() + 128, pcx.end(), levels.a.begin() + 128));
}

TEST(CommandLine, BaseNameDecidesTheOutputNames) {
  Levels levels;
  ASSERT_EQ(mkdir(levels.dir.file("old.levels").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(levels.dir.file("levels").c_str(), 0755), 0);
  // Neither file has an extension, but one folder name holds a '.'. Cutting at the last '.' of the
  // whole path would turn "old.levels/canyon" into "old" and save beside the folder, which the
  // check for old.kavro.pcx rules out.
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
  // The configuration names the collision map by the path given on the command line, folder
  // included, not by the bare file name.
  EXPECT_NE(config.find("\ncollisionmap = levels/canyon.kavro.pcx\n"), std::string::npos);
}

TEST(CommandLine, LongPathsAreKeptWhole) {
  Levels levels;
  std::string path = levels.dir.path();
  for (int i = 0; i < 6; ++i) {
    // Six folders add 6 * 61 = 366 characters to the temporary path, while each single name stays
    // at 60 and so within common file name limits.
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
  // The long path must survive inside the configuration as well, not just in the names of the
  // files.
  EXPECT_NE(read_text(path + "/level.kavro.lev").find("collisionmap = " + path + "/level.kavro.bmp\n"),
            std::string::npos);
}

TEST(CommandLine, VideoFailureEndsTheProgram) {
  Levels levels;
  RunOptions options = run_in(levels.dir.path());
  // SDL takes its video driver from this variable, so a name it does not know makes initialization
  // fail.
  options.env = {"SDL_VIDEODRIVER=no-such-driver"};
  RunResult run = run_kavroconv({"a.vw", "c.wings", "b.vw"}, options);
  // Unlike a level that cannot be read, this gives status 1 without --strict and stops the walk.
  EXPECT_EQ(run.status, 1);
  // The V-Wing level needs no video; the Wings level does, and nothing after it is looked at.
  EXPECT_EQ(run.out, vwing_saved("a.vw", "a") + "c.wings: Wings format\n");
  // Only the start of the message is fixed; what follows depends on the SDL in use.
  const std::string head = "Couldn't initialize SDL: ";
  EXPECT_EQ(run.err.substr(0, head.size()), head) << run.err;
  EXPECT_FALSE(file_exists(levels.dir.file("c.kavro.bmp")));
  EXPECT_FALSE(file_exists(levels.dir.file("b.kavro.pcx")));
}

}  // namespace

namespace {

TEST(CommandLine, VersionEndsTheWalkLikeHelp) {
  Levels levels;
  // A real level has the option's name, so the test shows that the option wins over an existing
  // file.
  write_file(levels.dir.file("--version"), levels.b);
  RunResult run = levels.run({"a.vw", "--version", "b.vw"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, vwing_saved("a.vw", "a") + "kavroconv 1.0.0\n");
  EXPECT_FALSE(file_exists(levels.dir.file("b.kavro.pcx")));
  // A level file of that name is reached through its folder.
  run = levels.run({"./--version"});
  // The only '.' belongs to the folder part, so there is no extension to cut and the base equals
  // the whole path.
  EXPECT_EQ(run.out, vwing_saved("./--version", "./--version"));
}

// Standard output goes line by line, so that in one log each message stands by its file.
TEST(CommandLine, OutputAndErrorsKeepTheirOrderInOnePipe) {
  Levels levels;
  const Bytes tou = read_file(example_path("cave.tou"));
  // Keeping only the first 30000 bytes provokes the warning, yet the level is still saved, which
  // puts a warning between two progress messages.
  write_file(levels.dir.file("cut.tou"), Bytes(tou.begin(), tou.begin() + 30000));
  RunOptions options = run_in(levels.dir.path());
  options.program = "/bin/sh";
  // The shell sends standard error into the same pipe as standard output, so run.out holds both
  // streams in the order they were written.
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
  // A text not found gives npos, the largest size_t. With b known to be found, the chain of
  // comparisons below fails if any earlier text is absent, so one assertion is enough.
  ASSERT_NE(b, std::string::npos) << text;
  EXPECT_TRUE(a < missing && missing < cut && cut < warning && warning < saved_cut && saved_cut < b)
      << text;
}

}  // namespace

namespace {

// With -o DIR the outputs, the paths the configuration names and the level name come from
// DIR/STEM; the input's folder is only read.
TEST(OutputFolder, EveryPathFollowsFromTheFolderAndTheStem) {
  Levels levels;
  ASSERT_EQ(mkdir(levels.dir.file("in").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(levels.dir.file("out").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(levels.dir.file("out.d").c_str(), 0755), 0);
  write_file(levels.dir.file("in/cave.tou"), read_file(example_path("cave.tou")));
  write_file(levels.dir.file("in/a.b.vw"), levels.a);
  write_file(levels.dir.file("in/c.wings"), wings_level({}, 3, 2, {0xC6, 0x09}));
  const std::vector<std::string> inputs = list_dir(levels.dir.file("in"));
  // The first c.wings comes before any folder option and is saved in "in". Each later folder
  // option replaces the one before, in all three spellings, and --compact holds from its place
  // onward. The slash at the end of "out.d/" must not be doubled in the output path.
  RunResult run = levels.run({"in/c.wings", "-o", "out", "in/cave.tou", "--compact",
                              "--output-dir=out.d/", "in/a.b.vw", "--output-dir", "out",
                              "in/c.wings"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // The stem keeps inner dots, so a.b.vw becomes a.b.compact.lev. A compact level is a single file
  // and is announced with "Saved file:" instead of "Saved files:".
  EXPECT_EQ(run.out, "in/c.wings: Wings format\nSaved files:\n\tin/c.kavro.bmp\n\tin/c.kavro.lev\n"
                     "in/cave.tou: TOU format\nSaved files:\n\tout/cave.kavro.jpg\n"
                     "\tout/cave.kavro.bmp\n\tout/cave.kavro.lev\n"
                     "in/a.b.vw: V-Wing format\nSaved file:\n\tout.d/a.b.compact.lev\n"
                     "in/c.wings: Wings format\nSaved file:\n\tout/c.compact.lev\n");
  // Before the option the level goes beside its input, as always.
  EXPECT_EQ(list_dir(levels.dir.file("in")),
            (std::vector<std::string>{"a.b.vw", "c.kavro.bmp", "c.kavro.lev", "c.wings",
                                      "cave.tou"}));
  EXPECT_EQ(inputs.size(), 3u);
  EXPECT_EQ(list_dir(levels.dir.file("out")),
            (std::vector<std::string>{"c.compact.lev", "cave.kavro.bmp", "cave.kavro.jpg",
                                      "cave.kavro.lev"}));
  // The compact level stands alone here, so the intermediate files made for it must be gone when
  // the run ends.
  EXPECT_EQ(list_dir(levels.dir.file("out.d")), (std::vector<std::string>{"a.b.compact.lev"}));
  const std::string config = read_text(levels.dir.file("out/cave.kavro.lev"));
  EXPECT_NE(config.find("\n[main]\nartwork = out/cave.kavro.jpg\ncollisionmap = out/cave.kavro.bmp\n"
                        "name = cave\n"),
            std::string::npos)
      << config;
  // The compact levels are whole, and their SOURCE names the intermediates in the folder.
  for (const char* level : {"out.d/a.b.compact.lev", "out/c.compact.lev"}) {
    RunResult check = run_kavroinspect({"--check", levels.dir.file(level)});
    EXPECT_EQ(check.status, 0) << level << check.err;
  }
  const std::string packed = read_text(levels.dir.file("out/c.compact.lev"));
  // The map is named c.tmp.kavro.bmp, a file that the listing of "out" no longer shows, while the
  // level name is the plain stem c without ".tmp".
  EXPECT_NE(packed.find("collisionmap = out/c.tmp.kavro.bmp\nname = c\n"), std::string::npos);
}

TEST(OutputFolder, AFolderThatIsNotThereFailsEachLevelAfterIt) {
  Levels levels;
  // The format is recognized before the folder matters: b.vw and c.wings print their format line
  // and then fail on "gone", but junk.txt is reported only as unknown. The second -o names an
  // existing file, hence the different system error.
  RunResult run = levels.run({"a.vw", "-o", "gone", "b.vw", "--compact", "c.wings", "junk.txt",
                              "-o", "a.vw", "b.vw"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, vwing_saved("a.vw", "a") + "b.vw: V-Wing format\nc.wings: Wings format\n"
                         "junk.txt: Unknown format\nb.vw: V-Wing format\n");
  EXPECT_EQ(run.err, "gone: No such file or directory\ngone: No such file or directory\n"
                     "a.vw: Not a directory\n");
  // Nothing was written for b.vw or c.wings, and the folder "gone" was not created.
  EXPECT_EQ(list_dir(levels.dir.path()),
            (std::vector<std::string>{"a.kavro.lev", "a.kavro.pcx", "a.vw", "b.vw", "c.wings",
                                      "junk.txt"}));
  // An option without its folder ends the run: the files after it would go elsewhere.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"a.vw", "-o"}, std::vector<std::string>{"--output-dir", "", "a.vw"},
        std::vector<std::string>{"--output-dir=", "a.vw"}}) {
    run = levels.run(args);
    EXPECT_EQ(run.status, 1) << args[0];
    // Position 0 means that standard error begins with the program's name.
    EXPECT_EQ(run.err.find("kavroconv: "), 0u) << run.err;
    EXPECT_NE(run.err.find(" needs a folder\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, args[0] == "a.vw" ? vwing_saved("a.vw", "a") : "");
  }
}

// Only failures behind --strict count: the same junk.txt and gone.vw give 0 when they stand before
// it. One failure is enough, even if later levels succeed, and --help ends the run without
// resetting the status to 0.
TEST(CommandLine, StrictGivesStatusOneForALevelAfterItThatFailed) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // Rows that need no limit pass -1; the others choose a size small enough for saving to fail.
    long long size_limit;
    int want;
  };
  const Case kCases[] = {
      {"all converted", {"--strict", "a.vw", "c.wings"}, -1, 0},
      {"failures before it", {"junk.txt", "gone.vw", "--strict", "a.vw"}, -1, 0},
      {"unknown format", {"--strict", "a.vw", "junk.txt", "b.vw"}, -1, 1},
      {"missing file", {"a.vw", "--strict", "gone.vw"}, -1, 1},
      {"not saved", {"--strict", "a.vw"}, 100, 1},
      {"compact level not saved", {"--strict", "--compact", "a.vw"}, 700, 1},
      {"no output folder", {"--strict", "-o", "gone", "a.vw"}, -1, 1},
      {"failures without it", {"junk.txt", "gone.vw", "-o", "gone", "a.vw"}, 100, 0},
      {"--help after a failure", {"--strict", "gone.vw", "--help"}, -1, 1},
  };
  // Every row gets a fresh folder, so files saved by one row cannot affect the next.
  for (const Case& c : kCases) {
    Levels levels;
    RunResult run = run_kavroconv(c.args, run_in(levels.dir.path(), c.size_limit));
    EXPECT_EQ(run.status, c.want) << c.name << "\n" << run.out << run.err;
  }
}

// As GNU's close_stdout: output that could not be written is told, and is a failure, but the
// levels are converted all the same.
TEST(CommandLine, StandardOutputThatCannotBeWrittenIsAFailure) {
  Levels levels;
  RunOptions options = run_in(levels.dir.path());
  options.program = "/bin/sh";
  const std::string tool = std::string("exec ") + KAVROCONV_PATH;
  // Each string is appended straight to the program path, hence the leading spaces; the empty one
  // runs it without arguments, which prints the usage. Writes to /dev/full fail with "No space
  // left on device", and exec makes the status the program's own.
  for (const char* args : {" --help", " --version", "", " a.vw --compact c.wings"}) {
    RunResult run = run_kavroconv({"-c", tool + args + " > /dev/full"}, options);
    EXPECT_EQ(run.status, 1) << args;
    EXPECT_EQ(run.err, "kavroconv: standard output: No space left on device\n") << args;
  }
  EXPECT_TRUE(file_exists(levels.dir.file("a.kavro.lev")));
  EXPECT_TRUE(file_exists(levels.dir.file("c.compact.lev")));
  // ">&-" starts the program with standard output closed, so the error is a bad descriptor rather
  // than a full device.
  RunResult closed = run_kavroconv({"-c", tool + " b.vw >&-"}, options);
  EXPECT_EQ(closed.status, 1);
  EXPECT_EQ(closed.err, "kavroconv: standard output: Bad file descriptor\n");
  EXPECT_TRUE(file_exists(levels.dir.file("b.kavro.lev")));
  // A pipe whose reader has gone (| head) ends nothing part way: every level is converted.
  Levels piped;
  RunOptions gone = run_in(piped.dir.path());
  // Writing to a pipe without a reader would by default kill a process with SIGPIPE. Status 1 and
  // a "Broken pipe" message show that the program lives on and reports the error once, after all
  // three levels.
  gone.output_reader_gone = true;
  RunResult broken = run_kavroconv({"a.vw", "--compact", "c.wings", "b.vw"}, gone);
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.err, "kavroconv: standard output: Broken pipe\n");
  EXPECT_EQ(list_dir(piped.dir.path()),
            (std::vector<std::string>{"a.kavro.lev", "a.kavro.pcx", "a.vw", "b.compact.lev", "b.vw",
                                      "c.compact.lev", "c.wings", "junk.txt"}));
}

// The configuration reader trims bytes of 128 and more at the ends of a value: each value
// written so is a warning, and the progress stays as it is.
TEST(CommandLine, ValuesTheReaderCutsAreWarnedOf) {
  Levels levels;
  // The names carry the two-byte UTF-8 letters at the start, in the middle and at both ends, and
  // cafe.vw has one at the end of the name stored in the level. A hex escape takes in every hex
  // digit after it, so a letter from a to f directly behind one would become part of it.
  write_file(levels.dir.file("\xc3\xa9lan.wings"), wings_level({}, 3, 2, {0xC6, 0x09}));
  write_file(levels.dir.file("na\xc3\xafve.wings"), wings_level({}, 3, 2, {0xC6, 0x09}));
  write_file(levels.dir.file("\xc3\xa9t\xc3\xa9.tou"), read_file(example_path("cave.tou")));
  write_file(levels.dir.file("cafe.vw"), vwing_level("Caf\xc3\xa9", counting_bytes(40)));
  ASSERT_EQ(mkdir(levels.dir.file("out").c_str(), 0755), 0);
  RunResult run = levels.run({"\xc3\xa9lan.wings", "na\xc3\xafve.wings", "\xc3\xa9t\xc3\xa9.tou",
                              "cafe.vw", "-o", "out", "\xc3\xa9lan.wings"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "\xc3\xa9lan.wings: Wings format\nSaved files:\n\t\xc3\xa9lan.kavro.bmp\n"
            "\t\xc3\xa9lan.kavro.lev\n"
            "na\xc3\xafve.wings: Wings format\nSaved files:\n\tna\xc3\xafve.kavro.bmp\n"
            "\tna\xc3\xafve.kavro.lev\n"
            "\xc3\xa9t\xc3\xa9.tou: TOU format\nSaved files:\n\t\xc3\xa9t\xc3\xa9.kavro.jpg\n"
            "\t\xc3\xa9t\xc3\xa9.kavro.bmp\n\t\xc3\xa9t\xc3\xa9.kavro.lev\n" +
                vwing_saved("cafe.vw", "cafe") +
                "\xc3\xa9lan.wings: Wings format\nSaved files:\n\tout/\xc3\xa9lan.kavro.bmp\n"
                "\tout/\xc3\xa9lan.kavro.lev\n");
  // No warning names the second file, whose high bytes lie inside its values. The TOU name loses
  // both ends and shrinks to "t", but its paths end in ASCII and lose only the front. For the last
  // run the map path begins with "out/", so only the level name is still cut.
  EXPECT_EQ(run.err,
            "Warning: \xc3\xa9lan.wings: the collision map \"\xc3\xa9lan.kavro.bmp\" will be read "
            "as \"lan.kavro.bmp\"\n"
            "Warning: \xc3\xa9lan.wings: the level name \"\xc3\xa9lan\" will be read as \"lan\"\n"
            "Warning: \xc3\xa9t\xc3\xa9.tou: the artwork \"\xc3\xa9t\xc3\xa9.kavro.jpg\" will be "
            "read as \"t\xc3\xa9.kavro.jpg\"\n"
            "Warning: \xc3\xa9t\xc3\xa9.tou: the collision map \"\xc3\xa9t\xc3\xa9.kavro.bmp\" "
            "will be read as \"t\xc3\xa9.kavro.bmp\"\n"
            "Warning: \xc3\xa9t\xc3\xa9.tou: the level name \"\xc3\xa9t\xc3\xa9\" will be read as "
            "\"t\"\n"
            "Warning: cafe.vw: the level name \"Caf\xc3\xa9\" will be read as \"Caf\"\n"
            "Warning: \xc3\xa9lan.wings: the level name \"\xc3\xa9lan\" will be read as \"lan\"\n");
}

}  // namespace
