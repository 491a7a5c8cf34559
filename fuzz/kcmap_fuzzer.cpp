// The KCMAP reader over arbitrary bytes. Every map it reads holds values of 0 to 63, so packing
// it again and reading that back must give the same pixels.
#include "common/byte_order.h"
#include "containers/kcmap.h"
#include "fuzz_support.h"
#include "inspect/settings_compare.h"

using namespace kavro;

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
  if (!back || !same_pixels(map.get(), back.get(), PixelMatch::value)) abort();
  return 0;
}
