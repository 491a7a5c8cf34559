// Whether the binary settings of a compact level say what its configuration text says.
#pragma once

#include <string>
#include <vector>

#include "levelfile/level_settings.h"

namespace kavro {

// The binary form keeps only part of a configuration (the name, aspect and zoom at a thousandth,
// ten of the twelve overrides, the objects, the palette map, the icon in at most seven colours).
// `text` is put through that form with the writer and reader of this program, and the outcome is
// compared with `binary` member by member. Returns one sentence per difference; empty when they
// agree. The icon of `text` may get a new key colour on the way.
std::vector<std::string> settings_differences(const LevelSettings& binary, LevelSettings& text);

}  // namespace kavro
