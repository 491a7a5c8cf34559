// KCMAP collision maps: an 8-bit picture of small values (terrain types) stored as a run code
// stream compressed with zlib. The byte layout is described at the top of kcmap.cpp.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/handles.h"

namespace kavro {

constexpr char KCMAP_MAGIC[] = "KCMAP";  // the first five bytes, without the terminator
constexpr size_t KCMAP_MAGIC_SIZE = 5;

// Packs an 8-bit surface into a KCMAP block. On failure says why on the output and returns
// nullopt. The surface is only read.
std::optional<std::vector<uint8_t>> pack_kcmap(SDL_Surface* surface);

// Reads a KCMAP from the stream's position into a new 8-bit surface; on success the stream is
// left just past the packed data and `palette_count`, when given, receives the number of palette
// entries the map holds (the surface always has room for 256). On failure says why on the output
// and returns null.
SurfacePtr load_kcmap_rw(SDL_RWops* stream, int* palette_count = nullptr);

// load_kcmap_rw over a block of memory.
SurfacePtr load_kcmap(const void* data, int size);

// The run coding without zlib, shared by the writer and the reader and used by the benchmarks.
//
// Writes the run codes of the surface's pixels (scan order, rows through the pitch) to `out`,
// which must hold width x height bytes (no stream is longer than the pixels it covers), and
// returns the stream length. The surface must be 8 bits deep and its pixels accessible.
size_t kcmap_encode_runs(const SDL_Surface* surface, uint8_t* out);

// Paints the runs of a code stream into the surface in scan order, row by row through the
// pitch; stops when the picture is full or the stream ends (a code cut short is dropped).
// Pixels the stream does not reach keep their value.
void kcmap_decode_runs(const uint8_t* codes, size_t size, SDL_Surface* surface);

}  // namespace kavro
