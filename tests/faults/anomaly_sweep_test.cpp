// Anomaly sweep: every example in every mode is converted over an earlier level of the same
// name, with the Nth I/O operation of the input reader and the output owner failing (EIO,
// ENOSPC, EACCES in turn), for every N until a run gets through without a fault. After each run:
// status 0, or 1 only after a fatal message; a level reported saved is complete; otherwise the
// earlier level is there unchanged (a compact run may leave its complete separate files); the
// input is unchanged; no temporary file is left. KAVRO_FULL_SWEEP=1 sweeps every N; by default
// every third N past the first 60 is tried.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/fault_injection.h"
#include "common/messages.h"
#include "driver/driver.h"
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
// that may fail; returns whether a fault really fired in it.
using Converter = std::function<Outcome(const std::string& dir, long n, int error, bool* fired)>;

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
  ASSERT_EQ(convert(ref_dir.path(), 0, 0, &fired_now).status, 0);
  const Files reference = files_in(ref_dir.path());
  write_file(earlier_dir.file(example), variant_of(example));
  ASSERT_EQ(convert(earlier_dir.path(), 0, 0, &fired_now).status, 0);
  Files earlier = files_in(earlier_dir.path());
  earlier[example] = input;
  ASSERT_NE(earlier, reference);

  const int kErrors[] = {EIO, ENOSPC, EACCES};
  long fired = 0, runs = 0;
  const int failures_before = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
  for (long n = 1;; n += (full || n < 60) ? 1 : 3) {
    SCOPED_TRACE(example + " " + mode.name + ", operation " + std::to_string(n));
    TempDir dir;
    for (const auto& f : earlier) write_file(dir.file(f.first), f.second);
    bool fault = false;
    const Outcome run = convert(dir.path(), n, kErrors[n % 3], &fault);
    ++runs;
    fired += fault;
    const Files got = files_in(dir.path());

    ASSERT_TRUE(got.count(example));
    EXPECT_EQ(got.at(example), input) << "the input was changed";
    for (const auto& f : got) {
      EXPECT_EQ(f.first.find(".~"), std::string::npos) << f.first << " left";
    }
    EXPECT_TRUE(run.status == 0 || (run.status == 1 && is_fatal_message(run.out + run.err)))
        << "status " << run.status << "\n" << run.out << run.err;
    const bool saved = run.out.find("Saved file") != std::string::npos;
    if (saved) {
      EXPECT_EQ(got, reference) << "reported saved, but the level differs\n" << run.out << run.err;
    } else {
      EXPECT_FALSE(run.out.empty() && run.err.empty()) << "a failure without a message";
      for (const auto& f : earlier) {
        ASSERT_TRUE(got.count(f.first)) << f.first << " of the earlier level was lost";
        EXPECT_EQ(got.at(f.first), f.second) << f.first << " of the earlier level was changed";
      }
      for (const auto& f : got) {
        if (earlier.count(f.first)) continue;
        // Only a compact run that failed in its compact step leaves its separate files.
        ASSERT_TRUE(reference.count(f.first) == 0 && f.first.find(".tmp.kavro.") != std::string::npos)
            << f.first << " appeared";
      }
    }
    if (!fault) {
      EXPECT_TRUE(saved) << "a run without a fault must convert\n" << run.out << run.err;
      break;
    }
  }
  const int failures = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() - failures_before;
  EXPECT_GT(fired, 10) << "the sweep made too few operations fail to mean anything";
  printf("%s %s: %ld runs, %ld faults fired, %d failed checks\n", example.c_str(), mode.name, runs,
         fired, failures);
}

class AnomalySweep : public ::testing::TestWithParam<std::tuple<const char*, int>> {};

// The library's own hook: the input reader's and the output owner's operations.
TEST_P(AnomalySweep, LibraryOperationsFailing) {
  init_test_video();
  const Mode& mode = kModes[std::get<1>(GetParam())];
  std::vector<std::string> args = mode.options;
  args.push_back(std::get<0>(GetParam()));
  sweep(std::get<0>(GetParam()), mode, [&](const std::string& dir, long n, int error, bool* fired) {
    fault_plan() = FaultPlan();
    fault_plan().fail_operation = n;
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
  sweep(std::get<0>(GetParam()), mode, [&](const std::string& dir, long n, int error, bool* fired) {
    RunOptions options;
    options.cwd = dir;
    const std::string report = reports.file("report");
    options.env = {"LD_PRELOAD=" KAVRO_FAULT_SHIM, "KAVRO_SHIM_FAIL_AT=" + std::to_string(n),
                   "KAVRO_SHIM_ERRNO=" + std::to_string(error), "KAVRO_SHIM_REPORT=" + report,
                   "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1"};
    const RunResult r = run_kavroconv(args, options);
    const std::string counts = read_text(report);
    *fired = counts.size() > 2 && counts.substr(counts.find(' ') + 1) != "0\n";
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
