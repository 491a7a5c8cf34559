// kavroinspect's whole examination of one file, shared by the inspect harnesses: recognition,
// every reader, the consistency checks, then the listing, the JSON report, the extraction and
// the preview.
#pragma once

#include <cstring>
#include <string>

#include "formats/bmp.h"
#include "formats/pcx.h"
#include "fuzz_builders.h"
#include "fuzz_support.h"
#include "inspect/collision_map.h"
#include "inspect/extract.h"
#include "inspect/inspect_file.h"
#include "inspect/report_output.h"

namespace kavro_fuzz {

// Archives of more entries than this are listed, reported and extracted with only their first
// ones: those steps do the same for every entry, and an input of a few kilobytes whose table
// holds thousands of entries spent most of its time in them.
constexpr unsigned kMaxShown = 8;

// The extracted entries' files, kept in memory (the last one's bytes, and how many were
// committed): the harness checks that each path lies in the folder it was given.
class MemoryEntryFiles : public kavro::EntryFiles {
 public:
  explicit MemoryEntryFiles(std::string dir) : dir_(std::move(dir) + "/") {}
  bool open(const std::string& path) override {
    if (path.compare(0, dir_.size(), dir_) != 0 || path.find('/', dir_.size()) != std::string::npos) {
      abort();  // an entry's name must never lead out of the folder
    }
    bytes_.clear();
    return true;
  }
  bool write(const void* data, size_t size) override {
    bytes_.insert(bytes_.end(), static_cast<const uint8_t*>(data),
                  static_cast<const uint8_t*>(data) + size);
    return true;
  }
  bool commit() override {
    ++committed_;
    return true;
  }
  int error() const override { return 0; }

 private:
  std::string dir_;
  std::vector<uint8_t> bytes_;
  size_t committed_ = 0;
};

// Examines `bytes` as kavroinspect examines a file at `path`, with every output it can make:
// the listing and the JSON report in memory, the entries extracted into memory and the terrain
// preview into a file of the scratch folder. The examination sees every entry of an archive; the
// listing, the report and the extraction see its first kMaxShown.
inline kavro::FileReport run_inspect(const std::string& path, std::vector<uint8_t> bytes) {
  kavro::FileReport report = kavro::inspect_bytes(path, std::move(bytes));
  std::vector<kavro::EntryFacts> all;
  if (report.archive && report.archive->entries.size() > kMaxShown) {
    all = std::move(report.archive->entries);
    report.archive->entries.assign(all.begin(), all.begin() + kMaxShown);
  }
  std::string text;
  kavro::append_listing(&text, report);
  {
    kavro::JsonReport json(&text);
    json.add(report);
    json.finish();
  }
  if (report.archive) {
    kavro::UsedNames used;
    MemoryEntryFiles files(scratch_dir() + "/extract");
    kavro::extract_entries(&report, scratch_dir() + "/extract", &used, false, &files);
  }
  if (!all.empty()) report.archive->entries = std::move(all);
  if (report.collision && report.collision->terrain) {
    kavro::save_terrain_preview(*report.collision, scratch_dir() + "/preview.bmp");
  }
  return report;
}

// The bytes of the archive's COLLISION entry (index 0, the first such, as the game looks it up)
// within the file's bytes; false when the archive has none.
inline bool collision_entry(const kavro::FileReport& report, const uint8_t* file, size_t size,
                            const uint8_t** data, size_t* length) {
  if (!report.archive) return false;
  for (const kavro::EntryFacts& e : report.archive->entries) {
    if (e.id != "COLLISION" || e.index != 0) continue;
    if (e.position > size || e.size > size - e.position) return false;
    *data = file + e.position;
    *length = e.size;
    return true;
  }
  return false;
}

// Whether the picture guard lets the collision picture through to SDL_image; the same call on
// the same bytes as the inspection made.
inline bool guard_passes(const char* format, const uint8_t* data, size_t size) {
  return strcmp(format, "PCX") == 0 ? kavro::pcx_is_loadable(data, size)
                                    : kavro::bmp_is_loadable(data, size);
}

}  // namespace kavro_fuzz
