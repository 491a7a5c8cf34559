// LevelSettings: a level configuration as read from its text form or its binary form.
// The record owns all its parts; lists are singly linked through unique_ptr and are taken apart
// iteratively, so that a list of any length is released without deep recursion.
#pragma once

#include <SDL.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/handles.h"

namespace kavro {

struct MusicEntry {
  std::string file;
  std::unique_ptr<MusicEntry> next;
  ~MusicEntry() { release_list(next); }
};

struct MainBlock {
  std::optional<std::string> artwork;  // nullopt: not given
  std::optional<std::string> collisionmap;
  std::optional<std::string> name;
  float aspect = 1.0f;
  float zoom = 1.0f;
  std::unique_ptr<MusicEntry> music;  // in file order
  ~MainBlock() { release_list(music); }
};

// Level overrides of game settings; -1 means not set.
struct OverrideBlock {
  int32_t bases_indestructable;
  int32_t critters;
  int32_t stars;
  int32_t snowfall;
  int32_t turrets;
  int32_t jumpgates;
  int32_t cows;
  int32_t fish;
  int32_t birds;
  int32_t bats;
  int32_t soldiers;
  int32_t helicopters;
};

// Sets all twelve values to -1.
void initOverrideBlock(OverrideBlock* block);

enum ObjectType : uint8_t {
  OBJ_TURRET = 1,
  OBJ_JUMPGATE = 2,
  OBJ_COW = 16,
  OBJ_FISH = 17,
  OBJ_BIRD = 18,
  OBJ_BAT = 19,
  OBJ_SHIP = 32,
};

struct LevelObject {
  uint8_t type = 0;  // an ObjectType; 0 = no type given
  int32_t x = 0;
  int32_t y = 0;
  uint8_t ceiling_attach = 0;
  uint8_t value = 0;
  int32_t id = 0;
  int32_t link = 0;
  std::unique_ptr<LevelObject> next;
  ~LevelObject() { release_list(next); }
};

// Entry i is the TerrainType of colour index i of an 8-bit collision image.
struct PaletteMap {
  std::array<uint8_t, 256> terrain{};
};

struct LevelSettings {
  std::unique_ptr<MainBlock> main;
  std::unique_ptr<OverrideBlock> override;
  std::unique_ptr<LevelObject> objects;
  std::unique_ptr<PaletteMap> palette;
  SurfacePtr icon;
};

// Reads a text level configuration file. A file that cannot be opened is fatal, after
// "Error! Could not open configuration file \"%s\"\n" on the output; null, after perror(path),
// only when reading it fails part way.
std::unique_ptr<LevelSettings> load_level_config(const char* path);

// Writes the binary form of `settings` (its `main` must be present) into a new temporary file
// and returns a stream over it at offset 0, owning the file; `*length` receives the byte count.
// Returns null, after a message, when the settings could not be written completely. No
// temporary file (or no stream over it) is fatal.
SDL_RWops* save_level_config_rw(LevelSettings& settings, int32_t* length);

// Reads binary settings of `limit` bytes from the stream. Null when the header names another
// format version.
std::unique_ptr<LevelSettings> load_level_config_rw(SDL_RWops* stream, int32_t limit);

}  // namespace kavro
