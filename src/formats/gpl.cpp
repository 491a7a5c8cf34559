/*
 * Turns a palette into GIMP palette text and back. read_gpl takes the bytes a line at a time,
 * tells comments, blank lines, headers and colours apart by how they start, and gives up at the
 * first bad line with the palette emptied. Its helpers work on views into the caller's bytes, so
 * text is copied only when it is stored in the palette. write_gpl cuts each name and comment at a
 * line break, since the rest would otherwise be read back as a line of its own.
 */
#include "formats/gpl.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace kavro {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view skip_blanks(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && is_blank(text[i])) ++i;
  return text.substr(i);
}

bool only_blanks(std::string_view text) { return skip_blanks(text).empty(); }

// The text up to its first line break: a palette file holds no more of it.
std::string_view first_line(const std::string& text) {
  // Without a line break the search gives npos, and substr then keeps the whole text. The result
  // is a view, so `text` must outlive it.
  return std::string_view(text).substr(0, text.find_first_of("\r\n"));
}

// A number 0 to `max` in decimal digits at the start of `*text`, which moves past them.
bool read_number(std::string_view* text, int max, int* value) {
  size_t i = 0;
  int v = 0;
  while (i < text->size() && (*text)[i] >= '0' && (*text)[i] <= '9') {
    v = v * 10 + ((*text)[i] - '0');
    // Testing after every digit keeps `v` from overflowing however long the number is: with a
    // `max` of 255, "99999" stops at 999. On failure neither `*text` nor `*value` has changed.
    if (v > max) return false;
    ++i;
  }
  if (i == 0) return false;
  *value = v;
  text->remove_prefix(i);
  return true;
}

// "R G B" and the name, if any, of a colour line (without its line end).
bool read_colour(std::string_view line, GplColour* colour) {
  int rgb[3];
  std::string_view rest = line;
  for (int i = 0; i < 3; ++i) {
    const std::string_view after = skip_blanks(rest);
    if (i > 0 && after.size() == rest.size()) return false;  // no blank between two numbers
    rest = after;
    if (!read_number(&rest, 255, &rgb[i])) return false;
  }
  // A name needs a blank before it: "255 0 0 red" and "255 0 0" pass, "255 0 0red" does not.
  if (!rest.empty() && !is_blank(rest[0])) return false;
  colour->r = uint8_t(rgb[0]);
  colour->g = uint8_t(rgb[1]);
  colour->b = uint8_t(rgb[2]);
  colour->name = std::string(skip_blanks(rest));
  return true;
}

bool starts_with(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

}  // namespace

std::string write_gpl(const GplPalette& palette) {
  std::string text = std::string(GPL_FIRST_LINE) + "\n";
  text += "Name: " + std::string(first_line(palette.name)) + "\n";
  // This asks whether a column count is present, so a count of 0 is still written.
  if (palette.columns) text += "Columns: " + std::to_string(*palette.columns) + "\n";
  for (const std::string& comment : palette.comments) {
    const std::string_view line = first_line(comment);
    // read_gpl drops one space after the '#', so a comment that itself begins with a space keeps
    // it through a write and a read.
    text += line.empty() ? "#\n" : "# " + std::string(line) + "\n";
  }
  for (const GplColour& colour : palette.colours) {
    // Three numbers of up to 3 digits, two spaces, the tab and the final zero take 13 bytes.
    char numbers[16];
    snprintf(numbers, sizeof numbers, "%3d %3d %3d\t", colour.r, colour.g, colour.b);
    text += numbers + std::string(first_line(colour.name)) + "\n";
  }
  return text;
}

bool read_gpl(const uint8_t* data, size_t size, GplPalette* palette, std::string* problem) {
  *palette = GplPalette();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  int number = 0;
  auto fail = [&](const std::string& why) {
    *problem = number == 1 ? why : "line " + std::to_string(number) + ": " + why;
    *palette = GplPalette();
    return false;
  };
  // The second condition makes the loop run once for empty input, which then fails for want of the
  // first line instead of passing as an empty palette.
  while (at < text.size() || number == 0) {
    const size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find('\0') != std::string_view::npos) return fail("a 0 byte");
    if (number == 1) {
      if (!starts_with(line, GPL_FIRST_LINE) ||
          !only_blanks(line.substr(sizeof GPL_FIRST_LINE - 1))) {
        return fail("the first line is not \"GIMP Palette\"");
      }
      continue;
    }
    // The '#' must be the line's first character; after leading blanks the line is tried as a
    // colour and refused.
    if (!line.empty() && line[0] == '#') {
      line.remove_prefix(1);
      if (!line.empty() && line[0] == ' ') line.remove_prefix(1);
      palette->comments.emplace_back(line);
      continue;
    }
    if (only_blanks(line)) continue;
    const bool is_name = starts_with(line, "Name:");
    const bool is_columns = starts_with(line, "Columns:");
    if (is_name || is_columns) {
      // Only colours close the header: a repeated "Name:" or "Columns:" before them simply
      // replaces the earlier value.
      if (!palette->colours.empty()) return fail("\"Name:\" or \"Columns:\" after the colours");
      if (is_name) {
        palette->name = std::string(skip_blanks(line.substr(5)));
        continue;
      }
      std::string_view value = skip_blanks(line.substr(8));
      int columns = 0;
      // read_number moves `value` past the digits, so what remains may only be blanks: "16 "
      // passes, "16x" fails.
      if (!read_number(&value, 256, &columns) || !only_blanks(value)) {
        return fail("the number of columns is not 0 to 256");
      }
      palette->columns = columns;
      continue;
    }
    GplColour colour;
    if (!read_colour(line, &colour)) {
      return fail("not a colour (R G B and a name, each of R G B 0 to 255)");
    }
    // The 256th colour is still taken. As the line is parsed first, a malformed line after it is
    // reported as no colour, not as one too many.
    if (palette->colours.size() == GPL_MAX_COLOURS) return fail("more than 256 colours");
    palette->colours.push_back(std::move(colour));
  }
  return true;
}

}  // namespace kavro
