// A fatal condition ends each tool in the one place its main catches it, with the tool's own
// status, after the condition's message and nothing more; kavroinspect and kavropack meet it
// before their first file when SDL video cannot start. SDL and SDL_image are loaded when a tool
// first needs them: one that cannot be loaded is reported in the tool's words, and what needs
// neither still works.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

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

// A folder whose library of the given soname is no library at all, for LD_LIBRARY_PATH.
std::string folder_with_broken_library(const TempDir& dir, const std::string& soname) {
  const std::string folder = dir.file("lib-" + soname);
  EXPECT_EQ(mkdir(folder.c_str(), 0755), 0);
  write_file(folder + "/" + soname, Bytes{'n', 'o', 't', ' ', 'E', 'L', 'F'});
  return folder;
}

TEST(RunTool, LibrariesThatCannotBeLoadedEndOnlyWhatNeedsThem) {
  TempDir dir;
  for (const char* example : {"canyon.vw", "cave.tou"}) {
    write_file(dir.file(example), read_file(example_path(example)));
  }
  write_file(dir.file("a.kavro.lev"), Bytes{'x'});
  const std::string no_sdl = folder_with_broken_library(dir, "libSDL-1.2.so.0");
  const std::string no_image = folder_with_broken_library(dir, "libSDL_image-1.2.so.0");
  struct Case {
    const std::string* libraries;
    const char* program;
    std::vector<std::string> args;
    int status;
    const char* error_head;  // nullptr: no error at all
    const char* written;     // a file the run leaves, or nullptr
  };
  const Case cases[] = {
      // A V-Wing level needs no SDL, a TOU level needs its video.
      {&no_sdl, KAVROCONV_PATH, {"canyon.vw"}, 0, nullptr, "canyon.kavro.lev"},
      {&no_sdl, KAVROCONV_PATH, {"cave.tou"}, 1, "Couldn't initialize SDL: ", nullptr},
      {&no_sdl, KAVROINSPECT_PATH, {"a.kavro.lev"}, 2, "Couldn't initialize SDL: ", nullptr},
      {&no_sdl, KAVROPACK_PATH, {"a.kavro.lev"}, 2, "Couldn't initialize SDL: ", nullptr},
      // SDL_image is needed by the tools that read level icons, at their start...
      {&no_image, KAVROINSPECT_PATH, {"a.kavro.lev"}, 2, "Couldn't load SDL_image: ", nullptr},
      {&no_image, KAVROPACK_PATH, {"a.kavro.lev"}, 2, "Couldn't load SDL_image: ", nullptr},
      // ...and by kavroconv's compact step, which reads the icon back; a plain level is made
      // without it.
      {&no_image, KAVROCONV_PATH, {"--kcmap", "cave.tou"}, 0, nullptr, "cave.kavro.kcmap"},
      {&no_image, KAVROCONV_PATH, {"--compact", "canyon.vw"}, 1, "Couldn't load SDL_image: ",
       nullptr},
  };
  for (const Case& c : cases) {
    TempDir out;
    RunOptions options;
    options.cwd = dir.path();
    options.program = c.program;
    options.env = {"LD_LIBRARY_PATH=" + *c.libraries};
    std::vector<std::string> args = c.args;
    if (std::string(c.program) == KAVROCONV_PATH) args.insert(args.begin(), {"-o", out.path()});
    const std::string what = std::string(c.program) + " " + args.back() + " with " + *c.libraries;
    const RunResult run = run_kavroconv(args, options);
    EXPECT_EQ(run.status, c.status) << what << ": " << run.err;
    if (!c.error_head) {
      EXPECT_EQ(run.err, "") << what;
    } else {
      EXPECT_EQ(run.err.substr(0, strlen(c.error_head)), c.error_head) << what << ": " << run.err;
      // The loader's reason follows, naming the library.
      EXPECT_NE(run.err.find(*c.libraries), std::string::npos) << what << ": " << run.err;
    }
    if (c.written) {
      EXPECT_TRUE(file_exists(out.file(c.written))) << what;
    } else {
      EXPECT_EQ(list_dir(out.path()), std::vector<std::string>{}) << what;
    }
  }
}

}  // namespace
