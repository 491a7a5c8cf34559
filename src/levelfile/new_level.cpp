/*
 * Builds the configuration of a level from an author, a note, two picture names and a level name,
 * with a built-in icon, and checks such values. The builder refuses nothing and stores the strings
 * as given, so the checks have to be run separately. They change nothing and return the text of
 * the first problem found, or nullopt. The level name goes through the general value check first,
 * the author check measures the very line the builder stores, and the number check runs the binary
 * settings' own conversions.
 */
#include "levelfile/new_level.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "levelfile/level_settings_rw.h"

namespace kavro {

// A blue diamond edged dark blue and white above, near-black and dark blue below, with the
// letters T O U in yellow outlined near-black and one grey rivet.
const char* const tou_xpm[TOU_XPM_LINES] = {
    "32 31 7 1",
    "       c None",
    ".      c #0000FF",
    "+      c #000080",
    "@      c #FFFFFF",
    "#      c #010101",
    "$      c #FFFF00",
    "%      c #808080",
    "               @                ",
    "              +.@               ",
    "             +...@              ",
    "            +.....@             ",
    "           +...%...@            ",
    "          +.........@           ",
    "         +...........@          ",
    "        +.............@         ",
    "       +...............@        ",
    "      +.................@       ",
    "     +...................@      ",
    "     +.#####.#####.#####.@      ",
    "     +.#$$$#.#$$$#.#$#$#.@      ",
    "     +.##$##.#$#$#.#$#$#.@      ",
    "     +..#$#..#$#$#.#$#$#.@      ",
    "     +..#$#..#$#$#.#$#$#.@      ",
    "     #..#$#..#$#$#.#$#$#.+      ",
    "     #..#$#..#$#$#.#$#$#.+      ",
    "     #..#$#..#$$$#.#$$$#.+      ",
    "     #..###..#####.#####.+      ",
    "     #...................+      ",
    "      #.................+       ",
    "       #...............+        ",
    "        #.............+         ",
    "         #...........+          ",
    "          #.........+           ",
    "           #.......+            ",
    "            #.....+             ",
    "             #...+              ",
    "              #.+               ",
    "               +                ",
};

namespace {

// Shared by the builder and author_line_problem, so the measured text cannot drift from the stored
// one. An empty note leaves out its brackets too.
std::string author_line(const std::string& author, const std::string& note) {
  std::string by = "Level by " + author;
  if (!note.empty()) by += " (" + note + ")";
  return by;
}

}  // namespace

ConfigText tou_level_config(const std::string& author, const std::string& note,
                            const std::string& artwork, const std::string& collisionmap,
                            const std::string& name) {
  ConfigText c;
  c.comments = {"TOU level configuration file generated with kavroconv", author_line(author, note)};
  c.artwork = artwork;
  c.collisionmap = collisionmap;
  c.name = name;
  c.icon_name = "tou_xpm";
  // The table has static storage, so it outlives the returned configuration.
  c.icon_lines = tou_xpm;
  c.icon_line_count = TOU_XPM_LINES;
  return c;
}

std::optional<std::string> main_value_problem(const char* key, const std::string& value) {
  // Must come first: front() and back() below need a non-empty string.
  if (value.empty()) return std::string("is empty");
  if (value.find_first_of("\r\n") != std::string::npos) return std::string("holds a line break");
  if (is_config_space(static_cast<unsigned char>(value.front())) ||
      is_config_space(static_cast<unsigned char>(value.back()))) {
    return std::string("begins or ends with a blank, a control byte or a byte of 128 or more, "
                       "which the configuration reader drops");
  }
  // For "name" this is 511 - 4 - 3 = 504 bytes, for "artwork" 501.
  const size_t longest = max_main_value(key);
  if (value.size() > longest) {
    return "has " + std::to_string(value.size()) + " bytes, more than the " +
           std::to_string(longest) + " its configuration line holds";
  }
  return std::nullopt;
}

std::optional<std::string> level_name_problem(const std::string& name) {
  if (std::optional<std::string> problem = main_value_problem("name", name)) {
    return "the level name " + *problem;
  }
  // Line breaks were refused above, so this catches the rest, such as a tab between two words.
  // Bytes of 128 or more inside the name pass.
  for (const char c : name) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char text[80];
      snprintf(text, sizeof text, "the level name holds the control byte 0x%02X", unsigned(byte));
      return std::string(text);
    }
  }
  return std::nullopt;
}

std::optional<std::string> author_line_problem(const std::string& author, const std::string& note) {
  // "# " and "Level by " take 11 bytes, which leaves 500 for an author without a note; a note
  // costs its own length plus 3.
  const size_t length = (sizeof "# " - 1) + author_line(author, note).size();
  if (length <= CONFIG_LINE_PIECE) return std::nullopt;
  return "the author and the note make a comment line of " + std::to_string(length) +
         " bytes, more than the " + std::to_string(CONFIG_LINE_PIECE) +
         " the configuration reader takes as one line";
}

std::optional<std::string> main_number_problem(const char* key, const std::string& value) {
  const std::string what = std::string("--") + key + " " + value;
  const size_t point = value.find('.');
  const std::string whole = value.substr(0, point);
  const std::string decimals = point == std::string::npos ? std::string() : value.substr(point + 1);
  const auto digits = [](const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  };
  // Keeps out what atof would accept or cut short: signs, exponents, "inf", "1.2.3". Both ".5" and
  // "5." are refused as well.
  if (!digits(whole) || (point != std::string::npos && !digits(decimals))) {
    return what + ": not a number of digits with an optional decimal point, as 1.5";
  }
  // As the configuration reader reads it (atof, kept as a float), then as the binary settings
  // store it and read it back.
  const double read = atof(value.c_str());
  if (!(read > 0.0)) return what + ": not more than zero";
  const float as_float = float(read);
  // The range needs its own test: 4294967.4 becomes the float 4294967.5, is clamped to the largest
  // field value and comes back as the same float. Below that, truncation decides: 1.5 is stored as
  // 1500 and returns intact, but 1.002 as a float lies just under 1.002, is stored as 1001 and is
  // refused.
  if (read > 4294967.295 || from_thousandths(thousandths(as_float)) != as_float) {
    return what + ": the level's binary settings, which hold it in thousandths up to " +
           "4294967.295, would not keep it as it is";
  }
  return std::nullopt;
}

}  // namespace kavro
