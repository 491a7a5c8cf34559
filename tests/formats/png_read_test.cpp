// The PNG reader: the pictures editors save (drawn by Pillow, or written by libpng where Pillow
// cannot: interlaced, 16-bit), read pixel for pixel with their palettes and texts; and the
// pictures it refuses, each with its one line.
#include <SDL.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/handles.h"
#include "formats/png.h"
#include "support/test_support.h"

using namespace kavro;
using namespace kavro_test;

namespace {

constexpr int W = 7;
constexpr int H = 5;
constexpr uint64_t PLENTY = 1 << 20;

// The pictures, drawn by Pillow from the formulas that `expected` repeats below.
const char PILLOW_SCRIPT[] = R"(
import sys
from PIL import Image, PngImagePlugin
W, H, out = 7, 5, sys.argv[1]
def save(name, mode, value, palette=None, **options):
    im = Image.new(mode, (W, H))
    im.putdata([value(x, y) for y in range(H) for x in range(W)])
    if palette is not None:
        im.putpalette(palette)
    im.save(out + '/' + name + '.png', **options)
pal = [v for i in range(256) for v in (i, 255 - i, (i * 7) % 256)]
save('p1', 'P', lambda x, y: (x + y) % 2, pal[:6], bits=1)
save('p2', 'P', lambda x, y: (x + 2 * y) % 4, pal[:12], bits=2)
save('p4', 'P', lambda x, y: (x + 3 * y) % 16, pal[:48], bits=4)
save('p8', 'P', lambda x, y: (x * 7 + y * 13) % 256, pal)
save('p8trns', 'P', lambda x, y: (x * 7 + y * 13) % 256, pal, transparency=bytes([0, 128] + [255] * 254))
save('grey1', '1', lambda x, y: 255 * ((x * y) % 2))
save('grey8', 'L', lambda x, y: (x * 30 + y * 7) % 256)
save('grey8trns', 'L', lambda x, y: (x * 30 + y * 7) % 256, transparency=37)
save('rgb', 'RGB', lambda x, y: (x * 30, y * 50, x * y))
save('rgbtrns', 'RGB', lambda x, y: (x * 30, y * 50, x * y), transparency=(60, 50, 2))
save('rgba', 'RGBA', lambda x, y: (x * 30, y * 50, x * y, (x * 40 + y) % 256))
save('greyalpha', 'LA', lambda x, y: ((x * 30 + y * 7) % 256, (x * 40 + y) % 256))
info = PngImagePlugin.PngInfo()
info.add_text('kavro:format', 'kcmap')
info.add_text('long', 'x' * 5000, zip=True)
info.add_itxt('kavro:terrain', '0 free\n1 gr\u00fcnd\n')
save('texts', 'P', lambda x, y: (x * 7 + y * 13) % 256, pal, pnginfo=info)
)";

using Layout = PngPicture::Layout;

struct Expected {
  Layout layout;
  int bit_depth;
  // The bytes of pixel (x, y) as read_png gives them.
  std::function<std::vector<uint8_t>(int x, int y)> pixel;
  int palette_entries;  // the least the palette holds; 0 for no palette
};

std::vector<uint8_t> one(int v) { return {uint8_t(v)}; }
std::vector<uint8_t> rgb(int x, int y) { return {uint8_t(x * 30), uint8_t(y * 50), uint8_t(x * y)}; }
int grey(int x, int y) { return (x * 30 + y * 7) % 256; }
int alpha(int x, int y) { return (x * 40 + y) % 256; }
int indexed8(int x, int y) { return (x * 7 + y * 13) % 256; }

PngReading read_bytes(const Bytes& bytes, uint64_t max_pixels = PLENTY) {
  return read_png(picture_memory_input(bytes.data(), bytes.size()), max_pixels);
}

// The same bytes read through read_at only, a piece at a time, as from a file.
PngReading read_in_pieces(const Bytes& bytes, uint64_t max_pixels = PLENTY) {
  PictureInput input = picture_memory_input(bytes.data(), bytes.size());
  input.bytes = nullptr;
  return read_png(input, max_pixels);
}

void expect_picture(const PngPicture& picture, const Expected& want, const std::string& name) {
  ASSERT_EQ(picture.width, W) << name;
  ASSERT_EQ(picture.height, H) << name;
  EXPECT_EQ(int(picture.layout), int(want.layout)) << name;
  EXPECT_EQ(picture.bit_depth, want.bit_depth) << name;
  ASSERT_EQ(picture.pixels.size(), size_t(W * H) * picture.bytes_per_pixel()) << name;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const std::vector<uint8_t> bytes = want.pixel(x, y);
      ASSERT_EQ(bytes.size(), picture.bytes_per_pixel()) << name;
      const uint8_t* got = picture.row(y) + size_t(x) * picture.bytes_per_pixel();
      EXPECT_EQ(std::vector<uint8_t>(got, got + bytes.size()), bytes)
          << name << " at " << x << "," << y;
    }
  }
  ASSERT_GE(int(picture.palette.size()), want.palette_entries) << name;
  for (int i = 0; i < want.palette_entries; ++i) {
    EXPECT_EQ(picture.palette[i].r, i) << name << " entry " << i;
    EXPECT_EQ(picture.palette[i].g, 255 - i) << name << " entry " << i;
    EXPECT_EQ(picture.palette[i].b, (i * 7) % 256) << name << " entry " << i;
  }
}

// A chunk's bytes: length, type, data, CRC.
Bytes chunk(const char* type, const std::string& data) {
  Bytes out;
  const uint32_t n = uint32_t(data.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(n >> shift));
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size()));
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(crc >> shift));
  return out;
}

// `text` compressed by zlib.
std::string deflated(const std::string& text) {
  uLongf size = compressBound(uLong(text.size()));
  std::string out(size, '\0');
  EXPECT_EQ(compress(reinterpret_cast<Bytef*>(&out[0]), &size,
                     reinterpret_cast<const Bytef*>(text.data()), uLong(text.size())),
            Z_OK);
  out.resize(size);
  return out;
}

// Where the first chunk of `type` starts.
size_t chunk_at(const Bytes& png, const char* type) {
  for (size_t at = 8; at + 8 <= png.size();) {
    const size_t length = size_t(png[at]) << 24 | size_t(png[at + 1]) << 16 |
                          size_t(png[at + 2]) << 8 | png[at + 3];
    if (memcmp(&png[at + 4], type, 4) == 0) return at;
    at += 12 + length;
  }
  ADD_FAILURE() << "no " << type << " chunk";
  return png.size();
}

// The picture with `extra` put in before the first chunk of `type`.
Bytes inserted_before(const Bytes& png, const char* type, const Bytes& extra) {
  Bytes out = png;
  const size_t at = chunk_at(png, type);
  out.insert(out.begin() + long(at), extra.begin(), extra.end());
  return out;
}

// A picture written by libpng itself, for what Pillow does not write: Adam7 interlacing and
// 16-bit samples. Grey, value grey(x, y) (16-bit: that value in both bytes).
struct WriteState {
  Bytes bytes;
};
void on_write(png_structp png, png_bytep data, size_t size) {
  auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
  state->bytes.insert(state->bytes.end(), data, data + size);
}
void on_flush(png_structp) {}

bool write_grey(png_structp png, png_infop info, int bit_depth, int interlace,
                std::vector<uint8_t>* rows, std::vector<png_bytep>* pointers) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, W, H, bit_depth, PNG_COLOR_TYPE_GRAY, interlace,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, pointers->data());
  png_write_end(png, info);
  (void)rows;
  return true;
}

Bytes libpng_grey(int bit_depth, int interlace) {
  WriteState state;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &state, on_write, on_flush);
  const int bytes = bit_depth / 8;
  std::vector<uint8_t> rows(size_t(W * H * bytes));
  std::vector<png_bytep> pointers;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      for (int b = 0; b < bytes; ++b) rows[size_t((y * W + x) * bytes + b)] = uint8_t(grey(x, y));
    }
    pointers.push_back(&rows[size_t(y * W * bytes)]);
  }
  const bool written = write_grey(png, info, bit_depth, interlace, &rows, &pointers);
  png_destroy_write_struct(&png, &info);
  EXPECT_TRUE(written);
  return state.bytes;
}

class PngReadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    RunOptions python;
    python.program = "/usr/bin/python3";  // the one with Pillow
    const RunResult run = run_kavroconv({"-c", PILLOW_SCRIPT, dir_->path()}, python);
    ASSERT_EQ(run.status, 0) << run.err;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static Bytes picture(const std::string& name) { return read_file(dir_->file(name + ".png")); }
  static TempDir* dir_;
};
TempDir* PngReadTest::dir_ = nullptr;

TEST_F(PngReadTest, ReadsEveryKindOfPictureEditorsSave) {
  const std::vector<std::pair<std::string, Expected>> cases = {
      {"p1", {Layout::INDEXED, 1, [](int x, int y) { return one((x + y) % 2); }, 2}},
      {"p2", {Layout::INDEXED, 2, [](int x, int y) { return one((x + 2 * y) % 4); }, 4}},
      {"p4", {Layout::INDEXED, 4, [](int x, int y) { return one((x + 3 * y) % 16); }, 16}},
      {"p8", {Layout::INDEXED, 8, [](int x, int y) { return one(indexed8(x, y)); }, 256}},
      {"p8trns", {Layout::INDEXED, 8, [](int x, int y) { return one(indexed8(x, y)); }, 256}},
      {"grey1", {Layout::GREY, 1, [](int x, int y) { return one(255 * ((x * y) % 2)); }, 0}},
      {"grey8", {Layout::GREY, 8, [](int x, int y) { return one(grey(x, y)); }, 0}},
      {"grey8trns",
       {Layout::RGBA, 8,
        [](int x, int y) {
          const uint8_t g = uint8_t(grey(x, y));
          return std::vector<uint8_t>{g, g, g, uint8_t(g == 37 ? 0 : 255)};
        },
        0}},
      {"rgb", {Layout::RGB, 8, rgb, 0}},
      {"rgbtrns",
       {Layout::RGBA, 8,
        [](int x, int y) {
          std::vector<uint8_t> p = rgb(x, y);
          p.push_back(p == std::vector<uint8_t>{60, 50, 2} ? 0 : 255);
          return p;
        },
        0}},
      {"rgba",
       {Layout::RGBA, 8,
        [](int x, int y) {
          std::vector<uint8_t> p = rgb(x, y);
          p.push_back(uint8_t(alpha(x, y)));
          return p;
        },
        0}},
      {"greyalpha",
       {Layout::RGBA, 8,
        [](int x, int y) {
          const uint8_t g = uint8_t(grey(x, y));
          return std::vector<uint8_t>{g, g, g, uint8_t(alpha(x, y))};
        },
        0}},
  };
  for (const auto& [name, want] : cases) {
    const Bytes bytes = picture(name);
    for (const bool pieces : {false, true}) {
      const PngReading reading = pieces ? read_in_pieces(bytes) : read_bytes(bytes);
      ASSERT_EQ(int(reading.outcome), int(PngReading::Outcome::READ))
          << name << ": " << reading.message;
      expect_picture(reading.picture, want, name + (pieces ? " in pieces" : ""));
    }
  }
  // The transparency of a palette picture is its own: the indices stay, the alphas are given.
  const PngReading trns = read_bytes(picture("p8trns"));
  ASSERT_GE(trns.picture.palette_alpha.size(), 2u);
  EXPECT_EQ(trns.picture.palette_alpha[0], 0);
  EXPECT_EQ(trns.picture.palette_alpha[1], 128);
  EXPECT_TRUE(read_bytes(picture("p8")).picture.palette_alpha.empty());
}

TEST_F(PngReadTest, InterlacedPicturesReadAsShown) {
  const PngReading reading = read_in_pieces(libpng_grey(8, PNG_INTERLACE_ADAM7));
  ASSERT_EQ(int(reading.outcome), int(PngReading::Outcome::READ)) << reading.message;
  EXPECT_TRUE(reading.picture.interlaced);
  expect_picture(reading.picture,
                 {Layout::GREY, 8, [](int x, int y) { return one(grey(x, y)); }, 0}, "adam7");
}

// Texts of every kind, before the image data and after it, in file order; one after the image
// data is also the last chunk before IEND, so the reading goes on past the rows.
TEST_F(PngReadTest, KeepsTextsWhereverTheyAre) {
  const Bytes after = chunk("tEXt", std::string("kavro:palette") + '\0' + "000000 FFFFFF");
  const Bytes bytes = inserted_before(picture("texts"), "IEND", after);
  for (const bool pieces : {false, true}) {
    const PngReading reading = pieces ? read_in_pieces(bytes) : read_bytes(bytes);
    ASSERT_EQ(int(reading.outcome), int(PngReading::Outcome::READ)) << reading.message;
    const std::vector<PngText> want = {
        {"kavro:format", "kcmap"},
        {"long", std::string(5000, 'x')},
        {"kavro:terrain", "0 free\n1 gr\xC3\xBCnd\n"},
        {"kavro:palette", "000000 FFFFFF"},
    };
    ASSERT_EQ(reading.picture.texts.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(reading.picture.texts[i].key, want[i].key) << i;
      EXPECT_EQ(reading.picture.texts[i].value, want[i].value) << i;
    }
  }
}

TEST_F(PngReadTest, RefusesBadPicturesWithOneLine) {
  const Bytes good = picture("p8");
  const size_t idat = chunk_at(good, "IDAT");
  const size_t idat_length = size_t(good[idat]) << 24 | size_t(good[idat + 1]) << 16 |
                             size_t(good[idat + 2]) << 8 | good[idat + 3];
  Bytes crc = good;
  crc[idat + 8 + idat_length] ^= 0x55;  // the image data's CRC; the data inflates as before
  Bytes data = good;
  data[idat + 9] ^= 0x55;  // the zlib header of the image data, its CRC left
  Bytes header_crc = good;
  header_crc[8 + 8 + 3] ^= 1;  // the width's low byte: IHDR's CRC no longer matches
  Bytes many;
  for (int i = 0; i < PNG_CHUNK_CACHE_MAX + 1; ++i) {
    const Bytes text = chunk("tEXt", "k" + std::to_string(i) + '\0' + "v");
    many.insert(many.end(), text.begin(), text.end());
  }
  const Bytes huge = chunk("tEXt", std::string("huge") + '\0' +
                                       std::string(PNG_CHUNK_MALLOC_MAX + 16, 'h'));
  // Texts whose compressed bytes inflate to more than the limit, are cut, or are damaged.
  const std::string bomb = deflated(std::string(PNG_CHUNK_MALLOC_MAX + 16, 'b'));
  const std::string words = deflated(std::string(2000, 'w'));
  const Bytes ztxt_bomb = chunk("zTXt", std::string("bomb") + '\0' + '\0' + bomb);
  const Bytes itxt_bomb = chunk("iTXt", std::string("bomb") + '\0' + '\1' + '\0' + '\0' + '\0' + bomb);
  const Bytes ztxt_cut = chunk("zTXt", std::string("cut") + '\0' + '\0' + words.substr(0, words.size() / 2));
  std::string damaged_words = words;
  damaged_words[damaged_words.size() - 1] ^= 0x40;  // the Adler-32 of the text
  const Bytes ztxt_damaged = chunk("zTXt", std::string("bad") + '\0' + '\0' + damaged_words);
  const std::string inflated = " chunk is cut short, or inflates to more than the 8388608 bytes allowed";
  // A chunk after the image data that claims far more bytes than the file holds: libpng would
  // allocate them all before reading any.
  Bytes claims_more = inserted_before(good, "IEND", chunk("tEXt", std::string("k") + '\0' + "v"));
  const size_t claim = chunk_at(claims_more, "tEXt");
  claims_more[claim] = 0x63;
  claims_more[claim + 1] = 0x48;
  Bytes no_iend = good;
  no_iend.resize(chunk_at(good, "IEND"));
  const std::string large = "the PNG picture's tEXt chunk is larger than the 8388608 bytes allowed";
  const std::vector<std::pair<std::string, std::pair<Bytes, std::string>>> cases = {
      {"empty", {Bytes{}, "not a PNG picture"}},
      {"not a PNG", {Bytes{'B', 'M', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, "not a PNG picture"}},
      {"signature cut", {Bytes(good.begin(), good.begin() + 5), "the PNG picture is cut short"}},
      {"within the header",
       {Bytes(good.begin(), good.begin() + 20), "the PNG picture is cut short"}},
      {"within the rows",
       {Bytes(good.begin(), good.begin() + long(idat) + 20), "the PNG picture is cut short"}},
      {"without IEND", {no_iend, "the PNG picture is cut short"}},
      {"a chunk longer than the file", {claims_more, "the PNG picture is cut short"}},
      {"16-bit", {libpng_grey(16, PNG_INTERLACE_NONE),
                  "the PNG picture has 16-bit samples; only 8-bit ones are read"}},
      {"image data CRC", {crc, "the PNG picture's IDAT chunk is damaged (CRC error)"}},
      {"image data", {data, "the PNG picture is damaged: IDAT: incorrect header check"}},
      {"header CRC", {header_crc, "the PNG picture's IHDR chunk is damaged (CRC error)"}},
      {"129 texts", {inserted_before(good, "IDAT", many),
                     "the PNG picture has more text and other extra chunks than the chunk cache "
                     "limit of 128 allows"}},
      {"huge text before the rows", {inserted_before(good, "IDAT", huge), large}},
      {"huge text after the rows", {inserted_before(good, "IEND", huge), large}},
      {"zTXt inflating too far", {inserted_before(good, "IDAT", ztxt_bomb), "the PNG picture's zTXt" + inflated}},
      {"iTXt inflating too far", {inserted_before(good, "IEND", itxt_bomb), "the PNG picture's iTXt" + inflated}},
      {"zTXt cut", {inserted_before(good, "IDAT", ztxt_cut), "the PNG picture's zTXt" + inflated}},
      {"zTXt damaged", {inserted_before(good, "IDAT", ztxt_damaged),
                        "the PNG picture's zTXt chunk is damaged: incorrect data check"}},
  };
  // Fewer texts are read, all of them.
  Bytes hundred;
  for (int i = 0; i < 100; ++i) {
    const Bytes text = chunk("tEXt", "k" + std::to_string(i) + '\0' + "v");
    hundred.insert(hundred.end(), text.begin(), text.end());
  }
  const PngReading texts = read_bytes(inserted_before(good, "IDAT", hundred));
  EXPECT_EQ(int(texts.outcome), int(PngReading::Outcome::READ)) << texts.message;
  EXPECT_EQ(texts.picture.texts.size(), 100u);
  for (const auto& [name, bad] : cases) {
    for (const bool pieces : {false, true}) {
      const PngReading reading = pieces ? read_in_pieces(bad.first) : read_bytes(bad.first);
      EXPECT_EQ(int(reading.outcome), int(PngReading::Outcome::FAILED)) << name;
      EXPECT_EQ(reading.message, bad.second) << name << (pieces ? " in pieces" : "");
      EXPECT_FALSE(reading.read_failed) << name;
      EXPECT_TRUE(reading.picture.pixels.empty()) << name;
    }
  }
}

// The peak resident size of a child process that reads the bytes (or, without them, does
// nothing), as wait4 measures it.
uint64_t peak_of_reading(const Bytes* bytes) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (bytes) {
      const PngReading reading = read_bytes(*bytes);
      _exit(reading.outcome == PngReading::Outcome::FAILED ? 0 : 1);
    }
    _exit(0);
  }
  int status = 0;
  struct rusage usage {};
  EXPECT_EQ(wait4(pid, &status, 0, &usage), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return uint64_t(usage.ru_maxrss) * 1024;
}

// Chunks that claim more than the file holds, or texts that inflate without end, cost no more
// than the chunk malloc limit: libpng is never handed a length the input cannot back. (Under
// the sanitizers resident sizes mean nothing; the refusals are checked above.)
TEST_F(PngReadTest, HostileLengthsCostNoMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "resident sizes are not measured under the sanitizers";
#endif
  const Bytes good = picture("p8");
  std::vector<Bytes> hostile;
  for (const char* before : {"IDAT", "IEND"}) {
    for (const char* type : {"tEXt", "zTXt", "iTXt", "prIv"}) {
      Bytes claims = inserted_before(good, before, chunk(type, std::string("k") + '\0' + '\0' + "v"));
      const size_t at = chunk_at(claims, type);
      claims[at] = 0x63;  // 1.6 GB
      hostile.push_back(claims);
    }
  }
  hostile.push_back(inserted_before(
      good, "IEND",
      chunk("zTXt", std::string("bomb") + '\0' + '\0' + deflated(std::string(PNG_CHUNK_MALLOC_MAX * 4, 'b')))));
  const uint64_t base = peak_of_reading(nullptr);
  for (size_t i = 0; i < hostile.size(); ++i) {
    const uint64_t peak = peak_of_reading(&hostile[i]);
    EXPECT_LT(peak, base + 3 * PNG_CHUNK_MALLOC_MAX) << "input " << i << ": " << peak << " bytes";
  }
}

// Too large by width, by height or by their product: refused with the size before any row is
// read, by the header that read_png looks at itself and by libpng's own limits alike.
TEST_F(PngReadTest, RefusesPicturesOverTheLimitBeforeReadingThem) {
  const Bytes good = picture("rgb");  // 7 x 5
  const std::vector<std::pair<uint64_t, bool>> limits = {
      {35, true}, {34, false}, {6, false}, {4, false}, {0, false}};
  for (const auto& [max_pixels, fits] : limits) {
    const PngReading reading = read_bytes(good, max_pixels);
    EXPECT_EQ(int(reading.outcome),
              int(fits ? PngReading::Outcome::READ : PngReading::Outcome::TOO_LARGE))
        << max_pixels << ": " << reading.message;
    EXPECT_EQ(reading.picture.width, 7) << max_pixels;
    EXPECT_EQ(reading.picture.height, 5) << max_pixels;
    if (!fits) {
      EXPECT_TRUE(reading.picture.pixels.empty()) << max_pixels;
    }
  }
  // A header whose width is beyond what PNG allows is libpng's to refuse.
  Bytes wide = good;
  wide[16] = 0x80;
  const Bytes fixed = [&] {
    Bytes ihdr(wide.begin() + 12, wide.begin() + 29);
    const uLong crc = crc32(0, ihdr.data(), uInt(ihdr.size()));
    Bytes out = wide;
    for (int i = 0; i < 4; ++i) out[29 + size_t(i)] = uint8_t(crc >> (24 - 8 * i));
    return out;
  }();
  const PngReading reading = read_bytes(fixed, uint64_t(1) << 40);
  EXPECT_EQ(int(reading.outcome), int(PngReading::Outcome::FAILED));
  EXPECT_EQ(reading.message.rfind("the PNG picture is damaged: ", 0), 0u) << reading.message;
}

TEST_F(PngReadTest, AFailedReadIsTheInputsNotThePictures) {
  const Bytes good = picture("p8");
  const size_t idat = chunk_at(good, "IDAT");
  for (const uint64_t fail_from : {uint64_t(0), uint64_t(12), uint64_t(idat + 10)}) {
    PictureInput input;
    input.size = good.size();
    input.read_at = [&good, fail_from](uint64_t offset, void* data, size_t length) {
      if (offset + length > fail_from) return false;
      memcpy(data, good.data() + offset, length);
      return true;
    };
    const PngReading reading = read_png(input, PLENTY);
    EXPECT_EQ(int(reading.outcome), int(PngReading::Outcome::FAILED)) << fail_from;
    EXPECT_TRUE(reading.read_failed) << fail_from;
    EXPECT_EQ(reading.message, "") << fail_from;
  }
}

// The writer's texts come back as written, in a picture that libpng reads as whole.
TEST_F(PngReadTest, TextsWrittenByTheWriterReadBack) {
  init_test_video();
  SurfacePtr surface(SDL_CreateRGBSurface(0, 3, 2, 8, 0, 0, 0, 0));
  ASSERT_TRUE(surface);
  SDL_Color colours[4] = {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}, {10, 11, 12, 0}};
  SDL_SetColors(surface.get(), colours, 0, 4);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) static_cast<uint8_t*>(surface->pixels)[y * surface->pitch + x] = uint8_t(x + y);
  const std::vector<PngText> texts = {{"kavro:format", "pcx"},
                                      {"kavro:palette", "010203 040506\n070809"},
                                      {"kavro:terrain", "0 free\n1 ground\n"}};
  TempDir dir;
  const std::string path = dir.file("t.png");
  Captured said = capture_output([&] { EXPECT_EQ(save_png(surface.get(), path, Channel::ERROR, nullptr, &texts), 0); });
  EXPECT_EQ(said.err, "");
  const PngReading reading = read_bytes(read_file(path));
  ASSERT_EQ(int(reading.outcome), int(PngReading::Outcome::READ)) << reading.message;
  EXPECT_EQ(reading.picture.texts, texts);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(reading.picture.row(y)[x], x + y);
  // A key that PNG does not allow is the writer's failure, and nothing is left.
  const std::vector<PngText> bad = {{"", "empty key"}};
  said = capture_output([&] { EXPECT_EQ(save_png(surface.get(), dir.file("u.png"), Channel::ERROR, nullptr, &bad), 1); });
  EXPECT_NE(said.err.find("u.png: "), std::string::npos) << said.err;
  EXPECT_FALSE(file_exists(dir.file("u.png")));
}

}  // namespace
