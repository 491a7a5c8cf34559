// Packing a plain level, a configuration and the files it names, into a compact level.
#pragma once

#include <string>

#include "inspect/file_report.h"
#include "inspect/problems.h"

namespace kavro {

// The compact level's path for a configuration: "levels/cave.kavro.lev" gives
// "levels/cave.compact.lev" (another name loses its last extension instead).
std::string packed_path(const std::string& config);

// Examines the level as kavroinspect does (within `limits`) and refuses it (1, with every problem found in
// `problems`) when it is no configuration, names no collision map, or a file it names is missing
// or does not decode. Otherwise packs it with kavroconv's compact step into `output`, which is
// complete or not there; the step's messages go to the current sink as kavroconv's do. 0 when
// the compact level was written.
int pack_level(const std::string& config, const std::string& output, Problems* problems,
               const InspectLimits& limits = {});

}  // namespace kavro
