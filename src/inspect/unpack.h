// Unpacking a compact level into a plain level: its artwork, its collision map and a
// configuration that names them.
#pragma once

#include <memory>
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
// With `editable`, the collision map is written as STEM.kavro.png, the editable map of
// editable_map.h (from the map the examination kept: report->collision->map), with
// STEM.terrain.gpl beside it, both in the one set; the configuration names the PNG. A level
// whose map the examination did not read is then not unpacked.
void unpack_level(FileReport* report, const std::string& dir, bool allow_overlap,
                  std::unordered_set<std::string>* unpacked = nullptr, bool editable = false);

// An unpacking begun by start_unpack: the level's files open and their bytes being written, on
// a thread of its own while the system's disk is in use (in the caller's thread under a test's
// disk, so that its counted calls come in one order), while the caller goes on, examining the
// next file say. finish_unpack waits for the writing and puts the files in place; a job left
// unfinished waits for its writing as it goes, and its files are discarded.
class UnpackJob {
 public:
  UnpackJob();
  ~UnpackJob();
  UnpackJob(UnpackJob&&) noexcept;
  UnpackJob& operator=(UnpackJob&&) noexcept;
  // Whether files are being written (false when the level was refused before any was opened).
  bool started() const { return state_ != nullptr; }

 private:
  friend UnpackJob start_unpack(FileReport*, const std::string&, bool,
                                std::unordered_set<std::string>*, bool);
  friend void finish_unpack(UnpackJob, FileReport*);
  struct State;
  std::unique_ptr<State> state_;
};

// unpack_level in two steps: the report's refusals and the writing of the files are done by
// start_unpack, the putting in place (and its failures) by finish_unpack. The bytes written are
// the held file's own or read by start_unpack: the report may be moved meanwhile, but its file
// must stay open until finish_unpack.
UnpackJob start_unpack(FileReport* report, const std::string& dir, bool allow_overlap,
                       std::unordered_set<std::string>* unpacked = nullptr,
                       bool editable = false);
void finish_unpack(UnpackJob job, FileReport* report);

}  // namespace kavro
