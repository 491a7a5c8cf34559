/*
 * Checks the Wings importer at three depths: wings_detect and wings_decode on files in memory,
 * wings_write_config by itself, and whole runs of the kavroconv tool. Expected pixels come from
 * small tables or from reference_decode, a plain byte-by-byte reader that wings_decode is compared
 * with. expect_bmp reads a saved picture back through SDL and compares it with the unpacked pixels
 * and the palette of the input, and config_head gives the configuration's text up to its icon. The
 * tests of failures look at messages and files, since the exit status is 0 even then.
 */
#include "importers/wings.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include "support/level_fixtures.h"
#include "support/test_support.h"

using namespace kavro;

using namespace kavro_test;

namespace {

// Entries 0 and 64 to 79 have no line. The block holds no [end]; config_head adds it.
const char kPaletteBlock[] =
    "1-31 = ground\n32-47 = base\n48 = water\n49 = waterdown\n50 = waterleft\n"
    "51 = waterright\n52 = water\n53 = snow\n54 = ground\n55-56 = explosive\n57-63 = ground\n"
    "80-95 = indestructable\n96-111 = ground\n112-127 = combustable\n128-255 = ground\n";

// The configuration text up to and including its "[icon]" line.
std::string config_head(const std::string& collision, const std::string& name) {
  return "# Wings level configuration file generated with kavroconv\n[main]\ncollisionmap = " +
         collision + "\nname = " + name +
         "\nzoom = 2\n[end]\n\n# Support for the Wings 1.40 palette according to colors.txt\n"
         "[palette]\n" + kPaletteBlock + "[end]\n\n[icon]\n";
}

// A palette whose entries all differ; entry 0 is black, as a Wings level needs. Components of
// 64 and more wrap when multiplied by 4.
Bytes distinct_palette() {
  // The fill with 0 makes entry 0 black, and the loop leaves it alone. Red and green stay below 64
  // and together differ for each i, so the entries still differ after the multiplication by 4.
  // Entry 100 is 36, 25, 155 and becomes 144, 100 and 620 - 512 = 108.
  Bytes p(768);
  for (int i = 1; i < 256; ++i) {
    p[3 * i] = uint8_t(i % 64);
    p[3 * i + 1] = uint8_t(i / 4);
    p[3 * i + 2] = uint8_t(255 - i);
  }
  return p;
}

// A picture whose rows and columns all differ, so that flipped rows, swapped colours and wrong
// row pitches show.
Bytes picture(int width, int height) {
  // Values wrap at 256. In a picture 999 wide, x = 64 in row 0 gives 1 + 192 = 193, above 0xC0,
  // which packed data can hold only as the value of a run.
  Bytes pixels;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) pixels.push_back(uint8_t(1 + x * 3 + y * 37));
  return pixels;
}

// Reads a BMP back and checks its size, its 256 colours against the 6-bit palette, and every
// pixel.
void expect_bmp(const std::string& path, int width, int height, const Bytes& palette,
                const Bytes& pixels, const std::string& what) {
  init_test_video();
  kavro::SurfacePtr bmp(SDL_LoadBMP(path.c_str()));
  ASSERT_NE(bmp, nullptr) << what << ": " << SDL_GetError();
  ASSERT_EQ(bmp->w, width) << what;
  ASSERT_EQ(bmp->h, height) << what;
  ASSERT_EQ(bmp->format->BitsPerPixel, 8) << what;
  ASSERT_NE(bmp->format->palette, nullptr) << what;
  ASSERT_EQ(bmp->format->palette->ncolors, 256) << what;
  for (int i = 0; i < 256; ++i) {
    const SDL_Color& c = bmp->format->palette->colors[i];
    EXPECT_EQ(c.r, uint8_t(palette[3 * i] * 4)) << what << " colour " << i;
    EXPECT_EQ(c.g, uint8_t(palette[3 * i + 1] * 4)) << what << " colour " << i;
    EXPECT_EQ(c.b, uint8_t(palette[3 * i + 2] * 4)) << what << " colour " << i;
  }
  // The surface's rows may be padded, so a row starts at y * pitch, while `pixels` has its rows
  // back to back: for a width of 5 and a pitch of 8, the first pixel of row 1 is byte 8 here and
  // byte 5 there.
  const auto* rows = static_cast<const uint8_t*>(bmp->pixels);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      ASSERT_EQ(rows[y * bmp->pitch + x], pixels[size_t(y * width + x)])
          << what << " pixel " << x << "," << y;
}

struct DetectCase {
  const char* name;
  Bytes bytes;
  int want;
};

Bytes zero_header(uint16_t width, uint16_t height) { return wings_level({}, width, height, {}); }

// Detection needs 772 bytes: 768 of palette and two 16-bit sizes. The first colour must be black
// and both sizes below 1000. A size of 0 passes here, as the 772 zeros show, and is refused later,
// when the level is loaded.
TEST(WingsDetect, Cases) {
  Bytes red_first = zero_header(10, 10);
  red_first[0] = 1;
  Bytes blue_first = zero_header(10, 10);
  blue_first[2] = 1;
  const DetectCase kCases[] = {
      {"empty file", {}, 0},
      {"two zero bytes", Bytes(2, 0), 0},
      {"three zero bytes", Bytes(3, 0), 0},
      {"zeros, one byte short of the size fields", Bytes(771, 0), 0},
      {"zeros up to the size fields", Bytes(772, 0), 1},
      {"first colour not black (red)", red_first, 0},
      {"first colour not black (blue)", blue_first, 0},
      {"999 x 999", zero_header(999, 999), 1},
      {"width 1000", zero_header(1000, 1), 0},
      {"height 1000", zero_header(1, 1000), 0},
      {"width 65535", zero_header(65535, 5), 0},
      {"a whole level", wings_level(distinct_palette(), 3, 2, {1, 2, 3, 4, 5, 6}), 1},
  };
  for (const auto& c : kCases) {
    kavro::FilePtr file = memory_file(c.bytes);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(wings_detect(file.get()), c.want) << c.name;
  }
}

// `packed_length` is the count of packed bytes that the decoder is told, which may differ from the
// length of `stream`. `want` is 0 when decoding succeeds and 1 when the stream ends too soon;
// `want_pixels` is not looked at for 1.
struct DecodeCase {
  const char* name;
  Bytes stream;
  uint32_t packed_length;
  size_t pixel_count;
  int want;
  Bytes want_pixels;
};

TEST(WingsDecode, Cases) {
  // A byte above 0xC0 is a marker whose excess over 0xC0 is the length of the run; the byte after
  // it is a value, however large. The packed length is checked before a marker, not between marker
  // and value: in 01 C3 07 09 with a length of 2, C3 is the second counted byte, yet 07 is still
  // read, which gives 1, 7, 7, 7, and 09 is left.
  const DecodeCase kCases[] = {
      {"0xC0 is a pixel", {0xC0, 0x05}, 2, 2, 0, {192, 5}},
      {"0xC1 is a run of one", {0xC1, 0x05}, 2, 1, 0, {5}},
      {"0xFF is a run of 63", {0xFF, 0x05}, 2, 63, 0, Bytes(63, 5)},
      {"a run of a marker value", {0xC2, 0xFF, 0x00}, 3, 3, 0, {255, 255, 0}},
      {"a marker as the last byte takes the next one", {0x01, 0xC3, 0x07, 0x09}, 2, 4, 0,
       {1, 7, 7, 7}},
      {"a marker as the last byte of the file", {0x01, 0xC3}, 2, 4, 1, {}},
      {"a marker as the only byte of the file", {0xC3}, 1, 4, 1, {}},
      {"truncated stream", {1, 2, 3}, 5, 5, 1, {}},
      {"nothing to read", {}, 1, 1, 1, {}},
      {"bytes after the packed data are not read", {1, 2, 3}, 2, 3, 0, {1, 2, 0}},
      {"fewer pixels: the rest stays 0", {4, 0xC2, 9}, 3, 6, 0, {4, 9, 9, 0, 0, 0}},
      {"more pixels: the excess is dropped", {0xC5, 0x09, 0x04, 0xFF, 0x01}, 5, 4, 0,
       {9, 9, 9, 9}},
      {"zero packed length", {7, 7}, 0, 2, 0, {0, 0}},
      {"zero pixels", {0xFF, 0x08, 0x03}, 3, 0, 0, {}},
  };
  for (const auto& c : kCases) {
    kavro::FilePtr file = memory_file(c.stream);
    ASSERT_NE(file, nullptr);
    Bytes pixels(c.pixel_count, 0);
    EXPECT_EQ(wings_decode(file.get(), pixels, c.packed_length), c.want) << c.name;
    EXPECT_EQ(pixels.size(), c.pixel_count) << c.name;
    if (c.want == 0) {
      EXPECT_EQ(pixels, c.want_pixels) << c.name;
    }
  }
}

// The format read byte by byte: the pixels of a width x height picture (rows back to back) and
// whether the packed data was there to its end.
struct Decoded {
  Bytes pixels;
  int status;
};
// Each pass reads one literal or one marker with its value. Both bytes of a run count, so
// `consumed` can end one above `packed_length`. Pixels past `pixel_count` are dropped, but their
// bytes are still read, so a stream that ends early fails even when the picture is already full.
Decoded reference_decode(const Bytes& stream, uint32_t packed_length, size_t pixel_count) {
  Decoded d{Bytes(pixel_count, 0), 0};
  size_t out = 0, at = 0;
  // 64 bits, because with a packed length of 4294967295 the step past it would wrap a 32-bit count
  // to 0 and the loop would go on.
  uint64_t consumed = 0;
  while (consumed < packed_length) {
    if (at == stream.size()) return {{}, 1};
    size_t count = 1;
    uint8_t value = stream[at++];
    ++consumed;
    if (value > 0xC0) {
      if (at == stream.size()) return {{}, 1};
      count = value - 0xC0;
      value = stream[at++];
      ++consumed;
    }
    for (size_t k = 0; k < count && out < pixel_count; ++k) d.pixels[out++] = value;
  }
  return d;
}

// Packed data longer than a read block, with markers on the block ends, decoded into rows whose
// pitch is more than their width: every pixel as the byte-by-byte reading has it, and the
// padding of the rows and the rows past the picture untouched.
TEST(WingsDecode, ReadBlocksAndRowPitches) {
  // Has to equal the size of the blocks that wings_decode reads, or the markers placed below no
  // longer fall on block ends.
  constexpr size_t kBlock = 65536;
  // The fixed seed makes the streams the same on each run. The lambda advances it, so an added or
  // moved call changes the streams made after it.
  uint32_t seed = 2024;
  auto random_stream = [&](size_t size) {
    Bytes b;
    while (b.size() < size) {
      seed = seed * 1103515245u + 12345u;
      const uint8_t r = uint8_t(seed >> 16);
      if (r > 0xC0) {
        b.push_back(r);
        b.push_back(uint8_t(seed >> 24));
      } else {
        b.push_back(r);
      }
    }
    // The last marker may have added two bytes, one too many. The cut can take its value away;
    // reference_decode then gives 1, and wings_decode must too.
    b.resize(size);
    return b;
  };
  struct Case {
    const char* name;
    Bytes stream;
    uint32_t packed_length;
    size_t width, height, pitch;
  };
  Bytes marker_at_block_end = random_stream(3 * kBlock);
  // A byte up to 0xC0 is either a literal or the value of a marker before it, so the byte after it
  // starts a new item in both cases. The value of the run marked there is then the first byte of
  // the next block.
  marker_at_block_end[kBlock - 2] = 0x05;  // a literal, so that the marker is the block's last byte
  marker_at_block_end[kBlock - 1] = 0xFF;
  marker_at_block_end[2 * kBlock - 2] = 0x06;
  marker_at_block_end[2 * kBlock - 1] = 0xC2;
  Bytes marker_last_counted = random_stream(kBlock + 1);
  marker_last_counted[kBlock - 2] = 0x04;
  marker_last_counted[kBlock - 1] = 0xD0;  // counted last; its value is the byte after
  // Without the byte at index 65536 the counted marker has no value, so both decoders must return
  // 1.
  Bytes cut_after_marker(marker_last_counted.begin(), marker_last_counted.end() - 1);
  const Case kCases[] = {
      {"markers at block ends", marker_at_block_end, uint32_t(3 * kBlock), 997, 301, 1000},
      {"marker counted last at a block end", marker_last_counted, uint32_t(kBlock), 255, 400, 256},
      {"file ends after that marker", cut_after_marker, uint32_t(kBlock), 255, 400, 256},
      {"more pixels than the picture", marker_at_block_end, uint32_t(3 * kBlock), 99, 13, 100},
      {"rows of one pixel", random_stream(5000), 5000, 1, 700, 4},
  };
  for (const Case& c : kCases) {
    const Decoded want = reference_decode(c.stream, c.packed_length, c.width * c.height);
    // 0xEE marks bytes that the decoder must not touch. The picture's own bytes are set to 0 next,
    // so that pixels it has no data for agree with the zeros of reference_decode.
    Bytes rows(c.pitch * (c.height + 1), 0xEE);  // one row more than the picture
    for (size_t y = 0; y < c.height; ++y) std::fill_n(rows.begin() + long(y * c.pitch), c.width, 0);
    kavro::FilePtr file = memory_file(c.stream);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(wings_decode(file.get(), rows.data(), c.width, c.height, c.pitch, c.packed_length), want.status)
        << c.name;
    if (want.status != 0) continue;
    for (size_t y = 0; y <= c.height; ++y) {
      for (size_t x = 0; x < c.pitch; ++x) {
        const uint8_t expected = y < c.height && x < c.width ? want.pixels[y * c.width + x] : 0xEE;
        ASSERT_EQ(rows[y * c.pitch + x], expected) << c.name << ": byte " << x << " of row " << y;
      }
    }
  }
}

TEST(WingsEndToEnd, BmpHoldsSizePaletteAndEveryPixel) {
  struct Size {
    int width, height;
  };
  // Widths that are and are not multiples of 4; pictures that are not square.
  const Size kSizes[] = {{5, 3}, {3, 7}, {4, 2}, {1, 1}, {13, 6}, {999, 2}};
  Bytes palette = distinct_palette();
  palette[3 * 7] = 63;  // becomes 252
  palette[3 * 8] = 64;  // wraps to 0
  for (const Size& s : kSizes) {
    std::string what = std::to_string(s.width) + " x " + std::to_string(s.height);
    TempDir dir;
    Bytes pixels = picture(s.width, s.height);
    write_file(dir.file("level.wings"),
               wings_level(palette, uint16_t(s.width), uint16_t(s.height), wings_pack_plain(pixels)));
    RunResult run = run_kavroconv({"level.wings"}, run_in(dir.path()));
    EXPECT_EQ(run.status, 0) << what;
    EXPECT_EQ(run.err, "") << what;
    EXPECT_EQ(run.out,
              "level.wings: Wings format\nSaved files:\n\tlevel.kavro.bmp\n\tlevel.kavro.lev\n")
        << what;
    expect_bmp(dir.file("level.kavro.bmp"), s.width, s.height, palette, pixels, what);
    EXPECT_EQ(split_at_icon(read_text(dir.file("level.kavro.lev"))).head,
              config_head("level.kavro.bmp", "level"))
        << what;
  }
}

TEST(WingsEndToEnd, ConvertsTheExampleLevel) {
  TempDir dir;
  Bytes input = read_file(example_path("lagoon.wings"));
  write_file(dir.file("lagoon.wings"), input);
  RunResult run = run_kavroconv({"--kcmap", "lagoon.wings"}, run_in(dir.path()));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "lagoon.wings: Wings format\nKCMAP not generated for Wings level.\nSaved files:\n"
            "\tlagoon.kavro.bmp\n\tlagoon.kavro.lev\n");
  EXPECT_EQ(list_dir(dir.path()),
            (std::vector<std::string>{"lagoon.kavro.bmp", "lagoon.kavro.lev", "lagoon.wings"}));
  // The BMP holds what the decoder makes of the packed data.
  ASSERT_GT(input.size(), 776u);
  // After the 768 palette bytes come width, height and a 32-bit packed length, so the packed data
  // starts at 768 + 2 + 2 + 4 = 776.
  uint16_t width = kavro::load_u16le(&input[768]);
  uint16_t height = kavro::load_u16le(&input[770]);
  Bytes pixels(size_t(width) * height);
  kavro::FilePtr file = memory_file(Bytes(input.begin() + 776, input.end()));
  ASSERT_EQ(wings_decode(file.get(), pixels, kavro::load_u32le(&input[772])), 0);
  expect_bmp(dir.file("lagoon.kavro.bmp"), width, height, Bytes(input.begin(), input.begin() + 768),
             pixels, "lagoon");
  EXPECT_NE(width % 4, 0) << "the example's width should not be a multiple of 4";
}

TEST(WingsSave, ConfigurationTextForEachBaseName) {
  struct NameCase {
    const char* base;
    const char* want_name;
  };
  // The name is what follows the last slash, less its last dot and the text after it:
  // my.canyon.tmp gives my.canyon, and the dot in old.levels does not count. A backslash is no
  // separator. The percent signs must come out unchanged, so the name may not be used as a format
  // string. The collision path keeps the base whole.
  const NameCase kCases[] = {
      {"levels/canyon", "canyon"},
      {"levels/canyon.tmp", "canyon"},
      {"levels/my.canyon", "my"},
      {"levels/my.canyon.tmp", "my.canyon"},
      {"levels\\canyon", "levels\\canyon"},
      {"canyon", "canyon"},
      {"old.levels/canyon", "canyon"},
      {"100%s %n", "100%s %n"},
  };
  TempDir dir;
  for (const auto& c : kCases) {
    std::string config = dir.file("out.kavro.lev");
    std::string collision = std::string(c.base) + ".kavro.bmp";
    Captured out = capture_output([&] { EXPECT_EQ(wings_write_config(c.base, collision, config), 0); });
    EXPECT_EQ(out.out + out.err, "") << c.base;
    ConfigParts parts = split_at_icon(read_text(config));
    EXPECT_EQ(parts.head, config_head(collision, c.want_name)) << c.base;
    expect_xpm_icon(parts.icon, "wings_xpm", 31, 14,
                    {"       c None", ".      c #020202", "+      c #7C7BA1", "@      c #706F8D",
                     "#      c #67667E", "$      c #646277", "%      c #9F9ED3", "&      c #8C8BB9"},
                    /*colours_drawn=*/7);  // the icon encoding of compact levels holds seven
  }
}

TEST(WingsEndToEnd, LoadFailuresWriteNothing) {
  struct FailCase {
    const char* name;
    Bytes file;
    std::string want_message;
  };
  const std::string decode_error = "Error occured while decoding PCX data!\n";
  Bytes packed = wings_pack_plain(picture(4, 3));
  Bytes no_length = wings_level({}, 4, 3, {});
  no_length.resize(772);
  // The last argument, where given, is the packed length that the file claims: 12 is 4 x 3 pixels
  // with no data behind it. Each of these files passes detection, so the format line is printed
  // before the error.
  const FailCase kCases[] = {
      {"packed data cut short", wings_level({}, 4, 3, packed, packed.size() + 1), decode_error},
      {"no packed data at all", wings_level({}, 4, 3, {}, 12), decode_error},
      {"run marker as the last byte", wings_level({}, 4, 3, {0x01, 0xC3}), decode_error},
      {"file ends in the packed length", no_length, decode_error},
      {"width 0", wings_level({}, 0, 3, packed),
       "Error! Wings level picture is empty (0 x 3 pixels)\n"},
      {"height 0", wings_level({}, 4, 0, packed),
       "Error! Wings level picture is empty (4 x 0 pixels)\n"},
  };
  for (const auto& c : kCases) {
    TempDir dir;
    write_file(dir.file("bad.wings"), c.file);
    RunResult run = run_kavroconv({"bad.wings"}, run_in(dir.path()));
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_EQ(run.err, "") << c.name;
    EXPECT_EQ(run.out, "bad.wings: Wings format\n" + c.want_message) << c.name;
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"bad.wings"}) << c.name;
  }
}

TEST(WingsEndToEnd, WriteErrorsFailTheLevel) {
  Bytes palette = distinct_palette();
  Bytes pixels = picture(3, 2);
  Bytes input = wings_level(palette, 3, 2, wings_pack_plain(pixels));
  TempDir reference;
  write_file(reference.file("lvl.wings"), input);
  ASSERT_EQ(run_kavroconv({"lvl.wings"}, run_in(reference.path())).status, 0);
  const long long bmp_size = (long long)read_file(reference.file("lvl.kavro.bmp")).size();
  const long long config_size = (long long)read_file(reference.file("lvl.kavro.lev")).size();
  // Leaves room between the two sizes: a limit of bmp_size and one of config_size - 1 both let the
  // BMP through and stop the configuration.
  ASSERT_GT(config_size, bmp_size + 1);

  struct LimitCase {
    const char* name;
    long long limit;
    enum { BMP_FAILS, CONFIG_FAILS, WRITTEN } outcome;
  };
  const LimitCase kCases[] = {
      {"nothing can be written", 0, LimitCase::BMP_FAILS},
      {"inside the BMP header", 20, LimitCase::BMP_FAILS},
      {"inside the colour table", 500, LimitCase::BMP_FAILS},
      {"last byte of the BMP missing", bmp_size - 1, LimitCase::BMP_FAILS},
      {"BMP fits, configuration does not", bmp_size, LimitCase::CONFIG_FAILS},
      {"last byte of the configuration missing", config_size - 1, LimitCase::CONFIG_FAILS},
      {"everything fits exactly", config_size, LimitCase::WRITTEN},
  };
  for (const auto& c : kCases) {
    TempDir dir;
    write_file(dir.file("lvl.wings"), input);
    RunResult run = run_kavroconv({"lvl.wings"}, run_in(dir.path(), c.limit));
    EXPECT_EQ(run.status, 0) << c.name;
    switch (c.outcome) {
      case LimitCase::BMP_FAILS: {
        // SDL's BMP writer fails and says why, on standard output, after the path.
        const std::string head = "lvl.wings: Wings format\nlvl.kavro.bmp: ";
        EXPECT_EQ(run.out.substr(0, head.size()), head) << c.name;
        // There must be some reason between the path and the final line break, and no second line.
        // SDL's wording is not compared, so a change in it does no harm.
        EXPECT_GT(run.out.size(), head.size() + 1) << c.name;
        EXPECT_EQ(run.out.find('\n', head.size()), run.out.size() - 1) << c.name << run.out;
        EXPECT_EQ(run.err, "") << c.name;
        EXPECT_FALSE(file_exists(dir.file("lvl.kavro.lev"))) << c.name;
        break;
      }
      case LimitCase::CONFIG_FAILS:
        EXPECT_EQ(run.out, "lvl.wings: Wings format\n") << c.name;
        EXPECT_EQ(run.err, "lvl.kavro.lev: File too large\n") << c.name;
        // The BMP was already complete and must be removed with the failed level.
        EXPECT_FALSE(file_exists(dir.file("lvl.kavro.bmp"))) << c.name;
        break;
      case LimitCase::WRITTEN:
        EXPECT_EQ(run.out,
                  "lvl.wings: Wings format\nSaved files:\n\tlvl.kavro.bmp\n\tlvl.kavro.lev\n")
            << c.name;
        EXPECT_EQ(run.err, "") << c.name;
        expect_bmp(dir.file("lvl.kavro.bmp"), 3, 2, palette, pixels, c.name);
        EXPECT_EQ(read_file(dir.file("lvl.kavro.lev")), read_file(reference.file("lvl.kavro.lev")));
        break;
    }
  }
}

}  // namespace
