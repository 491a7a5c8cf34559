// sbmp: the small bitmap encoding of level icons inside the binary level settings. A palette of
// at most seven colours followed by run bytes that hold a palette index in their upper bits and a
// run length minus one in their lower bits. Layout in sbmp.cpp.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/handles.h"

namespace kavro {

// Encodes a surface of any pixel depth. A surface wider or higher than 255 pixels prints
// "Error! Surface is too big!\n" on the output and gives nullopt.
std::optional<std::vector<uint8_t>> pack_sbmp(SDL_Surface* surface);

// Decodes sbmp bytes of a known length into a new 8-bit paletted surface without colour key, and
// never reads past the length. Data that ends before its runs
// cover the image says "Error! sbmp data ends before the image is complete\n" on the output and
// gives null, as does a surface that cannot be made.
SurfacePtr unpack_sbmp(const uint8_t* data, size_t size);

// The position in the palette of packed sbmp bytes of the last colour equal to `c`, or
// `otherwise` when none is. The bytes are what pack_sbmp made.
uint32_t sbmp_colour_index(const std::vector<uint8_t>& sbmp, SDL_Color c, uint32_t otherwise);

// The red, green and blue of pixel (x, y) of an 8, 16, 24 or 32-bit surface; for an 8-bit surface
// the colour of the palette entry the pixel selects. A pixel outside the surface, or an index past
// the palette, reads as black. The caller locks the surface when SDL requires it.
SDL_Color sbmp_get_pixel(SDL_Surface* surface, int x, int y);

}  // namespace kavro
