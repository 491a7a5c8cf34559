// Collision maps as kavroinspect sees them: the three file formats, the terrain type of every
// pixel, and a picture of the terrain.
#pragma once

#include <SDL.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "inspect/file_report.h"
#include "inspect/problems.h"
#include "levelfile/level_settings.h"

namespace kavro {

// "PCX", "BMP" or "KCMAP" by the first bytes; null for anything else.
const char* collision_format(const uint8_t* data, size_t size);

// The width and height that the header of a collision map in `format` claims; false when the
// bytes are too short to hold them.
bool claimed_size(const uint8_t* data, size_t size, const char* format, uint64_t* width,
                  uint64_t* height);

// Reads a collision map file, on disk or in memory: the KCMAP reader for KCMAP data, which reads
// as far as its header says, SDL_image (after the header checks) for PCX and BMP, streamed from
// the file. A
// map whose header claims more than `max_pixels` pixels is refused before it is read. Fills the
// format, size and palette of `facts`; on failure returns null and adds the reasons to
// `problems`, each starting with `what`.
SurfacePtr load_collision_map(const ExaminedFile& file, const std::string& what,
                              uint64_t max_pixels, CollisionFacts* facts, Problems* problems);

// The count of a collision map's values that count_collision_map can leave to its caller: the
// rows of an uncompressed 8-bit BMP, once every check of the map is made, from the bytes of a
// file held in memory or read from the file a block at a time. Counting them touches neither SDL
// nor the message sink and writes only here, so run() may be called on another thread while the
// caller goes on, as long as the caller neither reads the file meanwhile nor lets it go before
// run() returns; finish() then fills in what count_collision_map leaves out.
class PendingCount {
 public:
  // Whether count_collision_map left the count here.
  bool pending() const { return first_ != nullptr || file_ != nullptr; }
  // The `height` rows of `width` values from `first`, each `row_size` bytes after the one before.
  void take(const uint8_t* first, size_t row_size, size_t width, size_t height);
  // The same rows from `offset` in the file; a read that fails is a problem of `what`.
  void take_rows(const ExaminedFile& file, uint64_t offset, size_t row_size, size_t width,
                 size_t height, const std::string& what);
  // Counts the rows, once; nothing when nothing is pending.
  void run();
  // Counts them if run() has not, and fills in the terrain counts of `facts` as
  // count_collision_map does; true when nothing is pending. False, with the problem
  // count_collision_map gives for it, when a read failed (the map is then not counted).
  bool finish(const PaletteMap* palette, CollisionFacts* facts, Problems* problems);

 private:
  const uint8_t* first_ = nullptr;
  const ExaminedFile* file_ = nullptr;
  uint64_t offset_ = 0;
  std::string what_;
  size_t row_size_ = 0;
  size_t width_ = 0;
  size_t height_ = 0;
  bool counted_ = false;
  bool read_failed_ = false;
  std::array<uint64_t, 256> values_{};
};

// Reads the map as load_collision_map does, with the same checks, problems and facts, and counts
// its values as map_terrain does, but keeps no map: a KCMAP is counted from its runs as they are
// decoded and an uncompressed 8-bit BMP from its rows as they are read (straight from the bytes
// of a file held in memory), so nothing of the map's size is made; any other map is decoded as a
// picture, counted and dropped. False, with the problems, where load_collision_map gives null.
// With `later`, the count of a BMP's rows is left to it (later->pending(); the facts' size,
// format and palette are filled in, the counts wait for later->finish()).
bool count_collision_map(const ExaminedFile& file, const std::string& what, uint64_t max_pixels,
                         const PaletteMap* palette, CollisionFacts* facts, Problems* problems,
                         PendingCount* later = nullptr);

// Fills facts.terrain_of, the pixel counts and facts.values_without_terrain from an 8-bit map,
// and keeps the map in facts.map: each value's terrain type through `palette` when there is
// one, else the value taken as a terrain type. Values that are no terrain type count as
// NOT_A_TERRAIN. Nothing else of the map's size is made.
void map_terrain(SurfacePtr map, const PaletteMap* palette, CollisionFacts* facts);

// The preview colour of every terrain type, and magenta for NOT_A_TERRAIN.
extern const SDL_Color PREVIEW_COLOURS[TERRAIN_TYPE_COUNT + 1];

// Writes facts.map in the preview colours of its pixels' terrain types, as an 8-bit picture of
// terrain types whose palette holds those colours and black: a PNG when the path ends in
// ".png", else a BMP. 0, or 1 after a message on the error stream (preview.cpp).
int save_terrain_preview(const CollisionFacts& facts, const std::string& path);

}  // namespace kavro
