// Packing a plain level, a configuration and the files it names, into a compact level.
#pragma once

#include <optional>
#include <string>

#include "formats/jpeg.h"
#include "inspect/editable_map.h"
#include "inspect/file_report.h"
#include "inspect/problems.h"
#include "inspect/report_format.h"

namespace kavro {

// The compact level's path for a configuration: "levels/cave.kavro.lev" gives
// "levels/cave.compact.lev" (another name loses its last extension instead).
std::string packed_path(const std::string& config);

struct PackOptions {
  InspectLimits limits;  // as kavroinspect --check examines the level
  // Pack a level whose check found problems, as long as every file it names was read and
  // decodes (so the problems are warnings).
  bool force = false;
  // The format of the COLLISION entry (--kcmap, --bmp, --pcx). Without one, a PNG map is
  // stored as its kavro:format text says, else as a BMP, and a map in a level's own format is
  // packed as it is, byte for byte. With one, a map in that format is packed as it is too, and
  // any other is made anew in it from its values and own colours.
  std::optional<MapFormat> map_format;
  Charset charset = Charset::UTF8;  // how the problem lines are written (the locale's)
  // PNG artwork is packed as a baseline JPEG picture of this quality (1 to 100); JPEG artwork
  // is packed as it is.
  int quality = JPEG_DEFAULT_QUALITY;
};

enum class PackResult {
  PACKED,      // the compact level was written; the problems (only with force) were warnings
  NOT_OPENED,  // the configuration cannot be opened: the one problem says why
  REFUSED,     // the check found the problems; nothing was written
  FAILED,      // the compact step wrote nothing (it has said why on the current sink)
};

// Examines the level as kavroinspect --check does (the same problems in `problems`) and refuses
// it when the check finds any, or when it is no configuration or names no collision map. With
// `force` a level whose problems leave every file examined whole (none missing, unreadable, not
// decodable, outside the folder, too large, or refused before it was decoded) is packed all the
// same, after each problem line (as kavroinspect --check prints it) has gone to the current
// sink's error stream as "Warning: LINE". It is packed from the very files that were examined, each opened once, into `output`,
// which is complete or not there, with kavroconv's compact step (whose messages go to the
// current sink as kavroconv's do). The level's folder is locked against kavroconv meanwhile.
// A collision map that is made anew (a PNG picture, or a map in another format than
// options.map_format) is made in memory before anything is written; a map that the format
// cannot hold (a KCMAP's values above 63, a picture too large for the format) is a problem that
// refuses the level, with --force too. For a PNG map, a note on the current sink's output says
// where its own colours came from, before the archive is written.
PackResult pack_level(const std::string& config, const std::string& output, Problems* problems,
                      const PackOptions& options = {});

// The steps of pack_level after the examination, for a configuration examined otherwise (from
// memory, say): `report` is the examination of `config`, made with packing_limits.
PackResult pack_report(FileReport report, const std::string& config, const std::string& output,
                       Problems* problems, const PackOptions& options);
// The limits of the examination for packing: the options' own, each file held (read once),
// the map counted, not kept, and PNG artwork encoded at the options' quality.
InspectLimits packing_limits(const PackOptions& options);

}  // namespace kavro
