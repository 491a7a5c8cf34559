// A seek or tell that fails is a read error of the file being read, as a failed read is: every
// seek and tell of a conversion, or of a check, fails in turn through the preloaded C-library
// shim, and none may lead to a level read from the wrong place (a V-Wing body read from where
// the name ends, a TOU map made of no terrain block, a SETTINGS entry without its icon) that is
// then reported saved, or to a configuration without its icon that passes the check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

using namespace kavro_test;

namespace {

struct ShimRun {
  RunResult run;
  std::string failed_call;  // the name of the call the shim failed; empty when none failed
};

// The tool (kavroconv by default) in `dir` with the Nth call among the shim's C library
// functions failing with EIO.
ShimRun run_with_call_failing(const std::string& dir, const std::vector<std::string>& args, long n,
                              const std::string& program = KAVROCONV_PATH) {
  RunOptions options;
  options.cwd = dir;
  options.program = program;
  options.env = {"LD_PRELOAD=" KAVRO_FAULT_SHIM, "KAVRO_SHIM_FAIL_AT=" + std::to_string(n),
                 "KAVRO_SHIM_VERBOSE=1", "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1"};
  ShimRun r;
  r.run = run_kavroconv(args, options);
  // The shim names the call on standard error: "fault_shim: call N (NAME) fails\n".
  const std::string mark = "fault_shim: call " + std::to_string(n) + " (";
  const size_t at = r.run.err.find(mark);
  if (at != std::string::npos) {
    const size_t name = at + mark.size();
    const size_t end = r.run.err.find('\n', at);
    r.failed_call = r.run.err.substr(name, r.run.err.find(')', name) - name);
    r.run.err.erase(at, end - at + 1);
  }
  return r;
}

bool is_seek_or_tell(const std::string& call) {
  for (const char* name : {"fseek", "ftell", "fseeko", "ftello", "fseeko64", "ftello64", "lseek",
                           "lseek64"}) {
    if (call == name) return true;
  }
  return false;
}

TEST(FailedSeeks, AreReadErrorsThatFailTheLevel) {
  struct Case {
    const char* name;
    const char* example;
    std::vector<std::string> options;
  };
  const Case kCases[] = {
      {"V-Wing: the name and the body", "canyon.vw", {}},
      {"TOU: the artwork and the terrain block", "cave.tou", {"--kcmap"}},
      {"Wings: the header", "lagoon.wings", {}},
      {"V-Wing compact: the configuration's icon", "canyon.vw", {"--compact"}},
      {"TOU compact: the configuration's icon", "cave.tou", {"--compact"}},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args = c.options;
    args.push_back(c.example);
    const bool compact = !c.options.empty() && c.options[0] == "--compact";
    int seeks = 0;
    for (long n = 1;; ++n) {
      SCOPED_TRACE(std::string(c.name) + ", call " + std::to_string(n));
      TempDir dir;
      write_file(dir.file(c.example), read_file(example_path(c.example)));
      const ShimRun r = run_with_call_failing(dir.path(), args, n);
      if (r.failed_call.empty()) {
        EXPECT_NE(r.run.out.find("Saved file"), std::string::npos) << r.run.out << r.run.err;
        break;
      }
      ASSERT_LT(n, 1000) << "the conversion never got through";
      if (!is_seek_or_tell(r.failed_call)) continue;
      ++seeks;
      EXPECT_EQ(r.run.out.find("Saved file"), std::string::npos)
          << r.failed_call << " failed, yet the level was saved\n" << r.run.out << r.run.err;
      EXPECT_NE(r.run.err.find(": Input/output error\n"), std::string::npos)
          << r.failed_call << "\n" << r.run.out << r.run.err;
      for (const std::string& name : list_dir(dir.path())) {
        // Only a compact level whose compact step failed keeps its complete separate files.
        if (name == c.example || (compact && name.find(".tmp.kavro.") != std::string::npos)) continue;
        ADD_FAILURE() << r.failed_call << " failed, yet " << name << " was written";
      }
    }
    EXPECT_GT(seeks, 2) << c.name << ": too few seeks and tells failed to mean anything";
  }
}

// kavroinspect reads a configuration text from memory, through the same reader: a seek or tell
// that fails there makes the text unreadable, never a text without its icon.
TEST(FailedSeeks, MakeTheCheckedConfigurationUnreadable) {
  TempDir dir;
  write_file(dir.file("canyon.vw"), read_file(example_path("canyon.vw")));
  ASSERT_EQ(run_kavroconv_here(dir.path(), {"canyon.vw"}).status, 0);
  ASSERT_EQ(run_kavroconv_here(dir.path(), {"--compact", "canyon.vw"}).status, 0);
  struct Case {
    const char* file;
    std::string problem;
  };
  const Case kCases[] = {
      {"canyon.kavro.lev", "canyon.kavro.lev: the text cannot be read (Input/output error)"},
      {"canyon.compact.lev", "canyon.compact.lev: SOURCE: the text cannot be read (Input/output error)"},
  };
  for (const Case& c : kCases) {
    int seeks = 0, unreadable = 0;
    for (long n = 1;; ++n) {
      SCOPED_TRACE(std::string(c.file) + ", call " + std::to_string(n));
      const ShimRun r = run_with_call_failing(dir.path(), {"--check", c.file}, n, KAVROINSPECT_PATH);
      if (r.failed_call.empty()) {
        EXPECT_EQ(r.run.status, 0) << r.run.out << r.run.err;
        break;
      }
      ASSERT_LT(n, 1000) << "the check never got through";
      if (!is_seek_or_tell(r.failed_call)) continue;
      ++seeks;
      EXPECT_EQ(r.run.status, 1) << r.failed_call << " failed, yet the check passed";
      unreadable += r.run.err.find(c.problem + "\n") != std::string::npos;
    }
    // The reader's two tells and two seeks around the icon; the check's binary form of the
    // text has seeks of its own, which fail the check with another problem.
    EXPECT_GE(unreadable, 4) << c.file << ": " << seeks << " seeks and tells failed";
  }
}

// kavroinspect and kavropack read a plain level's files a piece at a time (pread): a read that
// fails is a problem of the level, never a check that passes or a level packed from what was not
// read.
TEST(FailedReads, OfANamedFileFailTheCheckAndThePacking) {
  TempDir dir;
  for (const char* example : {"canyon.vw", "cave.tou"}) {
    write_file(dir.file(example), read_file(example_path(example)));
    ASSERT_EQ(run_kavroconv_here(dir.path(), {example}).status, 0);
  }
  for (const char* level : {"canyon.kavro.lev", "cave.kavro.lev"}) {
    const std::string packed = dir.file(std::string(level).substr(0, std::string(level).find('.')) +
                                        ".compact.lev");
    for (const char* tool : {KAVROINSPECT_PATH, KAVROPACK_PATH}) {
      const bool pack = std::string(tool) == KAVROPACK_PATH;
      std::vector<std::string> args = {level};
      if (!pack) args.insert(args.begin(), "--check");
      int reads = 0;
      for (long n = 1;; ++n) {
        SCOPED_TRACE(std::string(tool) + " " + level + ", call " + std::to_string(n));
        remove(packed.c_str());
        const ShimRun r = run_with_call_failing(dir.path(), args, n, tool);
        if (r.failed_call.empty()) {
          EXPECT_EQ(r.run.status, 0) << r.run.out << r.run.err;
          break;
        }
        ASSERT_LT(n, 1000) << "the run never got through";
        if (r.failed_call != "pread" && r.failed_call != "pread64") continue;
        ++reads;
        EXPECT_EQ(r.run.status, 1) << r.failed_call << " failed, yet the run passed";
        if (!pack) {
          EXPECT_NE(r.run.err.find("Input/output error"), std::string::npos) << r.run.err;
          continue;
        }
        // Read by the check: its problem, or only "kavropack: LEVEL: REASON" for the
        // configuration itself; read while the archive is copied: the archive's own message.
        const std::string said = r.run.out + r.run.err;
        EXPECT_TRUE(said.find("Input/output error") != std::string::npos ||
                    said.find("ended after") != std::string::npos)
            << said;
        EXPECT_TRUE(r.run.err == std::string("kavropack: ") + level + ": Input/output error\n" ||
                    r.run.err.find(std::string("kavropack: ") + level + ": not packed\n") !=
                        std::string::npos)
            << r.run.err;
        EXPECT_FALSE(file_exists(packed));
      }
      EXPECT_GE(reads, 2) << "the level's files are read";
      remove(packed.c_str());
    }
  }
}

}  // namespace
