/*
 * Makes the text and the small summaries that reports show of a level: formatted numbers, names
 * with their control characters escaped, lists of problems, counts of colours and runs of palette
 * indices. No function keeps state between calls, so they can be called in any order. Text for a
 * terminal goes through printable, which decodes one UTF-8 sequence at a time and then copies or
 * escapes its bytes; problems_text passes each finished line through it.
 */
#include "inspect/report_format.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <set>

#include "common/paletted_surface.h"
#include "levelfile/level_config.h"
#include "levelfile/sbmp.h"
#include "levelfile/terrain.h"

namespace kavro {

// Formats twice: once to measure, once to write. Arguments must not point into `*out`, since the
// resize may move its buffer. An empty result or a formatting error appends nothing.
void appendf(std::string* out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The measuring call uses up its argument list, so it gets a copy and `args` stays fresh for the
  // second call.
  va_list copy;
  va_copy(copy, args);
  const int length = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length > 0) {
    const size_t at = out->size();
    // One byte more than the text, for the terminator vsnprintf writes; the last resize drops it.
    // Three characters added to "ab" give sizes 6, then 5.
    out->resize(at + size_t(length) + 1);
    vsnprintf(&(*out)[at], size_t(length) + 1, format, args);
    out->resize(at + size_t(length));
  }
  va_end(args);
}

std::string float_text(float value) {
  char text[32];
  // Nine significant digits identify any IEEE single-precision value, so a finite one is exact by
  // then at the latest; 0.1f already stops at one digit. A NaN equals nothing, so it runs through
  // all nine rounds.
  for (int digits = 1; digits <= 9; ++digits) {
    snprintf(text, sizeof text, "%.*g", digits, double(value));
    if (strtof(text, nullptr) == value) break;
  }
  return text;
}

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text` (shortest form, no
// surrogates, at most U+10FFFF) with its code point in `*code`; 0 when none starts there.
size_t utf8_sequence(std::string_view text, uint32_t* code) {
  // Reads the first byte unchecked: `text` must not be empty.
  const unsigned char lead = static_cast<unsigned char>(text[0]);
  size_t length;
  uint32_t value, least;
  if (lead < 0x80) {
    *code = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1Fu, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0Fu, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07u, least = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    value = value << 6 | (c & 0x3Fu);
  }
  // Stops what the lead byte alone lets through: E0 80 80 decodes to 0, below its least of 0x800,
  // and F4 90 80 80 to 0x110000.
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *code = value;
  return length;
}

// Characters that change how a terminal shows what follows them: the C0 and C1 controls, DEL,
// and the bidirectional embeddings, overrides and isolates, which reorder the rest of a line.
bool is_display_control(uint32_t code) {
  return code < 0x20 || (code >= 0x7F && code <= 0x9F) || (code >= 0x202A && code <= 0x202E) ||
         (code >= 0x2066 && code <= 0x2069);
}

}  // namespace

std::string printable(std::string_view text, Quotes quotes) {
  static const char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  const auto escape = [&](std::string_view bytes) {
    for (unsigned char c : bytes) {
      const char escaped[4] = {'\\', 'x', HEX[c >> 4], HEX[c & 15]};
      out.append(escaped, sizeof escaped);
    }
  };
  while (!text.empty()) {
    uint32_t code = 0;
    const size_t length = utf8_sequence(text, &code);
    if (length == 0) {
      // A byte of no well-formed sequence stays as it is (a Latin-1 letter), unless a
      // terminal could take it for a C1 control.
      const unsigned char c = static_cast<unsigned char>(text[0]);
      if (c >= 0x80 && c <= 0x9F) escape(text.substr(0, 1));
      else out.push_back(char(c));
      // Only one byte goes, as the next may start a well-formed sequence.
      text.remove_prefix(1);
      continue;
    }
    const std::string_view sequence = text.substr(0, length);
    // Escaping the backslash keeps a name that literally contains \x1b distinct from an escaped
    // control byte.
    if (is_display_control(code) || code == '\\' || (code == '"' && quotes == Quotes::ESCAPED)) {
      escape(sequence);
    } else {
      out.append(sequence);
    }
    text.remove_prefix(length);
  }
  return out;
}

std::string problems_text(const std::string& path, const Problems& problems, Charset charset) {
  std::string text;
  // Runs one step past the last kept problem, because without summaries summaries_from() equals
  // the kept count: with 100 kept and 7 counted, the note comes at i = 100.
  for (size_t i = 0; i <= problems.kept().size(); ++i) {
    if (i == problems.summaries_from() && problems.omitted() > 0) {
      appendf(&text, "%s: %s and %zu more %s\n", printable(path).c_str(),
              charset == Charset::UTF8 ? "\u2026" : "...", problems.omitted(),
              problems.omitted() == 1 ? "problem" : "problems");
    }
    // The line end is added after printable, which would turn it into \x0a.
    if (i < problems.kept().size()) text += printable(problem_line(path, problems[i])) + "\n";
  }
  return text;
}

std::string terrain_text(unsigned value) {
  return value < unsigned(TERRAIN_TYPE_COUNT) ? TERRAIN_NAMES[value] : std::to_string(value);
}

std::string object_type_text(uint8_t type) {
  const char* word = object_type_word(type);
  return word ? word : std::to_string(type);
}

int icon_colours(SDL_Surface* icon) {
  SurfaceLock lock(icon);
  const bool keyed = icon->format->BitsPerPixel == 8 && (icon->flags & SDL_SRCCOLORKEY);
  constexpr uint32_t KEY = 1u << 24;  // apart from every colour, whatever colour the key has
  std::vector<uint32_t> colours;
  auto add = [&](int x, int y) {
    const SDL_Color c = sbmp_get_pixel(icon, x, y);
    colours.push_back(uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b);
  };
  if (icon->format->BitsPerPixel == 8) {
    // One pixel of each index stands for all of its kind.
    bool seen[256] = {};
    for (int y = 0; y < icon->h; ++y) {
      // Rows are `pitch` bytes apart, which may exceed the width.
      const uint8_t* row = static_cast<const uint8_t*>(icon->pixels) + size_t(y) * icon->pitch;
      for (int x = 0; x < icon->w; ++x) {
        if (seen[row[x]]) continue;
        seen[row[x]] = true;
        if (keyed && row[x] == icon->format->colorkey) {
          colours.push_back(KEY);
        } else {
          add(x, y);
        }
      }
    }
  } else {
    colours.reserve(size_t(icon->w) * size_t(icon->h));
    for (int y = 0; y < icon->h; ++y) {
      for (int x = 0; x < icon->w; ++x) add(x, y);
    }
  }
  std::sort(colours.begin(), colours.end());
  // Different indices may share a colour, and unique drops only neighbouring duplicates, hence the
  // sort: a key index and two red ones give 2.
  return int(std::unique(colours.begin(), colours.end()) - colours.begin());
}

// The ranges cover 0 to 255 in order without gaps: terrains 0, 0, 3 at the start give {0, 1, 0},
// then a range from 2.
std::vector<PaletteRange> palette_ranges(const PaletteMap& map) {
  std::vector<PaletteRange> ranges;
  for (int i = 0; i < 256; ++i) {
    if (!ranges.empty() && ranges.back().terrain == map.terrain[i]) {
      ranges.back().last = i;
    } else {
      ranges.push_back({i, i, map.terrain[i]});
    }
  }
  return ranges;
}

}  // namespace kavro
