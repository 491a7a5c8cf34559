// The examination of a file needs no descriptor besides the file's own, and no temporary file:
// with the descriptors used up but for one, every level is examined whole, the settings
// comparison included, whatever TMPDIR says. A file that cannot be opened at all is a problem of
// that file, and the walk goes on.
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

using namespace kavro_test;

namespace {

TEST(InspectFile, NeedsNoDescriptorButTheFilesOwnAndNoTemporaryFile) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' runtime needs descriptors of its own (a pipe for every check of an object's
  // type), so with the descriptors used up it reports false errors; the plain build runs this.
  GTEST_SKIP() << "not with the sanitizers' runtime";
#endif
  TempDir dir;
  for (const char* example : {"canyon.vw", "cave.tou"}) {
    write_file(dir.file(example), read_file(example_path(example)));
  }
  RunOptions in_dir;
  in_dir.cwd = dir.path();
  ASSERT_EQ(run_kavroconv({"--compact", "canyon.vw", "cave.tou"}, in_dir).status, 0);

  // The lowest limit at which the archives can be opened at all; it depends on what the runtime
  // keeps open, so it is searched. Below it, each file's open fails and the walk goes on.
  bool opened = false, refused = false;
  for (int limit = 3; limit <= 16 && !opened; ++limit) {
    RunOptions options = in_dir;
    options.open_files_limit = limit;
    options.env = {"TMPDIR=" + dir.file("no-such-folder")};
    RunResult r = run_kavroinspect({"canyon.compact.lev", "cave.compact.lev"}, options);
    if (r.err == "canyon.compact.lev: Too many open files\ncave.compact.lev: Too many open files\n") {
      refused = true;
      EXPECT_EQ(r.status, 1);
      continue;
    }
    // Below that, the loader, SDL or the report stream is the first to fail.
    if (r.out.find("canyon.compact.lev: compact level\n") == std::string::npos) continue;
    opened = true;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("  ARTWORK: JPEG, 600 x 400 pixels\n"), std::string::npos) << r.out;
  }
  EXPECT_TRUE(opened) << "no descriptor limit let the archives be examined";
  EXPECT_TRUE(refused) << "no descriptor limit let the tool start but not open the files";
}

}  // namespace
