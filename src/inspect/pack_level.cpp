/*
 * Inspects a configuration and the files it names first, and runs the compact step only if they
 * are sound.
 */
#include "inspect/pack_level.h"

#include "driver/compact.h"
#include "inspect/extract.h"
#include "inspect/inspect_file.h"

namespace kavro {

namespace {

// The named files are there and decode: what the compact step needs to make a sound level.
bool files_are_sound(const FileReport& report) {
  if (report.kind != FileKind::LEVEL_CONFIG || !report.collision_file || !report.collision) {
    return false;
  }
  // Artwork is optional, but once named it must have a known width and neither failure flag.
  if (!report.artwork_file) return true;
  return report.artwork && report.artwork->width && !report.artwork->undecodable &&
         !report.artwork->too_many_scans;
}

}  // namespace

std::string packed_path(const std::string& config) {
  return folder_prefix_of(config) + level_stem(config) + ".compact.lev";
}

int pack_level(const std::string& config, const std::string& output, Problems* problems,
               const InspectLimits& limits) {
  FileReport report = inspect_file(config, limits);
  if (!files_are_sound(report)) {
    *problems = std::move(report.problems);
    // Inspection need not report these two cases as problems, so they are added after its list,
    // which replaces the caller's.
    if (report.kind != FileKind::LEVEL_CONFIG) problems->push_back("not a level configuration");
    else if (!report.collision_file) problems->push_back("the configuration names no collision map");
    return 1;
  }
  SaveResult level;
  // May be empty, unlike the collision file, which files_are_sound has guaranteed for the
  // dereference below.
  level.artwork = report.artwork_file;
  level.collision = *report.collision_file;
  level.config = config;
  return compact_level(level, output.c_str());
}

}  // namespace kavro
