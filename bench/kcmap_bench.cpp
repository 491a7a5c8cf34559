// KCMAP packing and reading on a 4000 x 4000 terrain map shaped like a cave level, beside zlib's
// compress and uncompress alone on the same run code stream, so that what is ours (the run
// coding and decoding) can be told from what is zlib's. Throughput is counted in pixels.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "containers/kcmap.h"
#include "example_drawing.h"
#include "levelfile/terrain.h"

using namespace kavro;

namespace {

using kavro_tools::hash;

constexpr int kSize = 4000;

// Smooth value noise in [0, 1): random values on a grid of `cell` pixels, blended between.
double noise(int x, int y, int cell, uint32_t salt) {
  const int gx = x / cell, gy = y / cell;
  const double fx = double(x % cell) / cell, fy = double(y % cell) / cell;
  auto at = [&](int i, int j) { return (hash(uint32_t(gx + i) + salt, uint32_t(gy + j)) & 0xFFFF) / 65536.0; };
  const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  const double top = at(0, 0) + (at(1, 0) - at(0, 0)) * sx;
  const double bottom = at(0, 1) + (at(1, 1) - at(0, 1)) * sx;
  return top + (bottom - top) * sy;
}

// Rock with winding cave passages, lakes in the low parts of the caves, a rock frame, landing
// bases and a few tunnels: long runs, as in real levels.
kavro::SurfacePtr make_cave_map() {
  kavro::SurfacePtr s(SDL_CreateRGBSurface(0, kSize, kSize, 8, 0, 0, 0, 0));
  for (int y = 0; y < kSize; ++y) {
    uint8_t* row = static_cast<uint8_t*>(s->pixels) + y * s->pitch;
    for (int x = 0; x < kSize; ++x) {
      const double n = 0.65 * noise(x, y, 400, 1) + 0.35 * noise(x, y, 90, 2);
      uint8_t t = n > 0.47 ? TER_GROUND : TER_FREE;
      if (t == TER_FREE && noise(x, y, 400, 3) > 0.62 && (y % 400) > 250) t = TER_WATER;
      if (t == TER_GROUND && noise(x, y, 250, 4) > 0.8) t = TER_INDESTRUCTABLE;
      if (y % 1000 >= 600 && y % 1000 < 612 && x % 1300 < 180) t = TER_BASE;
      if (y % 800 >= 300 && y % 800 < 330 && t == TER_GROUND && x % 2000 < 900) t = TER_TUNNEL;
      if (x < 8 || y < 8 || x >= kSize - 8 || y >= kSize - 8) t = TER_INDESTRUCTABLE;
      row[x] = t;
    }
  }
  return s;
}

struct Fixture {
  kavro::SurfacePtr map = make_cave_map();
  std::vector<uint8_t> codes;
  std::vector<uint8_t> packed;
  std::vector<uint8_t> block;
  Fixture() {
    codes.resize(size_t(kSize) * kSize);
    codes.resize(kcmap_encode_runs(map.get(), codes.data()));
    packed.resize(codes.size() + 200);
    uLongf n = packed.size();
    compress(packed.data(), &n, codes.data(), codes.size());
    packed.resize(n);
    block = *pack_kcmap(map.get());
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void count_pixels(benchmark::State& state) {
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize * kSize);
  state.counters["codes"] = double(fixture().codes.size());
  state.counters["packed"] = double(fixture().packed.size());
}

void BM_RunCoding(benchmark::State& state) {
  const Fixture& f = fixture();
  std::unique_ptr<uint8_t[]> out(new uint8_t[size_t(kSize) * kSize]);
  for (auto _ : state) benchmark::DoNotOptimize(kcmap_encode_runs(f.map.get(), out.get()));
  count_pixels(state);
}

void BM_ZlibCompress(benchmark::State& state) {
  const Fixture& f = fixture();
  std::vector<uint8_t> out(f.codes.size() + 200);
  for (auto _ : state) {
    uLongf n = out.size();
    benchmark::DoNotOptimize(compress(out.data(), &n, f.codes.data(), f.codes.size()));
  }
  count_pixels(state);
}

void BM_PackKcmap(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(pack_kcmap(f.map.get()));
  count_pixels(state);
}

void BM_RunDecoding(benchmark::State& state) {
  const Fixture& f = fixture();
  kavro::SurfacePtr out(SDL_CreateRGBSurface(0, kSize, kSize, 8, 0, 0, 0, 0));
  for (auto _ : state) {
    kcmap_decode_runs(f.codes.data(), f.codes.size(), out.get());
    benchmark::ClobberMemory();
  }
  if (memcmp(out->pixels, f.map->pixels, size_t(kSize) * kSize) != 0) state.SkipWithError("decoded map differs");
  count_pixels(state);
}

void BM_ZlibUncompress(benchmark::State& state) {
  const Fixture& f = fixture();
  std::vector<uint8_t> out(f.codes.size());
  for (auto _ : state) {
    uLongf n = out.size();
    benchmark::DoNotOptimize(uncompress(out.data(), &n, f.packed.data(), f.packed.size()));
  }
  count_pixels(state);
}

void BM_LoadKcmap(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(load_kcmap(f.block.data(), int(f.block.size())));
  count_pixels(state);
}

BENCHMARK(BM_RunCoding)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibCompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackKcmap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunDecoding)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibUncompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadKcmap)->Unit(benchmark::kMillisecond);

}  // namespace
