// The BMP writer: its size limit, which SDL 1.2's own writer does not know about, and its
// failures, which leave no file behind.
#include "formats/bmp.h"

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
  Captured c = capture_output([&] { EXPECT_EQ(save_bmp(&huge, path, Channel::kOut), 1); });
  EXPECT_EQ(c.out, path + ": a picture of 65535 x 65535 pixels is too large for a BMP file\n");
  EXPECT_FALSE(file_exists(path));
}

}  // namespace
