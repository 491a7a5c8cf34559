// GIMP palette files (.gpl), the palette format GIMP and Krita both read and write:
//
//   GIMP Palette                 the first line (spaces or tabs may follow; every line may end
//                                with "\n" or "\r\n")
//   Name: NAME                   optional, before the colours: the palette's name
//   Columns: N                   optional, before the colours: N (0-256) columns to show
//   # text                       a comment line, anywhere after the first line
//   R G B NAME                   a colour: three decimal numbers 0-255, each after optional
//                                spaces or tabs, then optionally spaces or tabs and the colour's
//                                name (the rest of the line; GIMP writes a tab before it)
//
// Blank lines are skipped. GIMP writes each number right-aligned in three places ("%3d %3d
// %3d\t%s"); readers take any spacing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kavro {

constexpr char GPL_FIRST_LINE[] = "GIMP Palette";
constexpr size_t GPL_MAX_COLOURS = 256;

struct GplColour {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  std::string name;  // may be empty
};

struct GplPalette {
  std::string name;              // of "Name:", its leading spaces dropped; may be empty
  std::optional<int> columns;    // of "Columns:"
  // The comment lines, in file order, each without its '#' and the one space after it, if any.
  // The writer puts them all before the colours.
  std::vector<std::string> comments;
  std::vector<GplColour> colours;  // at most GPL_MAX_COLOURS
};

// The text of a palette file: "GIMP Palette", "Name: NAME", "Columns: N" when there are columns,
// each comment as "#" (and " " and its text, when not empty), then each colour as
// "%3d %3d %3d\t%s", GIMP's own layout. Every line ends with "\n". A name or comment holding a
// line break is cut at it (a palette file has no way to hold one).
std::string write_gpl(const GplPalette& palette);

// Reads a palette file's bytes, which come from strangers: every line is checked, and the first
// that is none of the lines above makes it fail with one problem, without a line end, in
// `*problem` (line N counting from 1; a problem of the first line names no line):
//   "the first line is not \"GIMP Palette\""   (also "a 0 byte")
//   "line N: \"Name:\" or \"Columns:\" after the colours"
//   "line N: the number of columns is not 0 to 256"
//   "line N: not a colour (R G B and a name, each of R G B 0 to 255)"
//   "line N: more than 256 colours"
//   "line N: a 0 byte"
// Comment lines are kept, and so are the names as written (their spaces and tabs before them
// dropped, a "\r" before the line end dropped). The file may end without a line end.
bool read_gpl(const uint8_t* data, size_t size, GplPalette* palette, std::string* problem);

}  // namespace kavro
