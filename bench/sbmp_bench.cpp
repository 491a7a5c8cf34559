// Packing level icons into sbmp, as the compact step does for every level: the three importers'
// icons (read from their XPM text as the configuration reader reads it) and the largest icon the
// format holds (255 x 255, seven colours in runs).
#include <SDL.h>
#include <SDL_image.h>
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/handles.h"
#include "common/paletted_surface.h"
#include "importers/tou.h"
#include "importers/vwing.h"
#include "importers/wings.h"
#include "levelfile/level_config.h"
#include "levelfile/sbmp.h"

using namespace kavro;

namespace {

SurfacePtr icon_of(const char* name, const char* const* lines, int count) {
  const std::string xpm = xpm_source(name, lines, count);
  RWopsPtr stream(SDL_RWFromConstMem(xpm.data(), int(xpm.size())));
  return SurfacePtr(IMG_LoadTyped_RW(stream.get(), 0, const_cast<char*>("XPM")));
}

// 255 x 255 pixels of seven colours in runs of 1 to 40.
SurfacePtr largest_icon() {
  SurfacePtr s = create_8bit_surface(255, 255, 0, 0, 0);
  SDL_Color colours[7];
  for (int i = 0; i < 7; ++i) colours[i] = SDL_Color{uint8_t(30 * i), uint8_t(255 - 30 * i), uint8_t(i * 11), 0};
  SDL_SetColors(s.get(), colours, 0, 7);
  uint32_t seed = 5;
  int left = 0;
  uint8_t value = 0;
  for (int y = 0; y < 255; ++y) {
    uint8_t* row = static_cast<uint8_t*>(s->pixels) + y * s->pitch;
    for (int x = 0; x < 255; ++x) {
      if (left == 0) {
        seed = seed * 1103515245u + 12345u;
        value = uint8_t((seed >> 16) % 7);
        left = 1 + int((seed >> 8) % 40);
      }
      row[x] = value;
      --left;
    }
  }
  return s;
}

void BM_PackSbmp(benchmark::State& state) {
  SurfacePtr icon;
  switch (state.range(0)) {
    case 0: icon = icon_of("vwing_xpm", vwing_xpm, VWING_XPM_LINES); state.SetLabel("V-Wing icon"); break;
    case 1: icon = icon_of("wings_xpm", wings_xpm, WINGS_XPM_LINES); state.SetLabel("Wings icon"); break;
    case 2: icon = icon_of("tou_xpm", tou_xpm, TOU_XPM_LINES); state.SetLabel("TOU icon"); break;
    default: icon = largest_icon(); state.SetLabel("255 x 255"); break;
  }
  if (!icon) return state.SkipWithError(IMG_GetError());
  for (auto _ : state) benchmark::DoNotOptimize(pack_sbmp(icon.get()));
  state.SetItemsProcessed(int64_t(state.iterations()) * icon->w * icon->h);
}

BENCHMARK(BM_PackSbmp)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace
