// The editable collision map: a level's map as an 8-bit indexed PNG that image editors open and
// save without loss, with what packing needs to restore the map exactly in its text chunks, and
// a GIMP palette beside it for picking terrain by name.
//
// The PNG (written by kavroinspect --unpack --editable):
//   pixels    index = the map's value
//   PLTE      the editing palette:
//               a map of terrain types (KCMAP, TOU BMP; no palette map in the configuration):
//                 entry t in the preview colour of terrain type t (PREVIEW_COLOURS, all
//                 distinct, so an editor that flattens the picture to RGB keeps every type
//                 distinguishable); values beyond the terrain types, which stand for none, in the preview
//                 colour of no terrain type
//               a map of palette indices (V-Wing PCX, Wings BMP): the level's own colours
//   tEXt "kavro:format"   "kcmap", "bmp" or "pcx": how the map was stored
//   tEXt "kavro:palette"  the map's own colours in index order, each as RRGGBB (six hex digits,
//                         written in capitals, read in either case), 16 to a line: the colours
//                         of a line separated by one space, the lines by "\n", no line end after
//                         the last; a reader takes any run of spaces, tabs, "\r" and "\n"
//                         between colours. 1 to 256 colours.
//   tEXt "kavro:terrain"  maps of terrain types only: one "INDEX NAME" line per palette entry
//                         that stands for a terrain type, in index order: INDEX decimal (0 to
//                         255, no sign, no leading zeros), one space, NAME as the configuration
//                         names the type (TERRAIN_NAMES); each line ends with "\n". A reader
//                         takes spaces or tabs between the two and a "\r" before the line end.
//
// The GIMP palette STEM.terrain.gpl (gpl.h) beside it:
//   GIMP Palette
//   Name: STEM terrain
//   # comment lines: what the file is, then the map's own colours, each line "kavro:palette"
//   #   and a line of the kavro:palette text ("# kavro:palette 000000 009800 ...")
//   R G B<tab>INDEX NAME   one line per entry of the PNG's palette that stands for a terrain
//                          type: a map of terrain types names the type itself; a map of palette
//                          indices the type the configuration's palette map gives the index
#pragma once

#include <SDL.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/handles.h"
#include "formats/gpl.h"
#include "formats/png.h"
#include "inspect/file_report.h"
#include "inspect/problems.h"
#include "levelfile/level_settings.h"
#include "levelfile/terrain.h"

namespace kavro {

constexpr char EDITABLE_FORMAT_KEY[] = "kavro:format";
constexpr char EDITABLE_PALETTE_KEY[] = "kavro:palette";
constexpr char EDITABLE_TERRAIN_KEY[] = "kavro:terrain";

// The suffixes of the files --unpack --editable writes for a level STEM: STEM.kavro.png beside
// STEM.kavro.jpg and STEM.kavro.lev, and STEM.terrain.gpl.
constexpr char EDITABLE_MAP_SUFFIX[] = ".kavro.png";
constexpr char EDITABLE_GPL_SUFFIX[] = ".terrain.gpl";

// How a collision map is stored in a level: the values of kavro:format.
enum class MapFormat { KCMAP, BMP, PCX };
// "kcmap", "bmp" or "pcx".
const char* map_format_text(MapFormat format);
// The format of a kavro:format value, exactly one of those three; nullopt for any other.
std::optional<MapFormat> map_format_from_text(std::string_view text);
// The format of a map as the examination names it (CollisionFacts::format: "KCMAP", "BMP",
// "PCX"); nullopt for any other.
std::optional<MapFormat> map_format_of(std::string_view facts_format);

// The kavro:palette text of colours (1 to 256 of them).
std::string palette_text(const std::vector<SDL_Color>& colours);
// Reads a kavro:palette text, which comes from strangers. False with one problem (no line end)
// in `*problem`: "\"TEXT\" is no colour (six hex digits)" (TEXT cut at 20 bytes), "no colours",
// "more than 256 colours".
bool parse_palette_text(std::string_view text, std::vector<SDL_Color>* colours,
                        std::string* problem);

// An entry of kavro:terrain: the palette index and the terrain type it stands for.
struct TerrainEntry {
  uint8_t index = 0;
  TerrainType terrain = TER_FREE;
  bool operator==(const TerrainEntry& other) const {
    return index == other.index && terrain == other.terrain;
  }
};
// The kavro:terrain text of entries.
std::string terrain_text(const std::vector<TerrainEntry>& entries);
// Reads a kavro:terrain text, which comes from strangers: blank lines are skipped. False with one
// problem: "line N: not INDEX NAME", "line N: index I is listed twice", "line N: \"NAME\" is no
// terrain name" (NAME cut at 20 bytes).
bool parse_terrain_text(std::string_view text, std::vector<TerrainEntry>* entries,
                        std::string* problem);

// A colour of an editing palette and the map value it stands for. An editing palette may give
// one colour to two values (a level's own palette may hold a colour twice): a picture flattened
// to RGB cannot tell one of those values from the other.
struct EditingColour {
  uint8_t value = 0;
  SDL_Color colour = {0, 0, 0, 0};
};
// The default terrain colours: each terrain type t as value t in its preview colour.
std::vector<EditingColour> default_editing_palette();
// The editing palette of kavro:terrain entries: each index in the preview colour of its type.
std::vector<EditingColour> editing_palette_of(const std::vector<TerrainEntry>& entries);
// The editing palette of kavro:palette colours: each index in its own colour.
std::vector<EditingColour> editing_palette_of(const std::vector<SDL_Color>& colours);
// The editing palette of a .gpl's colour lines: each colour is the value its name begins with
// ("INDEX" or "INDEX NAME", INDEX as in kavro:terrain; the rest is not read). False with one
// problem: "colour N (\"NAME\"): its name does not begin with the map value it stands for"
// (N counting from 1, NAME cut at 20 bytes), "no colours".
bool editing_palette_from_gpl(const GplPalette& gpl, std::vector<EditingColour>* palette,
                              std::string* problem);
// The map's own colours from a .gpl's "kavro:palette" comment lines, their texts joined in order
// and read as parse_palette_text does. False with an empty `*problem` when there are none; with
// parse_palette_text's problem when they do not read.
bool own_colours_from_gpl(const GplPalette& gpl, std::vector<SDL_Color>* colours,
                          std::string* problem);
// The default own colours of a map of terrain types: the TOU terrain colours (TERRAIN_COLOURS),
// whose water is TOU's default water colour.
std::vector<SDL_Color> default_own_colours();

// What --unpack --editable writes for a collision map, besides its pixels.
struct EditableMap {
  bool terrain_types = true;          // a map of terrain types; else of palette indices
  std::vector<SDL_Color> palette;     // the PNG's palette (the editing palette)
  std::vector<PngText> texts;         // kavro:format, kavro:palette and, for terrain types,
                                      // kavro:terrain, in that order
  GplPalette gpl;                     // STEM.terrain.gpl
};
// The editable form of the map that `facts` describes (its format, its own palette and the
// values it uses, facts.value_pixels), for the level STEM; `palette_map` is the
// configuration's palette map, if it has one (then the map is of palette indices).
// The PNG's palette holds an entry for each value up to the highest one the map uses, and at
// least the map's own colours (palette indices) or every terrain type (terrain types).
// nullopt when facts.format is none of KCMAP, BMP and PCX. A map without own colours gets the
// default ones (terrain types) or one black entry (palette indices) in kavro:palette.
std::optional<EditableMap> make_editable_map(const CollisionFacts& facts,
                                             const PaletteMap* palette_map,
                                             const std::string& stem);

// A collision map read from a PNG picture, as kavropack packs it.
struct PngMap {
  SurfacePtr map;  // 8-bit, one byte a pixel: its value; its palette the map's own colours
  std::optional<MapFormat> format;  // of kavro:format, when the picture holds it
  // Where the map's own colours came from, for kavropack's note.
  enum class OwnColours { TEXT_CHUNK, GPL, DEFAULT };
  OwnColours own_colours = OwnColours::DEFAULT;
  // An indexed picture whose palette is no longer the editing palette it records (an editor
  // reordered or shrank it on saving): its pixels were read by their colours.
  bool read_by_colour = false;
};

// A decoded PNG picture as a collision map (implemented beside kavropack's reading of named
// maps). `what` is the file as problems name it (FILE below); `gpl`, when given, is the
// --palette file. The values:
//   INDEXED: the index is the value (a picture's palette entries beyond the map's own colours
//            are not looked at); but when an editing palette is recorded (the .gpl, kavro:terrain
//            or kavro:palette) and an index the picture uses has a colour that the editing
//            palette gives to another value and not to that one, an editor has reordered the
//            palette: the pixels are read by their colours, as RGB ones are (read_by_colour);
//   GREY:    the grey value is the value;
//   RGB, RGBA: each pixel's colour looked up in the editing palette as recorded: the .gpl's
//            colour lines when `gpl` is given, else kavro:terrain, else kavro:palette, else the
//            default terrain colours (default_editing_palette). A pixel whose colour is in none,
//            or whose alpha is below 255, is a problem:
//              "FILE: pixel (X, Y) has colour #RRGGBB, which is no terrain colour"
//            and a colour that the editing palette gives to two values, where a pixel has it:
//              "FILE: colour #RRGGBB stands for both A and B; save the map as an indexed picture"
//            (A and B the two values, the smaller first; once per colour). At most
//            PROBLEMS_KEPT such lines are made, the others counted (Problems' "... and N more"),
//            then one line with the count of all such pixels:
//              "FILE: N pixels are no terrain colour"   ("1 pixel is no terrain colour")
// The map's own colours: kavro:palette, else the .gpl's kavro:palette comment lines, else
// default_own_colours(). A text chunk that does not read is a problem "FILE: KEY: PROBLEM"
// (parse_*'s problem), and so is a kavro:format of another value:
//   "FILE: kavro:format: \"TEXT\" is none of kcmap, bmp, pcx"
// Values that stand for no terrain type are left to the check of the map's values, as for a map
// in any other format. False, with the problems, when the map cannot be made.
bool map_from_png(const PngPicture& picture, const std::string& what, const GplPalette* gpl,
                  PngMap* map, Problems* problems);

}  // namespace kavro
