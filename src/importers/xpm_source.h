// The level icons are written into configuration files as XPM images in C source form.
#pragma once

#include <string>

namespace kavro {

// The XPM image `lines` (size line, colour lines, picture rows) as C source declaring the array
// `name`: "/* XPM */", the declaration, every line quoted, separated by ",\n", closed by "};\n".
std::string xpm_source(const char* name, const char* const* lines, int count);

}  // namespace kavro
