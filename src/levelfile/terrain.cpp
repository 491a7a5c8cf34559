#include "levelfile/terrain.h"

#include <algorithm>
#include <array>
#include <climits>

#include "common/messages.h"

namespace kavro {

const char* const TERRAIN_NAMES[TERRAIN_TYPE_COUNT] = {
    "free",      "ground",     "underwater",  "indestructable", "water",
    "base",      "explosive",  "explosive2",  "waterup",        "waterright",
    "waterdown", "waterleft",  "combustable", "combustable2",   "snow",
    "ice",       "basemat",    "tunnel",      "walkway",
};

const SDL_Color TERRAIN_COLOURS[TERRAIN_COLOUR_COUNT] = {
    {0, 0, 0, 0},        // TER_FREE
    {0, 152, 0, 0},      // TER_GROUND
    {0, 152, 100, 0},    // TER_UNDERWATER
    {77, 77, 77, 0},     // TER_INDESTRUCTABLE
    {0, 0, 0, 0},        // TER_WATER: the level's water colour, or black
    {168, 168, 168, 0},  // TER_BASE
    {160, 0, 0, 0},      // TER_EXPLOSIVE
    {227, 0, 0, 0},      // TER_EXPLOSIVE2
    {0, 0, 255, 0},      // TER_WATERUP
    {150, 150, 255, 0},  // TER_WATERRIGHT
    {50, 50, 255, 0},    // TER_WATERDOWN
    {100, 100, 255, 0},  // TER_WATERLEFT
    {189, 120, 65, 0},   // TER_COMBUSTABLE
    {133, 84, 45, 0},    // TER_COMBUSTABLE2
    {255, 255, 255, 0},  // TER_SNOW
    {240, 240, 255, 0},  // TER_ICE
    {158, 158, 158, 0},  // TER_BASEMAT
    {0, 0, 0, 0},        // TER_TUNNEL
};

TerrainType terrain_from_name(std::string_view name, int line) {
  // The names with their lengths, so that only a name of the same length is compared.
  static const std::array<std::string_view, TERRAIN_TYPE_COUNT> NAMES = [] {
    std::array<std::string_view, TERRAIN_TYPE_COUNT> names;
    for (int i = 0; i < TERRAIN_TYPE_COUNT; ++i) names[size_t(i)] = TERRAIN_NAMES[i];
    return names;
  }();
  for (int i = 0; i < TERRAIN_TYPE_COUNT; ++i) {
    if (name == NAMES[size_t(i)]) return TerrainType(i);
  }
  say_at(line, "Error: unknown terrain name \"%.*s\" (set to TER_FREE)\n",
         int(std::min<size_t>(name.size(), INT_MAX)), name.data());
  return TER_FREE;
}

}  // namespace kavro
