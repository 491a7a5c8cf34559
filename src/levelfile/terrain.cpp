#include "levelfile/terrain.h"

#include <cstring>

#include "common/messages.h"

namespace kavro {

const char* const TERRAIN_NAMES[TERRAIN_TYPE_COUNT] = {
    "free",      "ground",     "underwater",  "indestructable", "water",
    "base",      "explosive",  "explosive2",  "waterup",        "waterright",
    "waterdown", "waterleft",  "combustable", "combustable2",   "snow",
    "ice",       "basemat",    "tunnel",      "walkway",
};

TerrainType terrain_from_name(const char* name, int line) {
  for (int i = 0; i < TERRAIN_TYPE_COUNT; ++i) {
    if (strcmp(name, TERRAIN_NAMES[i]) == 0) return TerrainType(i);
  }
  say_at(line, "Error: unknown terrain name \"%s\" (set to TER_FREE)\n", name);
  return TER_FREE;
}

}  // namespace kavro
