// Opening an input: a file that is there and regular opens; a folder, a FIFO (which must not
// block, having no writer) and a missing file each fail with their own error and text, the same
// through every opener of inputs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "common/messages.h"
#include "inspect/examined_file.h"
#include "io/input_file.h"
#include "support/test_support.h"

using namespace kavro_test;

namespace {

// Puts a small set of paths through three ways of opening an input and holds them all to one table
// of expected results. Each way is wrapped as a function from a path to a Status, so checks that
// fit only one of them, such as the descriptor or the size, stay in its wrapper, while the loop at
// the end compares error and text for every pair.
struct Opener {
  const char* name;
  std::function<kavro::Status(const std::string&)> open;
};

TEST(OpenInput, EachKindOfPathFailsWithItsErrorAndText) {
  TempDir dir;
  // The three bytes are the size that the wrappers expect after a successful open.
  write_file(dir.file("level.vw"), Bytes{'a', 'b', 'c'});
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0777), 0);
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  const Opener openers[] = {
      {"open_regular_file",
       [](const std::string& path) {
         struct stat status;
         // Starts as a non-negative number, so a failed open that left it untouched would be
         // caught by the checks below.
         int fd = 123;
         const kavro::Status opened = kavro::open_regular_file(path, &status, &fd);
         EXPECT_EQ(fd >= 0, bool(opened)) << path << ": the descriptor is -1 exactly on failure";
         if (opened) {
           EXPECT_EQ(status.st_size, 3);
           // The descriptor is the caller's after a success, so it is closed here.
           close(fd);
         } else {
           EXPECT_EQ(fd, -1) << path;
         }
         return opened;
       }},
      {"InputFile", [](const std::string& path) { return kavro::InputFile().open(path); }},
      {"ExaminedFile",
       [](const std::string& path) {
         kavro::ExaminedFile file;
         const kavro::Status opened = file.open(path);
         EXPECT_EQ(file.error(), opened.error()) << path;
         if (opened) {
           EXPECT_EQ(file.size(), 3u);
         }
         return opened;
       }},
  };
  struct Case {
    const char* path;
    int error;
    const char* text;
  };
  // Error 0 with an empty text means success. The last path uses a regular file as a folder, which
  // gives ENOTDIR, not ENOENT.
  const Case cases[] = {
      {"level.vw", 0, ""},
      {"folder", EISDIR, "Is a directory"},
      {"fifo", kavro::NOT_A_REGULAR_FILE, "not a regular file"},
      {"missing.vw", ENOENT, "No such file or directory"},
      {"level.vw/below", ENOTDIR, "Not a directory"},
  };
  for (const Opener& opener : openers) {
    for (const Case& c : cases) {
      const kavro::Status opened = opener.open(dir.file(c.path));
      EXPECT_EQ(opened.is_ok(), c.error == 0) << opener.name << " " << c.path;
      EXPECT_EQ(opened.error(), c.error) << opener.name << " " << c.path;
      EXPECT_EQ(opened.text(), c.text) << opener.name << " " << c.path;
    }
  }
}

}  // namespace
