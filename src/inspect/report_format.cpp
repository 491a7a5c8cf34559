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

void appendf(std::string* out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int length = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length > 0) {
    const size_t at = out->size();
    out->resize(at + size_t(length) + 1);
    vsnprintf(&(*out)[at], size_t(length) + 1, format, args);
    out->resize(at + size_t(length));
  }
  va_end(args);
}

std::string float_text(float value) {
  char text[32];
  for (int digits = 1; digits <= 9; ++digits) {
    snprintf(text, sizeof text, "%.*g", digits, double(value));
    if (strtof(text, nullptr) == value) break;
  }
  return text;
}

std::string printable(std::string_view text) {
  static const char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 32 || c == 127 || c == '\\') {
      const char escape[4] = {'\\', 'x', HEX[c >> 4], HEX[c & 15]};
      out.append(escape, sizeof escape);
    } else {
      out.push_back(char(c));
    }
  }
  return out;
}

std::string problems_text(const std::string& path, const Problems& problems) {
  std::string text;
  for (const Problem& p : problems) text += printable(problem_line(path, p)) + "\n";
  if (problems.omitted() > 0) {
    appendf(&text, "%s: \u2026 and %zu more problems\n", printable(path).c_str(),
            problems.omitted());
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
  return int(std::unique(colours.begin(), colours.end()) - colours.begin());
}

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
