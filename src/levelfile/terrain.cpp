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
