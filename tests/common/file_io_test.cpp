// The checked BMP writer's size limit, which SDL 1.2's own writer does not know about.
#include "common/file_io.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

using namespace kavro_test;

namespace {

TEST(SaveBmpChecked, RefusesPicturesWhoseFileWouldPassTwoGiB) {
  EXPECT_EQ(kavro::bmp8_file_size(397, 283), 114278u);  // the Wings example's BMP
  EXPECT_LE(kavro::bmp8_file_size(46340, 46340), kavro::MAX_BMP_FILE_SIZE);
  EXPECT_GT(kavro::bmp8_file_size(46341, 46341), kavro::MAX_BMP_FILE_SIZE);

  // Only the size is looked at before the refusal, so a surface record without pixels will do.
  SDL_Surface huge{};
  huge.w = 65535;
  huge.h = 65535;
  TempDir dir;
  const std::string path = dir.file("huge.bmp");
  Captured c = capture_output([&] { EXPECT_EQ(kavro::save_bmp_checked(&huge, path, stdout), 1); });
  EXPECT_EQ(c.out, path + ": a picture of 65535 x 65535 pixels is too large for a BMP file\n");
  EXPECT_FALSE(file_exists(path));
}

}  // namespace
