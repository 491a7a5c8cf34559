// A fatal condition ends each tool in the one place its main catches it, with the tool's own
// status, after the condition's message and nothing more; kavroinspect and kavropack meet it
// before their first file when SDL video cannot start.
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

using namespace kavro_test;

namespace {

TEST(RunTool, VideoFailureEndsEachToolWithItsStatus) {
  TempDir dir;
  write_file(dir.file("a.kavro.lev"), Bytes{'x'});
  struct Case {
    const char* program;
    int status;
  };
  for (const Case& c : {Case{KAVROINSPECT_PATH, 2}, Case{KAVROPACK_PATH, 2}}) {
    RunOptions options;
    options.cwd = dir.path();
    options.program = c.program;
    options.env = {"SDL_VIDEODRIVER=no-such-driver"};
    const RunResult run = run_kavroconv({"a.kavro.lev"}, options);
    EXPECT_EQ(run.status, c.status) << c.program;
    EXPECT_EQ(run.out, "") << c.program;
    const std::string head = "Couldn't initialize SDL: ";
    EXPECT_EQ(run.err.substr(0, head.size()), head) << c.program << ": " << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << c.program << ": " << run.err;
  }
}

}  // namespace
