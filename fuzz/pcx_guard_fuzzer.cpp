// The PCX guard (pcx_is_loadable), then SDL_image's PCX reader on what it lets through; input
// layout and reach at picture_guard.h.
#include "formats/pcx.h"
#include "picture_guard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kavro_fuzz::run_picture_guard(kavro::pcx_is_loadable, kavro_fuzz::mend_pcx, "PCX", data, size);
  return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,
                                          unsigned seed) {
  return kavro_fuzz::mutate_picture_input(data, size, max_size, seed);
}
