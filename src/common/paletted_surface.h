// 8-bit software surfaces whose size comes from a file: creating them safely, and holding a
// surface locked while its pixels are used.
#pragma once

#include <SDL.h>

#include "common/handles.h"

namespace kavro {

// SDL_CreateRGBSurface for an 8-bit software surface (flags 0, no alpha). SDL 1.2 keeps the row
// pitch in a 16-bit field, so a very wide row could wrap to a pitch shorter than the row; such a
// surface is refused as well. On failure returns null with SDL's error text set.
//
// Every palette entry is set, as classic SDL 1.2 starts a new palette: black without masks, a
// grey ramp (entry i is i, i, i) with masks. SDL 1.2 over SDL 2 starts it white, and entries the
// caller leaves alone must not differ between the two.
inline SurfacePtr create_8bit_surface(int width, int height, Uint32 rmask, Uint32 gmask,
                                      Uint32 bmask) {
  SurfacePtr surface(SDL_CreateRGBSurface(0, width, height, 8, rmask, gmask, bmask, 0));
  if (surface && surface->pitch < surface->w) {
    SDL_SetError("Width or height is too large");
    surface.reset();
  }
  SDL_Palette* palette = surface ? surface->format->palette : nullptr;
  if (palette) {
    const bool ramp = (rmask | gmask | bmask) != 0;
    SDL_Color colours[256];
    const int count = palette->ncolors < 256 ? palette->ncolors : 256;
    for (int i = 0; i < count; ++i) {
      const Uint8 v = ramp ? Uint8(i) : 0;
      colours[i] = SDL_Color{v, v, v, 0};
    }
    SDL_SetPalette(surface.get(), SDL_LOGPAL | SDL_PHYSPAL, colours, 0, count);
  }
  return surface;
}

// Locks a surface for the lifetime of the guard when SDL says it must be locked.
class SurfaceLock {
 public:
  explicit SurfaceLock(SDL_Surface* surface)
      : surface_(SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) == 0 ? surface : nullptr) {}
  ~SurfaceLock() {
    if (surface_) SDL_UnlockSurface(surface_);
  }
  SurfaceLock(const SurfaceLock&) = delete;
  SurfaceLock& operator=(const SurfaceLock&) = delete;

 private:
  SDL_Surface* surface_;
};

}  // namespace kavro
