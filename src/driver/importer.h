// The importer interface: one ImportFormat row per foreign format, and what a save hands back.
// The driver knows the importers only through their rows.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace kavro {

// The result of an importer's save step: the paths of the files it wrote (set even when
// `failed` is 1, so the caller knows what was meant).
struct SaveResult {
  int failed = 0;
  std::optional<std::string> artwork;  // none when the importer writes no separate artwork
  std::string collision;
  std::string config;
  std::string config_text;  // the configuration as written
};

// One row of the importer table. An importer holds at most one loaded level, from its load to
// its unload.
struct ImportFormat {
  const char* name;
  int needs_video;
  // 1 for a file of this format, 0 for another; positions the stream itself. -1, with errno
  // set, when the stream cannot be positioned: a read error, as a failed read (ferror) is.
  int (*detect)(FILE* file);
  // 0 when the level was read; the importer reports its own failures, a seek or tell of the
  // stream that fails among them (as a read error of `path`). `path` names the file in
  // messages.
  int (*load)(FILE* file, const char* path);
  void (*unload)();
  SaveResult (*save)(const char* base, int kcmap);
  int writes_kcmap = 0;  // with kcmap set, the collision map is base.kavro.kcmap
};

ImportFormat vwing_format();
ImportFormat wings_format();
ImportFormat tou_format();

}  // namespace kavro
