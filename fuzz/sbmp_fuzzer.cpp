// The length-bounded sbmp unpacker over arbitrary bytes; every icon it makes must pack again
// into bytes that unpack to an icon of the same size.
#include "fuzz_support.h"
#include "levelfile/sbmp.h"

using namespace kavro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kavro_fuzz::quiet_and_video();
  kavro::SurfacePtr icon = unpack_sbmp(data, size);
  kavro_fuzz::count_reach(bool(icon));  // reach: the header was accepted and the icon unpacked
  if (!icon) return 0;
  auto packed = pack_sbmp(icon.get());
  if (!packed) abort();  // an unpacked icon is at most 255 x 255
  kavro::SurfacePtr back = unpack_sbmp(packed->data(), packed->size());
  if (!back || back->w != icon->w || back->h != icon->h) abort();
  return 0;
}
