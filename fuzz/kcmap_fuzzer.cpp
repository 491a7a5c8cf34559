// The KCMAP reader over arbitrary bytes. Every map it reads holds values of 0 to 63, so packing
// it again and reading that back must give the same pixels.
#include <cstring>

#include "common/byte_order.h"
#include "containers/kcmap.h"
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

// Maps of more than 64 million pixels are skipped: legitimate, but bigger than the fuzzer's
// memory limit, which would hide real findings.
static bool claims_huge_map(const uint8_t* data, size_t size) {
  return size >= 9 && uint64_t(kavro::load_u16le(data + 5)) * kavro::load_u16le(data + 7) > (64u << 20);
}

// Reach: the reader returned a map, i.e. zlib unpacked the codes and the run decoder painted
// them (kcmap_codes_fuzzer compresses its input itself, so that mutations reach the codes).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kavro_fuzz::quiet_and_video();
  if (claims_huge_map(data, size)) {
    kavro_fuzz::count_reach(false);
    return 0;
  }
  kavro::SurfacePtr map = load_kcmap(data, int(size));
  kavro_fuzz::count_reach(bool(map));
  if (!map) return 0;
  auto block = pack_kcmap(map.get());
  if (!block) return 0;  // e.g. a map that does not compress into its buffer
  kavro::SurfacePtr back = load_kcmap(block->data(), int(block->size()));
  if (!back || !same_pixels(map.get(), back.get())) abort();
  return 0;
}
