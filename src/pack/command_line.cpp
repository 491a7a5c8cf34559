// kavropack's command line: options, one level after the other, what goes where, exit status.
#include <getopt.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/messages.h"
#include "formats/gpl.h"
#include "inspect/examined_file.h"
#include "inspect/inspect_file.h"
#include "inspect/report_format.h"
#include "inspect/tool_options.h"
#include "io/tool_start.h"
#include "pack/pack.h"
#include "pack/pack_level.h"

#ifndef KAVRO_VERSION
#error "KAVRO_VERSION is defined by the build (the project's version)"
#endif

namespace kavro {

namespace {

// As diff has it: 0 when every level was packed, 1 when one was not, 2 for trouble (a usage
// error, standard output that could not be written, a condition that ends the run).
constexpr int STATUS_FAILED = 1;
constexpr int STATUS_TROUBLE = 2;
constexpr int STATUS_USAGE = STATUS_TROUBLE;

const char USAGE[] =
    "Usage: kavropack [OPTION]... LEVEL.kavro.lev...\n"
    "Packs each plain level, a level configuration and the artwork and collision map it names\n"
    "(found from the configuration's own folder, else as written from the current folder),\n"
    "into one compact level LEVEL.compact.lev\n"
    "beside it, as kavroconv --compact does. A level that kavroinspect --check finds problems\n"
    "in is not packed: the problems are printed, then \"kavropack: LEVEL: not packed\".\n"
    "  --force          pack a level with problems all the same (they are printed as\n"
    "                   warnings), unless a file it names is missing, cannot be read or\n"
    "                   decoded, lies outside the level's folder or is over --max-bytes\n"
    "  --allow-outside  let the configuration name files outside its own folder\n"
    "  --max-bytes N    refuse files of more than N bytes (default 268435456, 256 MiB)\n"
    "                   before reading them\n"
    "  --max-pixels N   refuse pictures of more than N pixels (default 67108864,\n"
    "                   8192 x 8192) before reading them\n"
    "A collision map may be a PNG picture (as kavroinspect --unpack --editable writes it):\n"
    "its palette indices, grey values or colours are the map's values, looked up by its\n"
    "text chunks or the --palette file. It is stored as its kavro:format text says, else as\n"
    "a BMP picture:\n"
    "  --kcmap          store the collision map as a KCMAP (values 0 to 63)\n"
    "  --bmp            store the collision map as an 8-bit BMP picture\n"
    "  --pcx            store the collision map as an 8-bit PCX picture\n"
    "                   (one of the three; a map already in that format is stored as it is)\n"
    "  --palette FILE   the GIMP palette (.gpl) beside an editable map: its colours and the\n"
    "                   map's own colours, for a PNG map whose text chunks were dropped\n"
    "  -h, --help       show this text\n"
    "      --version    show the version\n"
    "The exit status is 1 when a level was not packed, 2 for a usage error or when standard\n"
    "output cannot be written, else 0.\n";

enum LongOnly { VERSION = 256, MAX_PIXELS, MAX_BYTES, FORCE, ALLOW_OUTSIDE };
// The collision map's options.
enum MapOptions {
  PALETTE = 320,
  KCMAP_FORMAT,
  BMP_FORMAT,
  PCX_FORMAT,
};

const option LONG_OPTIONS[] = {
    {"max-pixels", required_argument, nullptr, MAX_PIXELS},
    {"max-bytes", required_argument, nullptr, MAX_BYTES},
    {"force", no_argument, nullptr, FORCE},
    {"allow-outside", no_argument, nullptr, ALLOW_OUTSIDE},
    {"palette", required_argument, nullptr, PALETTE},
    {"kcmap", no_argument, nullptr, KCMAP_FORMAT},
    {"bmp", no_argument, nullptr, BMP_FORMAT},
    {"pcx", no_argument, nullptr, PCX_FORMAT},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, VERSION},
    {nullptr, 0, nullptr, 0},
};

// The format an option asks for; false, after the usage error, when another option asked for
// another one.
bool ask_format(MapFormat format, PackOptions* options) {
  if (options->map_format && *options->map_format != format) {
    fprintf(stderr, "kavropack: --%s and --%s ask for different formats of the collision map; "
                    "give one\n", map_format_text(*options->map_format), map_format_text(format));
    return false;
  }
  options->map_format = format;
  return true;
}

// The --palette file, read as a named picture is (opened once, a regular file, at most
// --max-bytes) into limits->map_palette; false after "kavropack: FILE: REASON".
bool read_palette_file(const std::string& path, InspectLimits* limits) {
  ExaminedFile file;
  std::string reason;
  std::vector<uint8_t> bytes;
  auto palette = std::make_shared<GplPalette>();
  if (const Status opened = file.open(path); !opened) {
    reason = opened.text();
  } else if (file.size() > limits->max_bytes) {
    reason = too_many_bytes("", file.size(), limits->max_bytes);
  } else if (const Status read = file.read_all(&bytes); !read) {
    reason = read.text();
  } else if (read_gpl(bytes.data(), bytes.size(), palette.get(), &reason)) {
    limits->map_palette = std::move(palette);
    return true;
  }
  fprintf(stderr, "kavropack: %s: %s\n", printable(path).c_str(), printable(reason).c_str());
  return false;
}

// 0 when the options were understood; else the exit status (-1 for --help and --version: shown,
// stop with 0).
int parse_options(int argc, char** argv, PackOptions* options) {
  InspectLimits* limits = &options->limits;
  std::optional<std::string> palette_file;
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, ":h", LONG_OPTIONS, nullptr)) != -1) {
    switch (c) {
      case 'h': note_standard_output(fputs(USAGE, stdout) != EOF); return -1;
      case VERSION: note_standard_output(puts("kavropack " KAVRO_VERSION) != EOF); return -1;
      case MAX_PIXELS:
        if (!parse_count(optarg, &limits->max_pixels)) {
          fprintf(stderr, "kavropack: %s\n", count_error("--max-pixels", optarg).c_str());
          return STATUS_USAGE;
        }
        break;
      case MAX_BYTES:
        if (!parse_count(optarg, &limits->max_bytes)) {
          fprintf(stderr, "kavropack: %s\n", count_error("--max-bytes", optarg).c_str());
          return STATUS_USAGE;
        }
        break;
      case FORCE: options->force = true; break;
      case ALLOW_OUTSIDE: limits->allow_outside = true; break;
      case PALETTE: palette_file = optarg; break;
      case KCMAP_FORMAT: if (!ask_format(MapFormat::KCMAP, options)) return STATUS_USAGE; break;
      case BMP_FORMAT: if (!ask_format(MapFormat::BMP, options)) return STATUS_USAGE; break;
      case PCX_FORMAT: if (!ask_format(MapFormat::PCX, options)) return STATUS_USAGE; break;
      default:
        fprintf(stderr, "%s\n", option_error("kavropack", argv, c, LONG_OPTIONS).c_str());
        return STATUS_USAGE;
    }
  }
  if (optind == argc) {
    fputs("kavropack: no level given\n", stderr);
    fputs(USAGE, stderr);
    return STATUS_USAGE;
  }
  // Bad input, as a level's bad file is: nothing is packed.
  if (palette_file && !read_palette_file(*palette_file, limits)) return STATUS_FAILED;
  return 0;
}

// Packs one level; false when it was not packed (the reasons are on standard error): the
// check's problem lines as kavroinspect --check prints them, then "kavropack: LEVEL: not
// packed"; only "kavropack: LEVEL: REASON" for a level that cannot be opened.
bool pack(const std::string& config, const PackOptions& options) {
  const std::string output = packed_path(config);
  Problems problems;
  switch (pack_level(config, output, &problems, options)) {
    case PackResult::PACKED:
      note_standard_output(printf("Saved file:\n\t%s\n", output.c_str()) >= 0);
      return true;
    case PackResult::NOT_OPENED:
      fprintf(stderr, "kavropack: %s: %s\n", printable(config).c_str(),
              problems.empty() ? "cannot be opened" : printable(problems[0].text).c_str());
      return false;
    case PackResult::REFUSED:
      fputs(problems_text(config, problems, options.charset).c_str(), stderr);
      break;
    case PackResult::FAILED: break;
  }
  fprintf(stderr, "kavropack: %s: not packed\n", printable(config).c_str());
  return false;
}

}  // namespace

int kavropack_main(int argc, char** argv) {
  PackOptions options;
  if (int status = parse_options(argc, argv, &options); status != 0) return status < 0 ? 0 : status;
  options.charset = locale_charset();
  int status = 0;
  start_tool_video();  // level icons become SDL surfaces
  // A fatal condition ends the run (run_tool): the levels after it are not packed.
  for (int i = optind; i < argc; ++i) {
    if (!pack(argv[i], options)) status = STATUS_FAILED;
  }
  return status;
}

}  // namespace kavro
