// The KCMAP reader over blocks that the harness builds, so that mutations reach the run codes
// instead of failing zlib's checksum: the input is width, height, palette and the raw run code
// stream (layout at kcmap_block_from_codes in fuzz_builders.h), compressed and framed with
// correct lengths as the writer frames them. As in kcmap_fuzzer, every map read packs again and
// reads back to the same pixels. Reach: the reader returned a map (the codes were decoded).
#include "containers/kcmap.h"
#include "fuzz_builders.h"
#include "fuzz_support.h"
#include "inspect/settings_compare.h"

using namespace kavro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kavro_fuzz::quiet_and_video();
  const std::vector<uint8_t> block = kavro_fuzz::kcmap_block_from_codes(data, size);
  kavro::SurfacePtr map = load_kcmap(block.data(), int(block.size()));
  kavro_fuzz::count_reach(bool(map));
  if (!map) return 0;
  auto again = pack_kcmap(map.get());
  if (!again) return 0;  // e.g. a map that does not compress into its buffer
  kavro::SurfacePtr back = load_kcmap(again->data(), int(again->size()));
  if (!back || !same_pixels(map.get(), back.get(), PixelMatch::value)) abort();
  return 0;
}
