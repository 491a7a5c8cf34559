// Reading pictures back with a decoder of another project: Pillow, run in a child process, so
// that a test sees what people's programs see.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace kavro_test {

struct DecodedPicture {
  int width = 0;
  int height = 0;
  std::string format;         // Pillow's name of the file format: "PNG", "BMP", "JPEG"
  std::vector<uint8_t> rgb;  // red, green, blue of every pixel, rows top to bottom

  const uint8_t* at(int x, int y) const { return &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
};

// Decodes the picture file with Pillow; a failed decode fails the test and gives width 0.
inline DecodedPicture decode_with_pillow(const std::string& path) {
  static const char SCRIPT[] =
      "import sys\n"
      "from PIL import Image\n"
      "im = Image.open(sys.argv[1])\n"
      "im.load()\n"
      "sys.stdout.write('%d %d %s\\n' % (im.size[0], im.size[1], im.format))\n"
      "sys.stdout.flush()\n"
      "sys.stdout.buffer.write(im.convert('RGB').tobytes())\n";
  RunOptions python;
  python.program = "/usr/bin/python3";
  const RunResult run = run_kavroconv({"-c", SCRIPT, path}, python);
  DecodedPicture picture;
  EXPECT_EQ(run.status, 0) << path << ": " << run.err;
  const size_t end = run.out.find('\n');
  if (run.status != 0 || end == std::string::npos) return picture;
  char format[16] = {};
  if (sscanf(run.out.c_str(), "%d %d %15s", &picture.width, &picture.height, format) != 3) {
    ADD_FAILURE() << path << ": " << run.out.substr(0, end);
    return DecodedPicture{};
  }
  picture.format = format;
  picture.rgb.assign(run.out.begin() + long(end) + 1, run.out.end());
  EXPECT_EQ(picture.rgb.size(), size_t(picture.width) * size_t(picture.height) * 3) << path;
  if (picture.rgb.size() != size_t(picture.width) * size_t(picture.height) * 3) return DecodedPicture{};
  return picture;
}

}  // namespace kavro_test
