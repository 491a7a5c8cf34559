// The values of a new level's configuration: each one accepted is read back as given, by the
// configuration reader and through the binary settings; each one refused says why.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "common/handles.h"
#include "levelfile/level_config.h"
#include "levelfile/level_settings.h"
#include "levelfile/new_level.h"
#include "support/test_support.h"

using namespace kavro_test;

namespace {

// The configuration text read back through the reader, and its binary settings through their
// writer and reader; `warnings` gets what the reader said.
struct ReadBack {
  // `text` is null when the reader refused the configuration, `binary` also when the settings
  // could not be written or read again; tests assert both before they follow them.
  std::unique_ptr<kavro::LevelSettings> text, binary;
  std::string warnings;
};

// Takes `config` through both forms: written to a file, loaded, saved as binary settings and
// loaded from that stream. A value that survives both steps equals the one given, which is how the
// tests below judge the limits.
ReadBack read_back(const kavro::ConfigText& config) {
  init_test_video();
  TempDir dir;
  write_text(dir.file("x.kavro.lev"), kavro::config_text(config));
  ReadBack r;
  const Captured said = capture_output([&] {
    r.text = kavro::load_level_config(dir.file("x.kavro.lev").c_str());
    // Leaves the lambda only: the warnings are still gathered below, and `binary` stays null.
    if (!r.text) return;
    int32_t length = 0;
    kavro::RWopsPtr stream(kavro::save_level_config_rw(*r.text, &length));
    if (stream) r.binary = kavro::load_level_config_rw(stream.get(), length);
  });
  r.warnings = said.out + said.err;
  return r;
}

// Only the name varies; the other values stay short and plain, so what the reader says is due to
// what the test changes.
kavro::ConfigText with_name(const std::string& name) {
  return kavro::tou_level_config("Ann", "", "a.png", "t.png", name);
}

TEST(NewLevelName, AcceptedNamesComeBackAsGivenAndTheOthersAreRefused) {
  struct Case {
    const char* what;
    std::string name;
    std::string problem;  // "" when accepted
  };
  // 504 bytes: the line takes 511, and "name = " uses 7 of them.
  const std::string longest(kavro::max_main_value("name"), 'n');
  const Case kCases[] = {
      {"a plain name", "Deep cave", ""},
      {"UTF-8 inside", "Caf\xc3\xa9 noir", ""},
      {"the longest name", longest, ""},
      {"one byte longer", longest + "n",
       "the level name has 505 bytes, more than the 504 its configuration line holds"},
      {"511 bytes", std::string(511, 'n'),
       "the level name has 511 bytes, more than the 504 its configuration line holds"},
      {"512 bytes", std::string(512, 'n'),
       "the level name has 512 bytes, more than the 504 its configuration line holds"},
      {"empty", "", "the level name is empty"},
      {"a line feed", "Deep\ncave", "the level name holds a line break"},
      {"a carriage return", "Deep\rcave", "the level name holds a line break"},
      {"a tab", "Deep\tcave", "the level name holds the control byte 0x09"},
      {"delete", "Deep\x7f" "cave", "the level name holds the control byte 0x7F"},
      {"a byte of 128 or more first", "\xe9lan",
       "the level name begins or ends with a blank, a control byte or a byte of 128 or more, "
       "which the configuration reader drops"},
      {"a byte of 128 or more last", "caf\xc3\xa9",
       "the level name begins or ends with a blank, a control byte or a byte of 128 or more, "
       "which the configuration reader drops"},
      {"a blank first", " cave",
       "the level name begins or ends with a blank, a control byte or a byte of 128 or more, "
       "which the configuration reader drops"},
  };
  for (const Case& c : kCases) {
    const std::optional<std::string> problem = kavro::level_name_problem(c.name);
    EXPECT_EQ(problem.value_or(""), c.problem) << c.what;
    // A refused name has nothing to read back; only accepted ones go through both readers.
    if (!c.problem.empty()) continue;
    const ReadBack r = read_back(with_name(c.name));
    ASSERT_TRUE(r.text && r.text->main && r.binary && r.binary->main) << c.what;
    EXPECT_EQ(r.text->main->name, c.name) << c.what;
    EXPECT_EQ(r.binary->main->name, c.name) << c.what;
    // Equal names alone would not show a line that the reader complained about and still took.
    EXPECT_EQ(r.warnings, "") << c.what;
  }
  // The bound is the reader's: one byte more and the line's last byte is a line of its own.
  const ReadBack cut = read_back(with_name(longest + "n"));
  // With 505 bytes of name the line has 7 + 505 = 512. The name read is then the first 504, and
  // the byte left over is reported as malformed.
  ASSERT_TRUE(cut.text && cut.text->main);
  EXPECT_EQ(cut.text->main->name, longest);
  EXPECT_NE(cut.warnings.find("Malformed line"), std::string::npos) << cut.warnings;
}

TEST(NewLevelNumbers, AcceptedAspectsAndZoomsComeBackAsGivenAndTheOthersAreRefused) {
  const std::string syntax = ": not a number of digits with an optional decimal point, as 1.5";
  // Thousandths in 32 bits: 1.0005 would need 1000.5 of them, 0.0001 a tenth of one, and 4294968
  // needs 4294968000, past the largest, 4294967295.
  const std::string kept = ": the level's binary settings, which hold it in thousandths up to "
                           "4294967.295, would not keep it as it is";
  struct Case {
    std::string value;
    // Compared without tolerance: the text and the thousandths must both lead to the very float
    // that the literal gives.
    float read;           // the number read back when accepted
    std::string problem;  // after "--aspect VALUE"; "" when accepted
  };
  const Case kCases[] = {
      {"1.6", 1.6f, ""},
      {"2", 2.0f, ""},
      {"0.25", 0.25f, ""},
      {"0.001", 0.001f, ""},
      {"1.60", 1.6f, ""},
      {"1.0005", 0, kept},
      {"0.0001", 0, kept},
      {"4294968", 0, kept},
      {"0", 0, ": not more than zero"},
      {"0.000", 0, ": not more than zero"},
      {"-1", 0, syntax},
      {"+1", 0, syntax},
      {"1e3", 0, syntax},
      {"0x10", 0, syntax},
      {"inf", 0, syntax},
      {".5", 0, syntax},
      {"1.", 0, syntax},
      {"1.5.2", 0, syntax},
      {" 1.5", 0, syntax},
      {"", 0, syntax},
  };
  for (const Case& c : kCases) {
    const std::optional<std::string> problem = kavro::main_number_problem("aspect", c.value);
    EXPECT_EQ(problem.value_or(""), c.problem.empty() ? "" : "--aspect " + c.value + c.problem)
        << "'" << c.value << "'";
    if (!c.problem.empty()) continue;
    kavro::ConfigText config = with_name("cave");
    // The configuration takes numbers as text, so "1.60" is handed over with its last zero and
    // still has to read as 1.6. One value serves both fields, which are thus tested alike.
    config.aspect = c.value;
    config.zoom = c.value;
    const ReadBack r = read_back(config);
    ASSERT_TRUE(r.text && r.text->main && r.binary && r.binary->main) << c.value;
    EXPECT_EQ(r.text->main->aspect, c.read) << c.value;
    EXPECT_EQ(r.text->main->zoom, c.read) << c.value;
    EXPECT_EQ(r.binary->main->aspect, c.read) << c.value;
    EXPECT_EQ(r.binary->main->zoom, c.read) << c.value;
  }
}

TEST(NewLevelValues, TheAuthorAndNoteStayOneCommentLine) {
  // "# Level by " and the author: 511 bytes are one line, one more is two.
  const std::string author(511 - 11, 'a');
  EXPECT_EQ(kavro::author_line_problem(author, ""), std::nullopt);
  EXPECT_EQ(kavro::author_line_problem(author + "b", "").value_or(""),
            "the author and the note make a comment line of 512 bytes, more than the 511 the "
            "configuration reader takes as one line");
  // With "Ann" and a note, 17 bytes go to the rest of the line: 11 before the author, 3 of the
  // name and 3 around the note. A note of 494 bytes makes 511 and passes; 495 makes 512.
  EXPECT_EQ(kavro::author_line_problem("Ann", std::string(511 - 16 - 1, 'n')), std::nullopt);
  EXPECT_NE(kavro::author_line_problem("Ann", std::string(511 - 16, 'n')), std::nullopt);
  const ReadBack edge = read_back(kavro::tou_level_config(author, "", "a.png", "t.png", "cave"));
  EXPECT_EQ(edge.warnings, "");
  // Past it, the rest of the comment is a line of the configuration: here a section header.
  const ReadBack past =
      read_back(kavro::tou_level_config(author + "[main]", "", "a.png", "t.png", "cave"));
  EXPECT_NE(past.warnings.find("Malformed line"), std::string::npos) << past.warnings;
}

TEST(NewLevelValues, PictureNamesTheReaderWouldChangeAreRefused) {
  const size_t longest = kavro::max_main_value("collisionmap");
  // "collisionmap = " is 15 bytes, which leaves 496 of the 511 for the value; a shorter key leaves
  // more.
  EXPECT_EQ(longest, 511u - 15u);
  EXPECT_EQ(kavro::main_value_problem("collisionmap", std::string(longest, 'm')), std::nullopt);
  EXPECT_EQ(kavro::main_value_problem("collisionmap", std::string(longest + 1, 'm')).value_or(""),
            "has 497 bytes, more than the 496 its configuration line holds");
  // The problem comes without a subject, unlike that of level_name_problem, so the text shown to a
  // user needs the key or file put before it.
  EXPECT_EQ(kavro::main_value_problem("artwork", "a\nb.png").value_or(""), "holds a line break");
  EXPECT_NE(kavro::main_value_problem("artwork", "art.png "), std::nullopt);
  // Blanks and bytes of 128 or more are refused only at the ends; inside the name they are kept.
  EXPECT_EQ(kavro::main_value_problem("artwork", "sub dir/art \xc3\xa9.png"), std::nullopt);
}

}  // namespace
