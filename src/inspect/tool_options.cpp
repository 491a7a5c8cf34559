/*
 * Turns what getopt_long reports into one-line error texts, reads positive counts, and finds out
 * whether the user's locale is UTF-8. option_error depends on getopt's globals optind and optopt,
 * so no other getopt call may come in between.
 */
#include "inspect/tool_options.h"

#include <getopt.h>
#include <langinfo.h>

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kavro {

std::string option_error(const char* tool, char** argv, int result, const option* long_options) {
  // getopt_long has moved optind past the argument it stopped at.
  const std::string argument = optind > 0 ? argv[optind - 1] : "";
  if (result == ':') return std::string(tool) + ": missing argument after " + argument;
  const std::string try_help = "; try --help";
  if (argument.compare(0, 2, "--") != 0) {
    return std::string(tool) + ": unknown option '-" + char(optopt) + "'" + try_help;
  }
  // The options the argument names as getopt_long matches them: the one spelled out in full,
  // else every one that it begins.
  const std::string name = argument.substr(2, argument.find('=') - 2);
  // For "--check=3" the name is "check"; without "=" it is the whole rest of the argument.
  std::vector<const option*> matches;
  for (const option* o = long_options; o->name != nullptr; ++o) {
    if (name == o->name) {
      // A full match discards prefix matches found earlier, so "--preview" is not ambiguous beside
      // "--preview-dir".
      matches.assign(1, o);
      break;
    }
    if (!name.empty() && std::string(o->name).compare(0, name.size(), name) == 0) {
      matches.push_back(o);
    }
  }
  if (matches.size() > 1) {
    std::string names;
    for (const option* o : matches) {
      names += std::string(names.empty() ? "" : ", ") + "--" + o->name;
    }
    return std::string(tool) + ": option '--" + name + "' is ambiguous (" + names + ")" + try_help;
  }
  if (matches.size() == 1 && matches[0]->has_arg == no_argument &&
      argument.find('=') != std::string::npos) {
    return std::string(tool) + ": option '--" + matches[0]->name + "' takes no argument" + try_help;
  }
  return std::string(tool) + ": unknown option '--" + name + "'" + try_help;
}

bool parse_count(const char* text, uint64_t* value) {
  // strtoull itself would skip blanks and accept a sign, turning "-1" into a huge number.
  if (!isdigit(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success.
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
  // Must follow the nl_langinfo call, which answers for the locale in force.
  setlocale(LC_CTYPE, "C");
  return utf8 ? Charset::UTF8 : Charset::OTHER;
}

}  // namespace kavro
