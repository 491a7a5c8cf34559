// Unpacking a compact level into a plain level: its artwork, its collision map and a
// configuration that names them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "inspect/file_report.h"

namespace kavro {

// The configuration text with the values of its [main] section's "artwork" and "collisionmap"
// lines replaced (the artwork line only when `artwork` is given); every other byte stays as it
// was, the spacing around "=" and the line ends included. `*named_artwork` and
// `*named_collision` tell whether such a line was there.
std::string rename_level_files(std::string_view text, const std::optional<std::string>& artwork,
                               const std::string& collision, bool* named_artwork,
                               bool* named_collision);

// Writes the plain level that the report's compact level holds into the folder `dir` (which
// exists): STEM.kavro.jpg from ARTWORK (when there is one), STEM.kavro.EXT from COLLISION (EXT
// by its content: pcx, bmp or kcmap) and, last, STEM.kavro.lev from SOURCE with its artwork and
// collisionmap lines naming those files, as found from the configuration's own folder. The three
// are one set: written in full under temporary names and then put in place together, or none of
// them (a link at a name is replaced, never written through), so the folder holds the whole new
// level or what stood there before. A level whose ARTWORK entry cannot be read is not unpacked.
// Every failure is added to the report's problems. Unless `allow_overlap`, a level whose three entries
// add up to more than the archive's size (they overlap) is not unpacked. Nor is a level one of
// whose files would replace the file being examined, or, with `unpacked` (the configurations
// written so far in this run), one whose configuration another file of the run wrote already.
void unpack_level(FileReport* report, const std::string& dir, bool allow_overlap,
                  std::unordered_set<std::string>* unpacked = nullptr);

}  // namespace kavro
