// A progressive JPEG of many scans and almost no data, for the tests and the benchmark of the
// decoder's bound on scan work. Each scan is a bare start-of-scan header: libjpeg, finding the
// next marker where the entropy-coded data should be, decodes the scan's blocks as zeros (with
// a warning) and goes on, so every scan still costs a pass over the whole coefficient buffer,
// which a progressive frame needs in full (2 bytes x 64 coefficients per block).
//
//   FF D8                       start of image
//   FF DB, 67, 0, 64 x 1        one quantisation table of ones
//   FF C2, 8 + 3 n, 8, height, width, n, n x (id i + 1, sampling, table 0)
//   FF C4, 20, 0x00 | 0x10 ...  a DC and an AC Huffman table of one code (symbol 0)
//   scans                       FF DA, 6 + 2 k, k, k x (id, tables 0), Ss, Se, Ah/Al
//   FF D9                       end of image
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kavro_tools {

struct BombComponent {
  uint8_t sampling;  // horizontal in the high nibble, vertical in the low one
};

struct BombScan {
  std::vector<uint8_t> components;  // indices into the frame's components
  uint8_t first, last;              // spectral selection
};

inline void put_u16be(std::vector<uint8_t>& out, unsigned value) {
  out.push_back(uint8_t(value >> 8));
  out.push_back(uint8_t(value));
}

// The picture with the frame's components and the scans as given.
inline std::vector<uint8_t> progressive_jpeg(uint16_t width, uint16_t height,
                                             const std::vector<BombComponent>& components,
                                             const std::vector<BombScan>& scans) {
  std::vector<uint8_t> out = {0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0};
  out.insert(out.end(), 64, 1);
  out.insert(out.end(), {0xFF, 0xC2});
  put_u16be(out, unsigned(8 + 3 * components.size()));
  out.push_back(8);
  put_u16be(out, height);
  put_u16be(out, width);
  out.push_back(uint8_t(components.size()));
  for (size_t i = 0; i < components.size(); ++i) {
    out.insert(out.end(), {uint8_t(i + 1), components[i].sampling, 0});
  }
  for (uint8_t table_class : {0x00, 0x10}) {
    out.insert(out.end(), {0xFF, 0xC4, 0, 20, table_class, 1});
    out.insert(out.end(), 15, 0);
    out.push_back(0);  // the one symbol
  }
  for (const BombScan& scan : scans) {
    out.insert(out.end(), {0xFF, 0xDA});
    put_u16be(out, unsigned(6 + 2 * scan.components.size()));
    out.push_back(uint8_t(scan.components.size()));
    for (uint8_t c : scan.components) out.insert(out.end(), {uint8_t(c + 1), 0x00});
    out.insert(out.end(), {scan.first, scan.last, 0});
  }
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// One grey component: a DC scan, then `scans` - 1 scans of its AC coefficients 1 to 63. Each
// scan covers the frame's blocks once, so the cover is `scans` times the frame's blocks.
inline std::vector<uint8_t> grey_scan_bomb(uint16_t width, uint16_t height, int scans) {
  std::vector<BombScan> list = {{{0}, 0, 0}};
  for (int i = 1; i < scans; ++i) list.push_back({{0}, 1, 63});
  return progressive_jpeg(width, height, {{0x11}}, list);
}

}  // namespace kavro_tools
