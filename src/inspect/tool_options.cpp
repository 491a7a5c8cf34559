#include "inspect/tool_options.h"

#include <getopt.h>

#include <cstring>

namespace kavro {

std::string option_error(const char* tool, char** argv, int result) {
  // getopt_long has moved optind past the argument it stopped at.
  const std::string argument = optind > 0 ? argv[optind - 1] : "";
  if (result == ':') return std::string(tool) + ": missing argument after " + argument;
  const bool long_option = argument.compare(0, 2, "--") == 0;
  const std::string option =
      long_option ? argument.substr(0, argument.find('=')) : std::string("-") + char(optopt);
  return std::string(tool) + ": unknown option '" + option + "'; try --help";
}

}  // namespace kavro
