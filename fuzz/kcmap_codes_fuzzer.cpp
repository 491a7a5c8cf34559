// The KCMAP reader over blocks that the harness builds, so that mutations reach the run codes
// instead of failing zlib's checksum: the input is width, height, palette and the raw run code
// stream (layout at kcmap_block_from_codes in fuzz_builders.h), compressed and framed with
// correct lengths as the writer frames them. As in kcmap_fuzzer, every map read packs again and
// reads back to the same pixels. Reach: the reader returned a map (the codes were decoded).
#include <cstring>

#include "containers/kcmap.h"
#include "fuzz_builders.h"
#include "fuzz_support.h"

using namespace kavro;

static bool same_pixels(SDL_Surface* a, SDL_Surface* b) {
  if (a->w != b->w || a->h != b->h) return false;
  if (a->w == 0 || a->h == 0) return true;  // no pixels to compare (and none allocated)
  for (int y = 0; y < a->h; ++y) {
    const uint8_t* ra = static_cast<const uint8_t*>(a->pixels) + y * a->pitch;
    const uint8_t* rb = static_cast<const uint8_t*>(b->pixels) + y * b->pitch;
    if (memcmp(ra, rb, size_t(a->w)) != 0) return false;
  }
  return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kavro_fuzz::quiet_and_video();
  const std::vector<uint8_t> block = kavro_fuzz::kcmap_block_from_codes(data, size);
  kavro::SurfacePtr map = load_kcmap(block.data(), int(block.size()));
  kavro_fuzz::count_reach(bool(map));
  if (!map) return 0;
  auto again = pack_kcmap(map.get());
  if (!again) return 0;  // e.g. a map that does not compress into its buffer
  kavro::SurfacePtr back = load_kcmap(again->data(), int(again->size()));
  if (!back || !same_pixels(map.get(), back.get())) abort();
  return 0;
}
