// The level name an importer gives a level whose file carries none: the file's own name.
#pragma once

#include <string>

namespace kavro {

// The level name for a base name: the text after the last '/' (all of it when there is none),
// cut before its last '.' when it has one (not when that '.' begins it). Only '/' separates
// directories.
std::string level_name_from_base(const std::string& base);

}  // namespace kavro
