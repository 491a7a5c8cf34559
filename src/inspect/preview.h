// Previews: pictures of a level's terrain for people to look at, alone or over the artwork.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <set>
#include <vector>
#include <string>

#include "common/handles.h"
#include "inspect/extract.h"
#include "inspect/file_report.h"

namespace kavro {

// The terrain colours over the artwork, the collision map and it of the same size: a free pixel
// shows the artwork as it is, any other the mean of the artwork's colour and its terrain type's
// preview colour, so that terrain that does not lie under its picture shows at a glance. A
// 32-bit surface, or null (SDL's error text set) when it cannot be made.
SurfacePtr overlay_picture(const CollisionFacts& facts, SDL_Surface* artwork);

// The format of a preview: as the path's suffix says (PNG for ".png", else BMP), or as chosen.
enum class PreviewFormat { BY_SUFFIX, BMP, PNG };

// Where a preview goes: a path the tool made (--preview-dir), replaced as any output; or a path
// the user named (--preview FILE), which may also be "-", a device or a FIFO, written in place
// (OutputFile::open_named). `in_place` is set when a named regular file was written in place
// because its folder takes no new file.
struct PreviewTarget {
  bool named = false;
  PreviewFormat format = PreviewFormat::BY_SUFFIX;
  bool* in_place = nullptr;
  bool* not_written = nullptr;  // set when the picture could not be written
};

// Draws the report's preview into `path`: with `overlay` and decoded artwork of the collision
// map's size, the overlay; with `overlay` and artwork of another size, or with `overlay` and
// artwork that was not decoded (missing, unreadable, undecodable, refused), nothing but a
// problem, and an earlier picture at `path` stays; else the terrain alone (a level without
// artwork too). Every failure is added to the report's problems.
void draw_preview(FileReport* report, const std::string& path, bool overlay,
                  const PreviewTarget& target = PreviewTarget());

// The terrain preview of a map (8-bit values, each value's terrain type in `terrain_of`) as the
// PNG that save_terrain_preview writes, made in memory: no file, no message, no SDL call, so
// it may be made on a thread of its own while the map stays untouched.
Status encode_terrain_png(const SDL_Surface* map, const uint8_t* terrain_of,
                          std::vector<uint8_t>* png);

// "DIR/STEM.png" for the report's file, with "-2", "-3", ... before the extension for a name
// already used in this run (`used`).
std::string preview_path(const std::string& dir, const std::string& file, UsedNames* used);

}  // namespace kavro
