// The picture guard in front of SDL_image, shared by pcx_guard_fuzzer and bmp_guard_fuzzer:
// the header check, then SDL_image's reader (IMG_LoadTyped_RW over SDL_RWFromConstMem, as
// kavroinspect calls it) on what the check lets through. Input:
//   0  1  mode: bit 0 set, the picture goes to the guard as it is; clear, it is first mended
//         (mend_pcx, mend_bmp in fuzz_builders.h) so that the guard should let it through
//   1     the picture
// Pictures the guard refuses are only a few branches, and SDL_image is not instrumented, so
// libFuzzer would keep nothing but refused pictures; the mended mode keeps three of four
// executions on pictures that SDL_image decodes (the custom mutator below sets the mode byte),
// while the other quarter, and the seeds of that mode, test the guard's refusals on raw bytes.
// AddressSanitizer watches SDL_image's heap through the allocator and the intercepted memory
// functions. Reach: the guard let the bytes through.
#pragma once

#include <SDL_image.h>

#include <vector>

#include "common/handles.h"
#include "fuzz_builders.h"
#include "fuzz_support.h"

extern "C" __attribute__((weak)) size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace kavro_fuzz {

inline void run_picture_guard(bool (*guard)(const uint8_t*, size_t),
                              void (*mend)(std::vector<uint8_t>*), const char* format,
                              const uint8_t* data, size_t size) {
  quiet_and_video();
  if (size == 0) return;
  std::vector<uint8_t> picture(data + 1, data + size);
  if (!(data[0] & 1)) mend(&picture);
  const bool loadable = guard(picture.data(), picture.size());
  count_reach(loadable);
  if (!loadable) return;
  kavro::RWopsPtr stream(SDL_RWFromConstMem(picture.data(), int(picture.size())));
  if (!stream) abort();
  kavro::SurfacePtr decoded(IMG_LoadTyped_RW(stream.get(), 0, const_cast<char*>(format)));
}

// libFuzzer's mutations of the picture; the mode byte then says "mend" three times in four.
inline size_t mutate_picture_input(uint8_t* data, size_t size, size_t max_size, unsigned seed) {
  if (max_size < 2) return size;
  if (size < 2) {
    data[0] = 0;
    data[1] = 0;
    size = 2;
  }
  size = 1 + LLVMFuzzerMutate(data + 1, size - 1, max_size - 1);
  data[0] = (seed & 3) == 0 ? 1 : 0;
  return size;
}

}  // namespace kavro_fuzz
