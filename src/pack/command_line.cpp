// kavropack's command line: options, one level after the other, what goes where, exit status.
#include <getopt.h>

#include <cstdio>
#include <string>

#include "common/signals.h"
#include "common/messages.h"
#include "common/video.h"
#include "inspect/pack_level.h"
#include "inspect/report_format.h"
#include "inspect/tool_options.h"
#include "pack/pack.h"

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
    "(found from the configuration's own folder), into one compact level LEVEL.compact.lev\n"
    "beside it, as kavroconv --compact does. A level whose files are missing or do not decode\n"
    "is not packed.\n"
    "  --max-pixels N  refuse pictures of more than N pixels (default 67108864,\n"
    "                  8192 x 8192) before reading them\n"
    "  -h, --help      show this text\n"
    "      --version   show the version\n"
    "The exit status is 1 when a level was not packed, 2 for a usage error or when standard\n"
    "output cannot be written, else 0.\n";

enum LongOnly { VERSION = 256, MAX_PIXELS };

const option LONG_OPTIONS[] = {
    {"max-pixels", required_argument, nullptr, MAX_PIXELS},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, VERSION},
    {nullptr, 0, nullptr, 0},
};

// 0 when the options were understood; else the exit status (-1 for --help and --version: shown,
// stop with 0).
int parse_options(int argc, char** argv, InspectLimits* limits) {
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
  return 0;
}

// Packs one level; false when it was not packed (the reasons are on standard error).
bool pack(const std::string& config, const InspectLimits& limits) {
  const std::string output = packed_path(config);
  Problems problems;
  if (pack_level(config, output, &problems, limits) == 0) {
    note_standard_output(printf("Saved file:\n\t%s\n", output.c_str()) >= 0);
    return true;
  }
  fputs(problems_text(config, problems).c_str(), stderr);
  fprintf(stderr, "%s: not packed\n", printable(config).c_str());
  return false;
}

}  // namespace

int kavropack_main(int argc, char** argv) {
  end_on_signals();
  // The compact step prints on both streams; line-buffered, its lines keep their order.
  setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  InspectLimits limits;
  if (int status = parse_options(argc, argv, &limits); status != 0) return status < 0 ? 0 : status;
  int status = 0;
  try {
    init_video();  // level icons become SDL surfaces
    for (int i = optind; i < argc; ++i) {
      if (!pack(argv[i], limits)) status = STATUS_FAILED;
    }
  } catch (const FatalError&) {
    return STATUS_TROUBLE;  // said on standard error; the levels after it are not packed
  }
  return status;
}

}  // namespace kavro
