// Reading pictures back with a decoder of another project: Pillow, run in a child process, so
// that a test sees what people's programs see.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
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

// Pillow's python (the one on PATH may lack it) running `script` with `args` in `cwd`.
inline RunResult run_pillow(const char* script, const std::vector<std::string>& args,
                            const std::string& cwd = "") {
  RunOptions python;
  python.program = "/usr/bin/python3";
  python.cwd = cwd;
  std::vector<std::string> all = {"-c", script};
  all.insert(all.end(), args.begin(), args.end());
  return run_kavroconv(all, python);
}

// A picture as Pillow reads it: its mode, its palette (mode P), its text chunks and its pixels
// as Pillow's tobytes() gives them.
struct PillowPicture {
  int width = 0;
  int height = 0;
  std::string mode;
  Bytes palette;  // red, green, blue of each entry
  std::map<std::string, std::string> texts;
  Bytes pixels;
};

inline PillowPicture read_with_pillow(const std::string& path) {
  static const char SCRIPT[] =
      "import sys\n"
      "from PIL import Image\n"
      "im = Image.open(sys.argv[1])\n"
      "im.load()\n"
      "pal = bytes(im.getpalette() or []) if im.mode == 'P' else b''\n"
      "texts = b''.join(k.encode('latin-1') + b'\\0' + v.encode('utf-8') + b'\\0'\n"
      "                 for k, v in getattr(im, 'text', {}).items())\n"
      "px = im.tobytes()\n"
      "out = sys.stdout.buffer\n"
      "out.write(b'%d %d %s %d %d\\n' % (im.size[0], im.size[1], im.mode.encode(), len(pal), len(texts)))\n"
      "out.write(pal + texts + px)\n";
  const RunResult run = run_pillow(SCRIPT, {path});
  PillowPicture picture;
  EXPECT_EQ(run.status, 0) << path << ": " << run.err;
  const size_t end = run.out.find('\n');
  char mode[16] = {};
  size_t palette_size = 0, texts_size = 0;
  if (run.status != 0 || end == std::string::npos ||
      sscanf(run.out.c_str(), "%d %d %15s %zu %zu", &picture.width, &picture.height, mode, &palette_size,
             &texts_size) != 5 ||
      palette_size + texts_size > run.out.size() - end - 1) {
    ADD_FAILURE() << path << ": " << run.out.substr(0, end);
    return PillowPicture{};
  }
  picture.mode = mode;
  const char* at = run.out.data() + end + 1;
  picture.palette.assign(at, at + palette_size);
  const std::string texts(at + palette_size, texts_size);
  for (size_t k = 0; k < texts.size();) {
    const size_t v = texts.find('\0', k) + 1;
    const size_t next = texts.find('\0', v) + 1;
    picture.texts[texts.substr(k, v - 1 - k)] = texts.substr(v, next - 1 - v);
    k = next;
  }
  picture.pixels.assign(at + palette_size + texts_size, run.out.data() + run.out.size());
  return picture;
}

}  // namespace kavro_test
