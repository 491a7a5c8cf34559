// Artwork of every JPEG kind that libjpeg decodes: the cave example's picture rewritten by
// jpegtran (losslessly, so it is the same picture) as progressive and arithmetic-coded JPEG
// converts to the same collision map as the baseline one, keeps its bytes, and passes the check.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "formats/jpeg.h"
#include "jpeg_scan_bomb.h"
#include "support/test_support.h"

using namespace kavro_test;

namespace {

constexpr size_t ARTWORK_START = 22, ARTWORK_END = 26, TERRAIN_START = 30;

// The TOU level with its artwork replaced; the terrain block follows the new artwork.
Bytes with_artwork(const Bytes& level, const Bytes& jpeg) {
  const uint32_t start = kavro::load_u32le(&level[ARTWORK_START]);
  const uint32_t terrain = kavro::load_u32le(&level[TERRAIN_START]);
  Bytes out(level.begin(), level.begin() + start);
  out.insert(out.end(), jpeg.begin(), jpeg.end());
  kavro::store_u32le(&out[ARTWORK_END], uint32_t(out.size()));
  kavro::store_u32le(&out[TERRAIN_START], uint32_t(out.size()));
  out.insert(out.end(), level.begin() + terrain, level.end());
  return out;
}

Bytes slice_artwork(const Bytes& level) {
  return Bytes(level.begin() + kavro::load_u32le(&level[ARTWORK_START]),
               level.begin() + kavro::load_u32le(&level[ARTWORK_END]));
}

bool has_marker(const Bytes& jpeg, uint8_t second) {
  for (size_t i = 0; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == second) return true;
  }
  return false;
}

TEST(JpegArtwork, EveryFrameKindLibjpegDecodesConvertsLikeBaseline) {
  TempDir dir;
  const Bytes cave = read_file(example_path("cave.tou"));
  write_file(dir.file("baseline.jpg"), slice_artwork(cave));
  struct Case {
    const char* name;
    std::vector<std::string> jpegtran;  // options
    uint8_t frame;                      // the frame header's marker
  } cases[] = {
      {"baseline", {}, 0xC0},
      {"progressive", {"-progressive"}, 0xC2},
      {"arithmetic", {"-arithmetic"}, 0xC9},
      {"arithmetic progressive", {"-arithmetic", "-progressive"}, 0xCA},
  };
  std::vector<Bytes> baseline_maps;  // collision map files of the baseline artwork, BMP and KCMAP
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions jpegtran;
    jpegtran.program = "/usr/bin/jpegtran";
    std::vector<std::string> args = c.jpegtran;
    args.insert(args.end(), {"-copy", "all", "-outfile", dir.file("art.jpg"), dir.file("baseline.jpg")});
    ASSERT_EQ(run_kavroconv(args, jpegtran).status, 0);
    const Bytes jpeg = read_file(dir.file("art.jpg"));
    ASSERT_TRUE(has_marker(jpeg, c.frame));
    for (int kcmap = 0; kcmap < 2; ++kcmap) {
      TempDir level;
      write_file(level.file("cave.tou"), with_artwork(cave, jpeg));
      RunOptions in_level;
      in_level.cwd = level.path();
      std::vector<std::string> conv = {"cave.tou"};
      if (kcmap) conv.insert(conv.begin(), "--kcmap");
      RunResult run = run_kavroconv(conv, in_level);
      ASSERT_EQ(run.status, 0);
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(read_file(level.file("cave.kavro.jpg")), jpeg) << "the artwork is copied unchanged";
      const Bytes map = read_file(level.file(kcmap ? "cave.kavro.kcmap" : "cave.kavro.bmp"));
      if (baseline_maps.size() < 2) baseline_maps.push_back(map);
      else EXPECT_EQ(map, baseline_maps[size_t(kcmap)]) << "the collision map differs from the baseline one";
      // The plain level, and its compact form, pass the check: SDL_image decodes the artwork.
      RunResult check = run_kavroinspect({"--check", "cave.kavro.lev"}, in_level);
      EXPECT_EQ(check.status, 0) << check.err;
      conv.insert(conv.begin(), "--compact");
      ASSERT_EQ(run_kavroconv(conv, in_level).status, 0);
      check = run_kavroinspect({"cave.compact.lev"}, in_level);
      EXPECT_EQ(check.status, 0) << check.err;
      EXPECT_NE(check.out.find("  ARTWORK: JPEG, 600 x 400 pixels\n"), std::string::npos);
    }
  }
}

}  // namespace

namespace {

// The decoder's verdict on sound, cut and damaged pictures of every frame kind it accepts. The
// kinds are made from the cave's artwork: jpegtran rewrites it losslessly as progressive and
// arithmetic-coded JPEG; the extended sequential kind is the baseline picture with its frame
// marker changed to SOF1, which announces the same coding.
struct Kind {
  const char* name;
  std::vector<std::string> jpegtran;  // options; none: the baseline picture itself
  uint8_t frame;
};
const Kind kKinds[] = {
    {"baseline", {}, 0xC0},
    {"extended", {}, 0xC1},
    {"progressive", {"-progressive"}, 0xC2},
    {"arithmetic", {"-arithmetic"}, 0xC9},
    {"arithmetic progressive", {"-arithmetic", "-progressive"}, 0xCA},
};

size_t marker_at(const Bytes& jpeg, uint8_t second) {
  for (size_t i = 0; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == second) return i;
  }
  return jpeg.size();
}

Bytes picture_of_kind(const Kind& kind, const TempDir& dir) {
  const Bytes baseline = slice_artwork(read_file(example_path("cave.tou")));
  if (kind.jpegtran.empty()) {
    Bytes jpeg = baseline;
    if (kind.frame != 0xC0) jpeg[marker_at(jpeg, 0xC0) + 1] = kind.frame;
    return jpeg;
  }
  write_file(dir.file("baseline.jpg"), baseline);
  RunOptions jpegtran;
  jpegtran.program = "/usr/bin/jpegtran";
  std::vector<std::string> args = kind.jpegtran;
  args.insert(args.end(), {"-outfile", dir.file("out.jpg"), dir.file("baseline.jpg")});
  EXPECT_EQ(run_kavroconv(args, jpegtran).status, 0);
  return read_file(dir.file("out.jpg"));
}

// 100 bytes of the entropy-coded data after the first scan header, inverted, spread over it.
Bytes flipped(Bytes jpeg) {
  const size_t sos = marker_at(jpeg, 0xDA);
  const size_t start = sos + 2 + kavro::load_u16be(&jpeg[sos + 2]);
  const size_t end = jpeg.size() - 2;
  for (size_t i = 0; i < 100; ++i) jpeg[start + i * (end - start) / 100] ^= 0xFF;
  return jpeg;
}

struct Damage {
  const char* name;
  std::function<Bytes(const Bytes&)> make;
};
const Damage kDamages[] = {
    {"cut in half", [](const Bytes& j) { return Bytes(j.begin(), j.begin() + long(j.size() / 2)); }},
    {"100 flipped bytes", flipped},
};

TEST(JpegDecode, SoundPicturesOfEveryKindDecodeAndDamagedOnesAreTold) {
  TempDir dir;
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    const Bytes jpeg = picture_of_kind(kind, dir);
    ASSERT_LT(marker_at(jpeg, kind.frame), jpeg.size());
    int rows = 0, last_row = -1;
    uint64_t grey_sum = 0;
    const kavro::JpegDecoding sound = kavro::decode_jpeg(
        jpeg.data(), jpeg.size(), 600 * 400,
        [&](int y, int width, int height, int components, const uint8_t* row) {
          EXPECT_EQ(width, 600);
          EXPECT_EQ(height, 400);
          EXPECT_EQ(components, 3);
          EXPECT_EQ(y, last_row + 1);
          last_row = y;
          ++rows;
          for (int x = 0; x < width * components; ++x) grey_sum += row[x];
        });
    EXPECT_EQ(sound.outcome, kavro::JpegDecoding::Outcome::DECODED) << sound.message;
    EXPECT_EQ(sound.warnings, 0u) << sound.message;
    EXPECT_EQ(rows, 400);
    EXPECT_GT(grey_sum, 0u) << "the rows hold the picture, not an empty buffer";
    for (const Damage& damage : kDamages) {
      SCOPED_TRACE(damage.name);
      const Bytes bad = damage.make(jpeg);
      const kavro::JpegDecoding d = kavro::decode_jpeg(bad.data(), bad.size(), 600 * 400);
      EXPECT_TRUE(d.outcome == kavro::JpegDecoding::Outcome::FAILED || d.warnings > 0)
          << "damage went unnoticed";
      EXPECT_FALSE(d.message.empty());
    }
    // One pixel fewer than the frame claims is refused before a row is decoded.
    bool decoded_a_row = false;
    const kavro::JpegDecoding large = kavro::decode_jpeg(
        jpeg.data(), jpeg.size(), 600 * 400 - 1,
        [&](int, int, int, int, const uint8_t*) { decoded_a_row = true; });
    EXPECT_EQ(large.outcome, kavro::JpegDecoding::Outcome::TOO_LARGE);
    EXPECT_EQ(large.width, 600);
    EXPECT_EQ(large.height, 400);
    EXPECT_FALSE(decoded_a_row);
  }
  for (const Bytes& junk : {Bytes{}, Bytes{0xFF, 0xD8}, Bytes{0xFF, 0xD8, 0xFF, 0xD9}, Bytes(64, 0)}) {
    const kavro::JpegDecoding d = kavro::decode_jpeg(junk.data(), junk.size(), 1000);
    EXPECT_EQ(d.outcome, kavro::JpegDecoding::Outcome::FAILED) << junk.size();
    EXPECT_FALSE(d.message.empty());
  }
}

// Read a piece at a time, a picture decodes to the same rows, outcome, warnings and message as
// from memory, sound or damaged, and a read that fails ends the decoding as a read failure.
TEST(JpegDecode, AnInputReadAPieceAtATimeDecodesAsBytesInMemory) {
  TempDir dir;
  for (const Kind& kind : kKinds) {
    const Bytes jpeg = picture_of_kind(kind, dir);
    std::vector<std::pair<std::string, Bytes>> pictures = {{"sound", jpeg}};
    for (const Damage& damage : kDamages) pictures.push_back({damage.name, damage.make(jpeg)});
    pictures.push_back({"no bytes", {}});
    for (const auto& [name, picture] : pictures) {
      SCOPED_TRACE(std::string(kind.name) + ", " + name);
      uint64_t from_memory = 0, from_input = 0;  // a sum of the rows' bytes, weighted by row
      const kavro::JpegDecoding want = kavro::decode_jpeg(
          picture.data(), picture.size(), 600 * 400,
          [&](int y, int width, int, int components, const uint8_t* row) {
            for (int x = 0; x < width * components; ++x) from_memory += uint64_t(y + 1) * row[x];
          });
      uint64_t reads = 0;
      kavro::JpegInput input = kavro::jpeg_memory_input(picture.data(), picture.size());
      const auto read_at = input.read_at;
      input.read_at = [&](uint64_t offset, void* data, size_t size) {
        ++reads;
        return read_at(offset, data, size);
      };
      const kavro::JpegDecoding got = kavro::decode_jpeg(
          input, 600 * 400, [&](int y, int width, int, int components, const uint8_t* row) {
            for (int x = 0; x < width * components; ++x) from_input += uint64_t(y + 1) * row[x];
          });
      EXPECT_EQ(int(got.outcome), int(want.outcome));
      EXPECT_EQ(got.warnings, want.warnings);
      EXPECT_EQ(got.message, want.message);
      EXPECT_EQ(got.width, want.width);
      EXPECT_EQ(from_input, from_memory);
      EXPECT_FALSE(got.read_failed);
      bool failed = true;
      EXPECT_EQ(kavro::jpeg_frame_size(input, &failed).has_value(),
                kavro::jpeg_frame_size(picture).has_value());
      EXPECT_FALSE(failed);
      if (!picture.empty()) {
        EXPECT_GT(reads, 0u) << "decoded from something else than the input";
      }
    }
    // A read that fails half way.
    kavro::JpegInput failing = kavro::jpeg_memory_input(jpeg.data(), jpeg.size());
    const auto read_at = failing.read_at;
    failing.read_at = [&](uint64_t offset, void* data, size_t size) {
      return offset + size <= jpeg.size() / 2 && read_at(offset, data, size);
    };
    const kavro::JpegDecoding d = kavro::decode_jpeg(failing, 600 * 400);
    EXPECT_EQ(d.outcome, kavro::JpegDecoding::Outcome::FAILED) << kind.name;
    EXPECT_TRUE(d.read_failed) << kind.name;
  }
}

// The check of a compact level names a damaged artwork of every kind, and passes a sound one.
TEST(JpegDecode, CheckFlagsDamagedArtworkOfEveryKind) {
  TempDir dir;
  const Bytes cave = read_file(example_path("cave.tou"));
  for (const Kind& kind : kKinds) {
    const Bytes jpeg = picture_of_kind(kind, dir);
    std::vector<std::pair<std::string, Bytes>> pictures = {{"sound", jpeg}};
    for (const Damage& damage : kDamages) pictures.push_back({damage.name, damage.make(jpeg)});
    for (const auto& [name, picture] : pictures) {
      SCOPED_TRACE(std::string(kind.name) + ", " + name);
      TempDir level;
      write_file(level.file("cave.tou"), with_artwork(cave, picture));
      RunOptions in_level;
      in_level.cwd = level.path();
      ASSERT_EQ(run_kavroconv({"--compact", "cave.tou"}, in_level).status, 0);
      RunResult check = run_kavroinspect({"--check", "cave.compact.lev"}, in_level);
      if (name == "sound") {
        EXPECT_EQ(check.status, 0) << check.err;
        EXPECT_EQ(check.err, "");
      } else {
        EXPECT_EQ(check.status, 1);
        const bool named = check.err.find("cave.compact.lev: ARTWORK: the JPEG data is damaged: ") !=
                               std::string::npos ||
                           check.err.find("cave.compact.lev: ARTWORK: the JPEG picture does not decode (") !=
                               std::string::npos;
        EXPECT_TRUE(named) << check.err;
      }
    }
  }
}

// The scans' cover, walked over the markers: a component's blocks follow its sampling, each scan
// adds the blocks of the components it lists, and the walk gives the same in pieces of any size
// (a picture fed from a file a piece at a time).
TEST(JpegScanCover, BlocksOfTheComponentsEachScanLists) {
  using kavro_tools::BombScan;
  // 17 x 9, Y sampled 2 x 2, Cb and Cr 1 x 1: Y 3 x 2 blocks; Cb and Cr 9 x 5 samples, 2 x 1.
  const std::vector<kavro_tools::BombComponent> yuv = {{0x22}, {0x11}, {0x11}};
  struct Case {
    const char* name;
    Bytes jpeg;
    uint64_t frame_blocks, scan_blocks;
    uint32_t scans;
  } cases[] = {
      {"interleaved DC, then each component", kavro_tools::progressive_jpeg(17, 9, yuv,
           {{{0, 1, 2}, 0, 0}, {{0}, 1, 63}, {{1}, 1, 63}, {{2}, 1, 63}}), 10, 20, 4},
      {"an unknown component counts nothing", kavro_tools::progressive_jpeg(17, 9, yuv,
           {{{0}, 0, 0}, {{7}, 1, 63}}), 10, 6, 2},
      {"grey, 40 scans", kavro_tools::grey_scan_bomb(64, 8, 40), 8, 320, 40},
      {"grey 8000 x 8000, 500 scans", kavro_tools::grey_scan_bomb(8000, 8000, 500), 1000000,
       500000000, 500},
      {"nothing after the start", Bytes{0xFF, 0xD8}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t piece : {c.jpeg.size(), size_t(1), size_t(7)}) {
      kavro::JpegScanWalk walk;
      for (size_t at = 0; at < c.jpeg.size(); at += piece) {
        walk.feed(c.jpeg.data() + at, std::min(piece, c.jpeg.size() - at));
      }
      EXPECT_EQ(walk.cover().frame_blocks, c.frame_blocks) << piece;
      EXPECT_EQ(walk.cover().scan_blocks, c.scan_blocks) << piece;
      EXPECT_EQ(walk.cover().scans, c.scans) << piece;
    }
  }
  // Entropy-coded data holds stuffed 0xFF 0x00 bytes, restart markers and fill bytes, none of
  // them a scan; a marker segment between scans (a Huffman table) is stepped over.
  Bytes data = kavro_tools::grey_scan_bomb(64, 8, 2);
  const size_t second_scan = data.size() - 2 - 10;
  const Bytes inside = {0x12, 0xFF, 0x00, 0xFF, 0xD3, 0x34, 0xFF, 0xFF, 0xFF, 0xC4, 0, 3, 0xDA};
  data.insert(data.begin() + long(second_scan), inside.begin(), inside.end());
  const kavro::JpegScanCover cover = kavro::jpeg_scan_cover(data.data(), data.size());
  EXPECT_EQ(cover.scans, 2u);
  EXPECT_EQ(cover.scan_blocks, 16u);
  // The cave's artwork as jpegtran makes it progressive: a sound encoder stays far below 40.
  TempDir dir;
  const Bytes progressive = picture_of_kind(kKinds[2], dir);
  const kavro::JpegScanCover sound = kavro::jpeg_scan_cover(progressive.data(), progressive.size());
  EXPECT_GT(sound.scans, 5u);
  EXPECT_EQ(sound.frame_blocks, 75u * 50 + 2 * 38u * 25);  // 600 x 400, chroma halved
  EXPECT_LT(sound.scan_blocks, 6 * sound.frame_blocks);  // 5.3: ten scans
}

// Read a piece at a time, the walk reads no further than the piece that holds the end-of-image
// marker: a picture followed by a long tail (a file grown past its picture) costs the picture.
TEST(JpegScanCover, ReadsNothingPastTheEndOfTheImage) {
  Bytes data = kavro_tools::grey_scan_bomb(64, 8, 2);
  const size_t picture = data.size();
  data.resize(picture + (size_t(8) << 20), 0);
  uint64_t furthest = 0;
  kavro::JpegInput input;
  input.size = data.size();
  input.read_at = [&](uint64_t offset, void* out, size_t size) {
    furthest = std::max(furthest, offset + size);
    memcpy(out, data.data() + offset, size);
    return true;
  };
  bool read_failed = true;
  const kavro::JpegScanCover cover = kavro::jpeg_scan_cover(input, &read_failed);
  EXPECT_FALSE(read_failed);
  EXPECT_EQ(cover.scans, 2u);
  EXPECT_LE(furthest, picture + 64 * 1024);
}

}  // namespace

#include <cstdio>  // before jpeglib.h, which uses FILE and size_t
#include <cstdlib>

#include <jpeglib.h>

namespace {

// A picture made by libjpeg's compressor from a textured drawing: `components` 1 (grey), 3
// (colour, with the given sampling of the first component; the others 1 x 1) or 4 (CMYK).
struct Made {
  const char* name;
  int width, height, components;
  int h_samp = 1, v_samp = 1;
  unsigned restart_rows = 0;  // a restart marker every so many MCU rows; 0: none
  bool progressive = false;
  bool arithmetic = false;
  int chroma_h = 1, chroma_v = 1;  // the sampling of the second and third components
};

Bytes compress(const Made& m) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  jpeg_mem_dest(&cinfo, &out, &out_size);
  cinfo.image_width = JDIMENSION(m.width);
  cinfo.image_height = JDIMENSION(m.height);
  cinfo.input_components = m.components;
  cinfo.in_color_space = m.components == 1 ? JCS_GRAYSCALE : m.components == 3 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 85, TRUE);
  if (m.components == 3) {
    cinfo.comp_info[0].h_samp_factor = m.h_samp;
    cinfo.comp_info[0].v_samp_factor = m.v_samp;
    for (int c = 1; c < 3; ++c) {
      cinfo.comp_info[c].h_samp_factor = m.chroma_h;
      cinfo.comp_info[c].v_samp_factor = m.chroma_v;
    }
  }
  cinfo.restart_in_rows = int(m.restart_rows);
  cinfo.arith_code = m.arithmetic ? TRUE : FALSE;
  if (m.progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<uint8_t> row(size_t(m.width) * size_t(m.components));
  while (cinfo.next_scanline < cinfo.image_height) {
    const unsigned y = cinfo.next_scanline;
    for (size_t i = 0; i < row.size(); ++i) {
      row[i] = uint8_t((i * 7 + y * 3) ^ ((i * y) >> 5) ^ (i % 13 == 0 ? 0xA5 : 0));
    }
    JSAMPROW rows = row.data();
    jpeg_write_scanlines(&cinfo, &rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  Bytes jpeg(out, out + out_size);
  jpeg_destroy_compress(&cinfo);
  free(out);
  return jpeg;
}

// The first scan's entropy-coded data: from just past its header to the end-of-image marker.
std::pair<size_t, size_t> entropy_of(const Bytes& jpeg) {
  const size_t sos = marker_at(jpeg, 0xDA);
  return {sos + 2 + kavro::load_u16be(&jpeg[sos + 2]), jpeg.size() - 2};
}

// Damaged copies of a picture, each a different kind of fault libjpeg meets in its own way.
std::vector<std::pair<std::string, Bytes>> damaged_copies(const Bytes& jpeg) {
  const auto [start, end] = entropy_of(jpeg);
  std::vector<std::pair<std::string, Bytes>> out = {{"sound", jpeg}};
  out.push_back({"cut in the first scan", Bytes(jpeg.begin(), jpeg.begin() + long(start + (end - start) / 5))});
  out.push_back({"cut at two thirds", Bytes(jpeg.begin(), jpeg.begin() + long(jpeg.size() * 2 / 3))});
  out.push_back({"cut after the first scan header", Bytes(jpeg.begin(), jpeg.begin() + long(start))});
  out.push_back({"without its end marker", Bytes(jpeg.begin(), jpeg.end() - 2)});
  out.push_back({"100 flipped bytes", flipped(jpeg)});
  Bytes zeroed = jpeg;
  std::fill(zeroed.begin() + long(start + (end - start) / 3), zeroed.begin() + long(start + (end - start) / 2), 0);
  out.push_back({"a run of zero bytes", zeroed});
  Bytes marker = jpeg;  // a marker in the middle of the data: the decoder must resynchronise
  marker[start + (end - start) / 2] = 0xFF;
  marker[start + (end - start) / 2 + 1] = 0xD3;
  out.push_back({"a stray restart marker", marker});
  Bytes garbage = jpeg;  // bytes before the end marker that belong to nothing
  garbage.insert(garbage.end() - 2, {0x12, 0x34, 0x56});
  out.push_back({"bytes before the end marker", garbage});
  Bytes restart = jpeg;  // the restart markers renumbered out of order
  size_t renumbered = 0;
  for (size_t i = start; i + 1 < end; ++i) {
    if (restart[i] == 0xFF && restart[i + 1] >= 0xD0 && restart[i + 1] <= 0xD7 && ++renumbered % 3 == 0) {
      restart[i + 1] = uint8_t(0xD0 + (restart[i + 1] - 0xD0 + 3) % 8);
    }
  }
  if (renumbered > 0) out.push_back({"restart markers out of order", restart});
  Bytes sampling = jpeg;  // two components whose samplings are no whole multiples of each other
  const size_t sof = std::min({marker_at(jpeg, 0xC0), marker_at(jpeg, 0xC2), marker_at(jpeg, 0xC9),
                               marker_at(jpeg, 0xCA)});
  if (sof < jpeg.size() && jpeg[sof + 9] >= 3) {
    sampling[sof + 11] = 0x22;
    sampling[sof + 14] = 0x31;
    out.push_back({"samplings of 2 x 2 and 3 x 1", sampling});
  }
  return out;
}

// Decoded without a row sink, a picture is only checked, by a faster way than making its rows:
// that way must come to what decoding into rows comes to, for every kind of picture libjpeg
// makes and every kind of damage, whether the picture is read from memory, a piece at a time,
// or in place from an input whose bytes are in memory (its read_at then never called).
TEST(JpegDecode, ACheckWithoutRowsComesToWhatDecodingTheRowsDoes) {
  const Made made[] = {
      {"grey", 333, 217, 1},
      {"4:4:4", 200, 120, 3},
      {"4:2:2", 201, 99, 3, 2, 1},
      {"4:2:0", 333, 217, 3, 2, 2},
      {"4:4:0", 120, 77, 3, 1, 2},
      {"luma 1 x 1 under chroma 2 x 2", 150, 90, 3, 1, 1, 0, false, false, 2, 2},
      {"luma 1 x 2 under chroma 2 x 1, progressive", 97, 61, 3, 1, 2, 0, true, false, 2, 1},
      {"4:2:0, one pixel", 1, 1, 3, 2, 2},
      {"4:2:0, restart markers", 333, 217, 3, 2, 2, 1},
      {"grey, restart markers", 150, 150, 1, 1, 1, 2},
      {"4:2:0, progressive", 333, 217, 3, 2, 2, 0, true},
      {"grey, progressive", 97, 203, 1, 1, 1, 0, true},
      {"4:2:0, arithmetic", 160, 90, 3, 2, 2, 0, false, true},
      {"4:4:4, arithmetic progressive, restart markers", 160, 90, 3, 1, 1, 1, true, true},
      {"CMYK", 64, 48, 4},
  };
  int damaged_seen = 0, failed_seen = 0;
  for (const Made& m : made) {
    const Bytes jpeg = compress(m);
    for (const auto& [damage, picture] : damaged_copies(jpeg)) {
      SCOPED_TRACE(std::string(m.name) + ", " + damage);
      int rows = 0;
      const kavro::JpegDecoding want = kavro::decode_jpeg(
          picture.data(), picture.size(), 400 * 400,
          [&](int, int, int, int, const uint8_t*) { ++rows; });
      kavro::JpegInput in_place;
      in_place.size = picture.size();
      in_place.read_at = [](uint64_t, void*, size_t) { return false; };
      in_place.bytes = picture.data();
      for (int from_input = 0; from_input < 3; ++from_input) {
        const kavro::JpegDecoding got =
            from_input == 2 ? kavro::decode_jpeg(in_place, 400 * 400)
            : from_input    ? kavro::decode_jpeg(kavro::jpeg_memory_input(picture.data(), picture.size()), 400 * 400)
                            : kavro::decode_jpeg(picture.data(), picture.size(), 400 * 400);
        EXPECT_EQ(int(got.outcome), int(want.outcome)) << got.message << " / " << want.message;
        EXPECT_EQ(got.warnings, want.warnings);
        EXPECT_EQ(got.message, want.message);
        EXPECT_EQ(got.width, want.width);
        EXPECT_EQ(got.height, want.height);
        EXPECT_EQ(got.components, want.components);
        EXPECT_FALSE(got.read_failed);
      }
      // Rows made at a half, a quarter and an eighth of the size (a thumbnail's) come from the
      // same data: the same verdict, each side of the picture divided and rounded up.
      for (const int scale : {2, 4, 8}) {
        int scaled_rows = 0, scaled_width = 0;
        const kavro::JpegDecoding got = kavro::decode_jpeg(
            kavro::jpeg_memory_input(picture.data(), picture.size()), 400 * 400,
            [&](int, int width, int, int, const uint8_t*) {
              ++scaled_rows;
              scaled_width = width;
            },
            scale);
        EXPECT_EQ(int(got.outcome), int(want.outcome)) << scale << ": " << got.message;
        EXPECT_EQ(got.warnings, want.warnings) << scale;
        EXPECT_EQ(got.message, want.message) << scale;
        if (want.outcome == kavro::JpegDecoding::Outcome::DECODED) {
          EXPECT_EQ(scaled_rows, (m.height + scale - 1) / scale) << scale;
          EXPECT_EQ(scaled_width, (m.width + scale - 1) / scale) << scale;
        }
      }
      bool read_failed = true;
      EXPECT_EQ(kavro::jpeg_frame_size(in_place, &read_failed).has_value(),
                kavro::jpeg_frame_size(picture.data(), picture.size()).has_value());
      EXPECT_FALSE(read_failed);
      EXPECT_EQ(kavro::jpeg_has_start_marker(in_place),
                kavro::jpeg_has_start_marker(picture.data(), picture.size()));
      EXPECT_EQ(kavro::jpeg_has_end_marker(in_place),
                kavro::jpeg_has_end_marker(picture.data(), picture.size()));
      const kavro::JpegScanCover cover = kavro::jpeg_scan_cover(in_place, &read_failed);
      EXPECT_FALSE(read_failed);
      EXPECT_EQ(cover.scan_blocks, kavro::jpeg_scan_cover(picture.data(), picture.size()).scan_blocks);
      if (want.outcome == kavro::JpegDecoding::Outcome::DECODED) {
        EXPECT_EQ(rows, m.height);
        if (damage == std::string("sound")) {
          EXPECT_EQ(want.warnings, 0u) << want.message;
        }
      }
      damaged_seen += want.warnings > 0;
      failed_seen += want.outcome == kavro::JpegDecoding::Outcome::FAILED;
    }
  }
  // The table holds both kinds of verdict on damage, or it would compare little.
  EXPECT_GT(damaged_seen, 20);
  EXPECT_GT(failed_seen, 5);
}

}  // namespace
