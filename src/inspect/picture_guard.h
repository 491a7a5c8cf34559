// Header checks for the PCX and BMP collision maps that kavroinspect hands to SDL_image. The 1.2
// loaders trust the sizes in a header: a PCX line length larger than the surface row, for one,
// makes them write past the picture. Collision maps are always 8-bit, one plane, and only such
// pictures, with sizes that the data can really hold, are passed on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kavro {

// Each returns true when the loader can be given the bytes; otherwise false with the reason.
bool pcx_is_loadable(const uint8_t* data, size_t size, std::string* reason);
bool bmp_is_loadable(const uint8_t* data, size_t size, std::string* reason);

}  // namespace kavro
