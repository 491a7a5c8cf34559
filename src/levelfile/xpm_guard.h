// Guard in front of SDL_image's XPM loader for icons read out of configuration files.
// SDL_image 1.2 reads the XPM text as quoted strings: the values string, the colour strings, then
// for each picture row the width * chars-per-pixel bytes after the row's opening quote plus three
// more (the closing quote, the comma and the line end). It crashes when those bytes are not all
// there, when a colour string holds no colour after its key (it reads past the string) or when
// a pixel names no colour of the table, so such images are refused before it runs.
#pragma once

#include <cstddef>

namespace kavro {

// Largest icon side accepted.
constexpr int MAX_XPM_ICON_SIDE = 4096;

// Checks the image text that starts at `data`. True when the loader may be given the text
// (texts that do not start with "/* XPM */" included: the loader refuses those itself). False
// otherwise, after the reason (one line) on the error stream.
bool xpm_icon_is_loadable(const char* data, size_t size);

}  // namespace kavro
