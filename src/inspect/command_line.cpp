// kavroinspect's command line: options, the walk over the files, what goes where, exit status.
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/handles.h"
#include "common/messages.h"
#include "common/status.h"
#include "inspect/extract.h"
#include "inspect/folder_walk.h"
#include "inspect/gallery.h"
#include "inspect/inspect.h"
#include "inspect/inspect_file.h"
#include "inspect/preview.h"
#include "inspect/problems.h"
#include "inspect/report_format.h"
#include "inspect/report_output.h"
#include "inspect/tool_options.h"
#include "inspect/unpack.h"
#include "io/folder_lock.h"
#include "io/tool_start.h"

#ifndef KAVRO_VERSION
#error "KAVRO_VERSION is defined by the build (the project's version)"
#endif

namespace kavro {

namespace {

// As diff has it: 0 when all is sound, 1 when problems were found, 2 for trouble (a usage
// error, or a report or folder that could not be written).
constexpr int STATUS_PROBLEMS = 1;
constexpr int STATUS_TROUBLE = 2;
constexpr int STATUS_USAGE = STATUS_TROUBLE;

const char USAGE[] =
    "Usage: kavroinspect [OPTION]... FILE...\n"
    "Shows what Kavro level files hold: compact levels (.compact.lev), level configurations\n"
    "(.kavro.lev) with the files they name, collision maps (KCMAP, PCX, BMP) and binary level\n"
    "settings (.settings); each FILE is recognised by its content.\n"
    "  --check            print no listing, only the problems; a FILE that is a folder is\n"
    "                     walked, and every file in it named .compact.lev, .kavro.lev,\n"
    "                     .kcmap or .settings checked (links to folders are not followed)\n"
    "  --json             print the facts as one JSON document instead of the listing\n"
    "  --html DIR         check as --check does, and write a gallery of the files into DIR:\n"
    "                     DIR/index.html, a card per file, and its pictures; DIR must be\n"
    "                     absent, empty or an earlier gallery, which is replaced whole\n"
    "  --extract DIR      write every entry of each compact level into DIR\n"
    "  --unpack DIR       write each compact level into DIR as a plain level: artwork,\n"
    "                     collision map and a .kavro.lev that names them\n"
    "  --editable         with --unpack: write the collision map as an indexed PNG that\n"
    "                     image editors open (STEM.kavro.png), with a GIMP palette of its\n"
    "                     terrain colours (STEM.terrain.gpl)\n"
    "  --preview FILE     draw the terrain of the one FILE: PNG when FILE ends in .png,\n"
    "                     else BMP; FILE - is standard output (no listing then)\n"
    "  --preview-format F the format of --preview: bmp or png, whatever FILE's name\n"
    "  --preview-dir DIR  draw the terrain of every FILE as DIR/STEM.png\n"
    "  --overlay          draw the previews over the level's artwork\n"
    "  --max-pixels N     refuse pictures of more than N pixels (default 67108864,\n"
    "                     8192 x 8192) before reading them\n"
    "  --max-bytes N      refuse files of more than N bytes that are read whole or that a\n"
    "                     configuration names (default 268435456, 256 MiB) before reading them\n"
    "  --allow-outside    let a configuration name files outside its own folder\n"
    "  --allow-overlap    let --extract and --unpack write more than the archive's size\n"
    "                     (entries whose data overlap)\n"
    "  -v, --verbose      end with a summary on standard error: the files examined, those\n"
    "                     with problems and the other files a folder walk passed over\n"
    "  -h, --help         show this text\n"
    "      --version      show the version\n"
    "Problems go to standard error, one line each; the exit status is 1 when a file had any\n"
    "(a file that cannot be read is one), 2 for a usage error or when the report cannot be\n"
    "written, else 0.\n";

struct Options {
  bool check = false;
  bool json = false;
  bool overlay = false;
  bool allow_overlap = false;
  bool editable = false;
  bool verbose = false;
  InspectLimits limits;
  std::string extract_dir;
  std::string unpack_dir;
  std::string preview;
  PreviewFormat preview_format = PreviewFormat::BY_SUFFIX;
  std::string preview_dir;
  std::string html_dir;
  std::vector<std::string> files;
};

enum LongOnly {
  CHECK = 256, JSON, EXTRACT, UNPACK, PREVIEW, PREVIEW_DIR, OVERLAY, MAX_PIXELS, ALLOW_OVERLAP,
  VERSION, MAX_BYTES, ALLOW_OUTSIDE, PREVIEW_FORMAT,
  EDITABLE,
  HTML,
};

const option LONG_OPTIONS[] = {
    {"check", no_argument, nullptr, CHECK},
    {"json", no_argument, nullptr, JSON},
    {"html", required_argument, nullptr, HTML},
    {"extract", required_argument, nullptr, EXTRACT},
    {"unpack", required_argument, nullptr, UNPACK},
    {"editable", no_argument, nullptr, EDITABLE},
    {"preview", required_argument, nullptr, PREVIEW},
    {"preview-dir", required_argument, nullptr, PREVIEW_DIR},
    {"preview-format", required_argument, nullptr, PREVIEW_FORMAT},
    {"overlay", no_argument, nullptr, OVERLAY},
    {"max-pixels", required_argument, nullptr, MAX_PIXELS},
    {"allow-overlap", no_argument, nullptr, ALLOW_OVERLAP},
    {"max-bytes", required_argument, nullptr, MAX_BYTES},
    {"allow-outside", no_argument, nullptr, ALLOW_OUTSIDE},
    {"verbose", no_argument, nullptr, 'v'},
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
  if (!options.html_dir.empty()) {
    const std::pair<bool, const char*> others[] = {
        {options.json, "--json"},
        {!options.extract_dir.empty(), "--extract"},
        {!options.unpack_dir.empty(), "--unpack"},
        {!options.preview.empty(), "--preview"},
        {!options.preview_dir.empty(), "--preview-dir"},
        {options.overlay, "--overlay"},
    };
    for (const auto& [given, name] : others) {
      if (given) return usage_error(std::string("--html and ") + name + ": give one of them", false);
    }
  }
  if (!options.preview.empty() && options.files.size() != 1) {
    return usage_error("--preview draws one file; files given: " +
                       std::to_string(options.files.size()), false);
  }
  if (!options.preview.empty() && !options.preview_dir.empty()) {
    return usage_error("--preview and --preview-dir: give one of them", false);
  }
  if (options.preview == "-" && options.json) {
    return usage_error("--json and --preview -: the report and the picture would both go to standard output", false);
  }
  if (options.preview_format != PreviewFormat::BY_SUFFIX && options.preview.empty()) {
    return usage_error("--preview-format needs --preview", false);
  }
  if (options.overlay && options.preview.empty() && options.preview_dir.empty()) {
    return usage_error("--overlay needs --preview or --preview-dir", false);
  }
  if (options.editable && options.unpack_dir.empty()) {
    return usage_error("--editable needs --unpack", false);
  }
  return 0;
}

// 0 when the options were understood; else the exit status (-1 for --help and --version: shown,
// stop with 0).
int parse_options(int argc, char** argv, Options* options) {
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, ":hv", LONG_OPTIONS, nullptr)) != -1) {
    switch (c) {
      case 'h': note_standard_output(fputs(USAGE, stdout) != EOF); return -1;
      case 'v': options->verbose = true; break;
      case VERSION: note_standard_output(puts("kavroinspect " KAVRO_VERSION) != EOF); return -1;
      case CHECK: options->check = true; break;
      case JSON: options->json = true; break;
      case OVERLAY: options->overlay = true; break;
      case ALLOW_OVERLAP: options->allow_overlap = true; break;
      case MAX_PIXELS:
        if (!parse_count(optarg, &options->limits.max_pixels)) {
          return usage_error(count_error("--max-pixels", optarg), false);
        }
        break;
      case MAX_BYTES:
        if (!parse_count(optarg, &options->limits.max_bytes)) {
          return usage_error(count_error("--max-bytes", optarg), false);
        }
        break;
      case ALLOW_OUTSIDE: options->limits.allow_outside = true; break;
      case EXTRACT: options->extract_dir = optarg; break;
      case UNPACK: options->unpack_dir = optarg; break;
      case EDITABLE: options->editable = true; break;
      case PREVIEW: options->preview = optarg; break;
      case PREVIEW_DIR: options->preview_dir = optarg; break;
      case HTML:
        if (optarg[0] == '\0') return usage_error("--html needs a folder", false);
        options->html_dir = optarg;
        break;
      case PREVIEW_FORMAT:
        if (strcmp(optarg, "bmp") != 0 && strcmp(optarg, "png") != 0) {
          return usage_error(std::string("--preview-format: bmp or png, not '") + optarg + "'", false);
        }
        options->preview_format = strcmp(optarg, "png") == 0 ? PreviewFormat::PNG : PreviewFormat::BMP;
        break;
      default:
        fprintf(stderr, "%s\n", option_error("kavroinspect", argv, c, LONG_OPTIONS).c_str());
        return STATUS_USAGE;
    }
  }
  options->files.assign(argv + optind, argv + argc);
  options->limits.keep_artwork = options->overlay;
  // The editable map is made from the map itself.
  options->limits.keep_map =
      !options->preview.empty() || !options->preview_dir.empty() || options->editable;
  // Each compact level is read once: what is extracted or unpacked is what was checked.
  options->limits.hold_levels = true;
  if (!options->html_dir.empty()) {
    // A gallery checks as --check does, and keeps the pictures its cards show.
    options->check = true;
    set_gallery_limits(&options->limits);
  }
  return check_combinations(*options);
}

// A folder to write into, made when it is missing; the error when it is not there and cannot be
// made.
Status prepare_folder(const std::string& dir) {
  if (dir.empty()) return Status::ok();
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? Status::ok() : Status::from_errno(ENOTDIR);
  }
  if (errno == ENOENT && mkdir(dir.c_str(), 0777) == 0) return Status::ok();
  return Status::from_errno(errno);
}

bool is_folder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A file to examine: an argument, or a file with a level's name that a --check walk met.
struct Target {
  WalkEntry entry;
  bool found_in_folder;
};

// The files to examine: the arguments, with each folder replaced by the files of its walk for
// --check. The other files of the walks are added to `others`, to be counted at the end.
std::vector<Target> files_to_examine(const Options& options, int* status,
                                     std::vector<WalkEntry>* others) {
  std::vector<Target> files;
  for (const std::string& path : options.files) {
    if (!options.check || !is_folder(path)) {
      WalkEntry argument;
      argument.path = path;
      files.push_back({argument, false});
      continue;
    }
    FolderWalk walk = walk_folder(path);
    for (WalkEntry& entry : walk.files) {
      if (entry.level) files.push_back({std::move(entry), true});
      else others->push_back(std::move(entry));
    }
    for (const std::string& error : walk.errors) fprintf(stderr, "%s\n", printable(error).c_str());
    for (const std::string& note : walk.notes) fprintf(stderr, "%s\n", printable(note).c_str());
    if (!walk.errors.empty()) *status = STATUS_PROBLEMS;
  }
  return files;
}

// The report of a file of a walk. A link that leads nowhere and a file with a level's name that
// is no regular file are problems without being opened: a FIFO would make the walk wait, and a
// device could answer the open itself.
FileReport examine(const Target& target, const InspectLimits& limits) {
  if (!target.found_in_folder || target.entry.kind == WalkEntry::Kind::REGULAR) {
    return inspect_file(target.entry.path, limits);
  }
  FileReport report;
  report.path = target.entry.path;
  report.problems.push_back(target.entry.kind == WalkEntry::Kind::DANGLING
                                ? "a dangling link (" + target.entry.reason + ")"
                                : std::string("not a regular file"));
  return report;
}

using FileId = std::pair<dev_t, ino_t>;

// The files that the configuration `report` names, by what they are, each with whether the
// configuration found a problem in it (those problems start with the file's path).
void note_named_files(const FileReport& report, std::map<FileId, bool>* named) {
  if (report.kind != FileKind::LEVEL_CONFIG) return;
  for (const std::optional<std::string>* file : {&report.artwork_file, &report.collision_file}) {
    struct stat st;
    if (!*file || stat((*file)->c_str(), &st) != 0) continue;
    const std::string start = **file + ":";
    bool problem = false;
    for (const Problem& p : report.problems) problem = problem || p.text.rfind(start, 0) == 0;
    bool& noted = (*named)[{st.st_dev, st.st_ino}];
    noted = noted || problem;
  }
}

// What --verbose says at the end. A file of a walk without a level's name counts as examined
// when a configuration named it, since that configuration examined it; else it was passed over.
void print_summary(uint64_t examined, uint64_t with_problems, const std::vector<WalkEntry>& others,
                   const std::map<FileId, bool>& named) {
  uint64_t passed_over = 0;
  for (const WalkEntry& entry : others) {
    const auto it = entry.kind == WalkEntry::Kind::REGULAR ? named.find({entry.device, entry.inode})
                                                           : named.end();
    if (it == named.end()) {
      ++passed_over;
    } else {
      ++examined;
      with_problems += it->second;
    }
  }
  fprintf(stderr, "%llu files examined, %llu with problems, %llu other files passed over\n",
          (unsigned long long)examined, (unsigned long long)with_problems,
          (unsigned long long)passed_over);
}

// Whether the file at `path` may be in the folder `dir`, or may not exist yet: its folder, links
// followed, is that folder, or either cannot be found.
bool may_lie_in(const std::string& path, const std::string& dir) {
  struct stat file_folder, folder;
  if (stat(folder_of(path).c_str(), &file_folder) != 0 || stat(dir.c_str(), &folder) != 0) {
    return true;
  }
  if (file_folder.st_dev == folder.st_dev && file_folder.st_ino == folder.st_ino) return true;
  // A link leads elsewhere: to what it names, links followed.
  struct stat named;
  if (lstat(path.c_str(), &named) != 0 || !S_ISLNK(named.st_mode)) return false;
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved) return true;
  const std::string target = resolved;
  free(resolved);
  return stat(folder_of(target).c_str(), &file_folder) != 0 ||
         (file_folder.st_dev == folder.st_dev && file_folder.st_ino == folder.st_ino);
}

// What the options ask of a file besides its report, begun: extraction, and the unpacking,
// whose files are written while the next file is examined (finish_actions puts them in place).
UnpackJob begin_actions(FileReport* file, const Options& options, UsedNames* extracted,
                        std::unordered_set<std::string>* unpacked) {
  if (!options.extract_dir.empty() && file->archive) {
    extract_entries(file, options.extract_dir, extracted, options.allow_overlap);
  }
  if (options.unpack_dir.empty()) return UnpackJob();
  if (file->kind != FileKind::COMPACT_LEVEL) {
    file->problems.push_back("not a compact level, so there is nothing to unpack");
    return UnpackJob();
  }
  return start_unpack(file, options.unpack_dir, options.allow_overlap, unpacked,
                      options.editable);
}

// The rest: the unpacked files put in place, then the previews. False when a picture sent to
// standard output could not be written there (trouble, as a report that cannot be written is).
bool finish_actions(FileReport* file, UnpackJob unpacking, const Options& options,
                    UsedNames* previews) {
  finish_unpack(std::move(unpacking), file);
  bool written = true;
  if (!options.preview.empty()) {
    // The path is the user's: it may be standard output, a device or a FIFO.
    bool in_place = false, not_written = false;
    PreviewTarget target;
    target.named = true;
    target.format = options.preview_format;
    target.in_place = &in_place;
    target.not_written = &not_written;
    if (options.preview != "-" && file->file && file->file->is(options.preview, true)) {
      file->problems.push_back("no preview: " + options.preview + " is the file being examined");
    } else {
      draw_preview(file, options.preview, options.overlay, target);
    }
    if (in_place) {
      fprintf(stderr, "kavroinspect: %s: written in place (its folder is not writable)\n",
              printable(options.preview).c_str());
    }
    written = !(not_written && options.preview == "-");
  }
  if (!options.preview_dir.empty()) {
    const std::string path = preview_path(options.preview_dir, file->path, previews);
    if (file->file && file->file->is(path, false)) {
      file->problems.push_back("no preview: " + path + " is the file being examined");
    } else {
      draw_preview(file, path, options.overlay);
    }
  }
  return written;
}

void print_problems(const FileReport& file, Charset charset) {
  fputs(problems_text(file.path, file.problems, charset).c_str(), stderr);
}

// Writes what has gathered of the report and empties it; false when the stream took less.
bool put_report(FILE* out, std::string* text) {
  if (!out) return text->empty();  // no report is written: nothing may be in it
  const bool ok = text->empty() || fwrite(text->data(), 1, text->size(), out) == text->size();
  text->clear();
  return ok && fflush(out) == 0;
}

// Flushes and closes the report stream; the first error when any of it failed (`ok` false: a
// write failed, with its errno).
Status close_report(FILE* out, bool ok) {
  if (!out) return Status::ok();
  int error = ok ? 0 : (errno != 0 ? errno : EIO);
  if (ferror(out) && error == 0) error = EIO;
  if (fclose(out) != 0 && error == 0) error = errno;
  return error == 0 ? Status::ok() : Status::from_errno(error);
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
  const Charset charset = locale_charset();
  Options options;
  if (int status = parse_options(argc, argv, &options); status != 0) return status < 0 ? 0 : status;
  for (const std::string* dir : {&options.extract_dir, &options.unpack_dir, &options.preview_dir}) {
    if (const Status prepared = prepare_folder(*dir); !prepared) {
      fprintf(stderr, "kavroinspect: %s: %s\n", dir->c_str(), prepared.text().c_str());
      return STATUS_TROUBLE;
    }
  }
  // Level icons become SDL surfaces. The libraries are loaded first, while the descriptors
  // they need for it are free.
  start_tool_video();
  std::optional<Gallery> gallery;
  if (!options.html_dir.empty()) {
    gallery.emplace();
    if (const Status opened = gallery->open(options.html_dir); !opened) {
      fprintf(stderr, "kavroinspect: %s\n", opened.text().c_str());
      return STATUS_TROUBLE;
    }
  }
  bool gallery_failed = false;
  // A check, and a picture sent to standard output, write no report: standard output is not
  // needed then (it may be closed).
  FilePtr report;
  if (options.json || (!options.check && options.preview != "-")) {
    report = open_report();
    if (!report) return STATUS_TROUBLE;
  }

  std::string text;
  bool written = true;
  std::optional<JsonReport> json;
  if (options.json) json.emplace(&text);
  UsedNames extracted, previews;
  std::unordered_set<std::string> unpacked;
  bool picture_written = true;  // what --preview - sent to standard output
  int status = 0;
  std::vector<WalkEntry> others;
  std::map<FileId, bool> named;
  uint64_t examined = 0, with_problems = 0;
  // A file's report, and the rest of what is asked of it, once its unpacking is put in place.
  struct Examined {
    FileReport file;
    UnpackJob unpacking;
  };
  const auto finish = [&](Examined* done) {
    FileReport& file = done->file;
    picture_written =
        finish_actions(&file, std::move(done->unpacking), options, &previews) && picture_written;
    if (json) json->add(file);
    else if (!options.check && options.preview != "-") append_listing(&text, file);
    written = put_report(report.get(), &text) && written;
    print_problems(file, charset);
    if (gallery && !gallery_failed) {
      if (const Status added = gallery->add(file, problems_text(file.path, file.problems,
                                                                Charset::UTF8));
          !added) {
        fprintf(stderr, "kavroinspect: %s\n", added.text().c_str());
        gallery_failed = true;
      }
    }
    ++examined;
    if (!file.problems.empty()) {
      status = STATUS_PROBLEMS;
      ++with_problems;
    }
  };
  // The files of one level's unpacking are written while the next file is examined. Each file
  // is examined as it stands after them, as one file after the other would be: one that may lie
  // where they are put is examined once they are in place, and one that is no compact level (a
  // configuration reads the files it names) is examined again then.
  std::optional<Examined> unpacking;
  for (const Target& target : files_to_examine(options, &status, &others)) {
    if (unpacking && may_lie_in(target.entry.path, options.unpack_dir)) {
      finish(&*unpacking);
      unpacking.reset();
    }
    FileReport file = examine(target, options.limits);
    if (unpacking) {
      finish(&*unpacking);
      unpacking.reset();
      if (file.kind != FileKind::COMPACT_LEVEL) file = examine(target, options.limits);
    }
    if (target.found_in_folder) note_named_files(file, &named);
    UnpackJob job = begin_actions(&file, options, &extracted, &unpacked);
    Examined done{std::move(file), std::move(job)};
    if (done.unpacking.started()) {
      unpacking.emplace(std::move(done));
    } else {
      finish(&done);
    }
  }
  if (unpacking) finish(&*unpacking);
  if (json) json->finish();
  if (gallery) {
    // A gallery that could not be made whole is not put in place: its folder stays as it was.
    if (gallery_failed) return STATUS_TROUBLE;
    if (const std::string left_out = gallery->left_out(); !left_out.empty()) {
      fprintf(stderr, "kavroinspect: %s: %s\n", printable(options.html_dir).c_str(),
              left_out.c_str());
    }
    if (const Status placed = gallery->finish(); !placed) {
      fprintf(stderr, "kavroinspect: %s\n", placed.text().c_str());
      return STATUS_TROUBLE;
    }
    if (const std::string left = gallery->left_behind(); !left.empty()) {
      fprintf(stderr, "kavroinspect: %s\n", left.c_str());
      status = STATUS_TROUBLE;
    }
  }
  written = put_report(report.get(), &text) && written;
  if (options.verbose) print_summary(examined, with_problems, others, named);
  if (const Status closed = close_report(report.release(), written); !closed) {
    fprintf(stderr, "kavroinspect: standard output: %s\n", closed.text().c_str());
    return STATUS_TROUBLE;
  }
  return picture_written ? status : STATUS_TROUBLE;
}

}  // namespace kavro
