// kavropack's command line: options, one level after the other, what goes where, exit status.
#include <getopt.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/messages.h"
#include "formats/gpl.h"
#include "formats/jpeg.h"
#include "inspect/examined_file.h"
#include "inspect/inspect_file.h"
#include "inspect/report_format.h"
#include "inspect/tool_options.h"
#include "io/tool_start.h"
#include "pack/pack.h"
#include "pack/new_level.h"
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
    "  or:  kavropack [OPTION]... --artwork ART --terrain MAP --name NAME\n"
    "         [--author A] [--note N] [--aspect A] [--zoom Z] [--icon ICON.png]\n"
    "         (--output OUT.compact.lev | --write-config FILE.kavro.lev)\n"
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
    "  --quality N      encode PNG artwork as a baseline JPEG picture of quality N,\n"
    "                   1 to 100 (default 90); JPEG artwork is packed as it is\n"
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
    "A new level from two pictures, with no configuration file: the configuration\n"
    "kavroconv writes for a TOU level is made for them, then packed as above.\n"
    "  --artwork ART    the artwork, a JPEG or PNG picture\n"
    "  --terrain MAP    the collision map of terrain types (a PNG, BMP, PCX or KCMAP)\n"
    "  --name NAME      the level's name\n"
    "  --author A       the author, --note N a note, in the configuration's comment\n"
    "  --note N\n"
    "  --aspect A       aspect and zoom of the level, numbers such as 1.5\n"
    "  --zoom Z\n"
    "  --icon ICON.png  the level icon: at most 255 x 255 pixels of 1, 2, 3 or 7\n"
    "                   colours (default: the icon kavroconv gives TOU levels)\n"
    "  --output OUT     pack the level into OUT\n"
    "  --write-config FILE  write the configuration to FILE instead of packing: a\n"
    "                   working file for kavropack, not a level for the game\n"
    "  -h, --help       show this text\n"
    "      --version    show the version\n"
    "The exit status is 1 when a level was not packed, 2 for a usage error or when standard\n"
    "output cannot be written, else 0.\n";

enum LongOnly {
  VERSION = 256,
  MAX_PIXELS,
  MAX_BYTES,
  FORCE,
  ALLOW_OUTSIDE,
  QUALITY,
  ARTWORK,
  TERRAIN,
  NAME,
  AUTHOR,
  NOTE,
  ASPECT,
  ZOOM,
  ICON,
  OUTPUT,
  WRITE_CONFIG,
};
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
    {"quality", required_argument, nullptr, QUALITY},
    {"artwork", required_argument, nullptr, ARTWORK},
    {"terrain", required_argument, nullptr, TERRAIN},
    {"name", required_argument, nullptr, NAME},
    {"author", required_argument, nullptr, AUTHOR},
    {"note", required_argument, nullptr, NOTE},
    {"aspect", required_argument, nullptr, ASPECT},
    {"zoom", required_argument, nullptr, ZOOM},
    {"icon", required_argument, nullptr, ICON},
    {"output", required_argument, nullptr, OUTPUT},
    {"write-config", required_argument, nullptr, WRITE_CONFIG},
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

// A new level from two pictures, as the command line asks for it.
struct NewLevelRequest {
  NewLevel level;
  bool artwork = false, terrain = false, name = false;
  std::optional<std::string> output;
  std::optional<std::string> write_config;
  bool asked = false;  // an option of a new level was given
};

// --quality's number, 1 to 100; false for anything else.
bool parse_quality(const char* text, int* quality) {
  uint64_t n = 0;
  if (!parse_count(text, &n) || n > uint64_t(JPEG_MAX_QUALITY)) return false;
  *quality = int(n);
  return true;
}

// What the options of a new level need besides: 0, or the exit status after the message.
int check_new_level(const NewLevelRequest& request, int levels) {
  const char* problem = nullptr;
  if (levels > 0) {
    problem = "a new level is made from --artwork and --terrain; no LEVEL goes with them";
  } else if (!request.artwork || !request.terrain || !request.name) {
    problem = "a new level needs --artwork, --terrain and --name";
  } else if (!request.output && !request.write_config) {
    problem = "a new level needs --output or --write-config";
  } else if (request.output && request.write_config) {
    problem = "--output and --write-config do not go together";
  }
  if (!problem) return 0;
  fprintf(stderr, "kavropack: %s\n", problem);
  fputs(USAGE, stderr);
  return STATUS_USAGE;
}

// 0 when the options were understood; else the exit status (-1 for --help and --version: shown,
// stop with 0).
int parse_options(int argc, char** argv, PackOptions* options, NewLevelRequest* request) {
  NewLevel& level = request->level;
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
      case QUALITY:
        if (!parse_quality(optarg, &options->quality)) {
          fprintf(stderr, "kavropack: --quality needs a number from 1 to 100, not '%s'\n", optarg);
          return STATUS_USAGE;
        }
        break;
      case ARTWORK: level.artwork = optarg, request->artwork = request->asked = true; break;
      case TERRAIN: level.terrain = optarg, request->terrain = request->asked = true; break;
      case NAME: level.name = optarg, request->name = request->asked = true; break;
      case AUTHOR: level.author = optarg, request->asked = true; break;
      case NOTE: level.note = optarg, request->asked = true; break;
      case ASPECT: level.aspect = optarg, request->asked = true; break;
      case ZOOM: level.zoom = optarg, request->asked = true; break;
      case ICON: level.icon = optarg, request->asked = true; break;
      case OUTPUT: request->output = optarg, request->asked = true; break;
      case WRITE_CONFIG: request->write_config = optarg, request->asked = true; break;
      case PALETTE: palette_file = optarg; break;
      case KCMAP_FORMAT: if (!ask_format(MapFormat::KCMAP, options)) return STATUS_USAGE; break;
      case BMP_FORMAT: if (!ask_format(MapFormat::BMP, options)) return STATUS_USAGE; break;
      case PCX_FORMAT: if (!ask_format(MapFormat::PCX, options)) return STATUS_USAGE; break;
      default:
        fprintf(stderr, "%s\n", option_error("kavropack", argv, c, LONG_OPTIONS).c_str());
        return STATUS_USAGE;
    }
  }
  if (request->asked) {
    if (const int status = check_new_level(*request, argc - optind); status != 0) return status;
  } else if (optind == argc) {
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

// Makes the new level; false when it was not made (the reasons are on standard error: the
// problem lines, each after the level's name, then "kavropack: OUT: not packed", or "not written"
// for a configuration).
bool make_new_level(const NewLevelRequest& request, const PackOptions& options) {
  Problems problems;
  const std::string& target = request.output ? *request.output : *request.write_config;
  bool made;
  if (request.output) {
    made = pack_new_level(request.level, target, &problems, options) == PackResult::PACKED;
  } else {
    made = write_new_level_config(request.level, target, &problems, options);
  }
  if (made) {
    note_standard_output(printf("Saved file:\n\t%s\n", target.c_str()) >= 0);
    return true;
  }
  fputs(problems_text(target, problems, options.charset).c_str(), stderr);
  fprintf(stderr, "kavropack: %s: %s\n", printable(target).c_str(),
          request.output ? "not packed" : "not written");
  return false;
}

}  // namespace

int kavropack_main(int argc, char** argv) {
  PackOptions options;
  NewLevelRequest request;
  if (int status = parse_options(argc, argv, &options, &request); status != 0) {
    return status < 0 ? 0 : status;
  }
  options.charset = locale_charset();
  int status = 0;
  start_tool_video();  // level icons become SDL surfaces
  if (request.asked) return make_new_level(request, options) ? 0 : STATUS_FAILED;
  // A fatal condition ends the run (run_tool): the levels after it are not packed.
  for (int i = optind; i < argc; ++i) {
    if (!pack(argv[i], options)) status = STATUS_FAILED;
  }
  return status;
}

}  // namespace kavro
