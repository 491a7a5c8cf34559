// The TOU importer: its row for the driver, and its steps for the tests.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "driver/importer.h"
#include "formats/jpeg.h"
#include "io/output_file.h"
#include "levelfile/new_level.h"  // the level icon, tou_xpm
#include "levelfile/terrain.h"

namespace kavro {

// TOU terrain codes (six bits) to the terrain types written into the collision map.
constexpr int TOU_TERRAIN_CODES = 64;
extern const TerrainType TOU_TERRAIN_MAP[TOU_TERRAIN_CODES];

int tou_detect(FILE* file);
// Reads header, artwork and terrain block; never fails (running out of memory is fatal).
int tou_load(FILE* file, const char* path);
void tou_unload();
SaveResult tou_save(const char* base, int kcmap);

// Fills the 8-bit surface from the terrain block: the cells are the pixel memory, pitch x height
// bytes; prints "Over!\n" when a run goes past the last cell.
void decode_tou_terrain(SDL_Surface* surface, const std::vector<uint8_t>& terrain);

// The KCMAP run codes of the collision map that decode_tou_terrain paints into a width x height
// surface whose rows are `pitch` cells apart (cells no run reaches are 0), made from the terrain
// block's runs without the picture; says "Over!\n" as decode_tou_terrain does. Empty for an
// empty map.
std::vector<uint8_t> tou_terrain_run_codes(const std::vector<uint8_t>& terrain, int width, int pitch,
                                           int height);

// The steps of tou_save, on the loaded level; each returns 0 or 1 after its own message. The
// collision map goes into an owner that open() was called on.
int save_tou_collision_map(OutputFile& out, int kcmap);
int write_tou_config(const std::string& base, const std::string& artwork,
                     const std::string& collisionmap, const std::string& path);

}  // namespace kavro
