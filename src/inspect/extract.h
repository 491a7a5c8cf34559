// Writing the entries of a compact level out as files of their own.
#pragma once

#include <cstdint>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <string>
#include <vector>

#include "inspect/file_report.h"

namespace kavro {

// A level file's name without its folder and without the ending kavroconv gives it
// (".compact.lev", ".kavro.lev", ".kavro.kcmap", ".kavro.pcx", ".kavro.bmp"), or else without
// its last extension: "levels/cave.compact.lev" gives "cave".
std::string level_stem(const std::string& path);

// The file names one run has used. For each name asked for it remembers the number to try next,
// so that a name asked for again and again (an archive of many entries with one ID) costs the
// same each time.
class UsedNames {
 public:
  // `name`, or, when it is used already, the name with "-2", "-3", ... before its extension;
  // the name returned is marked as used.
  std::string claim(const std::string& name);
  const std::unordered_set<std::string>& names() const { return used_; }

 private:
  std::unordered_set<std::string> used_;
  std::unordered_map<std::string, int> next_;  // by name asked for: the number to try next
};

std::string unused_name(const std::string& name, UsedNames* used);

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
// file, copying each in pieces straight from the file the report read. A name already used in
// this run (`used`) gets "-2", "-3", ... before its extension; existing files are replaced (a
// link among them too, never written through). Unless `allow_overlap`, the entries written add
// up to at most the archive's own size: the entries past that are not written (only overlapping
// entries get there), so that a small archive cannot fill the disk, and are one problem. Each
// failure is added to the report's problems.
void extract_entries(FileReport* report, const std::string& dir, UsedNames* used,
                     bool allow_overlap);

// The same with the names kept in a std::set (as the fuzz harnesses keep them), overlap refused.
void extract_entries(FileReport* report, const std::string& dir, std::set<std::string>* used);

// The problem of entries whose data add up to more than the archive holds.
std::string overlap_problem(const char* what, uint64_t file_size);

}  // namespace kavro
