// Writing the entries of a compact level out as files of their own.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <string>
#include <vector>

#include "common/status.h"
#include "inspect/file_report.h"
#include "io/output_file.h"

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
const char* entry_extension(const std::string& id, const uint8_t* bytes, size_t size);
inline const char* entry_extension(const std::string& id, const std::vector<uint8_t>& bytes) {
  return entry_extension(id, bytes.data(), bytes.size());
}

// "STEM.ID.EXT", with "-INDEX" after the ID for an index other than 0. Characters of the ID other
// than letters, digits, '_' and '-' become '_', so that no ID can name another folder. EXT by
// the entry: "settings" for SETTINGS, "lev" for SOURCE, "jpg", "pcx", "bmp" or "kcmap" by the
// first bytes, else "bin".
std::string entry_file_name(const std::string& stem, const std::string& id, uint16_t index,
                            const std::vector<uint8_t>& bytes);

// Where extracted entries go, one file at a time: open, the bytes in pieces, commit, each with
// the error it met. The library's own is the folder through the output owner (FolderFiles).
class EntryFiles {
 public:
  virtual ~EntryFiles() = default;
  virtual Status open(const std::string& path) = 0;
  virtual Status write(const void* data, size_t size) = 0;
  virtual Status commit() = 0;
  // Drops the file being written, which is given up: nothing of it stays.
  virtual void discard() = 0;
};

// Each file through the output owner: complete at its path or not there, a link at the path
// replaced and never written through.
class FolderFiles : public EntryFiles {
 public:
  Status open(const std::string& path) override;
  Status write(const void* data, size_t size) override;
  Status commit() override;
  void discard() override { file_.reset(); }  // removes its temporary file

 private:
  std::unique_ptr<OutputFile> file_;
};

// Each file kept in memory under its name within the folder, for a caller that wants the
// entries' bytes and no files (a service that examines uploads, the fuzz harnesses). A path
// outside the folder, or in a folder below it, is refused (EINVAL); a name written again
// replaces the bytes kept.
class MemoryFiles : public EntryFiles {
 public:
  explicit MemoryFiles(const std::string& dir) : dir_(dir + "/") {}
  Status open(const std::string& path) override;
  Status write(const void* data, size_t size) override;
  Status commit() override;
  void discard() override { bytes_.clear(); }
  const std::map<std::string, std::vector<uint8_t>>& files() const { return files_; }

 private:
  std::string dir_;
  std::string name_;  // of the file being written
  std::vector<uint8_t> bytes_;
  std::map<std::string, std::vector<uint8_t>> files_;
};

// The most entries written of one archive, whatever their sizes: an archive of tens of
// thousands of empty entries is small, but as many files fill a folder.
constexpr size_t MAX_EXTRACTED_ENTRIES = 4096;

// Writes every entry of the report's archive into the folder `dir`, named after the report's
// file, copying each in pieces straight from the file the report read. A name already used in
// this run (`used`) gets "-2", "-3", ... before its extension; existing files are replaced (a
// link among them too, never written through). Unless `allow_overlap`, the entries written add
// up to at most the archive's own size: the entries past that are not written (only overlapping
// entries get there), so that a small archive cannot fill the disk, and are one problem. At most
// MAX_EXTRACTED_ENTRIES entries are written, `allow_overlap` or not: the ones after them are one
// problem, "N entries not extracted (at most 4096)". Each failure is added to the report's
// problems.
void extract_entries(FileReport* report, const std::string& dir, UsedNames* used,
                     bool allow_overlap);
// The same through `files` in place of the folder's output owner.
void extract_entries(FileReport* report, const std::string& dir, UsedNames* used,
                     bool allow_overlap, EntryFiles* files);

// The problem of entries whose data add up to more than the archive holds.
std::string overlap_problem(const char* what, uint64_t file_size);

}  // namespace kavro
