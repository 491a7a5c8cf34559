#include "inspect/tool_options.h"

#include <getopt.h>
#include <langinfo.h>

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdlib>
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

bool parse_count(const char* text, uint64_t* value) {
  if (!isdigit(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long n = strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || n == 0) return false;
  *value = n;
  return true;
}

std::string count_error(const char* option, const char* argument) {
  return std::string(option) + " needs a positive number, not '" + argument + "'";
}

Charset locale_charset() {
  const bool utf8 = setlocale(LC_CTYPE, "") != nullptr && strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  setlocale(LC_CTYPE, "C");
  return utf8 ? Charset::UTF8 : Charset::OTHER;
}

}  // namespace kavro
