// kavroconv never loses or corrupts a file: each case below lost or corrupted data once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/messages.h"
#include "driver/driver.h"
#include "io/fault_injection.h"
#include "support/test_support.h"

using namespace kavro;
using namespace kavro_test;

namespace {

RunOptions in(const TempDir& dir, long long size_limit = -1) {
  RunOptions o;
  o.cwd = dir.path();
  o.file_size_limit = size_limit;
  return o;
}

// A folder holding `example` and what kavroconv made of it with `args`.
Files converted(const std::string& example, const std::vector<std::string>& options) {
  TempDir dir;
  write_file(dir.file(example), read_file(example_path(example)));
  std::vector<std::string> args = options;
  args.push_back(example);
  EXPECT_EQ(run_kavroconv(args, in(dir)).status, 0);
  return files_in(dir.path());
}

uint32_t load_u32le_of(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

void put(const TempDir& dir, const Files& files) {
  for (const auto& f : files) write_file(dir.file(f.first), f.second);
}

// 1. A second conversion on a nearly full disk keeps the earlier level whole, in both modes,
// and so does one that passes a file size limit whose signal would end the process.
TEST(DataSafety, AFailedReconversionKeepsTheEarlierLevel) {
  for (const bool signal_ignored : {true, false})
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, std::vector<std::string>{"--compact"}}) {
    const Files earlier = converted("cave.tou", options);
    TempDir dir;
    put(dir, earlier);
    std::vector<std::string> args = options;
    args.push_back("cave.tou");
    RunOptions limited = in(dir, 100000);  // the BMP does not fit
    limited.size_signal_ignored = signal_ignored;
    const RunResult r = run_kavroconv(args, limited);
    EXPECT_EQ(r.status, 0) << "the failure is the level's, not the process's";
    EXPECT_EQ(r.out.find("Saved"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, options.empty() ? "cave.kavro.bmp: Error writing to datastream\n"
                                     : "cave.tmp.kavro.bmp: Error writing to datastream\n");
    // A compact run keeps its complete separate files, as it always has; the archive stays.
    Files got = files_in(dir.path());
    for (auto f = got.begin(); f != got.end();) {
      f = f->first.find(".tmp.kavro.") == std::string::npos ? std::next(f) : got.erase(f);
    }
    EXPECT_EQ(got, earlier) << (options.empty() ? "plain" : "compact");
  }
}

// 2. A link planted at an output name, or at a name the compact step uses on its way, is
// replaced; the file it points to stays as it was.
TEST(DataSafety, LinksAtOutputNamesAreReplacedNotWrittenThrough) {
  struct Case {
    std::vector<std::string> options;
    const char* link;
  };
  const Case cases[] = {{{}, "cave.kavro.jpg"}, {{}, "cave.kavro.lev"},
                        {{"--compact"}, "cave.tmp.kavro.jpg"}, {{"--compact"}, "cave.compact.lev"}};
  for (const Case& c : cases) {
    const Files want = converted("cave.tou", c.options);
    TempDir dir, outside;
    write_text(outside.file("victim"), "precious");
    write_file(dir.file("cave.tou"), read_file(example_path("cave.tou")));
    ASSERT_EQ(symlink(outside.file("victim").c_str(), dir.file(c.link).c_str()), 0);
    std::vector<std::string> args = c.options;
    args.push_back("cave.tou");
    EXPECT_EQ(run_kavroconv(args, in(dir)).status, 0);
    EXPECT_EQ(read_text(outside.file("victim")), "precious") << c.link;
    EXPECT_EQ(files_in(dir.path()), want) << c.link;
  }
}

int wait_status(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// 3. Conversions into one folder at once take turns: every run says "Saved" and the level left
// is whole, for runs of the same level and for two inputs that share a base name.
TEST(DataSafety, ParallelConversionsIntoOneFolderLeaveAWholeLevel) {
  const Files compact = converted("cave.tou", {"--compact"});
  TempDir dir, logs;
  write_file(dir.file("cave.tou"), read_file(example_path("cave.tou")));
  std::vector<pid_t> runs;
  for (int i = 0; i < 8; ++i) {
    runs.push_back(start_kavroconv(dir.path(), {"--compact", "cave.tou"}, logs.file(std::to_string(i))));
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(wait_status(runs[i]), 0);
    EXPECT_NE(read_text(logs.file(std::to_string(i))).find("Saved file:\n\tcave.compact.lev\n"),
              std::string::npos);
  }
  EXPECT_EQ(files_in(dir.path()), compact);

  // cave.tou and cave.wings both make cave.kavro.lev: the one left names its own files.
  TempDir shared;
  write_file(shared.file("cave.tou"), read_file(example_path("cave.tou")));
  write_file(shared.file("cave.wings"), read_file(example_path("lagoon.wings")));
  runs.clear();
  for (int i = 0; i < 8; ++i) {
    runs.push_back(start_kavroconv(shared.path(), {i % 2 ? "cave.tou" : "cave.wings"},
                                   logs.file("s" + std::to_string(i))));
  }
  for (pid_t pid : runs) EXPECT_EQ(wait_status(pid), 0);
  const std::string config = read_text(shared.file("cave.kavro.lev"));
  const bool tou = config.find("collisionmap = cave.kavro.bmp") != std::string::npos &&
                   config.find("artwork = cave.kavro.jpg") != std::string::npos;
  const Files want = converted(tou ? "cave.tou" : "lagoon.wings", {});
  for (const auto& f : want) {
    if (f.first.find(".kavro.") == std::string::npos) continue;
    const std::string name = "cave" + f.first.substr(f.first.find('.'));
    if (tou || name != "cave.kavro.lev") {
      EXPECT_EQ(read_file(shared.file(name)), f.second) << name;
    }
  }
  for (const std::string& name : list_dir(shared.path())) {
    EXPECT_EQ(name.find(".~"), std::string::npos) << name;
  }
}

// Runs the conversion with the Nth operation failing with `error`, for each N, until the
// messages hold `wanted` and the folder holds `there`; returns the folder's files then (empty
// when no N gave it).
Files first_run_saying(const std::string& example, const std::vector<std::string>& args,
                       int error, const std::string& wanted, std::string* messages,
                       const std::string& there = "") {
  init_test_video();
  for (long n = 1; n < 2000; ++n) {
    TempDir dir;
    write_file(dir.file(example), read_file(example_path(example)));
    DiskScope faulty(faulty_disk());
    fault_plan() = FaultPlan();
    fault_plan().fail_operation = n;
    fault_plan().error = error;
    const RunResult run = run_kavroconv_here(dir.path(), args);
    *messages = run.out + run.err;
    const bool fired = fault_plan().fired > 0;
    fault_plan() = FaultPlan();
    if (!fired) break;
    if (messages->find(wanted) != std::string::npos &&
        (there.empty() || file_exists(dir.file(there)))) {
      return files_in(dir.path());
    }
  }
  ADD_FAILURE() << "no failing operation gave " << wanted;
  return {};
}

// 4. The compact step cannot open a separate file that is there: no archive, the separate
// files stay, no "Saved file".
TEST(DataSafety, AnUnreadableSeparateFileFailsTheCompactLevel) {
  std::string said;
  const Files got = first_run_saying("cave.tou", {"--compact", "cave.tou"}, EACCES,
                                     "cave.tmp.kavro.jpg: Permission denied\n", &said,
                                     "cave.tmp.kavro.lev");
  EXPECT_EQ(said.find("Saved file"), std::string::npos) << said;
  EXPECT_EQ(got.count("cave.compact.lev"), 0u) << said;
  const Files separate = converted("cave.tou", {});
  for (const char* suffix : {".kavro.jpg", ".kavro.bmp"}) {
    ASSERT_TRUE(got.count(std::string("cave.tmp") + suffix)) << suffix;
    EXPECT_EQ(got.at(std::string("cave.tmp") + suffix), separate.at(std::string("cave") + suffix));
  }
}

// 5. A read error on the input is no end of the file: the level fails and nothing is written.
TEST(DataSafety, AReadErrorOfTheInputFailsTheLevel) {
  std::string said;
  const Files got = first_run_saying("canyon.vw", {"canyon.vw"}, EIO,
                                     "canyon.vw: Input/output error\n", &said);
  EXPECT_EQ(said.find("Saved"), std::string::npos) << said;
  EXPECT_EQ(got.size(), 1u) << said;
}

// 6. Levels shorter than their own header say are converted as before, with a warning.
TEST(DataSafety, CutLevelsAreConvertedWithAWarning) {
  TempDir dir;
  const Bytes tou = read_file(example_path("cave.tou"));
  write_file(dir.file("cut.tou"), Bytes(tou.begin(), tou.begin() + 30000));
  const uint64_t named = std::max<uint64_t>(load_u32le_of(tou, 26), load_u32le_of(tou, 30) + 4);
  const Bytes vw = read_file(example_path("canyon.vw"));
  write_file(dir.file("cut.vw"), Bytes(vw.begin(), vw.begin() + 20000));
  const RunResult r = run_kavroconv({"cut.tou", "cut.vw"}, in(dir));
  EXPECT_EQ(r.status, 0);
  const std::string prefix = "Warning: cut.vw: the picture holds ";
  EXPECT_EQ(r.err.substr(0, r.err.find(prefix)),
            "Warning: cut.tou is cut short: it has 30000 bytes, its header names parts up to " +
                std::to_string(named) + "\n");
  EXPECT_NE(r.err.find(prefix), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" of 512000 pixels\n"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("cut.tou: TOU format\nSaved files:\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("cut.vw: V-Wing format\nSaved files:\n"), std::string::npos) << r.out;
}

// 7. SIGINT ends a batch at once; each level is there whole or not at all, no temporary file
// stays, and the exit status tells the signal.
TEST(DataSafety, AnInterruptedBatchLeavesWholeLevelsOrNone) {
  const Files one = converted("cave.tou", {});
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    TempDir dir, logs;
    std::vector<std::string> args;
    const int kLevels = 300;
    for (int i = 0; i < kLevels; ++i) {
      const std::string name = "l" + std::to_string(i) + ".tou";
      write_file(dir.file(name), one.at("cave.tou"));
      args.push_back(name);
    }
    const pid_t pid = start_kavroconv(dir.path(), args, logs.file("out"));
    auto saved_one = [&] {
      return file_exists(logs.file("out")) && read_text(logs.file("out")).find("Saved") != std::string::npos;
    };
    for (int wait = 0; wait < 2000 && !saved_one(); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, signal_number);
    EXPECT_EQ(wait_status(pid), 128 + signal_number);
    int whole = 0;
    for (int i = 0; i < kLevels; ++i) {
      const std::string stem = "l" + std::to_string(i);
      int present = 0;
      for (const char* suffix : {".kavro.jpg", ".kavro.bmp", ".kavro.lev"}) {
        if (!file_exists(dir.file(stem + suffix))) continue;
        ++present;
        if (std::string(suffix) != ".kavro.lev") {
          EXPECT_EQ(read_file(dir.file(stem + suffix)), one.at(std::string("cave") + suffix)) << stem;
        }
      }
      EXPECT_TRUE(present == 0 || present == 3) << stem << ": " << present << " of its files";
      whole += present == 3;
    }
    EXPECT_GT(whole, 0);
    EXPECT_LT(whole, kLevels) << "the signal did not stop the batch";
    for (const std::string& name : list_dir(dir.path())) {
      EXPECT_EQ(name.find(".~"), std::string::npos) << name << " left after signal " << signal_number;
    }
  }
}

// 8. Names go into configuration lines: a path with a line break is refused, control bytes of a
// level name taken from its file name become blanks.
TEST(DataSafety, FileNamesCannotAddConfigurationLines) {
  TempDir dir;
  const std::string evil = "cave\n[override]\ncows = 99\n.tou";
  write_file(dir.file(evil), read_file(example_path("cave.tou")));
  write_file(dir.file("ca\tve\x7f.wings"), read_file(example_path("lagoon.wings")));
  const RunResult r = run_kavroconv({evil, "ca\tve\x7f.wings"}, in(dir));
  EXPECT_EQ(r.err, evil + ": file names with line breaks cannot be converted\n");
  EXPECT_EQ(r.out.find("cave\n"), std::string::npos) << r.out;
  EXPECT_NE(read_text(dir.file("ca\tve\x7f.kavro.lev")).find("\nname = ca ve \n"), std::string::npos);
  EXPECT_EQ(list_dir(dir.path()).size(), 4u);  // the two inputs and the Wings level's two files
}

// 9. Only a '.' of the file name starts the extension.
TEST(DataSafety, OutputsGoBesideTheInputWhateverItsFolderIsCalled) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("v1.2").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("v1.2/levels").c_str(), 0755), 0);
  write_file(dir.file("v1.2/levels/canyon"), read_file(example_path("canyon.vw")));
  write_file(dir.file("canyon"), read_file(example_path("canyon.vw")));
  ASSERT_EQ(run_kavroconv({"v1.2/levels/canyon", "./canyon"}, in(dir)).status, 0);
  EXPECT_EQ(list_dir(dir.file("v1.2/levels")),
            (std::vector<std::string>{"canyon", "canyon.kavro.lev", "canyon.kavro.pcx"}));
  EXPECT_EQ(list_dir(dir.path()),
            (std::vector<std::string>{"canyon", "canyon.kavro.lev", "canyon.kavro.pcx", "v1.2"}));
}

// The C library calls of one fault-free conversion, by number from 1, as the fault shim names
// them; the run happens in a copy of the folder `files`, which stays as it was.
std::vector<std::string> calls_of(const std::vector<std::string>& args, const Files& files) {
  TempDir dir;
  put(dir, files);
  RunOptions o = in(dir);
  o.env = {"LD_PRELOAD=" KAVRO_FAULT_SHIM, "KAVRO_SHIM_VERBOSE=all",
           "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1"};
  const RunResult r = run_kavroconv(args, o);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> calls;
  static const std::regex kCall("fault_shim: call ([0-9]+) \\((\\w+)\\)\n");
  for (std::sregex_iterator m(r.err.begin(), r.err.end(), kCall), end; m != end; ++m) {
    calls.resize(std::stoul((*m)[1]));
    calls.back() = (*m)[2];
  }
  return calls;
}

// The numbers of the calls whose name is one of `names`, in order.
std::vector<long> numbers_of(const std::vector<std::string>& calls, std::initializer_list<const char*> names) {
  std::vector<long> found;
  for (size_t i = 0; i < calls.size(); ++i) {
    for (const char* name : names) {
      if (calls[i] == name) found.push_back(long(i) + 1);
    }
  }
  return found;
}

// kavroconv in `dir` with the calls `fail_at` ("12,13") failing with EIO.
RunResult run_failing(const std::vector<std::string>& args, const TempDir& dir, const std::string& fail_at) {
  RunOptions o = in(dir);
  o.env = {"LD_PRELOAD=" KAVRO_FAULT_SHIM, "KAVRO_SHIM_FAIL_AT=" + fail_at,
           "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1"};
  return run_kavroconv(args, o);
}

std::string numbers_from(long first, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += (i ? "," : "") + std::to_string(first + i);
  return text;
}

// An earlier V-Wing level that the conversion of canyon.vw replaces: its two files, and the input.
Files earlier_canyon() {
  return {{"canyon.vw", read_file(example_path("canyon.vw"))},
          {"canyon.kavro.pcx", Bytes{'e', 'a', 'r', 'l', 'i', 'e', 'r', ' ', 'p', 'c', 'x'}},
          {"canyon.kavro.lev", Bytes{'e', 'a', 'r', 'l', 'i', 'e', 'r', ' ', 'l', 'e', 'v'}}};
}

// 10. The second swap of a level fails, and so does every way of putting the first one back:
// the earlier file stays under its temporary name, and the message says which it is.
TEST(DataSafety, AnEarlierFileThatCannotBePutBackIsKeptAndNamed) {
  const Files earlier = earlier_canyon();
  const std::vector<std::string> calls = calls_of({"canyon.vw"}, earlier);
  const std::vector<long> swaps = numbers_of(calls, {"rename", "renameat", "renameat2"});
  ASSERT_EQ(swaps.size(), 2u) << "the two files of the level, each swapped in";
  TempDir dir;
  put(dir, earlier);
  // The second swap, then the calls after it that would put the first file back.
  const RunResult r = run_failing({"canyon.vw"}, dir, numbers_from(swaps[1], 3));
  EXPECT_EQ(r.out, "canyon.vw: V-Wing format\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(r.err, m, std::regex("canyon\\.kavro\\.lev: Input/output error\n"
                                                    "Error: could not put back canyon\\.kavro\\.pcx; "
                                                    "the earlier file is (canyon\\.kavro\\.pcx\\.~[A-Za-z0-9]{6})\n")))
      << r.err;
  const Files got = files_in(dir.path());
  ASSERT_TRUE(got.count(m[1])) << m[1] << " is gone";
  EXPECT_EQ(got.at(m[1]), earlier.at("canyon.kavro.pcx"));
  EXPECT_EQ(got.at("canyon.kavro.lev"), earlier.at("canyon.kavro.lev"));
  EXPECT_EQ(got.size(), 4u) << "the input, the earlier files and the new PCX";
}

// 11. Earlier files that cannot be deleted once the new level stands are named in one warning.
TEST(DataSafety, EarlierFilesThatCannotBeDeletedAreNamed) {
  const Files earlier = earlier_canyon();
  const std::vector<long> unlinks = numbers_of(calls_of({"canyon.vw"}, earlier), {"unlink", "unlinkat"});
  ASSERT_FALSE(unlinks.empty());
  ASSERT_EQ(unlinks.size(), 2u) << "one deletion of each earlier file";
  struct Case {
    size_t files;  // whose deletion fails each of the three times it is tried
    const char* want;
  };
  const Case kCases[] = {
      {1, "Warning: could not remove the earlier file (canyon\\.kavro\\.pcx\\.~[A-Za-z0-9]{6})\n"},
      {2, "Warning: could not remove the earlier files (canyon\\.kavro\\.pcx\\.~[A-Za-z0-9]{6}), "
          "(canyon\\.kavro\\.lev\\.~[A-Za-z0-9]{6})\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.files);
    TempDir dir;
    put(dir, earlier);
    // Each failed deletion is tried twice more, so a later call comes two numbers later.
    std::string fail_at;
    for (size_t i = 0; i < c.files; ++i) fail_at += (i ? "," : "") + numbers_from(unlinks[i] + long(2 * i), 3);
    const RunResult r = run_failing({"canyon.vw"}, dir, fail_at);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Saved files:"), std::string::npos) << r.out;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.err, m, std::regex(c.want))) << r.err;
    const Files got = files_in(dir.path());
    EXPECT_EQ(got.at(m[1]), earlier.at("canyon.kavro.pcx"));
    if (c.files > 1) {
      EXPECT_EQ(got.at(m[2]), earlier.at("canyon.kavro.lev"));
    }
    EXPECT_EQ(got.size(), 3 + c.files) << "the input, the new level and the earlier files";
  }
}

// 12. A signal while the compact step packs the separate files removes them with the archive in
// progress; an earlier compact level stays.
TEST(DataSafety, ASignalDuringTheCompactStepLeavesNoSeparateFiles) {
  const Files earlier = converted("cave.tou", {"--compact"});
  for (const bool with_earlier : {false, true}) {
    SCOPED_TRACE(with_earlier ? "over an earlier level" : "no earlier level");
    TempDir dir;
    Files before = {{"cave.tou", read_file(example_path("cave.tou"))}};
    if (with_earlier) before = earlier;
    put(dir, before);
    RunOptions o = in(dir);
    // SIGTERM arrives when the artwork is opened to be packed from its temporary name: the
    // separate files are complete and the archive in progress by then.
    o.env = {"LD_PRELOAD=" KAVRO_FAULT_SHIM, "KAVRO_SHIM_SIGNAL_ON=.tmp.kavro.jpg.~",
             "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1"};
    const RunResult r = run_kavroconv({"--compact", "--kcmap", "cave.tou"}, o);
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.out << r.err;
    EXPECT_EQ(files_in(dir.path()), before);
  }
}

// 13. Every final name that can exist can be written, however long; a level with a name that
// cannot exist, the compact step's own included, fails before anything is written.
TEST(DataSafety, LongNamesAreWrittenOrRefusedBeforeAnyFile) {
  struct Case {
    const char* example;
    size_t stem;  // bytes of the input's name before its suffix
    std::vector<std::string> options;
    const char* refused;  // the suffix of the name that cannot exist; null: the level is saved
  };
  const Case kCases[] = {
      {"canyon.vw", 245, {}, nullptr},  // canyon.kavro.pcx of 255 bytes
      {"canyon.vw", 246, {}, ".kavro.lev"},
      {"canyon.vw", 241, {"--compact"}, nullptr},  // STEM.tmp.kavro.pcx of 255 bytes
      {"canyon.vw", 242, {"--compact"}, ".tmp.kavro.lev"},
      {"canyon.vw", 240, {"--compact", "--kcmap"}, nullptr},  // V-Wing makes no KCMAP
      {"cave.tou", 239, {"--compact", "--kcmap"}, nullptr},
      {"cave.tou", 240, {"--compact", "--kcmap"}, ".tmp.kavro.kcmap"},
      {"cave.tou", 243, {"--kcmap"}, nullptr},
      {"cave.tou", 244, {"--kcmap"}, ".kavro.kcmap"},
  };
  for (const Case& c : kCases) {
    const std::string example = c.example;
    const std::string stem(c.stem, 'n');
    const std::string input = stem + example.substr(example.find('.'));
    SCOPED_TRACE(input.substr(c.stem - 3) + " " + std::to_string(c.stem) + (c.options.empty() ? "" : " " + c.options[0]) +
                 (c.options.size() > 1 ? " " + c.options[1] : ""));
    TempDir dir;
    write_file(dir.file(input), read_file(example_path(example)));
    std::vector<std::string> args = c.options;
    args.push_back(input);
    const RunResult r = run_kavroconv(args, in(dir));
    EXPECT_EQ(r.status, 0);
    const std::vector<std::string> names = list_dir(dir.path());
    if (c.refused) {
      EXPECT_EQ(r.err, stem + c.refused + ": File name too long\n");
      EXPECT_EQ(names, std::vector<std::string>{input});
    } else {
      EXPECT_EQ(r.err, "");
      EXPECT_NE(r.out.find("Saved file"), std::string::npos) << r.out;
      const bool compact = !c.options.empty() && c.options[0] == "--compact";
      EXPECT_EQ(names.size(), compact ? 2u : example == "cave.tou" ? 4u : 3u);
      for (const std::string& name : names) EXPECT_EQ(name.find(".~"), std::string::npos) << name;
    }
  }
}

// 14. A device, FIFO or socket at an output name is not replaced: the level fails with nothing
// written, and the node is what it was.
TEST(DataSafety, ANodeAtAnOutputNameFailsTheLevel) {
  struct Case {
    const char* name;
    mode_t type;
    const char* example;
    const char* output;  // where the node is
    bool compact;
  };
  const Case kCases[] = {
      {"FIFO", S_IFIFO, "canyon.vw", "canyon.kavro.lev", false},
      {"character device", S_IFCHR, "canyon.vw", "canyon.kavro.lev", false},
      {"socket", S_IFSOCK, "canyon.vw", "canyon.kavro.lev", false},
      {"FIFO at the BMP", S_IFIFO, "lagoon.wings", "lagoon.kavro.bmp", false},
      {"FIFO at the map, with the artwork before it", S_IFIFO, "cave.tou", "cave.kavro.bmp", false},
      {"FIFO at a separate file", S_IFIFO, "cave.tou", "cave.tmp.kavro.lev", true},
      {"FIFO at the archive", S_IFIFO, "cave.tou", "cave.compact.lev", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.file(c.example), read_file(example_path(c.example)));
    const std::string node = dir.file(c.output);
    if (make_node(node, c.type) != 0) {
      ASSERT_EQ(errno, EPERM) << strerror(errno);
      continue;  // no devices for this user
    }
    std::vector<std::string> args = {c.example};
    if (c.compact) args.insert(args.begin(), "--compact");
    const RunResult r = run_kavroconv(args, in(dir));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, std::string(c.output) + ": not a regular file\n");
    std::vector<std::string> want = {c.output, c.example};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(list_dir(dir.path()), want);
    struct stat st;
    ASSERT_EQ(lstat(node.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, c.type);
    if (c.type == S_IFCHR) {
      EXPECT_EQ(st.st_rdev, makedev(1, 3));
    }
  }
}

// 15. A file that replaces an earlier one keeps its permission bits, and, for root, its owner and
// group; the new level's other files get the usual mode.
TEST(DataSafety, AReplacedFileKeepsItsModeAndOwner) {
  TempDir dir;
  write_file(dir.file("canyon.vw"), read_file(example_path("canyon.vw")));
  write_text(dir.file("canyon.kavro.pcx"), "earlier");
  ASSERT_EQ(chmod(dir.file("canyon.kavro.pcx").c_str(), 0640), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(dir.file("canyon.kavro.pcx").c_str(), 65534, 65534), 0);
  }
  const mode_t mask = umask(022);
  const RunResult r = run_kavroconv({"canyon.vw"}, in(dir));
  umask(mask);
  EXPECT_NE(r.out.find("Saved files:"), std::string::npos) << r.out << r.err;
  struct stat st;
  ASSERT_EQ(stat(dir.file("canyon.kavro.pcx").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
  ASSERT_EQ(stat(dir.file("canyon.kavro.lev").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// The level's folder moved away and its name made a link to another folder while the level is
// read and written (at each operation in turn): every file of the level, the compact step's
// archive too, and everything the compact step reads back, stay in the folder the level started
// in, and nothing reaches the other folder.
TEST(DataSafety, ALevelStaysInTheFolderItStartedIn) {
  init_test_video();
  struct Swap {
    TempDir* dir;
    long at;
    bool done = false;
  };
  for (const char* example : {"canyon.vw", "cave.tou"}) {
    for (long at = 1;; ++at) {
      TempDir dir;
      ASSERT_EQ(mkdir(dir.file("levels").c_str(), 0755), 0);
      ASSERT_EQ(mkdir(dir.file("elsewhere").c_str(), 0755), 0);
      write_file(dir.file(std::string("levels/") + example), read_file(example_path(example)));
      Swap swap{&dir, at};
      DiskScope faulty(faulty_disk());
      fault_plan() = FaultPlan();
      fault_plan().context = &swap;
      fault_plan().before_operation = [](void* context) {
        auto* swap = static_cast<Swap*>(context);
        if (swap->done || fault_plan().operations != swap->at) return;
        swap->done = true;
        EXPECT_EQ(rename(swap->dir->file("levels").c_str(), swap->dir->file("moved").c_str()), 0);
        EXPECT_EQ(symlink("elsewhere", swap->dir->file("levels").c_str()), 0);
      };
      const RunResult run = run_kavroconv_here(dir.path(), {"--compact", std::string("levels/") + example});
      fault_plan() = FaultPlan();
      if (!swap.done) break;  // every operation has had its turn
      SCOPED_TRACE(std::string(example) + ", swapped at operation " + std::to_string(at));
      EXPECT_EQ(list_dir(dir.file("elsewhere")), std::vector<std::string>{});
      const std::string stem = std::string(example).substr(0, std::string(example).find('.'));
      const std::vector<std::string> moved = list_dir(dir.file("moved"));
      EXPECT_TRUE(moved == (std::vector<std::string>{example}) ||
                  moved == (std::vector<std::string>{stem + ".compact.lev", example}))
          << run.out << run.err;
      if (moved.size() == 2) {
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, std::string("levels/") + example + ": " +
                               (stem == "canyon" ? "V-Wing" : "TOU") + " format\nSaved file:\n\tlevels/" +
                               stem + ".compact.lev\n");
      }
    }
  }
}

}  // namespace

namespace {

// A file with no name is linked through its own descriptor (AT_EMPTY_PATH) where the kernel
// lets its opener do that. A kernel that refuses says ENOENT, as for a file that cannot be
// linked at all: the link is tried again through /proc/self/fd, and only a refusal there too
// fails the level (and leaves nothing of it).
TEST(DataSafety, ALinkThatTheKernelRefusesGoesThroughProc) {
  const Files cave = {{"cave.tou", read_file(example_path("cave.tou"))}};
  const Files whole = converted("cave.tou", {});
  const std::vector<std::string> calls = calls_of({"cave.tou"}, cave);
  const std::vector<long> links = numbers_of(calls, {"linkat"});
  ASSERT_EQ(links.size(), 3u) << "the three files of the level, each linked once";
  struct Case {
    const char* name;
    std::string fail_at;
    bool saved;
  } cases[] = {
      {"the descriptor's link refused", std::to_string(links[0]), true},
      {"both links refused", numbers_from(links[0], 2), false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    put(dir, cave);
    RunOptions o = in(dir);
    o.env = {"LD_PRELOAD=" KAVRO_FAULT_SHIM, "KAVRO_SHIM_FAIL_AT=" + c.fail_at,
             "KAVRO_SHIM_ERRNO=" + std::to_string(ENOENT),
             "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1"};
    const RunResult r = run_kavroconv({"cave.tou"}, o);
    if (c.saved) {
      EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
      EXPECT_TRUE(files_in(dir.path()) == whole) << c.name;
    } else {
      EXPECT_EQ(r.err, "cave.kavro.jpg: No such file or directory\n") << c.name;
      EXPECT_TRUE(files_in(dir.path()) == cave) << c.name;
    }
  }
}

}  // namespace
