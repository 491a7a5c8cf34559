// The configuration of a level that kavroconv writes for a TOU level, and that kavropack makes
// for a new level from two pictures: the comment lines with the author and the note, [main] with
// the artwork, the terrain-type map and the name, and the TOU icon. And the checks of the values
// a user gives for such a level, so that the configuration reader, and the binary settings made
// from it, read each back as it was given.
#pragma once

#include <optional>
#include <string>

#include "levelfile/level_config.h"

namespace kavro {

// The TOU level icon, as the lines of an XPM image: the size line, seven colours, 31 rows of 32.
constexpr int TOU_XPM_LINES = 1 + 7 + 31;
extern const char* const tou_xpm[TOU_XPM_LINES];

// The configuration: "# TOU level configuration file generated with kavroconv", "# Level by
// AUTHOR" with " (NOTE)" when there is a note, then artwork, collisionmap and name, no palette
// section (the map's values are terrain types), and the TOU icon.
ConfigText tou_level_config(const std::string& author, const std::string& note,
                            const std::string& artwork, const std::string& collisionmap,
                            const std::string& name);

// The longest level name the line "name = NAME" keeps whole: the reader takes a line 511 bytes
// at a time, and the line end may fall into the next piece, which is then blank.
constexpr size_t MAX_LEVEL_NAME = 511 - (sizeof "name = " - 1);

// Why the level name would not be read back as it is given, or nullopt when it would: empty, a
// line break or another control byte (the writer makes blanks of them), a blank or a byte of 128
// or more at either end (the reader trims them as white space), longer than MAX_LEVEL_NAME.
std::optional<std::string> level_name_problem(const std::string& name);

// Why a value of `aspect` or `zoom` (`key`) would not be read back as it is given, or nullopt
// when it would: it must be digits with an optional decimal point and digits, more than zero,
// and the same number once the binary settings have stored it in thousandths.
std::optional<std::string> main_number_problem(const char* key, const std::string& value);

}  // namespace kavro
