// What kavroinspect and kavropack share of their command lines, which getopt_long reads: the
// texts for options it does not take.
#pragma once

#include <getopt.h>

#include <cstdint>
#include <string>

#include "inspect/report_format.h"

namespace kavro {

// The one line that answers getopt_long's '?' or ':' for the argument it stopped at, with the
// reason getopt_long found in `long_options` (the table it was given): "TOOL: unknown option
// '--x'; try --help", "TOOL: option '--pre' is ambiguous (--preview, --preview-dir); try
// --help", "TOOL: option '--check' takes no argument; try --help" or "TOOL: missing argument
// after --extract". Call it right after getopt_long returned `result`, with opterr 0 and an
// option string that starts with ':'.
std::string option_error(const char* tool, char** argv, int result, const option* long_options);

// A positive decimal number without sign or blanks, as --max-pixels takes; false for anything
// else (0, too large, not a number).
bool parse_count(const char* text, uint64_t* value);
// The text of a usage error for such an argument: "--max-pixels needs a positive number, not 'x'".
std::string count_error(const char* option, const char* argument);

// The character set of the user's locale (LC_ALL, LC_CTYPE or LANG, as setlocale finds it), for
// what the tools print: UTF8 when it is UTF-8. The tools' own locale stays "C", so nothing else
// they do depends on the environment; their mains call this once and hand the answer down.
Charset locale_charset();

}  // namespace kavro
