// Text helpers shared by the importers' configuration writers.
#pragma once

#include <string>

namespace kavro {

// The level name for a base name: the text after the last '/' (all of it when there is none),
// cut before its last '.' when it has one. Only '/' separates directories.
std::string level_name_from_base(const std::string& base);

// Text from a foreign file goes into one line of a configuration file: CR and LF become blanks
// so that it can never start a line (or a section) of its own.
std::string without_line_breaks(std::string text);

}  // namespace kavro
