// The BMP guard (bmp_is_loadable), then SDL_image's BMP reader on what it lets through; input
// layout and reach at picture_guard.h.
#include "formats/bmp.h"
#include "picture_guard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kavro_fuzz::run_picture_guard(kavro::bmp_is_loadable, kavro_fuzz::mend_bmp, "BMP", data, size);
  return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,
                                          unsigned seed) {
  return kavro_fuzz::mutate_picture_input(data, size, max_size, seed);
}
