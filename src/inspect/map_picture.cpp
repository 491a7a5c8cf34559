// A collision map read from a PNG picture, as kavropack packs an edited map: the value of each
// pixel from its palette index, its grey value or its colour, and the map's own colours from
// the picture's text chunks, the --palette file or the default terrain colours.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/paletted_surface.h"
#include "inspect/editable_map.h"

namespace kavro {

namespace {

constexpr size_t QUOTED_KEPT = 20;  // bytes of a stranger's text quoted in a problem
constexpr uint8_t OPAQUE = 255;

std::string hex_colour(uint8_t r, uint8_t g, uint8_t b) {
  char text[8];
  snprintf(text, sizeof text, "#%02X%02X%02X", r, g, b);
  return text;
}

uint32_t colour_key(uint8_t r, uint8_t g, uint8_t b) {
  return uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

// The value of the picture's first text chunk with `key`; null when it has none.
const std::string* text_of(const PngPicture& picture, const char* key) {
  for (const PngText& text : picture.texts) {
    if (text.key == key) return &text.value;
  }
  return nullptr;
}

// A problem of one of the first pixels: made while the problems have room, else only counted.
template <class Text>
void pixel_problem(Problems* problems, Text text) {
  if (problems->full()) problems->count_one();
  else problems->push_back(text());
}

// An editing palette as the colours pixels are looked up by: each colour with the value it
// stands for, and a second value when the palette gives it to two.
class ColourLookup {
 public:
  explicit ColourLookup(const std::vector<EditingColour>& palette) {
    for (const EditingColour& e : palette) {
      entries_.push_back({colour_key(e.colour.r, e.colour.g, e.colour.b), e.value, NONE});
    }
    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
      return a.key != b.key ? a.key < b.key : a.first < b.first;
    });
    // One entry a colour: its smallest value, and the next one when there is another.
    std::vector<Entry> merged;
    for (const Entry& e : entries_) {
      if (!merged.empty() && merged.back().key == e.key) {
        if (merged.back().second == NONE && e.first != merged.back().first) {
          merged.back().second = e.first;
        }
        continue;
      }
      merged.push_back(e);
    }
    entries_ = std::move(merged);
  }

  static constexpr int NONE = -1;
  struct Entry {
    uint32_t key;
    int first;
    int second;  // NONE unless the colour stands for two values
  };
  // The entry of the colour; null for a colour of no entry.
  const Entry* find(uint32_t key) const {
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                     [](const Entry& e, uint32_t k) { return e.key < k; });
    return it != entries_.end() && it->key == key ? &*it : nullptr;
  }

 private:
  std::vector<Entry> entries_;
};

// Row y of an indexed picture as the colours of its pixels, red, green, blue, alpha, into `out`
// (width x 4 bytes): an index past the palette has none (alpha 0), one that tRNS makes
// transparent its alpha.
const uint8_t* colours_of_row(const PngPicture& picture, int y, uint8_t* out) {
  const uint8_t* in = picture.row(y);
  for (int x = 0; x < picture.width; ++x) {
    uint8_t* c = out + size_t(x) * 4;
    const uint8_t index = in[x];
    if (index < picture.palette.size()) {
      const SDL_Color& colour = picture.palette[index];
      c[0] = colour.r, c[1] = colour.g, c[2] = colour.b;
      c[3] = index < picture.palette_alpha.size() ? picture.palette_alpha[index] : OPAQUE;
    } else {
      c[0] = c[1] = c[2] = c[3] = 0;
    }
  }
  return out;
}

// The values of a picture of colours (RGB, RGBA, or indexed: its pixels' colours) through the
// editing palette, written into the 8-bit surface `map` of its size. False, after the problems,
// when a pixel has no value.
bool values_of_colours(const PngPicture& picture, const std::vector<EditingColour>& palette,
                       const std::string& what, SDL_Surface* map, Problems* problems) {
  const ColourLookup lookup(palette);
  const bool indexed = picture.layout == PngPicture::Layout::INDEXED;
  const bool alpha = indexed || picture.layout == PngPicture::Layout::RGBA;
  const size_t step = indexed ? 4 : picture.bytes_per_pixel();
  std::vector<uint8_t> colours(indexed ? size_t(picture.width) * 4 : 0);  // an indexed row's
  std::vector<uint32_t> ambiguous_said;  // the colours that "stands for both" was said of
  uint64_t without_colour = 0;
  bool made = true;
  // Neighbouring pixels mostly share a colour: the last one found is tried first.
  uint32_t last_key = 0;
  const ColourLookup::Entry* last = nullptr;
  for (int y = 0; y < picture.height; ++y) {
    const uint8_t* p = indexed ? colours_of_row(picture, y, colours.data()) : picture.row(y);
    uint8_t* out = static_cast<uint8_t*>(map->pixels) + size_t(y) * size_t(map->pitch);
    for (int x = 0; x < picture.width; ++x, p += step) {
      const uint32_t key = colour_key(p[0], p[1], p[2]);
      if (!last || key != last_key) {
        last = lookup.find(key);
        last_key = key;
      }
      if (!last || (alpha && p[3] < OPAQUE)) {
        ++without_colour;
        made = false;
        pixel_problem(problems, [&] {
          return what + ": pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                 ") has colour " + hex_colour(p[0], p[1], p[2]) + ", which is no terrain colour";
        });
        continue;
      }
      if (last->second != ColourLookup::NONE) {
        made = false;
        if (std::find(ambiguous_said.begin(), ambiguous_said.end(), key) != ambiguous_said.end()) {
          continue;
        }
        ambiguous_said.push_back(key);  // at most one a palette entry: 256
        pixel_problem(problems, [&] {
          return what + ": colour " + hex_colour(p[0], p[1], p[2]) + " stands for both " +
                 std::to_string(last->first) + " and " + std::to_string(last->second) +
                 "; save the map as an indexed picture";
        });
        continue;
      }
      out[x] = uint8_t(last->first);
    }
  }
  if (without_colour > 0) {
    problems->push_summary(what + ": " + std::to_string(without_colour) +
                           (without_colour == 1 ? " pixel is" : " pixels are") +
                           " no terrain colour");
  }
  return made;
}

// The editing palette that a picture of colours is looked up in: the --palette file's colour
// lines, else kavro:terrain, else kavro:palette (`own`, when it was read), else the default
// terrain colours. False, after a problem, when the one to use does not read.
bool editing_palette(const PngPicture& picture, const GplPalette* gpl,
                     const std::vector<SDL_Color>* own, const std::string& what,
                     std::vector<EditingColour>* palette, Problems* problems) {
  std::string problem;
  if (gpl) {
    if (editing_palette_from_gpl(*gpl, palette, &problem)) return true;
    problems->push_back(what + ": the --palette file: " + problem);
    return false;
  }
  if (const std::string* terrain = text_of(picture, EDITABLE_TERRAIN_KEY)) {
    std::vector<TerrainEntry> entries;
    if (parse_terrain_text(*terrain, &entries, &problem)) {
      *palette = editing_palette_of(entries);
      return true;
    }
    problems->push_back(what + ": " + EDITABLE_TERRAIN_KEY + ": " + problem);
    return false;
  }
  *palette = own ? editing_palette_of(*own) : default_editing_palette();
  return true;
}

// Whether an editor reordered an indexed picture's editing palette on saving, as ImageMagick does
// when it keeps only the colours the pixels have: each pixel keeps its colour, not its index. So
// an index the picture uses whose colour is none that the editing palette gives to that value,
// but one that it gives to another value. (A picture whose palette merely differs, one made
// without the editing palette, keeps its indices as values.)
bool palette_reordered(const PngPicture& picture, const std::vector<EditingColour>& palette) {
  bool used[256] = {};
  for (const uint8_t index : picture.pixels) used[index] = true;
  for (size_t index = 0; index < 256 && index < picture.palette.size(); ++index) {
    if (!used[index]) continue;
    const SDL_Color& c = picture.palette[index];
    bool listed = false, its_own = false, another = false;
    for (const EditingColour& e : palette) {
      const bool same = c.r == e.colour.r && c.g == e.colour.g && c.b == e.colour.b;
      if (e.value == index) {
        listed = true;
        its_own = its_own || same;
      } else {
        another = another || same;
      }
    }
    if (listed && !its_own && another) return true;
  }
  return false;
}

}  // namespace

bool map_from_png(const PngPicture& picture, const std::string& what, const GplPalette* gpl,
                  PngMap* map, Problems* problems) {
  bool sound = true;
  map->format.reset();
  if (const std::string* format = text_of(picture, EDITABLE_FORMAT_KEY)) {
    map->format = map_format_from_text(*format);
    if (!map->format) {
      problems->push_back(what + ": " + EDITABLE_FORMAT_KEY + ": \"" +
                          format->substr(0, QUOTED_KEPT) + "\" is none of kcmap, bmp, pcx");
      sound = false;
    }
  }
  // The map's own colours.
  std::vector<SDL_Color> own;
  bool own_recorded = false;  // by the picture itself
  std::string problem;
  if (const std::string* palette = text_of(picture, EDITABLE_PALETTE_KEY)) {
    own_recorded = parse_palette_text(*palette, &own, &problem);
    if (!own_recorded) {
      problems->push_back(what + ": " + EDITABLE_PALETTE_KEY + ": " + problem);
      sound = false;
    }
    map->own_colours = PngMap::OwnColours::TEXT_CHUNK;
  } else if (gpl && own_colours_from_gpl(*gpl, &own, &problem)) {
    map->own_colours = PngMap::OwnColours::GPL;
  } else if (!problem.empty()) {
    problems->push_back(what + ": the --palette file: " + problem);
    sound = false;
  } else {
    own = default_own_colours();
    map->own_colours = PngMap::OwnColours::DEFAULT;
  }

  // read_png gives every row.
  const size_t width = size_t(picture.width);
  if (picture.pixels.size() < width * size_t(picture.height) * picture.bytes_per_pixel()) {
    return false;
  }
  // As kavroconv makes a map: a grey ramp under the colours that the map does not give.
  SurfacePtr surface = create_8bit_surface(picture.width, picture.height, 0xFF, 0xFF, 0xFF);
  if (!surface) {
    problems->push_back(what + ": Couldn't create surface: " + SDL_GetError());
    return false;
  }
  SDL_SetColors(surface.get(), own.data(), 0, int(std::min<size_t>(own.size(), 256)));
  SurfaceLock lock(surface.get());
  // The pixels of an indexed picture are read by their colours, as those of an RGB one are, when
  // an editor has reordered the editing palette that the picture records.
  const bool indexed = picture.layout == PngPicture::Layout::INDEXED;
  const bool by_colour = !indexed && picture.layout != PngPicture::Layout::GREY;
  std::vector<EditingColour> palette;
  if (by_colour || (indexed && (gpl || own_recorded || text_of(picture, EDITABLE_TERRAIN_KEY)))) {
    if (!editing_palette(picture, gpl, own_recorded ? &own : nullptr, what, &palette, problems)) {
      return false;
    }
  }
  map->read_by_colour = indexed && !palette.empty() && palette_reordered(picture, palette);
  if (by_colour || map->read_by_colour) {
    if (!values_of_colours(picture, palette, what, surface.get(), problems)) return false;
  } else {
    uint8_t* rows = static_cast<uint8_t*>(surface->pixels);
    for (int y = 0; y < picture.height; ++y) {
      std::copy_n(picture.row(y), width, rows + size_t(y) * size_t(surface->pitch));
    }
  }
  if (!sound) return false;
  map->map = std::move(surface);
  return true;
}

}  // namespace kavro
