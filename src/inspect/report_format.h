// Pieces of text shared by the listing and the JSON report.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "inspect/problems.h"
#include "levelfile/level_settings.h"

namespace kavro {

// printf-style text appended to `out`.
void appendf(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The shortest decimal text (printf %g style) that reads back as the same float.
std::string float_text(float value);

// Text from a level file made safe for a terminal: control characters (below 32, and 127),
// NUL included, become \xNN escapes, and so does the backslash itself (\x5c); other bytes stay.
std::string printable(std::string_view text);

// How the tools show a file's problems on standard error: a printable line for each kept one,
// as problem_line gives it, then "path: … and N more problems" when some were only counted.
std::string problems_text(const std::string& path, const Problems& problems);

// A terrain type's configuration name, or its number for a value that is no terrain type.
std::string terrain_text(unsigned value);

// An object type's word ("turret"), or its number for a value that is no object type.
std::string object_type_text(uint8_t type);

// How many different colours the icon's pixels show; the transparent pixels of an icon with a
// colour key count as one colour of their own.
int icon_colours(SDL_Surface* icon);

// The palette map as runs of consecutive indices with the same terrain.
struct PaletteRange {
  int first;
  int last;
  uint8_t terrain;
};
std::vector<PaletteRange> palette_ranges(const PaletteMap& map);

}  // namespace kavro
