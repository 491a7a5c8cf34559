#include "inspect/report_format.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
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
  std::string out;
  for (unsigned char c : text) {
    if (c < 32 || c == 127 || c == '\\') {
      char escape[5];
      snprintf(escape, sizeof escape, "\\x%02x", c);
      out += escape;
    } else {
      out.push_back(char(c));
    }
  }
  return out;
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
  std::set<uint32_t> colours;
  for (int y = 0; y < icon->h; ++y) {
    for (int x = 0; x < icon->w; ++x) {
      if (keyed && static_cast<const uint8_t*>(icon->pixels)[y * icon->pitch + x] ==
                       icon->format->colorkey) {
        colours.insert(KEY);
        continue;
      }
      const SDL_Color c = sbmp_get_pixel(icon, x, y);
      colours.insert(uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b);
    }
  }
  return int(colours.size());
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
