// KCMAP packing and reading beside zlib's compress and uncompress alone on the same run code
// stream, so that what is ours (the run coding and decoding) can be told from what is zlib's.
// Two 4000 x 4000 terrain maps: one shaped like a cave level (runs of hundreds of pixels, as in
// real levels) and one of random terrain (runs of 1 to 8 pixels), the worst case for the run
// passes. The run passes are measured with each scan the processor has. Throughput is counted
// in pixels. Run with --benchmark_enable_random_interleaving=true to measure side by side.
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

// Runs of 1 to 8 pixels of random terrain types.
kavro::SurfacePtr make_random_map() {
  kavro::SurfacePtr s(SDL_CreateRGBSurface(0, kSize, kSize, 8, 0, 0, 0, 0));
  kavro_tools::Random random(4711);
  uint8_t value = 0;
  int left = 0;
  for (int y = 0; y < kSize; ++y) {
    uint8_t* row = static_cast<uint8_t*>(s->pixels) + y * s->pitch;
    for (int x = 0; x < kSize; ++x) {
      if (left == 0) {
        value = uint8_t((value + 1 + random.below(17)) % 18);  // never the same type twice
        left = 1 + random.below(8);
      }
      row[x] = value;
      --left;
    }
  }
  return s;
}

struct Fixture {
  kavro::SurfacePtr map;
  std::vector<uint8_t> codes;
  std::vector<uint8_t> packed;
  std::vector<uint8_t> block;
  explicit Fixture(kavro::SurfacePtr m) : map(std::move(m)) {
    codes.resize(size_t(kSize) * kSize + KCMAP_CODE_SLACK);
    codes.resize(kcmap_encode_runs(map.get(), codes.data()));
    packed.resize(compressBound(uLong(codes.size())));
    uLongf n = uLongf(packed.size());
    compress(packed.data(), &n, codes.data(), uLong(codes.size()));
    packed.resize(n);
    block = *pack_kcmap(map.get());
  }
};

enum Map { CAVE, RANDOM };

const Fixture& fixture(Map map) {
  static const Fixture cave(make_cave_map());
  static const Fixture random(make_random_map());
  return map == CAVE ? cave : random;
}

void count_pixels(benchmark::State& state, const Fixture& f) {
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize * kSize);
  state.counters["codes"] = double(f.codes.size());
  state.counters["packed"] = double(f.packed.size());
}

const RunScan kScans[] = {RunScan::PORTABLE, RunScan::SSE2, RunScan::AVX2};
const char* const kScanNames[] = {"portable", "sse2", "avx2"};

void BM_RunCoding(benchmark::State& state) {
  const Fixture& f = fixture(Map(state.range(0)));
  const RunScan scan = kScans[state.range(1)];
  if (!kcmap_run_scan_available(scan)) return state.SkipWithError("not on this processor");
  state.SetLabel(kScanNames[state.range(1)]);
  std::unique_ptr<uint8_t[]> out(new uint8_t[size_t(kSize) * kSize + KCMAP_CODE_SLACK]);
  size_t n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(n = kcmap_encode_runs(f.map.get(), out.get(), scan));
  if (n != f.codes.size() || memcmp(out.get(), f.codes.data(), n) != 0) state.SkipWithError("codes differ");
  count_pixels(state, f);
}

void BM_ZlibCompress(benchmark::State& state) {
  const Fixture& f = fixture(Map(state.range(0)));
  std::vector<uint8_t> out(compressBound(uLong(f.codes.size())));
  for (auto _ : state) {
    uLongf n = uLongf(out.size());
    benchmark::DoNotOptimize(compress(out.data(), &n, f.codes.data(), uLong(f.codes.size())));
  }
  count_pixels(state, f);
}

void BM_PackKcmap(benchmark::State& state) {
  const Fixture& f = fixture(Map(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(pack_kcmap(f.map.get()));
  count_pixels(state, f);
}

void BM_RunDecoding(benchmark::State& state) {
  const Fixture& f = fixture(Map(state.range(0)));
  const RunScan scan = kScans[state.range(1)];
  if (!kcmap_run_scan_available(scan)) return state.SkipWithError("not on this processor");
  state.SetLabel(kScanNames[state.range(1)]);
  kavro::SurfacePtr out(SDL_CreateRGBSurface(0, kSize, kSize, 8, 0, 0, 0, 0));
  for (auto _ : state) {
    kcmap_decode_runs(f.codes.data(), f.codes.size(), out.get(), scan);
    benchmark::ClobberMemory();
  }
  if (memcmp(out->pixels, f.map->pixels, size_t(kSize) * kSize) != 0) state.SkipWithError("decoded map differs");
  count_pixels(state, f);
}

void BM_ZlibUncompress(benchmark::State& state) {
  const Fixture& f = fixture(Map(state.range(0)));
  std::vector<uint8_t> out(f.codes.size());
  for (auto _ : state) {
    uLongf n = uLongf(out.size());
    benchmark::DoNotOptimize(uncompress(out.data(), &n, f.packed.data(), uLong(f.packed.size())));
  }
  count_pixels(state, f);
}

void BM_LoadKcmap(benchmark::State& state) {
  const Fixture& f = fixture(Map(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(load_kcmap(f.block.data(), int(f.block.size())));
  count_pixels(state, f);
}

// The map (0: cave, 1: random), and for the run passes the scan (0: portable, 1: SSE2, 2: AVX2).
BENCHMARK(BM_RunCoding)->ArgsProduct({{CAVE, RANDOM}, {0, 1, 2}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibCompress)->Arg(CAVE)->Arg(RANDOM)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackKcmap)->Arg(CAVE)->Arg(RANDOM)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunDecoding)->ArgsProduct({{CAVE, RANDOM}, {0, 1, 2}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibUncompress)->Arg(CAVE)->Arg(RANDOM)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadKcmap)->Arg(CAVE)->Arg(RANDOM)->Unit(benchmark::kMillisecond);

}  // namespace
