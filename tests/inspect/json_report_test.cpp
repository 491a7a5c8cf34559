// kavroinspect --json, format version 1: the document's frame, the problems as objects that
// agree with the lines on standard error, and the schema in docs/ that every report is
// validated against (by python3-jsonschema, which must refuse what the format is not).
#include <gtest/gtest.h>

#include <string>

#include "support/json_value.h"
#include "support/test_support.h"

using namespace kavro_test;

namespace {

// A sound compact level, and one with a pixel of no terrain type in its COLLISION entry and a
// malformed line in its SOURCE text, all else the same.
class JsonReport : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_.file("cave.tou"), read_file(example_path("cave.tou")));
    ASSERT_EQ(run_kavroconv({"--compact", "cave.tou"}, in()).status, 0);
    Bytes level = read_file(dir_.file("cave.compact.lev"));
    const RunResult sound = run_kavroinspect({"--json", "cave.compact.lev"}, in());
    std::string error;
    const std::optional<JsonValue> doc = parse_json(sound.out, &error);
    ASSERT_TRUE(doc) << error;
    const JsonValue& collision = (*doc)["files"][0]["entries"][2];
    ASSERT_EQ(collision["id"].text, "COLLISION");
    // The COLLISION entry of the cave is a BMP of 256 palette colours: its pixels start 1078
    // bytes in; the first one of the bottom row is rock.
    level[size_t(collision["position"].integer()) + 1078] = 200;
    const std::string text(level.begin(), level.end());
    const size_t name = text.find("name = cave\n[end]");
    ASSERT_NE(name, std::string::npos);
    level[name + 5] = '?';
    write_file(dir_.file("broken.compact.lev"), level);
    write_text(dir_.file("broken.kavro.lev"), "[main]\nbroken\n[end]\n");
  }
  RunOptions in() const {
    RunOptions options;
    options.cwd = dir_.path();
    return options;
  }
  TempDir dir_;
};

TEST_F(JsonReport, ProblemsAreObjectsThatAgreeWithTheLines) {
  const RunResult check = run_kavroinspect({"--check", "broken.compact.lev", "broken.kavro.lev"}, in());
  const RunResult run = run_kavroinspect({"--json", "broken.compact.lev", "broken.kavro.lev"}, in());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, check.err);
  std::string error;
  const std::optional<JsonValue> doc = parse_json(run.out, &error);
  ASSERT_TRUE(doc) << error;
  EXPECT_EQ((*doc)["format_version"].integer(), 1);
  ASSERT_EQ((*doc)["files"].items.size(), 2u);
  struct Want {
    const char* entry;  // null: JSON null
    int line;           // 0: JSON null
    std::string message;
  };
  const std::vector<Want> wants[] = {
      {{"SOURCE", 6, "Malformed line: \"name ? cave\""},
       {"COLLISION", 0, "1 pixels are no terrain type (pixel values 200)"},
       {nullptr, 0, "SETTINGS and SOURCE disagree: the name is \"cave\" in SETTINGS but none in SOURCE"}},
      {{nullptr, 2, "Malformed line: \"broken\""}},
  };
  std::string lines;
  for (size_t f = 0; f < 2; ++f) {
    const JsonValue& problems = (*doc)["files"][f]["problems"];
    ASSERT_EQ(problems.items.size(), wants[f].size()) << f;
    for (size_t i = 0; i < wants[f].size(); ++i) {
      const Want& want = wants[f][i];
      const JsonValue& p = problems[i];
      SCOPED_TRACE(want.message);
      if (want.entry) EXPECT_EQ(p["entry"].text, want.entry);
      else EXPECT_EQ(p["entry"].type, JsonValue::Type::kNull);
      if (want.line) EXPECT_EQ(p["line"].integer(), want.line);
      else EXPECT_EQ(p["line"].type, JsonValue::Type::kNull);
      EXPECT_EQ(p["message"].text, want.message);
      lines += p["text"].text + "\n";
    }
  }
  EXPECT_EQ(lines, check.err) << "the texts are the lines on standard error";
  // The text form has one key wherever it is kept: a SOURCE entry or a configuration file.
  EXPECT_EQ((*doc)["files"][0]["configuration"]["artwork"].text, "cave.tmp.kavro.jpg");
  EXPECT_FALSE((*doc)["files"][0].has("source"));
  EXPECT_TRUE((*doc)["files"][1].has("configuration"));
}

// The validator is real: it passes a report and refuses each thing version 1 is not.
TEST_F(JsonReport, TheSchemaRefusesWhatTheFormatIsNot) {
  const RunResult run = run_kavroinspect({"--json", "cave.compact.lev", "broken.kavro.lev"}, in());
  EXPECT_EQ(report_schema_errors(run.out), "");
  const auto changed = [&](const std::string& from, const std::string& to) {
    std::string text = run.out;
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  const std::pair<const char*, std::string> kRefused[] = {
      {"a bare array of the files, as before version 1",
       run.out.substr(run.out.find('[')) .substr(0, run.out.size() - run.out.find('[') - 2)},
      {"another version", changed("\"format_version\": 1", "\"format_version\": 2")},
      {"no version", changed("\"format_version\": 1,", "")},
      {"a problem as a flat string", changed("\"problems\": [\n        {", "\"problems\": [\"x\", {")},
      {"a problem without its entry", changed("\"entry\": null,", "")},
      {"the old key of the SOURCE entry", changed("\"configuration\":", "\"source\":")},
      {"an unknown kind", changed("\"kind\": \"compact level\"", "\"kind\": \"level\"")},
      {"raw bytes that are no hex", changed("\"file\": \"cave.compact.lev\",",
                                            "\"file\": \"cave.compact.lev\", \"file_bytes\": \"E9\",")},
      {"a line of 0", changed("\"line\": 2", "\"line\": 0")},
  };
  for (const auto& [name, text] : kRefused) {
    EXPECT_NE(report_schema_errors(text), "") << name << "\n" << text.substr(0, 400);
  }
}

}  // namespace
