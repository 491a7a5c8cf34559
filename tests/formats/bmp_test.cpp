// The BMP writer: its size limit, which SDL 1.2's own writer does not know about, and its
// failures, which leave no file behind.
#include "formats/bmp.h"

#include "common/handles.h"
#include "io/fault_injection.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

using namespace kavro;

using namespace kavro_test;

namespace {

TEST(SaveBmp, RefusesPicturesWhoseFileWouldPassTwoGiB) {
  EXPECT_EQ(bmp8_file_size(397, 283), 114278u);  // the Wings example's BMP
  EXPECT_LE(bmp8_file_size(46340, 46340), MAX_BMP_FILE_SIZE);
  EXPECT_GT(bmp8_file_size(46341, 46341), MAX_BMP_FILE_SIZE);

  // Only the size is looked at before the refusal, so a surface record without pixels will do.
  SDL_Surface huge{};
  huge.w = 65535;
  huge.h = 65535;
  TempDir dir;
  const std::string path = dir.file("huge.bmp");
  Captured c = capture_output([&] { EXPECT_EQ(save_bmp(&huge, path, Channel::OUT), 1); });
  EXPECT_EQ(c.out, path + ": a picture of 65535 x 65535 pixels is too large for a BMP file\n");
  EXPECT_FALSE(file_exists(path));
}

}  // namespace

namespace {

// A 5 x 3 picture with distinct palette entries: rows flipped or padded wrongly would show.
SurfacePtr small_picture() {
  SurfacePtr s(SDL_CreateRGBSurface(0, 5, 3, 8, 0, 0, 0, 0));
  SDL_Color colours[256] = {};
  for (int i = 0; i < 256; ++i) colours[i] = SDL_Color{uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), 0};
  SDL_SetColors(s.get(), colours, 0, 256);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) static_cast<uint8_t*>(s->pixels)[y * s->pitch + x] = uint8_t(y * 5 + x);
  }
  return s;
}

using Faults = FaultsOn;

TEST(SaveBmp, WritesWhatSdlsWriterWrites) {
  TempDir dir;
  SurfacePtr s = small_picture();
  ASSERT_EQ(SDL_SaveBMP(s.get(), dir.file("sdl.bmp").c_str()), 0);
  Captured c = capture_output([&] { EXPECT_EQ(save_bmp(s.get(), dir.file("ours.bmp"), Channel::OUT), 0); });
  EXPECT_EQ(c.out + c.err, "");
  EXPECT_EQ(read_file(dir.file("ours.bmp")), read_file(dir.file("sdl.bmp")));
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"ours.bmp", "sdl.bmp"}));
}

// The file failing after every possible number of bytes, and at its close: always a failure
// with a message, and the earlier file untouched.
TEST(SaveBmp, FailuresAtAnyByteOrAtCloseKeepTheEarlierFile) {
  SurfacePtr s = small_picture();
  const uint64_t size = bmp8_file_size(5, 3);
  for (long long limit = -1; limit < (long long)size; ++limit) {
    FaultPlan plan;
    if (limit < 0) plan.fail_close = true;
    else plan.fail_after_bytes = limit;
    plan.error = EIO;
    TempDir dir;
    const std::string path = dir.file("map.bmp");
    write_text(path, "earlier");
    Faults faults(plan);
    int result = 0;
    Captured c = capture_output([&] { result = save_bmp(s.get(), path, Channel::OUT); });
    EXPECT_EQ(result, 1) << "limit " << limit;
    EXPECT_NE(c.out + c.err, "") << "limit " << limit;
    EXPECT_GE(fault_plan().fired, 1) << "limit " << limit;
    EXPECT_EQ(read_text(path), "earlier") << "limit " << limit;
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"map.bmp"}) << "limit " << limit;
    if (limit < 0) {
      EXPECT_EQ(c.err, path + ": Input/output error\n");
    }
  }
}

}  // namespace
