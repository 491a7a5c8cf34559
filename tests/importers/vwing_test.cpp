/*
 * Checks the V-Wing importer by calling vwing_detect on files in memory, by loading and saving
 * inside the test process, and by running the kavroconv tool in a folder of its own. The expected
 * results are built here without the importer's code: config_head gives the configuration's text
 * up to its icon, and expected_pcx makes the collision map from the input's bytes.
 * convert_in_process keeps the order load, save, unload, since the save is given no file and works
 * on what the load left behind. The last test limits the size of written files and checks what
 * remains.
 */
#include "importers/vwing.h"

#include <gtest/gtest.h>

#include "common/byte_order.h"
#include "support/level_fixtures.h"
#include "support/test_support.h"

using namespace kavro;

using namespace kavro_test;

namespace {

const char kPaletteBlock[] =
    "2-247 = ground\n16 = water\n17 = waterdown\n18 = waterright\n19 = waterleft\n"
    "20-30 = free\n39 = snow\n40-42 = explosive2\n43-46 = explosive\n50 = base\n52 = snow\n"
    "151-175 = combustable\n176-199 = combustable2\n201-202 = underwater\n203 = ice\n"
    "204-219 = underwater\n221-243 = indestructable\n248-255 = indestructable\n[end]\n\n";

// The configuration text up to and including its "[icon]" line.
std::string config_head(const std::string& collision, const std::string& name) {
  return "# V-Wing level configuration file generated with kavroconv\n[main]\ncollisionmap = " +
         collision + "\nname = " + name +
         "\naspect = 1.6\nzoom = 2\n[end]\n\n# Support for the V-Wing 1.91 palette format\n"
         "[palette]\n" + kPaletteBlock + "[icon]\n";
}

// The PCX header built field by field from the format's table.
Bytes expected_pcx_header() {
  Bytes h(128, 0);
  h[0] = 10;
  h[1] = 5;
  h[2] = 1;
  h[3] = 8;
  // The two values are the last column and row, counted from 0, so the picture is 640 x 800 =
  // 512000 pixels, the total in the warning that VwingLoad expects.
  kavro::store_u16le(&h[8], 639);
  kavro::store_u16le(&h[10], 799);
  kavro::store_u16le(&h[12], 150);
  kavro::store_u16le(&h[14], 150);
  const uint8_t palette[48] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x33, 0x00, 0x00, 0x66, 0x00, 0x00, 0x99,
                               0x00, 0x00, 0xCC, 0xFB, 0xFB, 0xFF, 0x33, 0x00, 0x00, 0x33, 0x00, 0x33,
                               0x33, 0x00, 0x66, 0x33, 0x00, 0x99, 0x33, 0x00, 0xCC, 0x33, 0x00, 0xFF,
                               0x66, 0x00, 0x00, 0x66, 0x00, 0x33, 0x66, 0x00, 0x66, 0x66, 0x00, 0x99};
  std::copy(palette, palette + 48, h.begin() + 16);
  h[65] = 1;
  kavro::store_u16le(&h[66], 640);
  kavro::store_u16le(&h[68], 1);
  return h;
}

// The collision map that a level file must give: the fixed header, then the file from 128 on.
Bytes expected_pcx(const Bytes& input) {
  Bytes pcx = expected_pcx_header();
  // Without the size check, a file shorter than 128 bytes would put begin() + 128 past its end;
  // such a file gives the bare header.
  if (input.size() > 128) pcx.insert(pcx.end(), input.begin() + 128, input.end());
  return pcx;
}

struct Converted {
  Captured load;
  Captured save;
  SaveResult result;
};

// Loads the file in this process and saves it under `base`.
Converted convert_in_process(const std::string& input, const std::string& base) {
  Converted c{};
  kavro::FilePtr file(fopen(input.c_str(), "rb"));
  // gtest's ASSERT macros need a function that returns void, so a file that does not open is
  // recorded with EXPECT, and the empty Converted is returned before vwing_load could get a null
  // pointer.
  EXPECT_NE(file, nullptr) << input;
  if (!file) return c;
  c.load = capture_output([&] { EXPECT_EQ(vwing_load(file.get(), "level.vw"), 0); });
  // Closed before the save, so vwing_save can't lean on the open stream. Unloading has to wait
  // until the save is done, and callers read the paths in `result` after vwing_unload, so they
  // must stay valid past it.
  file.reset();
  c.save = capture_output([&] { c.result = vwing_save(base.c_str(), 0); });
  vwing_unload();
  return c;
}

struct DetectCase {
  const char* name;
  Bytes bytes;
  int want;
};

// A match needs three bytes: 0x76, 0x07 and an ASCII letter or digit, which is the first character
// of the name. The cases for the third byte take the neighbours of each range, such as 0x2F and
// 0x3A on either side of the digits 0x30 to 0x39.
TEST(VwingDetect, Cases) {
  const DetectCase kCases[] = {
      {"empty file", {}, 0},
      {"two bytes", {0x76, 0x07}, 0},
      {"upper-case letter", {0x76, 0x07, 'C'}, 1},
      {"lower-case letter", {0x76, 0x07, 'z'}, 1},
      {"digit", {0x76, 0x07, '0'}, 1},
      {"last digit", {0x76, 0x07, '9'}, 1},
      {"first letter", {0x76, 0x07, 'A'}, 1},
      {"blank", {0x76, 0x07, ' '}, 0},
      {"punctuation", {0x76, 0x07, '!'}, 0},
      {"just before the digits", {0x76, 0x07, '/'}, 0},
      {"just after the digits", {0x76, 0x07, ':'}, 0},
      {"just before A", {0x76, 0x07, '@'}, 0},
      {"just after Z", {0x76, 0x07, '['}, 0},
      {"just before a", {0x76, 0x07, '`'}, 0},
      {"just after z", {0x76, 0x07, '{'}, 0},
      {"zero", {0x76, 0x07, 0x00}, 0},
      {"high byte", {0x76, 0x07, 0xC9}, 0},
      {"upper-case V", {0x56, 0x07, 'C'}, 0},
      {"second byte 0x08", {0x76, 0x08, 'C'}, 0},
      {"a whole level", vwing_level("Canyon", counting_bytes(300)), 1},
  };
  for (const auto& c : kCases) {
    kavro::FilePtr file = memory_file(c.bytes);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(vwing_detect(file.get()), c.want) << c.name;
  }
}

TEST(VwingPcxHeader, IsTheFixedTable) {
  Bytes want = expected_pcx_header();
  EXPECT_EQ(Bytes(vwing_pcx_header.begin(), vwing_pcx_header.end()), want);
}

struct NameCase {
  const char* name;
  Bytes file;
  std::string want_name;
  std::string want_err;
};

// `at` counts from the start of the name, which begins at byte 2 of the file: the zero in
// "Ca\0yon" is at 2, so the message says 2+2.
std::string zero_warning(int at) {
  return "V-Wing level importer: read 0 at 2+" + std::to_string(at) + " bytes while reading name!\n";
}

// The name field is 19 bytes long. Each zero in it gives a warning, and the name ends before the
// first zero; trailing blanks go, inner ones stay. Line breaks must become blanks because the name
// is written on one line of the configuration: a raw break before "[main]" would start a line that
// reads as a section.
TEST(VwingLoad, NameCases) {
  std::string zeros_after_canyon;
  // "Canyon" fills positions 0 to 5, so the zeros at 6 to 18 give 13 warnings.
  for (int i = 6; i < 19; ++i) zeros_after_canyon += zero_warning(i);
  const std::string no_picture = "Warning: level.vw: the picture holds 0 of 512000 pixels\n";
  const NameCase kCases[] = {
      {"padded with blanks", vwing_level("Canyon" + std::string(13, ' ')), "Canyon", ""},
      {"all 19 characters", vwing_level("TheLongestCanyon123"), "TheLongestCanyon123", ""},
      {"inner blanks stay", vwing_level("Big  Canyon"), "Big  Canyon", ""},
      {"one character", vwing_level("A"), "A", ""},
      {"zeros after the name", vwing_level(std::string("Canyon") + std::string(13, '\0')),
       "Canyon", zeros_after_canyon},
      {"zero inside the name", vwing_level(std::string("Ca\0yon", 6)), "Ca", zero_warning(2)},
      {"zero then blanks then text", vwing_level(std::string("Ab\0  x", 6)), "Ab",
       zero_warning(2)},
      {"line breaks become blanks", vwing_level("Can\r\nyon\n[main]"), "Can  yon [main]", ""},
      {"line breaks at the end are trimmed", vwing_level("Canyon\r\n\n"), "Canyon", ""},
      // A file that ends before its picture is still converted, with a warning.
      {"file ends inside the name", Bytes{0x76, 0x07, 'A', 'b'}, "Ab", no_picture},
      {"file ends after the detected bytes", Bytes{0x76, 0x07, 'Q'}, "Q", no_picture},
      {"file ends after a zero", Bytes{0x76, 0x07, 'Q', 0, 'r'}, "Q", zero_warning(1) + no_picture},
  };
  for (const auto& c : kCases) {
    TempDir dir;
    write_file(dir.file("level.vw"), c.file);
    Converted got = convert_in_process(dir.file("level.vw"), dir.file("level"));
    EXPECT_EQ(got.load.err, c.want_err) << c.name;
    EXPECT_EQ(got.load.out, "") << c.name;
    EXPECT_EQ(got.result.failed, 0) << c.name;
    ConfigParts parts = split_at_icon(read_text(dir.file("level.kavro.lev")));
    EXPECT_EQ(parts.head, config_head(dir.file("level.kavro.pcx"), c.want_name)) << c.name;
  }
}

TEST(VwingLoad, WholeBodyOfAnyLength) {
  // Around the read step of 30000 bytes, its multiples, and files without a body.
  const size_t kBodySizes[] = {0, 1, 29999, 30000, 30001, 60000, 90005};
  for (size_t size : kBodySizes) {
    TempDir dir;
    Bytes input = vwing_level("Canyon", counting_bytes(size));
    write_file(dir.file("level.vw"), input);
    Converted got = convert_in_process(dir.file("level.vw"), dir.file("out"));
    EXPECT_EQ(got.result.failed, 0) << size;
    EXPECT_EQ(read_file(dir.file("out.kavro.pcx")), expected_pcx(input)) << "body of " << size;
  }
  // These files stop before byte 128, where the copied data starts: 3 bytes is the least that
  // vwing_detect accepts, 127 is one byte short. The map is then the header alone.
  for (size_t size : {size_t(3), size_t(100), size_t(127)}) {
    TempDir dir;
    Bytes input = vwing_level("Canyon");
    input.resize(size);
    write_file(dir.file("short.vw"), input);
    convert_in_process(dir.file("short.vw"), dir.file("short"));
    EXPECT_EQ(read_file(dir.file("short.kavro.pcx")), expected_pcx_header()) << "file of " << size;
  }
}

TEST(VwingSave, ResultPathsAndConfigurationText) {
  TempDir dir;
  write_file(dir.file("canyon.vw"), vwing_level("Canyon", counting_bytes(10)));
  Converted got = convert_in_process(dir.file("canyon.vw"), dir.file("canyon"));
  EXPECT_EQ(got.save.out, "");
  EXPECT_EQ(got.save.err, "");
  EXPECT_EQ(got.result.failed, 0);
  EXPECT_FALSE(got.result.artwork);
  EXPECT_EQ(std::string(got.result.collision), dir.file("canyon.kavro.pcx"));
  EXPECT_EQ(std::string(got.result.config), dir.file("canyon.kavro.lev"));
  ConfigParts parts = split_at_icon(read_text(dir.file("canyon.kavro.lev")));
  EXPECT_EQ(parts.head, config_head(dir.file("canyon.kavro.pcx"), "Canyon"));
  expect_xpm_icon(parts.icon, "vwing_xpm", 42, 30,
                  {"       c None", ".      c #000000", "+      c #FFFFFF"});
}

TEST(VwingEndToEnd, ConvertsTheExampleLevel) {
  TempDir dir;
  Bytes input = read_file(example_path("canyon.vw"));
  write_file(dir.file("canyon.vw"), input);
  // The tool runs inside the folder with a relative name, so the printed paths and the
  // collisionmap line hold no folder.
  RunResult run = run_kavroconv({"canyon.vw"}, run_in(dir.path()));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "canyon.vw: V-Wing format\nSaved files:\n\tcanyon.kavro.pcx\n\tcanyon.kavro.lev\n");
  EXPECT_EQ(list_dir(dir.path()),
            (std::vector<std::string>{"canyon.kavro.lev", "canyon.kavro.pcx", "canyon.vw"}));
  EXPECT_EQ(read_file(dir.file("canyon.kavro.pcx")), expected_pcx(input));
  EXPECT_EQ(split_at_icon(read_text(dir.file("canyon.kavro.lev"))).head,
            config_head("canyon.kavro.pcx", "Canyon"));
}

// The tool runs with a limit on the size of every file it writes.
struct LimitCase {
  const char* name;
  long long limit;
  enum { PCX_FAILS, CONFIG_FAILS, WRITTEN } outcome;
};

TEST(VwingEndToEnd, WriteErrorsFailTheLevel) {
  // A cut picture, so that the PCX is shorter than the configuration; its warning comes first.
  Bytes input = vwing_level("Canyon", counting_bytes(1000), /*cut=*/true);
  const long long pcx_size = 1128;
  // A conversion without a limit tells how long the configuration is.
  TempDir reference;
  write_file(reference.file("lvl.vw"), input);
  const RunResult unlimited = run_kavroconv({"lvl.vw"}, run_in(reference.path()));
  ASSERT_EQ(unlimited.status, 0);
  const std::string warning = unlimited.err;
  ASSERT_EQ(warning.rfind("Warning: lvl.vw: the picture holds ", 0), 0u) << warning;
  const long long config_size = (long long)read_file(reference.file("lvl.kavro.lev")).size();
  // The configuration must be the longer file, or no limit would let the PCX through and stop the
  // configuration. The extra byte keeps the limit pcx_size + 1 inside the configuration.
  ASSERT_GT(config_size, pcx_size + 1);

  // The limit applies to each file by itself, so config_size is enough for both. At 1127 the PCX
  // fails; at 1128 it is complete and the configuration fails next.
  const LimitCase kCases[] = {
      {"nothing can be written", 0, LimitCase::PCX_FAILS},
      {"first byte of the PCX", 1, LimitCase::PCX_FAILS},
      {"PCX header only", 128, LimitCase::PCX_FAILS},
      {"inside the PCX body", 700, LimitCase::PCX_FAILS},
      {"last byte of the PCX missing", pcx_size - 1, LimitCase::PCX_FAILS},
      {"PCX fits, configuration does not", pcx_size, LimitCase::CONFIG_FAILS},
      {"inside the configuration", pcx_size + 1, LimitCase::CONFIG_FAILS},
      {"last byte of the configuration missing", config_size - 1, LimitCase::CONFIG_FAILS},
      {"everything fits exactly", config_size, LimitCase::WRITTEN},
  };
  for (const auto& c : kCases) {
    TempDir dir;
    write_file(dir.file("lvl.vw"), input);
    RunResult run = run_kavroconv({"lvl.vw"}, run_in(dir.path(), c.limit));
    EXPECT_EQ(run.status, 0) << c.name;
    std::vector<std::string> files = list_dir(dir.path());
    switch (c.outcome) {
      case LimitCase::PCX_FAILS:
        EXPECT_EQ(run.out, "lvl.vw: V-Wing format\n") << c.name;
        EXPECT_EQ(run.err, warning + "lvl.kavro.pcx: File too large\n") << c.name;
        // Nothing of the PCX file stays; no configuration is written.
        EXPECT_EQ(files, (std::vector<std::string>{"lvl.vw"})) << c.name;
        break;
      case LimitCase::CONFIG_FAILS:
        EXPECT_EQ(run.out, "lvl.vw: V-Wing format\n") << c.name;
        EXPECT_EQ(run.err, warning + "lvl.kavro.lev: File too large\n") << c.name;
        // The PCX was complete by then, yet it must go: a level without its configuration is not
        // left behind.
        EXPECT_FALSE(file_exists(dir.file("lvl.kavro.pcx"))) << c.name;
        break;
      case LimitCase::WRITTEN:
        EXPECT_EQ(run.out, "lvl.vw: V-Wing format\nSaved files:\n\tlvl.kavro.pcx\n\tlvl.kavro.lev\n")
            << c.name;
        EXPECT_EQ(run.err, warning) << c.name;
        // Both runs used the same relative name, so the two configurations must match byte for
        // byte though their folders differ.
        EXPECT_EQ(read_file(dir.file("lvl.kavro.lev")), read_file(reference.file("lvl.kavro.lev")));
        EXPECT_EQ(read_file(dir.file("lvl.kavro.pcx")), expected_pcx(input)) << c.name;
        break;
    }
  }
}

}  // namespace
