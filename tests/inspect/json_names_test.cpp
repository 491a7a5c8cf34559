// kavroinspect --json writes level names and file names that are UTF-8 as they are, so that a
// strict parser reads back what the level maker typed.
#include <gtest/gtest.h>

#include <string>

#include "support/json_value.h"
#include "support/test_support.h"

using namespace kavro_test;

namespace {

TEST(JsonNames, AUtf8LevelNameReadsBackAsItIs) {
  TempDir dir;
  const std::string name = "h\xc3\xb6hle";
  write_file(dir.file(name + ".tou"), read_file(example_path("cave.tou")));
  RunOptions in_dir;
  in_dir.cwd = dir.path();
  ASSERT_EQ(run_kavroconv({"--compact", name + ".tou"}, in_dir).status, 0);
  const RunResult r = run_kavroinspect({"--json", name + ".compact.lev"}, in_dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"" + name + ".compact.lev\""), std::string::npos) << r.out;
  std::string error;
  const std::optional<JsonValue> doc = parse_json(r.out, &error);
  ASSERT_TRUE(doc) << error;
  const JsonValue& file = (*doc)["files"][0];
  EXPECT_EQ(file["file"].text, name + ".compact.lev");
  EXPECT_EQ(file["settings"]["name"].text, name);
  EXPECT_EQ(file["configuration"]["name"].text, name);
}

}  // namespace
