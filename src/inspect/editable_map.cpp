/*
 * Converts between a collision map's facts and the texts and palettes that travel with its
 * editable picture. In the writing direction, make_editable_map turns the examined facts into an
 * editing palette, the text chunks and a GIMP palette, using palette_text and terrain_text. In the
 * reading direction, the parsers take those texts back, and own_colours_from_gpl feeds the GIMP
 * palette's comment lines through the same colour parser as the text chunk. The functions share no
 * mutable state. The parsers clear their output first and leave it empty on failure, so a caller
 * does not see half a palette.
 */
#include "inspect/editable_map.h"

#include <cstdio>
#include <cstring>

#include "inspect/collision_map.h"

namespace kavro {

namespace {

constexpr size_t COLOURS_A_LINE = 16;
constexpr size_t QUOTED_KEPT = 20;  // bytes of a stranger's text quoted in a problem

// Up to QUOTED_KEPT bytes of a stranger's text for a problem line: control bytes as '?'.
std::string quoted(std::string_view text) {
  // substr clamps its length, so a text shorter than the limit is taken whole.
  std::string out(text.substr(0, QUOTED_KEPT));
  for (char& c : out) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the test below 0x20; the
    // cast keeps them as they are.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return "\"" + out + "\"";
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Gives 0 to 15, or -1 for a character that is no hex digit; parse_palette_text relies on the
// negative value to reject a word.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A map value 0 to 255 in decimal digits at the start of `*text`, which moves past them.
bool read_value(std::string_view* text, int* value) {
  size_t i = 0;
  int v = 0;
  while (i < text->size() && (*text)[i] >= '0' && (*text)[i] <= '9') {
    v = v * 10 + ((*text)[i] - '0');
    // Checking after each digit keeps v at 2559 or less, so a long run of digits cannot overflow:
    // "2560" stops at 256, on its third digit.
    if (v > 255) return false;
    ++i;
  }
  if (i == 0) return false;
  *value = v;
  text->remove_prefix(i);
  return true;
}

std::string_view skip_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  return text;
}

std::string_view strip_blanks(std::string_view text) {
  text = skip_blanks(text);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// The terrain type of a configuration name, exactly; nullopt for another text.
std::optional<TerrainType> terrain_named(std::string_view name) {
  for (int t = 0; t < TERRAIN_TYPE_COUNT; ++t) {
    if (name == TERRAIN_NAMES[t]) return TerrainType(t);
  }
  return std::nullopt;
}

std::string hex_colour(const SDL_Color& c) {
  // Six digits and the terminating zero need seven bytes. Alpha is not written, and the parser
  // sets it to 0.
  char text[8];
  snprintf(text, sizeof text, "%02X%02X%02X", c.r, c.g, c.b);
  return text;
}

constexpr char GPL_PALETTE_COMMENT[] = "kavro:palette";

}  // namespace

const char* map_format_text(MapFormat format) {
  switch (format) {
    case MapFormat::KCMAP: return "kcmap";
    case MapFormat::BMP: return "bmp";
    case MapFormat::PCX: return "pcx";
  }
  return "kcmap";
}

std::optional<MapFormat> map_format_from_text(std::string_view text) {
  // Comparing with map_format_text keeps one spelling for both directions; a new format must be
  // added to this list as well as to the switch.
  for (const MapFormat format : {MapFormat::KCMAP, MapFormat::BMP, MapFormat::PCX}) {
    if (text == map_format_text(format)) return format;
  }
  return std::nullopt;
}

std::optional<MapFormat> map_format_of(std::string_view facts_format) {
  if (facts_format == "KCMAP") return MapFormat::KCMAP;
  if (facts_format == "BMP") return MapFormat::BMP;
  if (facts_format == "PCX") return MapFormat::PCX;
  return std::nullopt;
}

std::string palette_text(const std::vector<SDL_Color>& colours) {
  std::string text;
  for (size_t i = 0; i < colours.size(); ++i) {
    // The separator goes before each colour but the first, so none trails: colour 15 follows a
    // space, colour 16 starts the second line.
    if (i > 0) text += i % COLOURS_A_LINE == 0 ? '\n' : ' ';
    text += hex_colour(colours[i]);
  }
  return text;
}

bool parse_palette_text(std::string_view text, std::vector<SDL_Color>* colours,
                        std::string* problem) {
  colours->clear();
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t at = 0;
  while (at < text.size()) {
    if (is_space(text[at])) {
      ++at;
      continue;
    }
    size_t end = at;
    while (end < text.size() && !is_space(text[end])) ++end;
    const std::string_view word = text.substr(at, end - at);
    at = end;
    int digits[6];
    bool hex = word.size() == 6;
    // Stops at the first bad digit. The digits are all set only when hex stays true, which is the
    // only case that reaches the push_back below.
    for (size_t i = 0; hex && i < 6; ++i) hex = (digits[i] = hex_digit(word[i])) >= 0;
    if (!hex) {
      *problem = quoted(word) + " is no colour (six hex digits)";
      colours->clear();
      return false;
    }
    // Tested before adding, so exactly 256 colours pass and the next well-formed one fails the
    // whole text.
    if (colours->size() == 256) {
      *problem = "more than 256 colours";
      colours->clear();
      return false;
    }
    // Each pair of digits makes a byte, high digit first: "98" gives 9 * 16 + 8 = 152.
    colours->push_back(SDL_Color{uint8_t(digits[0] * 16 + digits[1]),
                                 uint8_t(digits[2] * 16 + digits[3]),
                                 uint8_t(digits[4] * 16 + digits[5]), 0});
  }
  if (colours->empty()) {
    *problem = "no colours";
    return false;
  }
  return true;
}

std::string terrain_text(const std::vector<TerrainEntry>& entries) {
  std::string text;
  for (const TerrainEntry& e : entries) {
    text += std::to_string(e.index) + " " + TERRAIN_NAMES[e.terrain] + "\n";
  }
  return text;
}

bool parse_terrain_text(std::string_view text, std::vector<TerrainEntry>* entries,
                        std::string* problem) {
  entries->clear();
  // Indexed by the value just read, which read_value keeps within 0 to 255.
  bool listed[256] = {};
  int number = 0;
  // Returns false so that each error can leave the parser in one statement, with the line number
  // added and the entries dropped.
  auto fail = [&](const std::string& why) {
    *problem = "line " + std::to_string(number) + ": " + why;
    entries->clear();
    return false;
  };
  for (size_t at = 0; at < text.size();) {
    // The last line may lack its "\n": find then gives npos, min makes that the text's size, and
    // `at` moves past the end to finish the loop.
    const size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    // Counted before blank lines are skipped, so the number in a problem matches the line as an
    // editor shows it.
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = strip_blanks(line);
    if (line.empty()) continue;
    int index = 0;
    std::string_view rest = line;
    // A blank must follow the number, so "5" and "5x" both fail. As the line's end was stripped, a
    // blank here also means that a name follows.
    if (!read_value(&rest, &index) || rest.empty() || !is_blank(rest.front())) {
      return fail("not INDEX NAME");
    }
    const std::string_view name = skip_blanks(rest);
    const std::optional<TerrainType> terrain = terrain_named(name);
    if (!terrain) return fail(quoted(name) + " is no terrain name");
    if (listed[index]) return fail("index " + std::to_string(index) + " is listed twice");
    listed[index] = true;
    entries->push_back(TerrainEntry{uint8_t(index), *terrain});
  }
  // A text with no entries, even an empty one, succeeds, unlike a palette text without colours.
  return true;
}

std::vector<EditingColour> default_editing_palette() {
  std::vector<EditingColour> palette;
  for (int t = 0; t < TERRAIN_TYPE_COUNT; ++t) palette.push_back({uint8_t(t), PREVIEW_COLOURS[t]});
  return palette;
}

std::vector<EditingColour> editing_palette_of(const std::vector<TerrainEntry>& entries) {
  std::vector<EditingColour> palette;
  for (const TerrainEntry& e : entries) palette.push_back({e.index, PREVIEW_COLOURS[e.terrain]});
  return palette;
}

std::vector<EditingColour> editing_palette_of(const std::vector<SDL_Color>& colours) {
  std::vector<EditingColour> palette;
  // The bound of 256 keeps the cast to uint8_t from wrapping, which would give index 256 the value
  // 0.
  for (size_t i = 0; i < colours.size() && i < 256; ++i) palette.push_back({uint8_t(i), colours[i]});
  return palette;
}

bool editing_palette_from_gpl(const GplPalette& gpl, std::vector<EditingColour>* palette,
                              std::string* problem) {
  palette->clear();
  for (size_t i = 0; i < gpl.colours.size(); ++i) {
    const GplColour& colour = gpl.colours[i];
    std::string_view name = skip_blanks(colour.name);
    int value = 0;
    // A bare number is enough here, unlike in parse_terrain_text: "7" and "7 x" give 7, while "7x"
    // fails. Repeated values are kept.
    if (!read_value(&name, &value) || (!name.empty() && !is_blank(name.front()))) {
      *problem = "colour " + std::to_string(i + 1) + " (" + quoted(colour.name) +
                 "): its name does not begin with the map value it stands for";
      palette->clear();
      return false;
    }
    palette->push_back({uint8_t(value), SDL_Color{colour.r, colour.g, colour.b, 0}});
  }
  if (palette->empty()) {
    *problem = "no colours";
    return false;
  }
  return true;
}

bool own_colours_from_gpl(const GplPalette& gpl, std::vector<SDL_Color>* colours,
                          std::string* problem) {
  colours->clear();
  // Cleared so that false with an empty problem can mean that no such comment line exists, as
  // against lines that do not parse.
  problem->clear();
  std::string text;
  bool found = false;
  // sizeof counts the terminating zero, which is no part of the key.
  const size_t key = sizeof GPL_PALETTE_COMMENT - 1;
  for (const std::string& comment : gpl.comments) {
    if (comment.compare(0, key, GPL_PALETTE_COMMENT) != 0) continue;
    // Refuses a longer word that merely starts with the key. The key alone counts as found, and
    // adds no colours.
    if (comment.size() > key && !is_blank(comment[key])) continue;
    found = true;
    // The line end keeps the last colour of one comment apart from the first of the next.
    text += comment.substr(key) + "\n";
  }
  if (!found) return false;
  return parse_palette_text(text, colours, problem);
}

std::vector<SDL_Color> default_own_colours() {
  return std::vector<SDL_Color>(TERRAIN_COLOURS, TERRAIN_COLOURS + TERRAIN_COLOUR_COUNT);
}

std::optional<EditableMap> make_editable_map(const CollisionFacts& facts,
                                             const PaletteMap* palette_map,
                                             const std::string& stem) {
  const std::optional<MapFormat> format = map_format_of(facts.format);
  if (!format) return std::nullopt;
  EditableMap editable;
  editable.terrain_types = palette_map == nullptr;
  int used = 0;  // the values up to the highest one the map uses
  for (int v = 0; v < 256; ++v) {
    // With 19 as the highest value in use, `used` ends as 20, the number of entries needed to
    // cover 0 to 19; a map with no pixels leaves it 0.
    if (facts.value_pixels[size_t(v)] > 0) used = v + 1;
  }
  std::vector<SDL_Color> own = facts.palette;
  // parse_palette_text refuses more than 256 colours, so a longer list would make a text that
  // cannot be read back.
  if (own.size() > 256) own.resize(256);
  if (own.empty()) own = editable.terrain_types ? default_own_colours() : std::vector<SDL_Color>(1);
  GplPalette& gpl = editable.gpl;
  gpl.name = stem + " terrain";
  gpl.comments = {"The terrain colours of " + stem + EDITABLE_MAP_SUFFIX +
                      ": each stands for the map value its name begins with.",
                  "The map's own colours (the PNG's kavro:palette text), for kavropack --palette:"};
  const std::string own_text = palette_text(own);
  // Splits the text into one comment per line of up to 16 colours, each led by the key, which is
  // the form own_colours_from_gpl joins again.
  for (size_t at = 0; at < own_text.size();) {
    const size_t end = std::min(own_text.find('\n', at), own_text.size());
    gpl.comments.push_back(std::string(GPL_PALETTE_COMMENT) + " " + own_text.substr(at, end - at));
    at = end + 1;
  }
  editable.texts.push_back({EDITABLE_FORMAT_KEY, map_format_text(*format)});
  editable.texts.push_back({EDITABLE_PALETTE_KEY, own_text});
  if (editable.terrain_types) {
    // Covers the highest value used and every terrain type, whichever needs more entries.
    const size_t count = size_t(std::max(used, TERRAIN_TYPE_COUNT));
    std::vector<TerrainEntry> entries;
    for (size_t v = 0; v < count; ++v) {
      const bool terrain = v < size_t(TERRAIN_TYPE_COUNT);
      // PREVIEW_COLOURS holds one more entry after the terrain types, and all values beyond them
      // share it. Such values get a palette entry but no terrain line and no GIMP colour.
      editable.palette.push_back(PREVIEW_COLOURS[terrain ? v : size_t(TERRAIN_TYPE_COUNT)]);
      if (!terrain) continue;
      entries.push_back({uint8_t(v), TerrainType(v)});
      const SDL_Color& c = PREVIEW_COLOURS[v];
      gpl.colours.push_back({c.r, c.g, c.b, std::to_string(v) + " " + TERRAIN_NAMES[v]});
    }
    editable.texts.push_back({EDITABLE_TERRAIN_KEY, terrain_text(entries)});
  } else {
    // Only the picture's palette is padded below: 16 own colours and a highest value of 19 add
    // four black entries, while the kavro:palette text, already built, keeps its 16.
    editable.palette = own;
    while (editable.palette.size() < size_t(used)) editable.palette.push_back(SDL_Color{0, 0, 0, 0});
    for (size_t v = 0; v < editable.palette.size(); ++v) {
      const uint8_t terrain = palette_map->terrain[v];
      // An index that the palette map gives no terrain type stays in the picture's palette but is
      // not offered in the GIMP one. The test also guards the TERRAIN_NAMES lookup.
      if (terrain >= TERRAIN_TYPE_COUNT) continue;
      const SDL_Color& c = editable.palette[v];
      gpl.colours.push_back({c.r, c.g, c.b, std::to_string(v) + " " + TERRAIN_NAMES[terrain]});
    }
  }
  return editable;
}

}  // namespace kavro
