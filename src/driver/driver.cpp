// Command line and per-file import pipeline.
#include "driver/driver.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <vector>

#include "common/folder_lock.h"
#include "common/handles.h"
#include "common/input_file.h"
#include "common/messages.h"
#include "common/output_file.h"
#include "common/signals.h"
#include "common/video.h"
#include "driver/compact.h"

namespace kavro {

ImportFormat import_formats[FORMAT_COUNT];

void print_usage() {
  say_text(
      "kavroconv - A tool to import foreign levels to Kavro\n"
      "Usage:\n"
      "kavroconv [options] <levelfile> [levelfile]...\n"
      "Options:\n"
      "\t--compact\tmake a compact level file\n"
      "\t--kcmap\t\tconvert collisionmap to KCMAP format\n\n");
  say_text("Supported level formats: ");
  for (int i = 0; i < FORMAT_COUNT; ++i) {
    say_text(import_formats[i].name);
    if (i + 1 < FORMAT_COUNT) say_text(", ");
  }
  say_text("\n");
}

std::string base_name(const std::string& path) {
  // Only a '.' in the file name itself starts the extension, and not one that begins it.
  const size_t name = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
  const size_t dot = path.rfind('.');
  return dot == std::string::npos || dot <= name ? path : path.substr(0, dot);
}

namespace {

// The row that recognises the file; null when none does, or when reading failed (see
// input.error()).
const ImportFormat* detect_format(const InputFile& input) {
  for (const ImportFormat& row : import_formats) {
    const int found = row.detect(input.get());
    if (input.error() != 0) return nullptr;
    if (found) return &row;
  }
  return nullptr;
}

// A name of the level's files (the compact step's separate files too) that no file can have: its
// file name is longer than NAME_MAX. Empty when every one can exist.
std::string name_too_long(const ImportFormat& format, const std::string& base, int compact, int kcmap) {
  const std::string stem = base.substr(base.rfind('/') == std::string::npos ? 0 : base.rfind('/') + 1);
  // The longest names: the collision map (KCMAP the longest suffix), the configuration, and the
  // archive of a compact level.
  std::vector<std::string> suffixes = {compact ? ".tmp.kavro.lev" : ".kavro.lev"};
  if (kcmap && format.writes_kcmap) suffixes.push_back(compact ? ".tmp.kavro.kcmap" : ".kavro.kcmap");
  if (compact) suffixes.push_back(".compact.lev");
  for (const std::string& suffix : suffixes) {
    if (stem.size() + suffix.size() > NAME_MAX) return base + suffix;
  }
  return "";
}

}  // namespace

int import_file(const char* path, int compact, int kcmap) {
  // The path is named in the configuration text, one line each; a line break would end it.
  if (strpbrk(path, "\r\n")) {
    say_error("%s: file names with line breaks cannot be converted\n", path);
    return 1;
  }
  InputFile input;
  if (!input.open(path)) {
    report_errno(path);
    return 1;
  }
  say("%s: ", path);

  const ImportFormat* format = detect_format(input);
  if (input.error() != 0) {
    say("Read error\n");
    report_errno(path, input.error());
    return 1;
  }
  if (!format) {
    say("Unknown format\n");
    return 1;
  }
  say("%s format\n", format->name);
  if (format->needs_video) init_video();

  const int loaded = format->load(input.get(), path);
  const int read_error = input.error();
  input.close();
  if (read_error != 0) {
    // A bad sector is no end of the file: nothing of a level read in part is written.
    if (loaded == 0) format->unload();
    report_errno(path, read_error);
    return 1;
  }
  if (loaded != 0) return 1;

  const std::string too_long = name_too_long(*format, base_name(path), compact, kcmap);
  if (!too_long.empty()) {
    format->unload();
    report_errno(too_long, ENAMETOOLONG);
    return 1;
  }
  // The archive's name is tried only after its separate files are made: what is known to refuse
  // it fails the level before them.
  const std::string archive = base_name(path) + ".compact.lev";
  if (compact && refusal_at(archive) != 0) {
    format->unload();
    report_errno(archive, refusal_at(archive));
    return 1;
  }
  std::string base = base_name(path);
  if (compact) base += ".tmp";
  // Conversions into the same folder take turns, from the first file written to the last.
  FolderLock lock(folder_of(base));
  // The compact step's separate files are removed on a signal, from their commit until they are
  // packed and deleted, or kept when the archive fails.
  std::optional<PlacedFilesHeld> intermediates;
  if (compact) intermediates.emplace();
  SaveResult result = format->save(base.c_str(), kcmap);
  format->unload();
  if (result.failed) return 1;
  if (!compact) {
    say("Saved files:\n");
    if (result.artwork) say("\t%s\n", result.artwork->c_str());
    say("\t%s\n", result.collision.c_str());
    say("\t%s\n", result.config.c_str());
    return 0;
  }
  return finish_compact(path, result);
}

int kavroconv_main(int argc, char** argv) {
  end_on_signals();
  import_formats[0] = vwing_format();
  import_formats[1] = wings_format();
  import_formats[2] = tou_format();

  if (argc < 2) {
    print_usage();
    return 0;
  }
  int compact = 0;
  int kcmap = 0;
  try {
    for (int i = 1; i < argc; ++i) {
      if (strcmp(argv[i], "--help") == 0) {
        print_usage();
        return 0;
      } else if (strcmp(argv[i], "--version") == 0) {
        say("kavroconv %s\n", KAVRO_VERSION);
        return 0;  // as --help: the files before it are converted, none after it
      } else if (strcmp(argv[i], "--compact") == 0) {
        compact = 1;
      } else if (strcmp(argv[i], "--kcmap") == 0) {
        kcmap = 1;
      } else {
        import_file(argv[i], compact, kcmap);
      }
    }
  } catch (const FatalError&) {
    return 1;  // the condition has been reported; later arguments are not processed
  }
  return 0;
}

}  // namespace kavro
