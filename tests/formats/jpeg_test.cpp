// Artwork of every JPEG kind that libjpeg decodes: the cave example's picture rewritten by
// jpegtran (losslessly, so it is the same picture) as progressive and arithmetic-coded JPEG
// converts to the same collision map as the baseline one, keeps its bytes, and passes the check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/byte_order.h"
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
