// Drawing helpers shared by our example level generators. Everything is deterministic, so that
// a generator makes the same file on every run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kavro_tools {

// A small linear congruential generator from a fixed seed.
struct Random {
  uint32_t state;
  explicit Random(uint32_t seed) : state(seed) {}
  int below(int n) {
    state = state * 1103515245u + 12345u;
    return int((state >> 16) % uint32_t(n));
  }
};

// A well-mixed 32-bit value for a pixel position: texture that looks random but is the same on
// every run.
inline uint32_t hash(uint32_t x, uint32_t y) {
  uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0xC2B2AE3Du;
  h ^= h >> 13;
  return h;
}

// An 8-bit picture, row by row; `width` pixels a row.
using Picture = std::vector<uint8_t>;

// Fills the rectangle [x0, x1) x [y0, y1) with the value v.
inline void fill_rect(Picture& p, int width, int x0, int y0, int x1, int y1, uint8_t v) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) p[size_t(y) * size_t(width) + size_t(x)] = v;
}

// Sets palette entry `index` of red, green, blue triples starting at the front of `bytes`.
inline void set_colour(std::vector<uint8_t>& bytes, int index, uint8_t r, uint8_t g, uint8_t b) {
  bytes[size_t(index) * 3] = r;
  bytes[size_t(index) * 3 + 1] = g;
  bytes[size_t(index) * 3 + 2] = b;
}

}  // namespace kavro_tools
