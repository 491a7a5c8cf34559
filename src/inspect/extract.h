// Writing the entries of a compact level out as files of their own.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "inspect/file_report.h"

namespace kavro {

// A level file's name without its folder and without the ending kavroconv gives it
// (".compact.lev", ".kavro.lev", ".kavro.kcmap", ".kavro.pcx", ".kavro.bmp"), or else without
// its last extension: "levels/cave.compact.lev" gives "cave".
std::string level_stem(const std::string& path);

// `name`, or, when this run has used it already (`used`), the name with "-2", "-3", ... before
// its extension; the name returned is marked as used.
std::string unused_name(const std::string& name, std::set<std::string>* used);

// The extension for an entry's file: "settings" for SETTINGS, "lev" for SOURCE, "jpg", "pcx",
// "bmp" or "kcmap" by the first bytes, else "bin".
const char* entry_extension(const std::string& id, const std::vector<uint8_t>& bytes);

// "STEM.ID.EXT", with "-INDEX" after the ID for an index other than 0. Characters of the ID other
// than letters, digits, '_' and '-' become '_', so that no ID can name another folder. EXT by
// the entry: "settings" for SETTINGS, "lev" for SOURCE, "jpg", "pcx", "bmp" or "kcmap" by the
// first bytes, else "bin".
std::string entry_file_name(const std::string& stem, const std::string& id, uint16_t index,
                            const std::vector<uint8_t>& bytes);

// Writes every entry of the report's archive into the folder `dir`, named after the report's
// file, copying each in pieces straight from the archive. A name already used in this run
// (`used`) gets "-2", "-3", ... before its extension; existing files are replaced. Each failure
// is added to the report's problems.
void extract_entries(FileReport* report, const std::string& dir, std::set<std::string>* used);

}  // namespace kavro
