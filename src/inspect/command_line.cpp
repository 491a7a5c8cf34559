// kavroinspect's command line: options, the walk over the files, what goes where, exit status.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/handles.h"
#include "common/messages.h"
#include "common/signals.h"
#include "common/video.h"
#include "inspect/collision_map.h"
#include "inspect/extract.h"
#include "inspect/inspect.h"
#include "inspect/inspect_file.h"
#include "inspect/report_format.h"
#include "inspect/report_output.h"

namespace kavro {

namespace {

constexpr int STATUS_PROBLEMS = 1;
constexpr int STATUS_USAGE = 2;

const char USAGE[] =
    "Usage: kavroinspect [--check] [--json] [--extract DIR] [--preview FILE.bmp] FILE...\n"
    "Shows what compact levels (.compact.lev), KCMAP collision maps and level configurations\n"
    "(.kavro.lev) hold; each FILE is recognised by its content.\n"
    "  --check          print no listing, only the problems; checks that a compact level is\n"
    "                   consistent\n"
    "  --json           print the facts as one JSON document instead of the listing\n"
    "  --extract DIR    write every entry of each compact level into DIR\n"
    "  --preview FILE.bmp\n"
    "                   draw the collision map of the one FILE in its terrain types' colours\n"
    "  --help           show this text\n"
    "Problems go to standard error, one line each; the exit status is 1 when a file had any,\n"
    "2 for a usage error, else 0.\n";

struct Options {
  bool check = false;
  bool json = false;
  std::string extract_dir;
  std::string preview;
  std::vector<std::string> files;
};

int usage_error(const char* message, const char* argument) {
  fprintf(stderr, "kavroinspect: %s%s\n", message, argument);
  fputs(USAGE, stderr);
  return STATUS_USAGE;
}

// 0 when the options were understood; else the exit status (-1 for --help: shown, stop with 0).
int parse_options(int argc, char** argv, Options* options) {
  bool files_only = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (files_only || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
      options->files.push_back(arg);
    } else if (arg == "--") {
      files_only = true;
    } else if (arg == "--help") {
      fputs(USAGE, stdout);
      return -1;
    } else if (arg == "--check") {
      options->check = true;
    } else if (arg == "--json") {
      options->json = true;
    } else if (arg == "--extract" || arg == "--preview") {
      if (i + 1 == argc) return usage_error("missing argument after ", argv[i]);
      (arg == "--extract" ? options->extract_dir : options->preview) = argv[++i];
    } else {
      return usage_error("unknown option ", argv[i]);
    }
  }
  if (options->files.empty()) return usage_error("no file given", "");
  if (!options->preview.empty() && options->files.size() != 1) {
    return usage_error("--preview draws one file; files given: ",
                       std::to_string(options->files.size()).c_str());
  }
  return 0;
}

// The extraction folder, made when it is missing.
bool prepare_folder(const std::string& dir) {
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

void draw_preview(FileReport* report, const std::string& path) {
  if (!report->collision || !report->collision->terrain) {
    report->problems.push_back("there is no collision map to draw");
  } else if (save_terrain_preview(*report->collision, path) != 0) {
    report->problems.push_back("could not write the preview " + path);
  }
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

}  // namespace

int kavroinspect_main(int argc, char** argv) {
  end_on_signals();
  // A reader may print on both streams; with standard output line-buffered its lines reach the
  // message capture in the order they were printed. The report has a fully buffered stream of
  // its own on the same file descriptor.
  setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  Options options;
  if (int status = parse_options(argc, argv, &options); status != 0) return status < 0 ? 0 : status;
  if (!options.extract_dir.empty() && !prepare_folder(options.extract_dir)) return STATUS_PROBLEMS;
  const int report_fd = dup(STDOUT_FILENO);
  FilePtr report(report_fd < 0 ? nullptr : fdopen(report_fd, "w"));
  if (!report) {
    perror("kavroinspect: standard output");
    if (report_fd >= 0) close(report_fd);
    return STATUS_PROBLEMS;
  }
  try {
    init_video();  // level icons become SDL surfaces
  } catch (const FatalError&) {
    return STATUS_PROBLEMS;  // said on standard error
  }

  std::string text;
  bool written = true;
  std::optional<JsonReport> json;
  if (options.json) json.emplace(&text);
  std::set<std::string> extracted;
  int status = 0;
  for (const std::string& path : options.files) {
    FileReport file = inspect_file(path);
    if (!options.extract_dir.empty() && file.archive) {
      extract_entries(&file, options.extract_dir, &extracted);
    }
    if (!options.preview.empty()) draw_preview(&file, options.preview);
    if (json) json->add(file);
    else if (!options.check) append_listing(&text, file);
    written = put_report(report.get(), &text) && written;
    for (const std::string& problem : file.problems) {
      fprintf(stderr, "%s: %s\n", path.c_str(), printable(problem).c_str());
    }
    if (!file.problems.empty()) status = STATUS_PROBLEMS;
  }
  if (json) json->finish();
  written = put_report(report.get(), &text) && written;
  if (!close_report(report.release(), written)) return STATUS_PROBLEMS;
  return status;
}

}  // namespace kavro
