// kavroinspect's command line: options, the walk over the files, what goes where, exit status.
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/handles.h"
#include "common/messages.h"
#include "common/signals.h"
#include "common/video.h"
#include "inspect/extract.h"
#include "inspect/folder_walk.h"
#include "inspect/inspect.h"
#include "inspect/inspect_file.h"
#include "inspect/preview.h"
#include "inspect/problems.h"
#include "inspect/report_format.h"
#include "inspect/report_output.h"
#include "inspect/tool_options.h"
#include "inspect/unpack.h"

#ifndef KAVRO_VERSION
#error "KAVRO_VERSION is defined by the build (the project's version)"
#endif

namespace kavro {

namespace {

constexpr int STATUS_PROBLEMS = 1;
constexpr int STATUS_USAGE = 2;

const char USAGE[] =
    "Usage: kavroinspect [OPTION]... FILE...\n"
    "Shows what Kavro level files hold: compact levels (.compact.lev), level configurations\n"
    "(.kavro.lev) with the files they name, collision maps (KCMAP, PCX, BMP) and binary level\n"
    "settings (.settings); each FILE is recognised by its content.\n"
    "  --check            print no listing, only the problems; a FILE that is a folder is\n"
    "                     walked, and every level in it checked\n"
    "  --json             print the facts as one JSON document instead of the listing\n"
    "  --extract DIR      write every entry of each compact level into DIR\n"
    "  --unpack DIR       write each compact level into DIR as a plain level: artwork,\n"
    "                     collision map and a .kavro.lev that names them\n"
    "  --preview FILE     draw the terrain of the one FILE: PNG when FILE ends in .png,\n"
    "                     else BMP; FILE - is standard output (no listing then)\n"
    "  --preview-format F the format of --preview: bmp or png, whatever FILE's name\n"
    "  --preview-dir DIR  draw the terrain of every FILE as DIR/STEM.png\n"
    "  --overlay          draw the previews over the level's artwork\n"
    "  --max-pixels N     refuse pictures of more than N pixels (default 67108864,\n"
    "                     8192 x 8192) before reading them\n"
    "  --allow-overlap    let --extract and --unpack write more than the archive's size\n"
    "                     (entries whose data overlap)\n"
    "  -h, --help         show this text\n"
    "      --version      show the version\n"
    "Problems go to standard error, one line each; the exit status is 1 when a file had any,\n"
    "2 for a usage error, else 0.\n";

struct Options {
  bool check = false;
  bool json = false;
  bool overlay = false;
  bool allow_overlap = false;
  InspectLimits limits;
  std::string extract_dir;
  std::string unpack_dir;
  std::string preview;
  PreviewFormat preview_format = PreviewFormat::BY_SUFFIX;
  std::string preview_dir;
  std::vector<std::string> files;
};

enum LongOnly {
  CHECK = 256, JSON, EXTRACT, UNPACK, PREVIEW, PREVIEW_DIR, OVERLAY, MAX_PIXELS, ALLOW_OVERLAP,
  VERSION, PREVIEW_FORMAT
};

const option LONG_OPTIONS[] = {
    {"check", no_argument, nullptr, CHECK},
    {"json", no_argument, nullptr, JSON},
    {"extract", required_argument, nullptr, EXTRACT},
    {"unpack", required_argument, nullptr, UNPACK},
    {"preview", required_argument, nullptr, PREVIEW},
    {"preview-dir", required_argument, nullptr, PREVIEW_DIR},
    {"preview-format", required_argument, nullptr, PREVIEW_FORMAT},
    {"overlay", no_argument, nullptr, OVERLAY},
    {"max-pixels", required_argument, nullptr, MAX_PIXELS},
    {"allow-overlap", no_argument, nullptr, ALLOW_OVERLAP},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, VERSION},
    {nullptr, 0, nullptr, 0},
};

int usage_error(const std::string& message, bool show_usage) {
  fprintf(stderr, "kavroinspect: %s\n", message.c_str());
  if (show_usage) fputs(USAGE, stderr);
  return STATUS_USAGE;
}

// The combinations of options that cannot work; 0 when there is none.
int check_combinations(const Options& options) {
  if (options.files.empty()) return usage_error("no file given", true);
  if (!options.preview.empty() && options.files.size() != 1) {
    return usage_error("--preview draws one file; files given: " +
                       std::to_string(options.files.size()), false);
  }
  if (!options.preview.empty() && !options.preview_dir.empty()) {
    return usage_error("--preview and --preview-dir: give one of them", false);
  }
  if (options.preview == "-" && options.json) {
    return usage_error("--json and --preview -: both would go to standard output", false);
  }
  if (options.preview_format != PreviewFormat::BY_SUFFIX && options.preview.empty()) {
    return usage_error("--preview-format needs --preview", false);
  }
  if (options.overlay && options.preview.empty() && options.preview_dir.empty()) {
    return usage_error("--overlay needs --preview or --preview-dir", false);
  }
  return 0;
}

// 0 when the options were understood; else the exit status (-1 for --help and --version: shown,
// stop with 0).
int parse_options(int argc, char** argv, Options* options) {
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, ":h", LONG_OPTIONS, nullptr)) != -1) {
    switch (c) {
      case 'h': fputs(USAGE, stdout); return -1;
      case VERSION: puts("kavroinspect " KAVRO_VERSION); return -1;
      case CHECK: options->check = true; break;
      case JSON: options->json = true; break;
      case OVERLAY: options->overlay = true; break;
      case ALLOW_OVERLAP: options->allow_overlap = true; break;
      case MAX_PIXELS:
        if (!parse_count(optarg, &options->limits.max_pixels)) {
          return usage_error(count_error("--max-pixels", optarg), false);
        }
        break;
      case EXTRACT: options->extract_dir = optarg; break;
      case UNPACK: options->unpack_dir = optarg; break;
      case PREVIEW: options->preview = optarg; break;
      case PREVIEW_DIR: options->preview_dir = optarg; break;
      case PREVIEW_FORMAT:
        if (strcmp(optarg, "bmp") != 0 && strcmp(optarg, "png") != 0) {
          return usage_error(std::string("--preview-format: bmp or png, not '") + optarg + "'", false);
        }
        options->preview_format = strcmp(optarg, "png") == 0 ? PreviewFormat::PNG : PreviewFormat::BMP;
        break;
      default:
        fprintf(stderr, "%s\n", option_error("kavroinspect", argv, c).c_str());
        return STATUS_USAGE;
    }
  }
  options->files.assign(argv + optind, argv + argc);
  options->limits.keep_artwork = options->overlay;
  return check_combinations(*options);
}

// A folder to write into, made when it is missing.
bool prepare_folder(const std::string& dir) {
  if (dir.empty()) return true;
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
  } else if (errno == ENOENT && mkdir(dir.c_str(), 0777) == 0) {
    return true;
  }
  fprintf(stderr, "kavroinspect: %s: %s\n", dir.c_str(), strerror(errno));
  return false;
}

bool is_folder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A file to examine: an argument, or a file of a folder that --check walks, which is examined
// only when it is a level.
struct Target {
  std::string path;
  bool found_in_folder;
};

// The files to examine: the arguments, with each folder replaced by its files for --check.
std::vector<Target> files_to_examine(const Options& options, int* status) {
  std::vector<Target> files;
  for (const std::string& path : options.files) {
    if (!options.check || !is_folder(path)) {
      files.push_back({path, false});
      continue;
    }
    std::vector<std::string> errors;
    for (const std::string& file : files_in_folder(path, &errors)) files.push_back({file, true});
    for (const std::string& error : errors) fprintf(stderr, "%s\n", printable(error).c_str());
    if (!errors.empty()) *status = STATUS_PROBLEMS;
  }
  return files;
}

// What the options ask of a file besides its report: extraction, unpacking, previews.
void act_on(FileReport* file, const Options& options, UsedNames* extracted,
            UsedNames* previews) {
  if (!options.extract_dir.empty() && file->archive) {
    extract_entries(file, options.extract_dir, extracted, options.allow_overlap);
  }
  if (!options.unpack_dir.empty()) {
    if (file->kind == FileKind::COMPACT_LEVEL) {
      unpack_level(file, options.unpack_dir, options.allow_overlap);
    } else {
      file->problems.push_back("not a compact level, so there is nothing to unpack");
    }
  }
  if (!options.preview.empty()) {
    // The path is the user's: it may be standard output, a device or a FIFO.
    bool in_place = false;
    PreviewTarget target;
    target.named = true;
    target.format = options.preview_format;
    target.in_place = &in_place;
    draw_preview(file, options.preview, options.overlay, target);
    if (in_place) {
      fprintf(stderr, "kavroinspect: %s: written in place (its folder is not writable)\n",
              printable(options.preview).c_str());
    }
  }
  if (!options.preview_dir.empty()) {
    draw_preview(file, preview_path(options.preview_dir, file->path, previews), options.overlay);
  }
}

void print_problems(const FileReport& file) {
  fputs(problems_text(file.path, file.problems).c_str(), stderr);
}

// Writes what has gathered of the report and empties it; false when the stream took less.
bool put_report(FILE* out, std::string* text) {
  const bool ok = text->empty() || fwrite(text->data(), 1, text->size(), out) == text->size();
  text->clear();
  return ok && fflush(out) == 0;
}

// Flushes and closes the report stream; false, after perror's message, when any of it failed.
bool close_report(FILE* out, bool ok) {
  int error = ok ? 0 : (errno != 0 ? errno : EIO);
  if (ferror(out) && error == 0) error = EIO;
  if (fclose(out) != 0 && error == 0) error = errno;
  if (error == 0) return true;
  errno = error;
  perror("kavroinspect: standard output");
  return false;
}

// The report stream: a fully buffered stream of its own on standard output's descriptor.
FilePtr open_report() {
  const int report_fd = dup(STDOUT_FILENO);
  FilePtr report(report_fd < 0 ? nullptr : fdopen(report_fd, "w"));
  if (!report) {
    perror("kavroinspect: standard output");
    if (report_fd >= 0) close(report_fd);
  }
  return report;
}

}  // namespace

int kavroinspect_main(int argc, char** argv) {
  end_on_signals();
  // A reader may print on both streams; with standard output line-buffered its lines reach the
  // message capture in the order they were printed.
  setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  Options options;
  if (int status = parse_options(argc, argv, &options); status != 0) return status < 0 ? 0 : status;
  for (const std::string* dir : {&options.extract_dir, &options.unpack_dir, &options.preview_dir}) {
    if (!prepare_folder(*dir)) return STATUS_PROBLEMS;
  }
  FilePtr report = open_report();
  if (!report) return STATUS_PROBLEMS;
  try {
    init_video();  // level icons become SDL surfaces
  } catch (const FatalError&) {
    return STATUS_PROBLEMS;  // said on standard error
  }

  std::string text;
  bool written = true;
  std::optional<JsonReport> json;
  if (options.json) json.emplace(&text);
  UsedNames extracted, previews;
  int status = 0;
  for (const Target& target : files_to_examine(options, &status)) {
    std::optional<FileReport> found = target.found_in_folder
                                          ? inspect_level_file(target.path, options.limits)
                                          : inspect_file(target.path, options.limits);
    if (!found) continue;  // not a level
    FileReport& file = *found;
    act_on(&file, options, &extracted, &previews);
    if (json) json->add(file);
    else if (!options.check && options.preview != "-") append_listing(&text, file);
    written = put_report(report.get(), &text) && written;
    print_problems(file);
    if (!file.problems.empty()) status = STATUS_PROBLEMS;
  }
  if (json) json->finish();
  written = put_report(report.get(), &text) && written;
  if (!close_report(report.release(), written)) return STATUS_PROBLEMS;
  return status;
}

}  // namespace kavro
