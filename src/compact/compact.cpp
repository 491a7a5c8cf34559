// Compact level assembly: the entries SETTINGS, (ARTWORK), COLLISION and SOURCE, in this order and
// all with index 0, saved as base.compact.lev; the separate files go only once it is complete.
#include "compact/compact.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "common/messages.h"
#include "io/file_io.h"
#include "io/input_file.h"
#include "io/output_file.h"
#include "io/video.h"
#include "levelfile/level_settings.h"

namespace kavro {

int add_settings_entry(LevelSettings& settings, KdatArchive* archive) {
  int32_t length = 0;
  SDL_RWops* stream = save_level_config_rw(settings, &length);
  // The writer has said why; incomplete settings must never go into an archive.
  if (!stream) return 1;
  return kdat_put_item(archive, "SETTINGS", 0, stream, uint32_t(length));
}

int add_file_entry(const char* path, const char* id, uint16_t index, KdatArchive* archive,
                   bool* unreadable) {
  if (unreadable) *unreadable = false;
  // Opened once, without waiting on a FIFO put in its place; the size is that file's.
  uint64_t size = 0;
  SDL_RWops* stream = nullptr;
  if (const Status opened = open_input_stream(path, &stream, &size); !opened) {
    report_errno(path, opened.error());
    if (unreadable) *unreadable = opened.error() != ENOENT;
    return 1;
  }
  if (size > UINT32_MAX) {
    SDL_RWclose(stream);
    say("Error! File \"%s\" is too large for an archive entry\n", path);
    if (unreadable) *unreadable = true;
    return 1;
  }
  if (kdat_put_item(archive, id, index, stream, uint32_t(size)) != 0) {
    if (unreadable) *unreadable = true;
    return 1;
  }
  return 0;
}

namespace {

// Adds a separate file of the level: false when the archive must not be written, because the
// file is there but cannot be read whole (its level would be packed without it and the separate
// files deleted); a file that is simply gone is left out.
bool add_separate_file(const char* path, const char* id, KdatArchive* archive) {
  bool unreadable = false;
  return add_file_entry(path, id, 0, archive, &unreadable) == 0 || !unreadable;
}

}  // namespace

int compact_level(const SaveResult& result, const char* output_path) {
  std::unique_ptr<LevelSettings> settings = load_level_config(result.config.c_str());
  if (!settings) {
    say("Couldn't load level configuration file!\n");
    return 1;
  }
  KdatArchivePtr archive(kdat_new());
  if (add_settings_entry(*settings, archive.get()) != 0) return 1;
  if (result.artwork && !add_separate_file(result.artwork->c_str(), "ARTWORK", archive.get())) {
    return 1;
  }
  if (!add_separate_file(result.collision.c_str(), "COLLISION", archive.get()) ||
      !add_separate_file(result.config.c_str(), "SOURCE", archive.get())) {
    return 1;
  }
  int saved = kdat_save_file(archive.get(), output_path);
  archive.reset();  // closes every entry stream before anyone deletes the files behind them
  return saved;
}

int finish_compact(const std::string& output, const SaveResult& result, CommitsDeferred* separate) {
  init_video();  // the configuration's icon becomes an SDL surface, read by SDL_image
  load_image_library();
  if (compact_level(result, output.c_str()) != 0) {
    // The separate files, complete, are kept under their names.
    if (separate) commit_files(separate->files());
    return 1;
  }
  if (separate) separate->discard();
  // Files of those names are an earlier run's that kept them: the level they made is packed now.
  std::vector<std::string> separate_files = {result.collision, result.config};
  if (result.artwork) separate_files.insert(separate_files.begin(), *result.artwork);
  remove_left_files(separate_files);
  say("Saved file:\n\t%s\n", output.c_str());
  return 0;
}

}  // namespace kavro
