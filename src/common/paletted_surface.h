// 8-bit software surfaces whose size comes from a file: creating them safely, and holding a
// surface locked while its pixels are used.
#pragma once

#include <SDL.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include "common/handles.h"

namespace kavro {

// Sets every entry of the surface's palette: black, or with `ramp` a grey ramp (entry i is
// i, i, i).
inline void set_start_palette(SDL_Surface* surface, bool ramp) {
  SDL_Palette* palette = surface->format->palette;
  if (!palette) return;
  SDL_Color colours[256];
  const int count = palette->ncolors < 256 ? palette->ncolors : 256;
  for (int i = 0; i < count; ++i) {
    const Uint8 v = ramp ? Uint8(i) : 0;
    colours[i] = SDL_Color{v, v, v, 0};
  }
  SDL_SetPalette(surface, SDL_LOGPAL | SDL_PHYSPAL, colours, 0, count);
}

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
  if (surface) set_start_palette(surface.get(), (rmask | gmask | bmask) != 0);
  return surface;
}

// The same without masks, whose pixels (and the padding of its rows) are left as malloc gives
// them, for a reader that writes every byte itself: SDL would clear them first. The rows are
// padded to 4 bytes, as SDL pads them; the pixels go with the handle.
// unset_surface_fits: whether the size is one that it makes, whatever the memory (a row's
// pitch must fit SDL 1.2's 16-bit field, and SDL 1.2 over SDL 2 makes none 16384 or more pixels
// wide: asked of SDL with one row and with one column of that size); else false with SDL's
// error text set.
inline bool unset_surface_fits(int width, int height) {
  if (width < 0 || height < 0 || width > 65532) {
    SDL_SetError("Width or height is too large");
    return false;
  }
  const int pitch = (width + 3) & ~3;
  // Pixels that SDL is given but never reads while the surface is only made and freed.
  const std::unique_ptr<uint8_t[]> probe(
      new (std::nothrow) uint8_t[std::max(size_t(pitch), 4 * size_t(height)) + 1]);
  if (!probe) {
    SDL_SetError("Out of memory");
    return false;
  }
  for (const auto& [w, h, p] : {std::array<int, 3>{width, 1, pitch}, {1, height, 4}}) {
    SDL_Surface* surface = SDL_CreateRGBSurfaceFrom(probe.get(), w, h, 8, p, 0, 0, 0, 0);
    if (!surface) return false;
    SDL_FreeSurface(surface);
  }
  return true;
}
inline SurfacePtr create_8bit_surface_unset(int width, int height) {
  if (!unset_surface_fits(width, height)) return nullptr;
  const int pitch = (width + 3) & ~3;
  void* pixels = std::malloc(size_t(pitch) * size_t(height) + 1);
  if (!pixels) {
    SDL_SetError("Out of memory");
    return nullptr;
  }
  SurfacePtr surface(SDL_CreateRGBSurfaceFrom(pixels, width, height, 8, pitch, 0, 0, 0, 0),
                     SurfaceDeleter{pixels});
  if (!surface) {
    std::free(pixels);
    return nullptr;
  }
  set_start_palette(surface.get(), false);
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
