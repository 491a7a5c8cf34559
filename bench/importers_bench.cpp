// The importers' in-process passes on large pictures: the Wings decoder (packed pixels from a
// stream in memory into a 999 x 999 surface), and the TOU terrain of a 4000 x 4000 level both
// ways: painted into the surface the BMP is written from, and turned into KCMAP run codes
// straight from its runs. The levels are drawn like our example levels (per-pixel rock texture
// in Wings, a cave with long runs and a textured rock wall in TOU). Throughput is counted in
// pixels.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "common/handles.h"
#include "common/paletted_surface.h"
#include "containers/kcmap.h"
#include "example_drawing.h"
#include "importers/tou.h"
#include "importers/wings.h"

using namespace kavro;

namespace {

using kavro_tools::hash;

constexpr int kWingsSide = 999;
constexpr int kTouSide = 4000;

// A Wings picture: rock of 12 shades pixel by pixel (literal bytes), a cave of open air (runs of
// up to 63) and a few blocks, packed with the Wings run markers across row ends.
std::vector<uint8_t> wings_packed() {
  kavro_tools::Random random(19951031);
  std::vector<uint8_t> pixels(size_t(kWingsSide) * kWingsSide);
  for (int y = 0; y < kWingsSide; ++y) {
    for (int x = 0; x < kWingsSide; ++x) {
      const bool air = y > 140 + 30 * std::sin(x * 0.01) && y < 850 + 20 * std::sin(x * 0.013);
      pixels[size_t(y) * kWingsSide + size_t(x)] = air ? 0 : uint8_t(1 + random.below(12));
    }
  }
  std::vector<uint8_t> packed;
  for (size_t i = 0; i < pixels.size();) {
    size_t run = 1;
    while (i + run < pixels.size() && run < 63 && pixels[i + run] == pixels[i]) ++run;
    if (run > 1 || pixels[i] > 0xC0) packed.push_back(uint8_t(0xC0 + run));
    packed.push_back(pixels[i]);
    i += run;
  }
  return packed;
}

// A TOU terrain block of a cave: rock above and below a winding passage, a textured wall of
// 9-pixel blocks, a lake; rows padded to the pitch, runs of at most 1023 cells.
std::vector<uint8_t> tou_terrain() {
  std::vector<uint8_t> block = {0, 0, 0, 0};
  const int pitch = (kTouSide + 3) / 4 * 4;
  uint8_t code = 0;
  int length = 0;
  auto add = [&](uint8_t c) {
    if (length > 0 && (c != code || length == 1023)) {
      block.push_back(uint8_t(code << 2 | (length & 3)));
      block.push_back(uint8_t(length >> 2));
      length = 0;
    }
    code = c;
    ++length;
  };
  for (int y = 0; y < kTouSide; ++y) {
    for (int x = 0; x < pitch; ++x) {
      const double ceiling = 600 + 300 * std::sin(x * 0.0021);
      const double floor = 3200 + 250 * std::sin(x * 0.0013 + 0.4);
      uint8_t c = y < ceiling || y >= floor ? 1 : 0;
      if (x >= 2800 && x < 3200 && y > ceiling) c = (hash(uint32_t(x / 9), uint32_t(y / 9)) & 3) == 0 ? 3 : 2;
      if (c == 0 && y > 2900 && x > 1000 && x < 2000) c = 11;
      add(c);
    }
  }
  add(0xFF);  // flushes the last run
  block.push_back(0xFF);
  block.push_back(0xFF);
  return block;
}

void BM_WingsDecode(benchmark::State& state) {
  static const std::vector<uint8_t> packed = wings_packed();
  SurfacePtr surface = create_8bit_surface(kWingsSide, kWingsSide, 0xFF, 0xFF, 0xFF);
  for (auto _ : state) {
    FilePtr file(fmemopen(const_cast<uint8_t*>(packed.data()), packed.size(), "rb"));
    benchmark::DoNotOptimize(wings_decode(file.get(), static_cast<uint8_t*>(surface->pixels), kWingsSide,
                                          kWingsSide, size_t(surface->pitch), uint32_t(packed.size())));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kWingsSide * kWingsSide);
}

const std::vector<uint8_t>& terrain() {
  static const std::vector<uint8_t> t = tou_terrain();
  return t;
}

void BM_TouTerrainToSurface(benchmark::State& state) {
  SurfacePtr surface = create_8bit_surface(kTouSide, kTouSide, 0xFF, 0xFF, 0xFF);
  for (auto _ : state) {
    decode_tou_terrain(surface.get(), terrain());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kTouSide * kTouSide);
}

void BM_TouTerrainToRunCodes(benchmark::State& state) {
  const int pitch = (kTouSide + 3) / 4 * 4;
  for (auto _ : state) benchmark::DoNotOptimize(tou_terrain_run_codes(terrain(), kTouSide, pitch, kTouSide));
  state.SetBytesProcessed(int64_t(state.iterations()) * kTouSide * kTouSide);
}

BENCHMARK(BM_WingsDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TouTerrainToSurface)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TouTerrainToRunCodes)->Unit(benchmark::kMillisecond);

}  // namespace
