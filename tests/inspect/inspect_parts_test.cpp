// The pieces behind kavroinspect: the header checks before SDL_image, the JSON writer, number
// texts, entry file names and the comparison of binary settings with their text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include "common/byte_order.h"
#include "common/handles.h"
#include "inspect/extract.h"
#include "inspect/json_writer.h"
#include "inspect/problems.h"
#include "formats/bmp.h"
#include "formats/pcx.h"
#include "inspect/report_format.h"
#include "inspect/settings_compare.h"
#include "levelfile/level_config.h"
#include "support/json_value.h"
#include "support/test_support.h"

using namespace kavro;

namespace kavro {
// GoogleTest finds this printer by argument-dependent lookup, so it has to stand in the namespace
// of Problem and not in the unnamed one below. With it a failed comparison can show a Problem as
// its line and text instead of raw bytes.
void PrintTo(const Problem& p, std::ostream* os) { *os << p.line << ": " << p.text; }
}  // namespace kavro

using namespace kavro_test;

namespace {

// A 128-byte PCX header for an 8-bit, one-plane, RLE picture of w x h, with `line` bytes per
// line, followed by `data` bytes.
Bytes pcx(int w, int h, int line, size_t data) {
  // The zero fill also sets xmin and ymin, at offsets 4 and 6, to 0, which the sizes stored below
  // rely on.
  Bytes b(128 + data, 0);
  b[0] = 0x0A;
  b[1] = 5;
  b[2] = 1;
  b[3] = 8;
  // PCX stores the last column and row, not a size: with xmin 0, a width of 10 is written as xmax
  // 9.
  store_u16le(&b[8], uint16_t(w - 1));
  store_u16le(&b[10], uint16_t(h - 1));
  b[65] = 1;
  store_u16le(&b[66], uint16_t(line));
  return b;
}

// An uncompressed 8-bit BMP of w x h with a 256-colour palette and `rows` rows of data.
Bytes bmp(int w, int h, int rows) {
  // BMP rows are padded to a multiple of four bytes: a width of 10 takes 12 bytes and a width of
  // 397 takes 400.
  const uint32_t row = (uint32_t(w) + 3) & ~3u;
  // 54 is the 14-byte file header plus the 40-byte info header, and 1024 is 256 palette entries of
  // four bytes. The rows come from `rows` and not from h, so a caller can make a header that
  // promises more than the data holds.
  Bytes b(54 + 1024 + row * uint32_t(rows), 0);
  b[0] = 'B';
  b[1] = 'M';
  store_u32le(&b[2], uint32_t(b.size()));
  store_u32le(&b[10], 54 + 1024);
  store_u32le(&b[14], 40);
  store_u32le(&b[18], uint32_t(w));
  store_u32le(&b[22], uint32_t(h));
  // One plane of 8 bits. The compression field at 30 and the colour count at 46 stay 0 from the
  // fill, which in a BMP mean uncompressed and the full 256 colours.
  store_u16le(&b[26], 1);
  store_u16le(&b[28], 8);
  return b;
}

// Each guard is checked on both its answers: the returned flag and the text on stderr. A loadable
// picture must give true in silence, a refused one false and exactly one line with the reason.
TEST(PictureGuard, LetsThroughOnlyWhatTheLoadersHandleSafely) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool pcx;
    const char* reason;  // empty: loadable
  };
  Bytes four_bits = pcx(10, 10, 10, 100);
  // Byte 3 holds the bits per pixel and byte 65 the number of planes. Each broken picture starts
  // from a good one and changes a single field, so its refusal can only come from that field.
  four_bits[3] = 4;
  Bytes three_planes = pcx(10, 10, 10, 100);
  three_planes[65] = 3;
  Bytes backwards = pcx(10, 10, 10, 100);
  store_u16le(&backwards[4], 20);  // xmin past xmax
  Bytes rle8 = bmp(10, 10, 10);
  // Offset 30 is the compression field, where 1 stands for RLE8.
  store_u32le(&rle8[30], 1);
  Bytes deep = bmp(10, 10, 10);
  store_u16le(&deep[28], 24);
  Bytes top_down = bmp(10, 10, 10);
  // A negative height is how a BMP says that its rows run from top to bottom.
  store_u32le(&top_down[22], uint32_t(-10));
  Bytes one_short = bmp(10, 10, 10);
  // The full file is 54 + 1024 + 10 * 12 = 1198 bytes, so this one has 1197 and lacks only the
  // last padding byte. Padding counts as required data.
  one_short.pop_back();
  Bytes header_short = bmp(10, 10, 10);
  // 53 bytes is one less than the two headers need, the closest a file can come and still be
  // refused as cut.
  header_short.resize(53);
  Bytes colours_256 = bmp(10, 10, 10);
  // Offset 46 is the number of palette colours in use. 256 is the most that 8-bit pixels can
  // address, so it must pass and 257 must not.
  store_u32le(&colours_256[46], 256);
  Bytes colours_257 = bmp(10, 10, 10);
  store_u32le(&colours_257[46], 257);
  Bytes far_offset = bmp(10, 10, 10);
  // The pixel offset points a gigabyte into a file of 1198 bytes. The guard has to compare it with
  // the file size before it counts the bytes left after it.
  store_u32le(&far_offset[10], 1u << 30);
  // For a width of 10 the PCX line may be 10 or 12 bytes, the width itself or the width rounded up
  // to four; 8, 9, 13 and 14 are refused. A two-byte PCX run covers at most 63 pixels, so little
  // data cannot fill a large picture: for 16 x 16, 8 bytes pass and 7 do not.
  const Case cases[] = {
      {"PCX as kavroconv writes it", pcx(640, 800, 640, 20000), true, ""},
      {"PCX line padded to the row", pcx(10, 10, 12, 100), true, ""},
      {"PCX line of the width", pcx(10, 10, 10, 100), true, ""},
      {"PCX line longer than the row", pcx(10, 10, 14, 100), true,
       "the PCX line length does not fit the picture width"},
      {"PCX line one byte longer than the row", pcx(10, 10, 13, 100), true,
       "the PCX line length does not fit the picture width"},
      {"PCX line shorter than the width", pcx(10, 10, 8, 100), true,
       "the PCX line length does not fit the picture width"},
      {"PCX line one byte shorter than the width", pcx(10, 10, 9, 100), true,
       "the PCX line length does not fit the picture width"},
      {"PCX data just enough for the picture", pcx(16, 16, 16, 8), true, ""},
      {"PCX data one byte short of enough", pcx(16, 16, 16, 7), true,
       "the PCX data is too short for the picture size"},
      {"PCX of 4 bits", four_bits, true, "the PCX picture is not an 8-bit, one-plane, RLE-coded picture"},
      {"PCX of 3 planes", three_planes, true,
       "the PCX picture is not an 8-bit, one-plane, RLE-coded picture"},
      {"PCX with xmin past xmax", backwards, true, "the PCX picture has no valid size"},
      {"PCX whose data cannot fill it", pcx(32767, 32767, 32768, 100), true,
       "the PCX data is too short for the picture size"},
      {"PCX of 4000 x 4000 in 1000 bytes", pcx(4000, 4000, 4000, 1000), true,
       "the PCX data is too short for the picture size"},
      {"PCX header cut", Bytes(100, 0x0A), true, "the PCX header is cut short"},
      {"BMP as SDL writes it", bmp(397, 283, 283), false, ""},
      {"BMP with RLE8", rle8, false, "the BMP picture is not an uncompressed 8-bit picture"},
      {"BMP of 24 bits", deep, false, "the BMP picture is not an uncompressed 8-bit picture"},
      {"BMP stored top-down", top_down, false,
       "the BMP picture has no valid size (or is stored top-down)"},
      {"BMP with rows missing", bmp(10, 10, 9), false, "the BMP data is too short for the picture size"},
      {"BMP one byte short", one_short, false, "the BMP data is too short for the picture size"},
      {"BMP header one byte short", header_short, false, "the BMP header is cut short"},
      {"BMP palette of 256 colours", colours_256, false, ""},
      {"BMP palette of 257 colours", colours_257, false, "the BMP picture is not an uncompressed 8-bit picture"},
      {"BMP data offset past the end", far_offset, false,
       "the BMP data is too short for the picture size"},
      {"BMP header cut", Bytes{'B', 'M', 0, 0}, false, "the BMP header is cut short"},
  };
  for (const Case& c : cases) {
    bool ok = false;
    // The guard runs inside the capture, and its result leaves through `ok`, since the capture
    // returns only the texts written.
    const Captured said = capture_output([&] {
      ok = c.pcx ? pcx_is_loadable(c.bytes.data(), c.bytes.size())
                 : bmp_is_loadable(c.bytes.data(), c.bytes.size());
    });
    // An empty reason marks a loadable picture, so one field of the table gives both the expected
    // flag and the expected message.
    EXPECT_EQ(ok, *c.reason == '\0') << c.name;
    EXPECT_EQ(said.err, *c.reason ? std::string(c.reason) + "\n" : "") << c.name;
    EXPECT_EQ(said.out, "") << c.name;
  }
}

// Runs `body` on a fresh writer and returns the finished document. The writer appends through a
// pointer to `text`, so finish() has to come before the return. The result ends with a line end,
// which the piece test below cuts off again.
std::string json_text(const std::function<void(JsonWriter&)>& body) {
  std::string text;
  JsonWriter json(&text);
  body(json);
  json.finish();
  return text;
}

// Text without a UTF-8 sequence as it reads back: each byte from 0x80 up as U+FFFD.
std::string replaced_as_utf8(const std::string& bytes) {
  // Works byte by byte without looking at sequences, so it is right only for text that holds no
  // valid one: \"caf\\xe9\" gives one replacement character, but a valid two-byte letter would
  // wrongly give two.
  std::string text;
  for (unsigned char c : bytes) {
    if (c < 0x80) text.push_back(char(c));
    else text += "\xef\xbf\xbd";
  }
  return text;
}

TEST(JsonWriter, AnyBytesGiveStrictJsonThatReadsBackTheSame) {
  // NUL is left out here and has its own string below. The rising order matters: the continuation
  // bytes 0x80 to 0xBF come before the lead bytes, so no well-formed UTF-8 sequence arises.
  std::string every_byte;
  for (int c = 1; c < 256; ++c) every_byte.push_back(char(c));
  // None of these holds a well-formed UTF-8 sequence: each byte from 0x80 up reads back as U+FFFD.
  const std::string hostile[] = {"", "plain", "\"quoted\" \\ back", std::string("nul\0byte", 8),
                                 "line\nbreak\ttab\r", "caf\xe9 \xff\x80", every_byte,
                                 "\xc3", "\xe2\x82", "\xed\xa0\x80", "\xc0\xaf", "\xf4\x90\x80\x80"};
  // These are UTF-8 and read back as they are.
  const std::string utf8[] = {"h\xc3\xb6hle", "\xe6\x97\xa5\xe6\x9c\xac", "\xf0\x9f\x98\x80 ok",
                              "mixed \xc3\xa9 and \xe9"};
  const std::string text = json_text([&](JsonWriter& json) {
    json.begin_object();
    json.key("strings");
    json.begin_array();
    for (const std::string& s : hostile) json.string(s);
    json.end_array();
    json.key("utf8");
    json.begin_array();
    for (const std::string& s : utf8) json.string(s);
    json.end_array();
    // The length is given so that the key is exactly five bytes, ending in a quote and a control
    // character. Keys need the same escaping as string values.
    json.key(std::string("key\"\x01", 5));
    json.begin_object();
    json.end_object();
    json.key("empty");
    json.begin_array();
    json.end_array();
    json.key("numbers");
    json.begin_array();
    // This is minus 2 to the power 32, which does not fit in 32 bits, so a writer or parser that
    // narrows integers would fail here.
    json.number(int64_t(-4294967296LL));
    json.number(1.6f);
    json.number(0.699f);
    json.boolean(true);
    json.null();
    json.end_array();
    json.end_object();
  });
  std::string error;
  std::optional<JsonValue> doc = parse_json(text, &error);
  // The checks below dereference the parsed document, so the test must stop here when parsing
  // fails.
  ASSERT_TRUE(doc) << error << "\n" << text;
  ASSERT_EQ((*doc)["strings"].items.size(), std::size(hostile));
  for (size_t i = 0; i < std::size(hostile); ++i) {
    // A broken sequence is replaced byte by byte and not as a whole: the surrogate ED A0 80 reads
    // back as three replacement characters, and F4 90 80 80, past the last code point U+10FFFF, as
    // four.
    EXPECT_EQ((*doc)["strings"][i].text, replaced_as_utf8(hostile[i])) << i;
  }
  // Only the first three are valid throughout. The fourth mixes a valid letter with a lone 0xE9,
  // and only that byte may be replaced, as the next check shows.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ((*doc)["utf8"][i].text, utf8[i]) << i;
  EXPECT_EQ((*doc)["utf8"][3].text, "mixed \xc3\xa9 and \xef\xbf\xbd");
  EXPECT_NE(text.find("h\xc3\xb6hle"), std::string::npos) << "UTF-8 is written as it is";
  EXPECT_TRUE(doc->has(std::string("key\"\x01", 5)));
  EXPECT_EQ((*doc)["empty"].type, JsonValue::Type::kArray);
  const JsonValue& numbers = (*doc)["numbers"];
  EXPECT_EQ(numbers[0].integer(), -4294967296LL);
  // The value is narrowed to float before the comparison, because 1.6 read as a double is not
  // equal to 1.6f.
  EXPECT_EQ(float(numbers[1].number), 1.6f);
  EXPECT_EQ(float(numbers[2].number), 0.699f);
  EXPECT_TRUE(numbers[3].boolean);
  EXPECT_EQ(numbers[4].type, JsonValue::Type::kNull);
  // The comma after the 6 makes sure that the number ends there.
  EXPECT_NE(text.find("1.6,"), std::string::npos) << text;  // not 1.60000002
}

// Plain text is taken eight bytes at a time: a byte that is not plain must be found at every
// place of such a piece, and written as it is when it stands alone.
TEST(JsonWriter, EveryByteAtEveryPlaceOfAPiece) {
  const auto written = [](const std::string& s) {
    return json_text([&](JsonWriter& json) { json.string(s); });
  };
  for (int c = 0; c < 256; ++c) {
    const std::string alone = written(std::string(1, char(c)));
    // The three characters dropped are the opening quote, the closing quote and the line end. For
    // a plain letter the document is four characters long and one remains; for an escaped byte the
    // whole escape remains.
    const std::string inner = alone.substr(1, alone.size() - 3);  // no quotes, no line end
    // Seventeen places cover two whole pieces of eight and the start of a third. The text is 21
    // bytes at each place, so a tail shorter than a piece is written too. The letter that follows
    // keeps a byte from 0x80 up from becoming a valid sequence.
    for (size_t at = 0; at < 17; ++at) {
      const std::string before(at, 'a'), after(20 - at, 'b');
      EXPECT_EQ(written(before + char(c) + after), "\"" + before + inner + after + "\"\n")
          << c << " at " << at;
    }
  }
}

TEST(ReportText, NumbersAndNames) {
  const std::pair<float, const char*> floats[] = {
      {1.0f, "1"}, {1.6f, "1.6"}, {0.699f, "0.699"}, {2.0f, "2"}, {-0.5f, "-0.5"},
      {123456.789f, "123456.79"}, {1e-7f, "1e-07"}};
  for (const auto& [value, text] : floats) EXPECT_EQ(float_text(value), text) << text;
  // Text from a level file cannot send escape sequences to a terminal.
  EXPECT_EQ(printable(std::string("a\x1b[2Jb\0c\x7f\\d\xe9\n", 13)),
            "a\\x1b[2Jb\\x00c\\x7f\\x5cd\xe9\\x0a");
  // Terrain 18 has a name and 19 has none. A value without a name is shown as its number, and
  // object types follow the same rule.
  EXPECT_EQ(terrain_text(18), "walkway");
  EXPECT_EQ(terrain_text(19), "19");
  EXPECT_EQ(object_type_text(OBJ_SHIP), "ship");
  EXPECT_EQ(object_type_text(3), "3");

  PaletteMap map;
  // The changed entries cut the ground into two runs, 1 to 4 and 6 to 254, which must not be
  // merged though their terrain is the same. The value 200 checks that a terrain without a name
  // still forms a range, and entry 255 that the last run is not lost.
  map.terrain.fill(TER_GROUND);
  map.terrain[0] = TER_FREE;
  map.terrain[5] = 200;
  map.terrain[255] = TER_WATER;
  const std::vector<PaletteRange> ranges = palette_ranges(map);
  // The loop below reads five ranges, so a shorter result has to stop the test.
  ASSERT_EQ(ranges.size(), 5u);
  const int bounds[5][3] = {{0, 0, TER_FREE}, {1, 4, TER_GROUND}, {5, 5, 200}, {6, 254, TER_GROUND},
                            {255, 255, TER_WATER}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(ranges[i].first, bounds[i][0]);
    EXPECT_EQ(ranges[i].last, bounds[i][1]);
    EXPECT_EQ(ranges[i].terrain, bounds[i][2]);
  }
}

// Every character that changes how a terminal shows a line is escaped byte for byte, at the
// edges of each range; the characters beside them, and bytes of other well-formed sequences
// that fall in 0x80 to 0x9F, stay.
TEST(ReportText, DisplayControlsEscapedAndTheirNeighboursKept) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  } cases[] = {
      {"C0 and DEL", std::string("\x1f \x7f ~", 5), "\\x1f \\x7f ~"},
      {"C1 first and last, UTF-8", "\xc2\x80 \xc2\x9f", "\\xc2\\x80 \\xc2\\x9f"},
      {"after C1, UTF-8", "\xc2\xa0", "\xc2\xa0"},
      {"C1 bytes alone", "\x80 \x9b \x9f", "\\x80 \\x9b \\x9f"},
      {"Latin-1 bytes alone", "\xa0 \xe9 \xff", "\xa0 \xe9 \xff"},
      {"a cut sequence, then a C1 byte", "\xc2 \xe2\x80", "\xc2 \xe2\\x80"},
      {"overlong NUL", "\xc0\x80", "\xc0\\x80"},
      {"surrogate", "\xed\xa0\x80", "\xed\xa0\\x80"},
      {"continuation bytes 0x80 to 0x9F of other characters", "\xe2\x80\xa6 \xc4\x80 \xf0\x9f\x98\x80",
       "\xe2\x80\xa6 \xc4\x80 \xf0\x9f\x98\x80"},
      {"bidi embeddings and overrides", "\xe2\x80\xa9\xe2\x80\xaa \xe2\x80\xae\xe2\x80\xaf",
       "\xe2\x80\xa9\\xe2\\x80\\xaa \\xe2\\x80\\xae\xe2\x80\xaf"},
      {"bidi isolates", "\xe2\x81\xa5\xe2\x81\xa6 \xe2\x81\xa9\xe2\x81\xaa",
       "\xe2\x81\xa5\\xe2\\x81\\xa6 \\xe2\\x81\\xa9\xe2\x81\xaa"},
      {"quotes kept by default", "say \"hi\"", "say \"hi\""},
  };
  // The bidi cases stand at both ends of U+202A to U+202E and U+2066 to U+2069, with the
  // characters just outside kept. In a malformed sequence each byte is judged alone: in C0 80 the
  // first stays and 80 is escaped, as it is a C1 control by itself.
  for (const Case& c : cases) EXPECT_EQ(printable(c.text), c.shown) << c.name;
  // The backslash is escaped in both modes, so that an escape in the output cannot be confused
  // with the same characters in the input. Quotes are escaped only on request.
  EXPECT_EQ(printable("say \"hi\"\\", Quotes::ESCAPED), "say \\x22hi\\x22\\x5c");

  Problems problems;
  // Each problem prints as \"f: p\" and a line end, five bytes, so the checks below can skip the
  // 100 kept ones by cutting 100 * 5 bytes.
  for (int i = 0; i < 100; ++i) problems.push_back("p");
  EXPECT_EQ(problems_text("f", problems, Charset::UTF8).size(), 100u * 5);  // all kept: no count
  // The 101st problem is the first past the limit: it is counted and its text is not kept.
  problems.push_back("p");
  EXPECT_EQ(problems_text("f", problems, Charset::UTF8).substr(100 * 5),
            "f: \u2026 and 1 more problem\n");
  EXPECT_EQ(problems_text("f", problems, Charset::OTHER).substr(100 * 5),
            "f: ... and 1 more problem\n");
  problems.push_back("p");
  EXPECT_EQ(problems_text("f", problems, Charset::UTF8).substr(100 * 5),
            "f: \u2026 and 2 more problems\n");
  // The path of each line is escaped as the listing escapes it.
  EXPECT_EQ(problems_text("\xc2\x9b", problems, Charset::OTHER).substr(0, 12), "\\xc2\\x9b: p\n");
  // A summary past the limit is kept, after the count of the ones only counted, which takes in
  // those counted after it too; appended to other problems it stays after their count.
  problems.push_summary("s");
  // This raises the count from 2 to 3 although it comes after the summary, and the summary is
  // still printed last.
  problems.push_back("p");
  EXPECT_EQ(problems_text("f", problems, Charset::UTF8).substr(100 * 5),
            "f: \u2026 and 3 more problems\nf: s\n");
  Problems outer;
  outer.push_back("q");
  // The problem already in `outer` takes one of the 100 places, so one of the kept ones moves to
  // the count: 3 + 1 = 4 are only counted. The size takes in all of them: 100 kept, 4 counted and
  // the summary make 105.
  outer.append(std::move(problems));
  EXPECT_EQ(outer.size(), 105u);
  EXPECT_EQ(problems_text("f", outer, Charset::UTF8).substr(100 * 5),
            "f: \u2026 and 4 more problems\nf: s\n");
}

TEST(ExtractNames, StemsIdsAndExtensions) {
  // Only the leading bytes of each format are needed to tell the content. The names `pcx` and
  // `bmp` hide the helper functions of the same names within this test.
  const Bytes jpeg = {0xFF, 0xD8, 0xFF}, kcmap = {'K', 'C', 'M', 'A', 'P'}, pcx = {0x0A, 5};
  const Bytes bmp = {'B', 'M'}, other = {1, 2, 3};
  struct Case {
    const char* path;
    const char* id;
    uint16_t index;
    const Bytes* bytes;
    const char* name;
  } cases[] = {
      {"levels/cave.compact.lev", "ARTWORK", 0, &jpeg, "cave.ARTWORK.jpg"},
      {"cave.compact.lev", "COLLISION", 0, &kcmap, "cave.COLLISION.kcmap"},
      {"/a/b.c/canyon.compact.lev", "COLLISION", 0, &pcx, "canyon.COLLISION.pcx"},
      {"lagoon.kdat", "COLLISION", 0, &bmp, "lagoon.COLLISION.bmp"},
      {"x.compact.lev", "SETTINGS", 0, &jpeg, "x.SETTINGS.settings"},  // by ID before content
      {"x.compact.lev", "SOURCE", 0, &other, "x.SOURCE.lev"},
      {"x.compact.lev", "MUSIC", 7, &other, "x.MUSIC-7.bin"},
      {"noext", "../../etc/passwd", 0, &other, "noext.______etc_passwd.bin"},
      {".compact.lev", "a b", 0, &other, ".compact.a_b.bin"},
      {"dir/.hidden", "", 0, &other, ".hidden._.bin"},
      {"a/cave.kavro.lev", "SOURCE", 0, &other, "cave.SOURCE.lev"},
      {"cave.kavro.kcmap", "X", 0, &other, "cave.X.bin"},
      {"canyon.kavro.pcx", "X", 0, &other, "canyon.X.bin"},
      {"my.cave.kavro.bmp", "X", 0, &other, "my.cave.X.bin"},
  };
  // The table fixes the naming rules. Index 0 adds nothing and 7 adds \"-7\"; characters such as a
  // slash, a dot or a space in an ID become underscores, so an ID cannot lead out of the output
  // directory, and an empty ID becomes one underscore. For \".compact.lev\" only \".lev\" is cut,
  // as otherwise no stem would be left.
  for (const Case& c : cases) {
    EXPECT_EQ(entry_file_name(level_stem(c.path), c.id, c.index, *c.bytes), c.name)
        << c.path << " " << c.id;
  }
}

TEST(CollectedMessages, ReaderMessagesBecomeOneProblemEachInTheirOrder) {
  Problems problems;
  const int got = with_collected_messages("SOURCE", &problems, [] {
    say("Error! first\n");
    say_error("Warning: Malformed line:\n \"5\"\n\n");
    say("Error occured while tried to read level icon:\nXPM icon: values string missing\nlast:");
    return 7;
  });
  // The result of the callable is passed through, so a reader can be wrapped without losing what
  // it returns.
  EXPECT_EQ(got, 7);
  // A line that ends in a colon is joined with the next one by a single space, and empty lines
  // give no problem. The closing \"last:\" has nothing to follow it and must still come out.
  EXPECT_EQ(problems, (Problems{
                          "SOURCE: Error! first", "SOURCE: Warning: Malformed line: \"5\"",
                          "SOURCE: Error occured while tried to read level icon: XPM icon: values "
                          "string missing",
                          "SOURCE: last:"}));
}

// Past the kept problems, messages are counted without being made; the problems and their
// count must be what the same messages make when each is formatted and split into lines.
TEST(CollectedMessages, PastTheKeptOnesCountedAsIfMade) {
  // The different divisors make the special messages meet in many combinations, and round 0 sends
  // all of them in a row. That tests a line left open across several messages.
  const auto messages = [](int n, int ending) {
    for (int i = 0; i < n; ++i) {
      say_error("WARNING! Unknown main block item 0x%x! (skipping one byte...)\n", unsigned(i));
      if (i % 7 == 0) say("Error occured while tried to read level icon:\n%s\n", "no colours");
      if (i % 11 == 0) say("two %d\nlines %d\n", i, i);
      if (i % 13 == 0) say("no line end %d ", i);  // goes on in the next message
      if (i % 17 == 0) say("value %d:\n", i);       // introduces the next line
      if (i % 19 == 0) {
        say("value %d:\n", i);  // a one-line message continues it
        say_error("Warning: read %d bytes past the limit\n", i);
        say("%s\n", "-");
      }
    }
    // The last line is continued by a one-line message, or begun before one.
    if (ending == 1) say("value %d:\n", n);
    if (ending == 2) say("no line end %d ", n);
    say_error("Warning: read %d bytes past the limit\n", n);
  };
  // 50 rounds stay below the 100 kept problems, while 150 and 400 go past them, so both the kept
  // and the counted path are compared.
  for (const int n : {50, 150, 400}) {
    for (const int ending : {0, 1, 2}) {
      CollectingSink all;
      {
        // The sink collects only within this block, so the text is complete before it is split.
        SinkScope scope(all);
        messages(n, ending);
      }
      Problems made;
      // This is the reference: every message is formatted in full and then split into lines. The
      // run below has to reach the same problems and the same count.
      add_message_lines("SOURCE", all.all_text(), &made);
      Problems counted;
      with_collected_messages("SOURCE", &counted, [&] { messages(n, ending); });
      EXPECT_EQ(counted.size(), made.size()) << n << " " << ending;
      EXPECT_EQ(counted, made) << n << " " << ending;
      if (n == 400) {
        // Makes sure that the longest run really went far past the limit; otherwise the comparison
        // would say nothing about counting.
        EXPECT_GT(made.omitted(), 300u);
      }
    }
  }
  // The configuration reader's messages about a line are one problem each, whatever their text.
  for (const std::string what : {"", "SOURCE"}) {
    std::string text = "[palette]\n";
    // Alternates an unknown terrain name with a line that has no equals sign, so that each of the
    // 300 lines brings one message of one of two kinds.
    for (int i = 0; i < 300; ++i) text += i % 2 ? "x\n" : "1 = lava\n";
    // The stream reads straight from the buffer of `text`, which therefore must live longer than
    // the file and stay unchanged while it is open.
    FilePtr file(fmemopen(&text[0], text.size(), "r"));
    ASSERT_TRUE(file);
    Problems problems;
    with_config_messages(what, &problems, [&] { return read_level_config(file.get(), "t"); });
    // size() takes in the problems that were only counted, while kept() holds just those with a
    // text.
    EXPECT_EQ(problems.size(), 300u) << what;
    EXPECT_EQ(problems.kept().size(), PROBLEMS_KEPT) << what;
  }
}

TEST(CollectedMessages, OneLineFormats) {
  const std::pair<const char*, bool> cases[] = {
      {"Warning! Unknown override block item 0x%x=0x%x!\n", true},
      {"read %lld of %d bytes, %zu left, 100%%\n", true},
      {"%d\n", true},
      {" \n", true},           // a blank line is a problem too
      {"\n", false},           // an empty line is none
      {"size %d:\n", false},   // goes on in the next line
      {"no end %d", false},
      {"two\nlines\n", false},
      {"name %s\n", false},    // a text may hold line ends
      {"letter %c\n", false},
      {"width %*d\n", false},
      {"ratio %f\n", false},
  };
  // True promises that the format gives one whole line whatever its arguments are. The answer
  // leans to false: a message that may hold or leave open a line has to be formatted to be counted
  // rightly.
  for (const auto& [format, want] : cases) EXPECT_EQ(is_one_line_format(format), want) << format;
}

// The configuration reader's warnings name their line, of the file itself or of an entry.
TEST(CollectedMessages, ConfigurationWarningsNameTheirLine) {
  const std::string text =
      "# comment\n[main]\ncollisionmap = x.pcx\nfoo = 1\n[end]\n\n[palette]\n2 = lava\n"
      "300 = ground\n1-x = free\n0-999 = free\n[end]\n";
  const std::pair<int, std::string> want[] = {
      {4, "unknown option \"foo\""},
      {8, "unknown terrain name \"lava\""},
      {9, "Palette map index 300 out of bounds (0-255)!"},
      {10, "Malformed line: \"1-x = free\""},
      {11, "palette map range 0-999 out of bounds (0-255!"}};
  for (const std::string what : {"", "SOURCE"}) {
    Problems problems;
    // The cast is sound because the stream is opened for reading only.
    FilePtr file(fmemopen(const_cast<char*>(text.data()), text.size(), "r"));
    ASSERT_TRUE(file);
    with_config_messages(what, &problems, [&] { return read_level_config(file.get(), "t"); });
    Problems expected;
    for (const auto& [line, message] : want) {
      // For the file itself the number goes into the line field of the problem. For an entry it
      // becomes part of the text, as in \"SOURCE:4: ...\", because the path printed in front names
      // the outer file.
      if (what.empty()) expected.push_back(Problem(message, line));
      else expected.push_back(what + ":" + std::to_string(line) + ": " + message);
    }
    EXPECT_EQ(problems, expected) << what;
  }
  EXPECT_EQ(problem_line("a/cave.kavro.lev", Problem("unknown", 7)), "a/cave.kavro.lev:7: unknown");
  EXPECT_EQ(problem_line("c.compact.lev", Problem("SOURCE:7: x")), "c.compact.lev: SOURCE:7: x");
}

// A configuration put through the binary form: the record kavroinspect finds in SETTINGS.
std::unique_ptr<LevelSettings> as_settings_entry(LevelSettings& text) {
  // The stream is read back without a seek, so it has to arrive at the start of the record, and
  // the loader needs the exact length the writer stored. A fatal assertion cannot be used in a
  // function that returns a value, hence the check for null in the return.
  int32_t length = 0;
  RWopsPtr stream(save_level_config_rw(text, &length));
  EXPECT_TRUE(stream);
  return stream ? load_level_config_rw(stream.get(), length) : nullptr;
}

std::unique_ptr<LevelSettings> canyon_config() {
  init_test_video();
  TempDir dir;
  RunOptions options;
  options.cwd = dir.path();
  // The example is copied first, so that the converter works and writes its output in the
  // temporary directory and leaves the examples alone.
  write_file(dir.file("canyon.vw"), read_file(example_path("canyon.vw")));
  EXPECT_EQ(run_kavroconv({"canyon.vw"}, options).status, 0);
  std::string text = read_text(dir.file("canyon.kavro.lev"));
  // Adds the overrides and the one object that the cases below change. Their expected texts depend
  // on these values, such as turrets 3 and \"object 1\".
  text += "[override]\nturrets = 3\nsoldiers = 4\n[end]\n[objects]\n[object]\ntype = cow\nx = 5\ny = 6\n[endsub]\n[end]\n";
  write_text(dir.file("canyon.kavro.lev"), text);
  return load_level_config(dir.file("canyon.kavro.lev").c_str());
}

TEST(SettingsDifferences, NamesWhatTheBinaryFormGotWrong) {
  struct Case {
    const char* name;
    std::function<void(LevelSettings&)> change;  // applied to the binary record
    std::vector<std::string> differences;
  } cases[] = {
      {"nothing", [](LevelSettings&) {}, {}},
      {"name", [](LevelSettings& s) { s.main->name = "Other"; },
       {"the name is \"Other\" in SETTINGS but \"Canyon\" in SOURCE"}},
      {"no name", [](LevelSettings& s) { s.main->name.reset(); },
       {"the name is none in SETTINGS but \"Canyon\" in SOURCE"}},
      {"zoom", [](LevelSettings& s) { s.main->zoom = 1.999f; },
       {"the zoom is 1.999 in SETTINGS but 2 in SOURCE"}},
      {"override", [](LevelSettings& s) { s.override->turrets = 4; },
       {"the override turrets is 4 in SETTINGS but 3 in SOURCE"}},
      {"no overrides", [](LevelSettings& s) { s.override.reset(); },
       {"the override turrets is -1 in SETTINGS but 3 in SOURCE"}},
      {"object", [](LevelSettings& s) { s.objects->y = 7; },
       {"object 1 differs between SETTINGS and SOURCE"}},
      {"extra object", [](LevelSettings& s) { s.objects->next = std::make_unique<LevelObject>(); },
       {"SETTINGS holds more objects than SOURCE (first unmatched: object 2)"}},
      {"palette", [](LevelSettings& s) { s.palette->terrain[16] = TER_ICE; s.palette->terrain[3] = 9; },
       {"the palette map differs at 2 indices; index 3 has terrain 9 in SETTINGS but 1 in SOURCE"}},
      {"no palette", [](LevelSettings& s) { s.palette.reset(); }, {"the palette map is only in SOURCE"}},
      {"icon pixel",
       [](LevelSettings& s) {
         // The first pixel that is not transparent becomes transparent.
         for (int y = 0; y < s.icon->h; ++y) {
           // Rows are found by the pitch, since a surface may pad them beyond its width.
           uint8_t* row = static_cast<uint8_t*>(s.icon->pixels) + y * s.icon->pitch;
           uint8_t* p = std::find_if(row, row + s.icon->w,
                                     [&](uint8_t v) { return v != s.icon->format->colorkey; });
           // find_if returns the end of the row when every pixel there is the key colour; writing
           // through it would hit the padding or the next row.
           if (p != row + s.icon->w) {
             *p = uint8_t(s.icon->format->colorkey);
             // Stops after a single pixel, so the comparison has to notice the smallest possible
             // change.
             return;
           }
         }
       },
       {"the icon's pixels differ between SETTINGS and SOURCE"}},
      {"no icon", [](LevelSettings& s) { s.icon.reset(); }, {"the icon is only in SOURCE"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh configuration, because the change alters the record it is given.
    std::unique_ptr<LevelSettings> text = canyon_config();
    // The changes dereference these three without a check, so their absence has to end the test
    // here.
    ASSERT_TRUE(text->override);
    ASSERT_TRUE(text->objects);
    ASSERT_TRUE(text->icon);
    std::unique_ptr<LevelSettings> binary = as_settings_entry(*text);
    ASSERT_TRUE(binary);
    c.change(*binary);
    // The binary record goes first, as the texts name SETTINGS before SOURCE. Without overrides
    // both turrets and soldiers differ, but only the first is reported, with -1 for a value not
    // set. The palette message likewise names the lowest index, 3, though 16 was changed first.
    EXPECT_EQ(settings_differences(*binary, *text), c.differences);
  }
}

// Two pixels in an 8-bit picture of palette `colours`, the second index the key when `keyed`.
SurfacePtr two_pixels(uint8_t first, uint8_t second, std::vector<SDL_Color> colours, bool keyed) {
  SurfacePtr s(SDL_CreateRGBSurface(0, 2, 1, 8, 0, 0, 0, 0));
  SDL_SetColors(s.get(), colours.data(), 0, int(colours.size()));
  // The pixels are written without a lock, which SDL allows for a plain software surface like this
  // one.
  static_cast<uint8_t*>(s->pixels)[0] = first;
  static_cast<uint8_t*>(s->pixels)[1] = second;
  // The key is a pixel value and not a position: if both pixels had the same value, both would be
  // transparent.
  if (keyed) SDL_SetColorKey(s.get(), SDL_SRCCOLORKEY, second);
  return s;
}

TEST(SamePixels, ByValueOrByColourWithTheKeyApart) {
  const SDL_Color red = {255, 0, 0, 0}, blue = {0, 0, 255, 0};
  struct Case {
    const char* name;
    SurfacePtr a, b;
    bool by_value, by_colour;
  } cases[] = {
      {"the same", two_pixels(0, 1, {red, blue}, false), two_pixels(0, 1, {red, blue}, false), true,
       true},
      {"palette in another order", two_pixels(0, 1, {red, blue}, false),
       two_pixels(1, 0, {blue, red}, false), false, true},
      {"the last value, of the same colour", two_pixels(0, 1, {red, red}, false),
       two_pixels(0, 0, {red, red}, false), false, true},
      {"other colours at the same values", two_pixels(0, 1, {red, blue}, false),
       two_pixels(0, 1, {red, red}, false), true, false},
      {"key pixel against its colour", two_pixels(0, 1, {red, blue}, true),
       two_pixels(0, 1, {red, blue}, false), true, false},
      {"key pixels of other colours", two_pixels(0, 1, {red, blue}, true),
       two_pixels(0, 1, {red, red}, true), true, true},
      {"another size", two_pixels(0, 1, {red, blue}, false),
       SurfacePtr(SDL_CreateRGBSurface(0, 1, 2, 8, 0, 0, 0, 0)), false, false},
      {"not 8 bits", two_pixels(0, 1, {red, blue}, false),
       SurfacePtr(SDL_CreateRGBSurface(0, 2, 1, 32, 0xff0000, 0xff00, 0xff, 0)), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.a && c.b);
    EXPECT_EQ(same_pixels(c.a.get(), c.b.get(), PixelMatch::value), c.by_value);
    // By colour, the palette entries are compared and the values ignored, but a key pixel matches
    // only another key pixel. So index 1 as key differs from index 1 shown as blue, while two key
    // pixels match even over blue and red.
    EXPECT_EQ(same_pixels(c.a.get(), c.b.get(), PixelMatch::colour), c.by_colour);
    // Swapping the pictures must not change the answer, which matters most when only one of them
    // has a key.
    EXPECT_EQ(same_pixels(c.b.get(), c.a.get(), PixelMatch::colour), c.by_colour);
  }
}

}  // namespace
