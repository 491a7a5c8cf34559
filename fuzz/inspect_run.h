// kavroinspect's whole examination of one file, shared by the inspect harnesses: recognition,
// every reader, the consistency checks, then the listing, the JSON report, the extraction and
// the preview.
#pragma once

#include <sys/stat.h>

#include <cstring>
#include <set>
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

// Archives of more entries than this are extracted with only their first ones: each entry
// extracted is a file created, written and renamed, so an input of a few kilobytes whose table
// holds thousands of entries took up to a tenth of a second, all in the same few lines.
constexpr unsigned kMaxExtracted = 8;

// Examines the file at `path` as kavroinspect does, with every output it can make. An archive
// of more than kMaxExtracted entries is extracted with only its first ones (the examination,
// the listing and the JSON report see all of them).
inline kavro::FileReport run_inspect(const std::string& path) {
  kavro::FileReport report = kavro::inspect_file(path);
  std::string text;
  kavro::append_listing(&text, report);
  {
    kavro::JsonReport json(&text);
    json.add(report);
    json.finish();
  }
  const std::string dir = scratch_dir() + "/extract";
  mkdir(dir.c_str(), 0777);
  std::set<std::string> used;
  if (report.archive && report.archive->entries.size() > kMaxExtracted) {
    std::vector<kavro::EntryFacts> all = std::move(report.archive->entries);
    report.archive->entries.assign(all.begin(), all.begin() + kMaxExtracted);
    kavro::extract_entries(&report, dir, &used);
    report.archive->entries = std::move(all);
  } else if (report.archive) {
    kavro::extract_entries(&report, dir, &used);
  }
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
