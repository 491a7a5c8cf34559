// Command line and per-file import pipeline.
#include "driver/driver.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <vector>

#include "common/handles.h"
#include "common/messages.h"
#include "common/status.h"
#include "compact/compact.h"
#include "io/file_io.h"
#include "io/folder_lock.h"
#include "io/input_file.h"
#include "io/output_file.h"
#include "io/video.h"
#include "levelfile/level_config.h"

namespace kavro {

ImportFormat import_formats[FORMAT_COUNT];

void print_usage() {
  say_text(
      "kavroconv - A tool to import foreign levels to Kavro\n"
      "Usage:\n"
      "kavroconv [options] <levelfile> [levelfile]...\n"
      "Options:\n"
      "\t--compact\tmake a compact level file\n"
      "\t--kcmap\t\tconvert collisionmap to KCMAP format\n"
      "\t-o, --output-dir DIR\twrite the levels into the folder DIR\n"
      "\t--strict\texit with status 1 when a level fails\n\n");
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

std::string output_base(const std::string& path, const std::string& output_dir) {
  const std::string base = base_name(path);
  if (output_dir.empty()) return base;
  const size_t slash = base.rfind('/');
  const std::string stem = slash == std::string::npos ? base : base.substr(slash + 1);
  return output_dir.back() == '/' ? output_dir + stem : output_dir + "/" + stem;
}

namespace {

// The row that recognises the file in `*format`, null when none does; the error of a read that
// failed (EIO when it left no errno).
Status detect_format(const InputFile& input, const ImportFormat** format) {
  *format = nullptr;
  for (const ImportFormat& row : import_formats) {
    const int found = row.detect(input.get());
    int read_error = 0;
    if (found < 0) read_error = errno != 0 ? errno : EIO;  // a seek that failed
    if (read_error == 0) read_error = input.error();
    if (read_error != 0) return Status::from_errno(read_error);
    if (found) {
      *format = &row;
      return Status::ok();
    }
  }
  return Status::ok();
}

// The values of the configuration text a level was written with that the game will read cut
// short, each as a warning about the level `path`.
void warn_cut_values(const char* path, const std::string& text) {
  for (const CutValue& value : cut_values(text)) {
    say_error("Warning: %s: %s\n", path, cut_value_text(value).c_str());
  }
}

// Whether the output folder is there to write into: the error of the folder that is not.
Status output_folder_ready(const std::string& dir) {
  struct stat folder;
  if (stat(dir.c_str(), &folder) != 0) return Status::from_errno(errno);
  if (!S_ISDIR(folder.st_mode)) return Status::from_errno(ENOTDIR);
  return Status::ok();
}

// Whether every file of the level (the compact step's separate files too) can have its name:
// else ENAMETOOLONG, as perror says it of the first path whose file name is longer than
// NAME_MAX.
Status names_fit(const ImportFormat& format, const std::string& base, int compact, int kcmap) {
  const std::string stem = base.substr(base.rfind('/') == std::string::npos ? 0 : base.rfind('/') + 1);
  // The longest names: the collision map (KCMAP the longest suffix), the configuration, and the
  // archive of a compact level.
  std::vector<std::string> suffixes = {compact ? ".tmp.kavro.lev" : ".kavro.lev"};
  if (kcmap && format.writes_kcmap) suffixes.push_back(compact ? ".tmp.kavro.kcmap" : ".kavro.kcmap");
  if (compact) suffixes.push_back(".compact.lev");
  for (const std::string& suffix : suffixes) {
    if (stem.size() + suffix.size() > NAME_MAX) {
      return Status::failure(base + suffix + ": " + error_text(ENAMETOOLONG), ENAMETOOLONG);
    }
  }
  return Status::ok();
}

}  // namespace

int import_file(const char* path, int compact, int kcmap, const std::string& output_dir) {
  // The path is named in the configuration text, one line each; a line break would end it.
  if (strpbrk(path, "\r\n")) {
    say_error("%s: file names with line breaks cannot be converted\n", path);
    return 1;
  }
  // Every file of the level, the archive too, goes into its folder as it is now, whatever its
  // path names later on.
  FolderHeld folder(folder_of(output_base(path, output_dir)));
  InputFile input;
  if (const Status opened = input.open(path); !opened) {
    say_error("%s: %s\n", path, opened.text().c_str());
    return 1;
  }
  say("%s: ", path);

  const ImportFormat* format = nullptr;
  if (const Status detected = detect_format(input, &format); !detected) {
    say("Read error\n");
    report_errno(path, detected.error());
    return 1;
  }
  if (!format) {
    say("Unknown format\n");
    return 1;
  }
  say("%s format\n", format->name);
  // A level that cannot be written fails, as into any folder that is gone.
  if (!output_dir.empty()) {
    if (const Status ready = output_folder_ready(output_dir); !ready) {
      report_errno(output_dir, ready.error());
      return 1;
    }
  }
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

  if (const Status fit = names_fit(*format, output_base(path, output_dir), compact, kcmap); !fit) {
    format->unload();
    say_error("%s\n", fit.text().c_str());
    return 1;
  }
  // The archive's name is tried only after its separate files are made: what is known to refuse
  // it fails the level before them.
  const std::string archive = output_base(path, output_dir) + ".compact.lev";
  if (compact && refusal_at(archive) != 0) {
    format->unload();
    report_errno(archive, refusal_at(archive));
    return 1;
  }
  std::string base = output_base(path, output_dir);
  // A level named as a compact level's separate files (cave.tmp.tou: cave.tmp.kavro.*) is placed
  // under the lock in any case: the compact step of cave.tou removes files of those names.
  const std::string separate = ".tmp";
  const bool named_as_separate = !compact && base.size() > separate.size() &&
                                 base.compare(base.size() - separate.size(), separate.size(), separate) == 0;
  if (compact) base += separate;
  // Conversions into the same folder write their files side by side, link a fresh level's files
  // in place side by side too, and take turns only to replace files that stand, or for a
  // compact level to remove the separate files an earlier run left. So another run never puts
  // its files among a level's while that level is placed or removed.
  SaveResult result;
  {
    CommitLockHeld lock(folder_of(base), named_as_separate);
    // The compact step's separate files stay under their temporary names, packed from there;
    // only its archive is put in place, or they are when the archive fails.
    std::optional<CommitsDeferred> intermediates;
    if (compact) intermediates.emplace();
    result = format->save(base.c_str(), kcmap);
    format->unload();
    if (result.failed) return 1;
    if (compact) {
      warn_cut_values(path, result.config_text);
      return finish_compact(archive, result, &*intermediates);
    }
  }
  warn_cut_values(path, result.config_text);
  say("Saved files:\n");
  if (result.artwork) say("\t%s\n", result.artwork->c_str());
  say("\t%s\n", result.collision.c_str());
  say("\t%s\n", result.config.c_str());
  return 0;
}

int kavroconv_main(int argc, char** argv) {
  import_formats[0] = vwing_format();
  import_formats[1] = wings_format();
  import_formats[2] = tou_format();

  if (argc < 2) {
    print_usage();
    return 0;
  }
  int compact = 0;
  int kcmap = 0;
  bool strict = false;
  int status = 0;
  std::string output_dir;
  // A fatal condition ends the run (run_tool): later arguments are not processed.
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (strcmp(arg, "--help") == 0) {
      print_usage();
      return status;
    } else if (strcmp(arg, "--version") == 0) {
      say("kavroconv %s\n", KAVRO_VERSION);
      return status;  // as --help: the files before it are converted, none after it
    } else if (strcmp(arg, "--compact") == 0) {
      compact = 1;
    } else if (strcmp(arg, "--kcmap") == 0) {
      kcmap = 1;
    } else if (strcmp(arg, "--strict") == 0) {
      strict = true;
    } else if (strcmp(arg, "-o") == 0 || strcmp(arg, "--output-dir") == 0 ||
               strncmp(arg, "--output-dir=", 13) == 0) {
      const char* equals = strchr(arg, '=');
      const char* dir = equals ? equals + 1 : i + 1 < argc ? argv[++i] : "";
      if (dir[0] == '\0') {
        const int name = int(equals ? equals - arg : strlen(arg));
        say_error("kavroconv: %.*s needs a folder\n", name, arg);
        return 1;  // the files after it would go where the user did not say
      }
      output_dir = dir;
    } else if (import_file(arg, compact, kcmap, output_dir) != 0 && strict) {
      status = 1;
    }
  }
  return status;
}

}  // namespace kavro
