// kavroinspect --json writes level names and file names that are UTF-8 as they are, so that a
// strict parser reads back what the level maker typed; a name that is not UTF-8 has its bytes of
// no UTF-8 sequence as U+FFFD and its raw bytes in hex beside it, so two names stay apart.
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

// The raw byte 9B and the UTF-8 of U+009B (C2 9B) used to look the same; so did E9 and C3 A9.
// (The configuration reader trims bytes of 128 and more at the ends of a value as blanks.)
TEST(JsonNames, NamesThatAreNotUtf8KeepTheirBytes) {
  TempDir dir;
  const std::string raw = "a\x9b.kavro.lev", utf8 = "a\xc2\x9b.kavro.lev";
  write_text(dir.file(raw), "[main]\nname = c\xe9" "fe\n[end]\n");
  write_text(dir.file(utf8), "[main]\nname = c\xc3\xa9" "fe\n[end]\n");
  // A compact level with an entry ID that is not UTF-8: the SOURCE entry's ID changed in place.
  write_file(dir.file("cave.tou"), read_file(example_path("cave.tou")));
  RunOptions in_dir;
  in_dir.cwd = dir.path();
  ASSERT_EQ(run_kavroconv({"--compact", "cave.tou"}, in_dir).status, 0);
  Bytes level = read_file(dir.file("cave.compact.lev"));
  const std::string text(level.begin(), level.end());
  const size_t id = text.find("SOURCE");
  ASSERT_NE(id, std::string::npos);
  level[id + 1] = 0xD6;  // "S\xd6URCE"
  write_file(dir.file("odd.compact.lev"), level);

  const RunResult r = run_kavroinspect({"--json", raw, utf8, "odd.compact.lev"}, in_dir);
  std::string error;
  const std::optional<JsonValue> doc = parse_json(r.out, &error);
  ASSERT_TRUE(doc) << error << r.out;
  const JsonValue& files = (*doc)["files"];
  ASSERT_EQ(files.items.size(), 3u);
  EXPECT_EQ(files[0]["file"].text, "a\xef\xbf\xbd.kavro.lev");
  EXPECT_EQ(files[0]["file_bytes"].text, "619b2e6b6176726f2e6c6576");
  EXPECT_EQ(files[0]["configuration"]["name"].text, "c\xef\xbf\xbd" "fe");
  EXPECT_EQ(files[0]["configuration"]["name_bytes"].text, "63e96665");
  EXPECT_EQ(files[1]["file"].text, utf8);
  EXPECT_EQ(files[1]["configuration"]["name"].text, "c\xc3\xa9" "fe");
  EXPECT_FALSE(files[1].has("file_bytes"));
  EXPECT_FALSE(files[1]["configuration"].has("name_bytes"));
  const JsonValue& entry = files[2]["entries"][3];
  EXPECT_EQ(entry["id"].text, "S\xef\xbf\xbdURCE");
  EXPECT_EQ(entry["id_bytes"].text, "53d6555243" "45");
  EXPECT_FALSE(files[2]["entries"][0].has("id_bytes"));
  EXPECT_EQ(r.out.find("\\u009b"), std::string::npos) << "no byte as the character of its value";
}

}  // namespace
