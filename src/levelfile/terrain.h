// Terrain types: the kinds of terrain a collision map pixel can stand for.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string_view>

namespace kavro {

enum TerrainType : uint8_t {
  TER_FREE = 0,
  TER_GROUND,
  TER_UNDERWATER,
  TER_INDESTRUCTABLE,
  TER_WATER,
  TER_BASE,
  TER_EXPLOSIVE,
  TER_EXPLOSIVE2,
  TER_WATERUP,
  TER_WATERRIGHT,
  TER_WATERDOWN,
  TER_WATERLEFT,
  TER_COMBUSTABLE,
  TER_COMBUSTABLE2,
  TER_SNOW,
  TER_ICE,
  TER_BASEMAT,
  TER_TUNNEL,
  TER_WALKWAY,
};

constexpr int TERRAIN_TYPE_COUNT = 19;

// The names the configuration files use, indexed by terrain type.
extern const char* const TERRAIN_NAMES[TERRAIN_TYPE_COUNT];

// The colours of a TOU level's collision map for palette indices 0 to 17, which are terrain
// types; entry 4 (water) is replaced by the level's own water colour, and as it stands is the
// water colour of a level that gives none (black).
constexpr int TERRAIN_COLOUR_COUNT = 18;
extern const SDL_Color TERRAIN_COLOURS[TERRAIN_COLOUR_COUNT];

// The terrain type of a configuration name (exact, case-sensitive). An unknown name prints
// "Error: unknown terrain name \"%s\" (set to TER_FREE)\n" on the output and gives TER_FREE.
// `line`, when not 0, is the configuration line the name comes from.
TerrainType terrain_from_name(std::string_view name, int line = 0);

}  // namespace kavro
