#include "levelfile/terrain.h"

#include <cstdio>
#include <cstring>

const char* const TERRAIN_NAMES[TERRAIN_TYPE_COUNT] = {
    "free",      "ground",     "underwater",  "indestructable", "water",
    "base",      "explosive",  "explosive2",  "waterup",        "waterright",
    "waterdown", "waterleft",  "combustable", "combustable2",   "snow",
    "ice",       "basemat",    "tunnel",      "walkway",
};

TerrainType terrain_from_name(const char* name) {
  for (int i = 0; i < TERRAIN_TYPE_COUNT; ++i) {
    if (strcmp(name, TERRAIN_NAMES[i]) == 0) return TerrainType(i);
  }
  printf("Error: unknown terrain name \"%s\" (set to TER_FREE)\n", name);
  return TER_FREE;
}
