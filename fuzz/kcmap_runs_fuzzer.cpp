// The KCMAP run code decoder (kcmap_decode_runs) without zlib in front of it. Input:
//   0  2  width (u16le)    2  2  height (u16le)   (folded, see fold_map_size)
//   4     the run code stream
// The decoder paints into a surface whose every byte starts as 0xFF (no run value is above 63):
// the painted pixels must be exactly what a plain reading of the codes gives, a prefix of the
// picture in scan order, with the rest and the row padding untouched. A picture the codes fill
// is coded again with kcmap_encode_runs, and those codes must decode to the same pixels.
// Reach: every input of at least 4 bytes gets to the decoder.
#include <cstring>
#include <memory>

#include "common/paletted_surface.h"
#include "fuzz_builders.h"
#include "fuzz_support.h"

using namespace kavro;

namespace {

constexpr uint8_t kUntouched = 0xFF;

// The pixels the codes give, in scan order, at most `total` of them.
std::vector<uint8_t> plain_decode(const uint8_t* codes, size_t size, size_t total) {
  std::vector<uint8_t> out;
  size_t i = 0;
  while (i < size && out.size() < total) {
    const uint8_t head = codes[i++];
    const size_t extra = head & 3;
    if (size - i < extra) break;
    uint64_t length = 1;
    if (extra == 1) length += codes[i];
    if (extra == 2) length += load_u16le(codes + i);
    if (extra == 3) length += load_u24le(codes + i);
    i += extra;
    out.insert(out.end(), size_t(std::min<uint64_t>(length, total - out.size())), head >> 2);
  }
  return out;
}

SurfacePtr blank_surface(int width, int height) {
  SurfacePtr s = create_8bit_surface(width, height, 0, 0, 0);
  if (s && s->pixels && s->pitch > 0 && s->h > 0) {
    memset(s->pixels, kUntouched, size_t(s->pitch) * size_t(s->h));
  }
  return s;
}

bool all_untouched(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != kUntouched) return false;
  }
  return true;
}

// The surface holds `painted` (scan order) and kUntouched everywhere else, padding included.
bool holds(const SDL_Surface* s, const std::vector<uint8_t>& painted) {
  const size_t width = size_t(s->w), pitch = size_t(s->pitch);
  size_t k = 0;
  for (int y = 0; y < s->h; ++y) {
    const uint8_t* row = static_cast<const uint8_t*>(s->pixels) + size_t(y) * pitch;
    const size_t n = std::min(width, painted.size() - k);
    if (n > 0 && memcmp(row, painted.data() + k, n) != 0) return false;
    k += n;
    if (!all_untouched(row + n, pitch - n)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kavro_fuzz::quiet_and_video();
  if (size < 4) {
    kavro_fuzz::count_reach(false);
    return 0;
  }
  uint16_t width = load_u16le(data), height = load_u16le(data + 2);
  kavro_fuzz::fold_map_size(&width, &height);
  const uint8_t* codes = data + 4;
  const size_t code_size = size - 4;
  SurfacePtr map = blank_surface(width, height);
  kavro_fuzz::count_reach(bool(map));
  if (!map) return 0;  // no surface of no pixels
  kcmap_decode_runs(codes, code_size, map.get());
  const size_t total = size_t(width) * height;
  const std::vector<uint8_t> painted = plain_decode(codes, code_size, total);
  if (!holds(map.get(), painted)) abort();
  if (painted.size() < total) return 0;

  std::unique_ptr<uint8_t[]> again(new uint8_t[total + KCMAP_CODE_SLACK]);
  const size_t again_size = kcmap_encode_runs(map.get(), again.get());
  if (again_size > total) abort();
  SurfacePtr back = blank_surface(width, height);
  if (!back) abort();
  kcmap_decode_runs(again.get(), again_size, back.get());
  if (!holds(back.get(), painted)) abort();
  return 0;
}
