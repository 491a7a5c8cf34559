// The compact step: a converted level packed into one KDAT archive, base.compact.lev.
#pragma once

#include <cstdint>
#include <string>

#include "containers/kdat.h"
#include "driver/importer.h"
#include "io/output_file.h"
#include "levelfile/level_settings.h"

namespace kavro {

// The compact step of import_file: packs the separate files into `archive` (the driver names it
// base.compact.lev) and deletes them, with any earlier files at their names; 0, or 1 when no
// archive was written (the separate files then stay). With `separate`, they are still under its
// temporary names, packed from there, and put in place only when no archive was written.
int finish_compact(const std::string& archive, const SaveResult& result,
                   CommitsDeferred* separate = nullptr);

// Packs the level that `result` describes into `output_path`: 0 when the archive was written
// completely, 1 otherwise (the separate files are never touched here).
int compact_level(const SaveResult& result, const char* output_path);

// Adds the binary settings as "SETTINGS", index 0. 1 when they could not be written completely;
// nothing is added then.
int add_settings_entry(LevelSettings& settings, KdatArchive* archive);

// Adds the file at `path` as an entry; 1, after perror(path), when it cannot be examined or
// opened, and the entry is left out. `*unreadable`, when asked for, tells a file that is there
// but cannot be read whole (or is too large) from one that is gone: compact_level leaves out
// only a file that is gone, and fails the archive for the other.
int add_file_entry(const char* path, const char* id, uint16_t index, KdatArchive* archive,
                   bool* unreadable = nullptr);

}  // namespace kavro
