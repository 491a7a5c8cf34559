// What kavroinspect and kavropack share of their command lines, which getopt_long reads: the
// texts for options it does not take.
#pragma once

#include <string>

namespace kavro {

// The one line that answers getopt_long's '?' (an unknown option) or ':' (an option without
// its argument), for the argument it stopped at: "TOOL: unknown option '--x'; try --help" or
// "TOOL: missing argument after --extract". Call it right after getopt_long returned `result`,
// with opterr 0 and an option string that starts with ':'.
std::string option_error(const char* tool, char** argv, int result);

}  // namespace kavro
