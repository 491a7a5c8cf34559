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

// The longest line the configuration reader takes as one: it reads 511 bytes at a time, and the
// rest of a longer line is read as a line of its own.
constexpr size_t CONFIG_LINE_PIECE = 511;

// The longest value of `key` that its line "KEY = VALUE" in [main] keeps whole: the reader takes
// a line 511 bytes at a time (the line end may fall into the next piece, which is then blank).
constexpr size_t max_main_value(const char* key) {
  size_t length = 0;
  while (key[length] != '\0') ++length;
  return CONFIG_LINE_PIECE - length - (sizeof " = " - 1);
}

// Why a value of a [main] key (a picture's name, the level name) would not be read back as it is
// written, or nullopt when it would: empty, a line break, white space of the reader at either end
// (is_config_space: blanks, control bytes, bytes of 128 or more), or longer than max_main_value.
// The reason is said of the value: "holds a line break".
std::optional<std::string> main_value_problem(const char* key, const std::string& value);

// The same for the level name, said of it ("the level name holds a line break"); besides, a
// control byte anywhere in it (the writer makes a blank of it) is refused.
std::optional<std::string> level_name_problem(const std::string& name);

// Why the comment line that tou_level_config makes of the author and the note would not stay one
// line for the reader (longer than CONFIG_LINE_PIECE: its rest would be read as a line of the
// configuration, a section header or a key line perhaps), or nullopt when it stays one.
std::optional<std::string> author_line_problem(const std::string& author, const std::string& note);

// Why a value of `aspect` or `zoom` (`key`) would not be read back as it is given, or nullopt
// when it would: it must be digits with an optional decimal point and digits, more than zero,
// and the same number once the binary settings have stored it in thousandths.
std::optional<std::string> main_number_problem(const char* key, const std::string& value);

}  // namespace kavro
