// The JPEG encoder: what it makes decodes, through our decoder and through Pillow's, close to the
// picture it was given; its markers say baseline, 4:2:0, a JFIF header, optimised tables, no
// restart markers; qualities and sizes out of range are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "formats/jpeg.h"
#include "pillow_decoder.h"
#include "support/test_support.h"

using namespace kavro_test;

namespace {

// A picture that is neither square nor a whole number of 16 x 16 blocks, of smooth gradients
// (what artwork mostly is) with a hard-edged brighter block: flipped rows, swapped channels, a
// lost edge block or a misplaced row show in the comparison.
struct Picture {
  int width, height;
  std::vector<uint8_t> rgb;
};

Picture test_picture(int width, int height) {
  Picture p{width, height, std::vector<uint8_t>(size_t(width) * size_t(height) * 3)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* px = &p.rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
      px[0] = uint8_t(255 * x / (width - 1));
      px[1] = uint8_t(255 * y / (height - 1));
      px[2] = uint8_t(128 + 100 * std::sin((x + 2 * y) / 9.0));
      if (x >= 8 && x < 24 && y >= 4 && y < 20) {
        for (int i = 0; i < 3; ++i) px[i] = uint8_t(std::min(255, px[i] + 40));
      }
    }
  }
  return p;
}

Bytes encode(const Picture& p, int quality, std::string* error = nullptr) {
  Bytes jpeg;
  std::string why;
  const bool ok = kavro::encode_jpeg(
      p.width, p.height, quality,
      [&p](int y) { return &p.rgb[size_t(y) * size_t(p.width) * 3]; }, &jpeg, &why);
  if (error) *error = why;
  if (!ok) jpeg.clear();
  return jpeg;
}

// Peak signal-to-noise ratio over all three channels, in dB.
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  const double mse = sum / double(a.size());
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

std::vector<uint8_t> decode_ours(const Bytes& jpeg, int* width, int* height) {
  std::vector<uint8_t> rgb;
  const kavro::JpegDecoding d = kavro::decode_jpeg(
      jpeg.data(), jpeg.size(), uint64_t(1) << 30,
      [&](int, int w, int, int components, const uint8_t* row) {
        EXPECT_EQ(components, 3);
        rgb.insert(rgb.end(), row, row + size_t(w) * 3);
      });
  EXPECT_EQ(d.outcome, kavro::JpegDecoding::Outcome::DECODED) << d.message;
  EXPECT_EQ(d.warnings, 0u) << d.message;
  *width = d.width;
  *height = d.height;
  return rgb;
}

// The segments before the first scan, by marker (the second byte): each one's body.
std::vector<std::pair<uint8_t, Bytes>> header_segments(const Bytes& jpeg) {
  std::vector<std::pair<uint8_t, Bytes>> segments;
  size_t pos = 2;
  while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
    const uint8_t marker = jpeg[pos + 1];
    const size_t length = kavro::load_u16be(&jpeg[pos + 2]);
    if (length < 2 || pos + 2 + length > jpeg.size()) break;
    segments.push_back({marker, Bytes(jpeg.begin() + long(pos) + 4,
                                      jpeg.begin() + long(pos + 2 + length))});
    if (marker == 0xDA) break;
    pos += 2 + length;
  }
  return segments;
}

// Bounds of the comparison. This picture comes back at about 41 dB at quality 90 and 30 dB at
// quality 20 (libjpeg-turbo 2.1, through both decoders). The bounds leave 4 and 3 dB for another
// libjpeg's rounding, and lie far above what a lost or shifted row, a flipped picture or
// swapped channels give (under 20 dB). (4:2:0 halves the chroma detail: a saturated colour edge,
// which artwork seldom has, costs more; that is the subsampling, not a fault.)
constexpr double MIN_PSNR_AT_90 = 37.0;
constexpr double MIN_PSNR_AT_20 = 27.0;

TEST(JpegEncode, DecodesCloseToTheSourceInOurDecoderAndPillows) {
  const Picture p = test_picture(77, 45);
  struct Case {
    int quality;
    double min_psnr;
  };
  const Case kCases[] = {{90, MIN_PSNR_AT_90}, {20, MIN_PSNR_AT_20}};
  double at_90 = 0;
  TempDir dir;
  for (const Case& c : kCases) {
    const Bytes jpeg = encode(p, c.quality);
    ASSERT_FALSE(jpeg.empty()) << c.quality;
    int w = 0, h = 0;
    const std::vector<uint8_t> ours = decode_ours(jpeg, &w, &h);
    ASSERT_EQ(w, p.width);
    ASSERT_EQ(h, p.height);
    ASSERT_EQ(ours.size(), p.rgb.size());
    const double ours_psnr = psnr(p.rgb, ours);
    EXPECT_GT(ours_psnr, c.min_psnr) << "quality " << c.quality;
    const std::string path = dir.file("q" + std::to_string(c.quality) + ".jpg");
    write_file(path, jpeg);
    const DecodedPicture pillow = decode_with_pillow(path);
    EXPECT_EQ(pillow.format, "JPEG");
    ASSERT_EQ(pillow.width, p.width);
    ASSERT_EQ(pillow.height, p.height);
    EXPECT_GT(psnr(p.rgb, pillow.rgb), c.min_psnr) << "quality " << c.quality;
    if (c.quality == 90) {
      at_90 = ours_psnr;
    } else {
      EXPECT_LT(ours_psnr, at_90 - 5) << "the quality changes nothing";
    }
  }
}

TEST(JpegEncode, BaselineFourTwoZeroWithJfifOptimisedTablesAndNoRestarts) {
  const Bytes jpeg = encode(test_picture(40, 24), kavro::JPEG_DEFAULT_QUALITY);
  ASSERT_GT(jpeg.size(), 4u);
  EXPECT_TRUE(kavro::jpeg_has_start_marker(jpeg.data(), jpeg.size()));
  EXPECT_TRUE(kavro::jpeg_has_end_marker(jpeg.data(), jpeg.size()));
  const auto segments = header_segments(jpeg);
  ASSERT_FALSE(segments.empty());
  EXPECT_EQ(segments.front().first, 0xE0) << "the JFIF header comes first";
  EXPECT_EQ(std::string(segments.front().second.begin(), segments.front().second.begin() + 5),
            std::string("JFIF\0", 5));
  int frames = 0, huffman_tables = 0;
  for (const auto& [marker, body] : segments) {
    EXPECT_NE(marker, 0xDD) << "a restart interval";
    EXPECT_FALSE(marker >= 0xC1 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                 marker != 0xCC)
        << "a frame other than baseline: FF" << std::hex << int(marker);
    if (marker == 0xDB) {
      // Each table: a byte of precision (high nibble, 0 = 8-bit as baseline needs) and id.
      EXPECT_EQ(body[0] >> 4, 0) << "16-bit quantization table";
    }
    if (marker == 0xC4) {
      // Tables of u8 class and id, 16 counts of codes by length, the symbols. The standard AC
      // tables hold 162 symbols each; optimised ones hold those the picture uses, far fewer here.
      for (size_t at = 0; at + 17 <= body.size();) {
        size_t symbols = 0;
        for (int i = 1; i <= 16; ++i) symbols += body[at + size_t(i)];
        if (body[at] >> 4 == 1) {
          EXPECT_LT(symbols, 162u) << "the standard AC table";
        }
        ++huffman_tables;
        at += 17 + symbols;
      }
    }
    if (marker != 0xC0) continue;
    ++frames;
    ASSERT_EQ(body.size(), 6u + 3 * 3);
    EXPECT_EQ(body[0], 8) << "precision";
    EXPECT_EQ(kavro::load_u16be(&body[1]), 24);
    EXPECT_EQ(kavro::load_u16be(&body[3]), 40);
    EXPECT_EQ(body[5], 3) << "components";
    EXPECT_EQ(body[7], 0x22) << "luma sampling";
    EXPECT_EQ(body[10], 0x11) << "first chroma sampling";
    EXPECT_EQ(body[13], 0x11) << "second chroma sampling";
  }
  EXPECT_EQ(frames, 1);
  EXPECT_EQ(huffman_tables, 4) << "DC and AC tables for luma and for chroma";
  EXPECT_EQ(segments.back().first, 0xDA);
}

TEST(JpegEncode, QualityAndSizeAtTheirEdges) {
  struct Case {
    const char* name;
    int width, height, quality;
    bool ok;
  };
  const Case kCases[] = {
      {"quality 1", 9, 7, 1, true},
      {"quality 100", 9, 7, 100, true},
      {"quality 0", 9, 7, 0, false},
      {"quality 101", 9, 7, 101, false},
      {"one pixel", 1, 1, 90, true},
      {"no width", 0, 7, 90, false},
      {"no height", 9, 0, 90, false},
      {"as wide as a frame holds", 65500, 1, 90, true},
      {"wider than a frame holds", 65501, 1, 90, false},
      {"as high as a frame holds", 1, 65500, 90, true},
      {"higher than a frame holds", 1, 65501, 90, false},
  };
  for (const Case& c : kCases) {
    Picture p{c.width, c.height, std::vector<uint8_t>(size_t(std::max(c.width, 1)) * 3, 77)};
    Bytes jpeg;
    std::string error;
    const bool ok = kavro::encode_jpeg(c.width, c.height, c.quality,
                                       [&p](int) { return p.rgb.data(); }, &jpeg, &error);
    EXPECT_EQ(ok, c.ok) << c.name << ": " << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty()) << c.name;
      continue;
    }
    const std::optional<kavro::FrameSize> size = kavro::jpeg_frame_size(jpeg);
    ASSERT_TRUE(size) << c.name;
    EXPECT_EQ(size->width, c.width) << c.name;
    EXPECT_EQ(size->height, c.height) << c.name;
  }
}

TEST(JpegEncode, TheSameBytesForTheSamePicture) {
  const Picture p = test_picture(33, 17);
  EXPECT_EQ(encode(p, 75), encode(p, 75));
}

}  // namespace
