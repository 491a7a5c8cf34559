// Anomaly sweep: every example in every mode is converted over an earlier level of the same
// name, with the Nth I/O operation of the input reader and the output owner failing (EIO,
// ENOSPC, EACCES in turn), for every N until a run gets through without a fault. After each run:
// status 0, or 1 only after a fatal message; a level reported saved is complete; otherwise the
// earlier level is there unchanged (a compact run may leave its complete separate files); the
// input is unchanged; no temporary file is left. KAVRO_FULL_SWEEP=1 sweeps every N; by default
// every third N past the first 60 is tried. Beneath the library, every N whose call is a rename,
// an exchange or an unlink (a commit or its undoing) is also run with a second call failing,
// N + 1, N + 2 and N + 3 in turn: an earlier file is never lost to two faults in a row either.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/messages.h"
#include "driver/driver.h"
#include "io/fault_injection.h"
#include "support/test_support.h"

using namespace kavro;
using namespace kavro_test;

namespace {

using Outcome = RunResult;

// The example with some bytes changed, so that its level differs from the example's own.
Bytes variant_of(const std::string& example) {
  Bytes b = read_file(example_path(example));
  if (example == "canyon.vw") {
    b[5] = 'X';  // the name
    for (size_t i = 300; i < b.size(); i += 97) {
      if (b[i] < 0xC0 && b[i - 1] < 0xC0) b[i] = uint8_t((b[i] + 1) % 0xC0);  // literal pixels
    }
  } else if (example == "lagoon.wings") {
    for (int i = 3; i < 60; ++i) b[size_t(i)] = uint8_t(63 - b[size_t(i)] % 64);  // palette
  } else {
    b[34] = 'Z';                     // the author
    b[293] = uint8_t(b[293] ^ 0x55);  // the water colour
  }
  return b;
}

bool is_fatal_message(const std::string& text) {
  for (const char* fatal : {"Error! Could not open configuration file", "tmpfile: ", "malloc: ",
                            "realloc: ", "Couldn't initialize SDL", "Error! Out of memory"}) {
    if (text.find(fatal) != std::string::npos) return true;
  }
  return false;
}

struct Mode {
  const char* name;
  std::vector<std::string> options;
};
const Mode kModes[] = {{"plain", {}}, {"kcmap", {"--kcmap"}}, {"compact", {"--compact"}},
                       {"compact kcmap", {"--compact", "--kcmap"}}};

// One conversion of a sweep: a fresh folder holding the input and the earlier level, and a run
// that may fail at the operations `fail` (none when empty); returns whether a fault really fired
// in it. With `calls`, a converter that can name its operations lists them there, by number.
using Converter = std::function<Outcome(const std::string& dir, const std::vector<long>& fail, int error,
                                        bool* fired, std::vector<std::string>* calls)>;

// The calls that put a level's files in place or undo that.
bool is_commit_call(const std::string& name) {
  static const std::set<std::string> kNames = {"rename", "renameat", "renameat2", "unlink", "unlinkat", "linkat"};
  return kNames.count(name) > 0;
}

// Sweeps n = 1, 2, ... until a run fires no fault, checking every run's outcome.
void sweep(const std::string& example, const Mode& mode, const Converter& convert) {
  const bool full = getenv("KAVRO_FULL_SWEEP") != nullptr;
  const Bytes input = read_file(example_path(example));
  std::vector<std::string> args = mode.options;
  args.push_back(example);

  // The level this run makes, and the earlier one that stands in the folder before it.
  TempDir ref_dir, earlier_dir;
  write_file(ref_dir.file(example), input);
  bool fired_now = false;
  ASSERT_EQ(convert(ref_dir.path(), {}, 0, &fired_now, nullptr).status, 0);
  const Files reference = files_in(ref_dir.path());
  write_file(earlier_dir.file(example), variant_of(example));
  ASSERT_EQ(convert(earlier_dir.path(), {}, 0, &fired_now, nullptr).status, 0);
  Files earlier = files_in(earlier_dir.path());
  earlier[example] = input;
  ASSERT_NE(earlier, reference);
  // What each operation of a fault-free run over the earlier level is, where the converter
  // tells: up to a fault, every run makes the same calls.
  std::vector<std::string> calls;
  {
    TempDir dir;
    for (const auto& f : earlier) write_file(dir.file(f.first), f.second);
    ASSERT_EQ(convert(dir.path(), {}, 0, &fired_now, &calls).status, 0);
  }

  // Checks one run that made the operations `fail` fail.
  const auto check = [&](const std::vector<long>& fail, int error, bool* fault) {
    TempDir dir;
    for (const auto& f : earlier) write_file(dir.file(f.first), f.second);
    const Outcome run = convert(dir.path(), fail, error, fault, nullptr);
    const Files got = files_in(dir.path());

    // An earlier file that could not be put back is named, and must be whole where it is named.
    std::map<std::string, std::string> stranded;
    static const std::regex kStranded("Error: could not put back (\\S+); the earlier file is (\\S+)\n");
    for (std::sregex_iterator m(run.err.begin(), run.err.end(), kStranded), end; m != end; ++m) {
      stranded[(*m)[1]] = (*m)[2];
      ASSERT_TRUE(earlier.count((*m)[1]) && got.count((*m)[2])) << run.err;
      EXPECT_EQ(got.at((*m)[2]), earlier.at((*m)[1])) << run.err;
    }
    ASSERT_TRUE(got.count(example));
    EXPECT_EQ(got.at(example), input) << "the input was changed";
    for (const auto& f : got) {
      bool named = false;
      for (const auto& s : stranded) named |= s.second == f.first;
      EXPECT_TRUE(named || f.first.find(".~") == std::string::npos) << f.first << " left";
    }
    EXPECT_TRUE(run.status == 0 || (run.status == 1 && is_fatal_message(run.out + run.err)))
        << "status " << run.status << "\n" << run.out << run.err;
    const bool saved = run.out.find("Saved file") != std::string::npos;
    if (saved) {
      EXPECT_TRUE(stranded.empty()) << run.err;
      EXPECT_EQ(got, reference) << "reported saved, but the level differs\n" << run.out << run.err;
    } else {
      EXPECT_FALSE(run.out.empty() && run.err.empty()) << "a failure without a message";
      for (const auto& f : earlier) {
        if (stranded.count(f.first)) continue;
        ASSERT_TRUE(got.count(f.first)) << f.first << " of the earlier level was lost\n" << run.err;
        EXPECT_EQ(got.at(f.first), f.second) << f.first << " of the earlier level was changed\n" << run.err;
      }
      for (const auto& f : got) {
        if (earlier.count(f.first)) continue;
        bool named = false;
        for (const auto& s : stranded) named |= s.second == f.first;
        // Only a compact run that failed in its compact step leaves its separate files.
        ASSERT_TRUE(named || (reference.count(f.first) == 0 && f.first.find(".tmp.kavro.") != std::string::npos))
            << f.first << " appeared";
      }
    }
    if (!*fault) {
      EXPECT_TRUE(saved) << "a run without a fault must convert\n" << run.out << run.err;
    }
  };

  const int kErrors[] = {EIO, ENOSPC, EACCES};
  long fired = 0, runs = 0, pair_runs = 0;
  const int failures_before = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
  for (long n = 1;; n += (full || n < 60) ? 1 : 3) {
    SCOPED_TRACE(example + " " + mode.name + ", operation " + std::to_string(n));
    bool fault = false;
    check({n}, kErrors[n % 3], &fault);
    ++runs;
    fired += fault;
    if (size_t(n) <= calls.size() && is_commit_call(calls[size_t(n) - 1])) {
      for (long k = 1; k <= 3; ++k) {
        SCOPED_TRACE("and operation " + std::to_string(n + k));
        bool pair_fault = false;
        check({n, n + k}, kErrors[n % 3], &pair_fault);
        ++pair_runs;
      }
    }
    if (!fault) break;
  }
  const int failures = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() - failures_before;
  EXPECT_GT(fired, 10) << "the sweep made too few operations fail to mean anything";
  if (!calls.empty()) {
    EXPECT_GT(pair_runs, 0) << "no commit call was found to fail in pairs";
  }
  printf("%s %s: %ld runs, %ld faults fired, %ld runs with a pair of faults, %d failed checks\n",
         example.c_str(), mode.name, runs, fired, pair_runs, failures);
}

class AnomalySweep : public ::testing::TestWithParam<std::tuple<const char*, int>> {};

// The library's own hook: the input reader's and the output owner's operations.
TEST_P(AnomalySweep, LibraryOperationsFailing) {
  init_test_video();
  const Mode& mode = kModes[std::get<1>(GetParam())];
  std::vector<std::string> args = mode.options;
  args.push_back(std::get<0>(GetParam()));
  sweep(std::get<0>(GetParam()), mode, [&](const std::string& dir, const std::vector<long>& fail, int error,
                                            bool* fired, std::vector<std::string>*) {
    DiskScope faulty(faulty_disk());
    fault_plan() = FaultPlan();
    fault_plan().fail_operation = fail.empty() ? 0 : fail[0];  // one operation: pairs are the shim's
    fault_plan().error = error;
    const Outcome run = run_kavroconv_here(dir, args);
    *fired = fault_plan().fired > 0;
    fault_plan() = FaultPlan();
    return run;
  });
}

// Beneath it: the C library calls of the tool, SDL and SDL_image, in the built kavroconv.
TEST_P(AnomalySweep, CLibraryCallsFailing) {
  const Mode& mode = kModes[std::get<1>(GetParam())];
  std::vector<std::string> args = mode.options;
  args.push_back(std::get<0>(GetParam()));
  TempDir reports;
  sweep(std::get<0>(GetParam()), mode, [&](const std::string& dir, const std::vector<long>& fail, int error,
                                            bool* fired, std::vector<std::string>* calls) {
    RunOptions options;
    options.cwd = dir;
    const std::string report = reports.file("report");
    std::string fail_at;
    for (long n : fail) fail_at += (fail_at.empty() ? "" : ",") + std::to_string(n);
    options.env = {"LD_PRELOAD=" KAVRO_FAULT_SHIM, "KAVRO_SHIM_FAIL_AT=" + (fail_at.empty() ? "0" : fail_at),
                   "KAVRO_SHIM_ERRNO=" + std::to_string(error), "KAVRO_SHIM_REPORT=" + report,
                   "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1"};
    if (calls) options.env.push_back("KAVRO_SHIM_VERBOSE=all");
    RunResult r = run_kavroconv(args, options);
    const std::string counts = read_text(report);
    *fired = counts.size() > 2 && counts.substr(counts.find(' ') + 1) != "0\n";
    if (calls) {
      static const std::regex kCall("fault_shim: call ([0-9]+) \\((\\w+)\\)\n");
      for (std::sregex_iterator m(r.err.begin(), r.err.end(), kCall), end; m != end; ++m) {
        calls->resize(std::stoul((*m)[1]));
        calls->back() = (*m)[2];
      }
      r.err = std::regex_replace(r.err, kCall, "");
    }
    return r;
  });
}

std::string case_name(const ::testing::TestParamInfo<AnomalySweep::ParamType>& info) {
  static const char* const kNames[] = {"plain", "kcmap", "compact", "compact_kcmap"};
  std::string e = std::get<0>(info.param);
  return e.substr(0, e.find('.')) + "_" + kNames[std::get<1>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(EveryExampleEveryMode, AnomalySweep,
                         ::testing::Combine(::testing::Values("canyon.vw", "lagoon.wings", "cave.tou"),
                                            ::testing::Values(0, 1, 2, 3)),
                         case_name);

}  // namespace
