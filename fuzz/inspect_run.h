// kavroinspect's whole examination of one file, shared by the inspect harnesses: recognition,
// every reader, the consistency checks, then the listing, the JSON report, the extraction and
// the preview.
#pragma once

#include <cerrno>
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
    // Every entry's name lies in the folder: MemoryFiles refuses any other path, and so
    // would the folder's output owner see it written elsewhere.
    kavro::UsedNames used;
    const size_t problems = report.problems.size();
    kavro::MemoryFiles files(scratch_dir() + "/extract");
    kavro::extract_entries(&report, scratch_dir() + "/extract", &used, false, &files);
    const std::string refused = std::string(": ") + strerror(EINVAL);
    for (size_t i = problems; i < report.problems.kept().size(); ++i) {
      const std::string& text = report.problems[i].text;
      if (text.size() >= refused.size() &&
          text.compare(text.size() - refused.size(), refused.size(), refused) == 0) {
        abort();  // "could not extract ID: PATH: Invalid argument"
      }
    }
  }
  if (!all.empty()) report.archive->entries = std::move(all);
  if (report.collision && report.collision->map) {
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

// A collision map counted as it is read (no preview asks for the map) says what the map decoded
// whole says: every fact and count, every problem.
inline void check_counted_map(const uint8_t* data, size_t size) {
  kavro::ExaminedFile file;
  file.open_bytes(std::vector<uint8_t>(data, data + size));
  kavro::FileReport whole, counted;
  counted.limits.keep_map = false;
  kavro::examine_collision(file, nullptr, "COLLISION", &whole);
  kavro::examine_collision(file, nullptr, "COLLISION", &counted);
  if (bool(whole.collision) != bool(counted.collision)) abort();
  const std::vector<kavro::Problem>& a = whole.problems.kept();
  const std::vector<kavro::Problem>& b = counted.problems.kept();
  if (a.size() != b.size()) abort();
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].text != b[i].text) abort();
  }
  if (!whole.collision) return;
  const kavro::CollisionFacts& w = *whole.collision;
  const kavro::CollisionFacts& c = *counted.collision;
  if (w.format != c.format || w.width != c.width || w.height != c.height ||
      w.palette.size() != c.palette.size() || w.terrain_pixels != c.terrain_pixels ||
      w.value_pixels != c.value_pixels || w.values_without_terrain != c.values_without_terrain ||
      w.terrain_of != c.terrain_of) {
    abort();
  }
  for (size_t i = 0; i < w.palette.size(); ++i) {
    if (memcmp(&w.palette[i], &c.palette[i], sizeof w.palette[i]) != 0) abort();
  }
}

}  // namespace kavro_fuzz
