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

// Text from a level file made safe for a terminal: the characters that control how it shows
// text become \xNN escapes, byte for byte: the C0 controls (NUL included), DEL, the C1 controls
// U+0080 to U+009F (their UTF-8 bytes, and a byte 0x80 to 0x9F that is part of no well-formed
// UTF-8 sequence), and the bidirectional embeddings, overrides and isolates U+202A to U+202E and
// U+2066 to U+2069; so does the backslash itself (\x5c), and with Quotes::ESCAPED the double
// quote (\x22), for a text shown between double quotes. Other bytes stay. The listing and the
// problem lines both show names through this one function.
enum class Quotes { KEPT, ESCAPED };
std::string printable(std::string_view text, Quotes quotes = Quotes::KEPT);

// What the terminal's character set can show: UTF8, or only ASCII (OTHER).
enum class Charset { UTF8, OTHER };

// How the tools show a file's problems on standard error: a printable line for each kept one,
// as problem_line gives it, with "path: … and N more problems" when some were only counted
// ("… and 1 more problem" for one; "..." in place of the ellipsis outside a UTF-8 charset)
// after the others and before the summaries that came after them (Problems::push_summary).
std::string problems_text(const std::string& path, const Problems& problems, Charset charset);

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
