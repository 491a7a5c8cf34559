// Whether the binary settings of a compact level say what its configuration text says.
#pragma once

#include <SDL.h>

#include <string>
#include <vector>

#include "levelfile/level_settings.h"

namespace kavro {

// How same_pixels matches two pixels: by their values (maps, whose values are codes), or by
// colour (icons, whose palette a writer may order anew), where a colour-key pixel matches only
// another colour-key pixel, since each writer may choose the key entry's colour anew.
enum class PixelMatch { value, colour };

// Whether two 8-bit pictures have the same size and the same pixels, matched as `match` says.
// False when either is not 8 bits per pixel.
bool same_pixels(SDL_Surface* a, SDL_Surface* b, PixelMatch match);

// The binary form keeps only part of a configuration (the name, aspect and zoom at a thousandth,
// ten of the twelve overrides, the objects, the palette map, the icon in at most seven colours).
// `text` is put through that form with the writer and reader of this program, and the outcome is
// compared with `binary` member by member. Returns one sentence per difference; empty when they
// agree. The icon of `text` may get a new key colour on the way.
std::vector<std::string> settings_differences(const LevelSettings& binary, LevelSettings& text);

}  // namespace kavro
