// A condition that stops the examination of one file (here: no temporary file for the settings
// comparison, with the descriptors used up) is a problem of that file, and the next file is
// still examined.
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

using namespace kavro_test;

namespace {

TEST(InspectFile, NoTemporaryFileIsAProblemOfThatFileAndTheWalkGoesOn) {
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

  const std::string problem =
      ": SETTINGS and SOURCE disagree: SOURCE cannot be put into the binary form (tmpfile: Too "
      "many open files)\n";
  // The lowest limit at which the archives can still be opened but no temporary file made; it
  // depends on what the runtime keeps open, so it is searched.
  bool found = false;
  for (int limit = 3; limit <= 16 && !found; ++limit) {
    RunOptions options = in_dir;
    options.open_files_limit = limit;
    RunResult r = run_kavroinspect({"canyon.compact.lev", "cave.compact.lev"}, options);
    if (r.err.find("canyon.compact.lev" + problem) == std::string::npos) continue;
    found = true;
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("canyon.compact.lev: compact level\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("cave.compact.lev: compact level\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  ARTWORK: JPEG, 600 x 400 pixels\n"), std::string::npos)
        << "the second file was not examined whole\n" << r.out;
    EXPECT_EQ(r.err, "canyon.compact.lev" + problem + "cave.compact.lev" + problem);
  }
  EXPECT_TRUE(found) << "no descriptor limit made the settings comparison fail";
}

}  // namespace
