/*
 * Quotes an icon's lines, unescaped, into a C array declaration.
 */
#include "importers/xpm_source.h"

namespace kavro {

std::string xpm_source(const char* name, const char* const* lines, int count) {
  std::string text = "/* XPM */\nstatic char * ";
  text += name;
  text += "[] = {\n";
  for (int i = 0; i < count; ++i) {
    text += '"';
    text += lines[i];
    text += '"';
    // The last line also closes the array, so count must be positive.
    text += i + 1 < count ? ",\n" : "};\n";
  }
  return text;
}

}  // namespace kavro
