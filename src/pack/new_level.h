// A new level from two pictures: the configuration that kavroconv writes for a TOU level, made for
// artwork and a terrain-type map named on the command line, then packed as any configuration is
// (or written out, a working file for kavropack).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "inspect/problems.h"
#include "levelfile/level_config.h"
#include "pack/pack_level.h"

namespace kavro {

// What the command line gives. The pictures' paths lead where the user's paths lead (from the
// current folder, or absolute).
struct NewLevel {
  std::string artwork;  // JPEG or PNG
  std::string terrain;  // a collision map whose values are terrain types
  std::string name;
  std::string author;
  std::string note;
  std::optional<std::string> aspect;  // as given, "1.6"
  std::optional<std::string> zoom;
  std::optional<std::string> icon;  // a PNG picture; else the TOU icon
};

// The configuration as it is written to stand at `config`: the pictures named from the
// configuration's folder (the path below it when a picture lies in it, else its absolute path,
// all links resolved), the name, author and note as given, aspect and zoom after the name when
// given, and the icon. Each value is checked first: the level name (level_name_problem), aspect
// and zoom (main_number_problem), the pictures' names (main_value_problem), and the icon, a PNG
// picture that the binary settings' icon encoding holds as it is: 1 to 255 pixels each way,
// every pixel opaque or wholly transparent, and 1, 2, 3 or 7 colours (the transparency one of
// them), since with 4 to 6 the encoding's run bytes lose an index's upper bits. The icon file is
// read once within the limits (--max-bytes, --max-pixels). False, with the problems (each one
// line), when a value is refused; nothing is made then.
struct NewLevelConfig {
  ConfigText text;
  std::vector<std::string> icon_lines;  // the XPM lines text.icon_lines points into
  std::vector<const char*> icon_pointers;
  NewLevelConfig() = default;
  NewLevelConfig(const NewLevelConfig&) = delete;
  NewLevelConfig& operator=(const NewLevelConfig&) = delete;
};
bool make_new_level_config(const NewLevel& level, const std::string& config,
                           const InspectLimits& limits, NewLevelConfig* out, Problems* problems);

// Packs the new level into `output` as pack_level packs a configuration: the configuration
// made for a file beside `output` (new_level_config_path), examined from memory and packed
// as its SOURCE entry; the pictures may lie anywhere. REFUSED, with the problems, when a value
// is refused or the check finds problems (which `force` makes warnings as for pack_level).
PackResult pack_new_level(const NewLevel& level, const std::string& output, Problems* problems,
                          const PackOptions& options);

// The configuration's own path for packing into `output`: "out/cave.compact.lev" gives
// "out/cave.kavro.lev" (never read or written; the names in it are found from its folder).
std::string new_level_config_path(const std::string& output);

// Writes the configuration to `path` through the output owner, complete or not at all, instead
// of packing it. False, with the problems, when a value is refused, when `path` is one of the
// pictures named, or when it cannot be written (after its message on the current sink).
bool write_new_level_config(const NewLevel& level, const std::string& path, Problems* problems,
                            const PackOptions& options);

}  // namespace kavro
