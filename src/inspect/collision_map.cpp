#include "inspect/collision_map.h"

#include <SDL_image.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/byte_order.h"

#include "common/paletted_surface.h"
#include "containers/kcmap.h"
#include "formats/bmp.h"
#include "formats/pcx.h"
#include "inspect/inspect_file.h"
#include "inspect/problems.h"

namespace kavro {

const SDL_Color PREVIEW_COLOURS[TERRAIN_TYPE_COUNT + 1] = {
    {0, 0, 0, 0},        // free
    {0, 152, 0, 0},      // ground
    {0, 152, 100, 0},    // underwater
    {77, 77, 77, 0},     // indestructable
    {0, 64, 192, 0},     // water
    {168, 168, 168, 0},  // base
    {160, 0, 0, 0},      // explosive
    {227, 0, 0, 0},      // explosive2
    {0, 0, 255, 0},      // waterup
    {150, 150, 255, 0},  // waterright
    {50, 50, 255, 0},    // waterdown
    {100, 100, 255, 0},  // waterleft
    {189, 120, 65, 0},   // combustable
    {133, 84, 45, 0},    // combustable2
    {255, 255, 255, 0},  // snow
    {240, 240, 255, 0},  // ice
    {158, 158, 158, 0},  // basemat
    {96, 64, 32, 0},     // tunnel
    {220, 200, 0, 0},    // walkway
    {255, 0, 255, 0},    // no terrain type
};

const char* collision_format(const uint8_t* data, size_t size) {
  if (size >= KCMAP_MAGIC_SIZE && memcmp(data, KCMAP_MAGIC, KCMAP_MAGIC_SIZE) == 0) return "KCMAP";
  if (size >= 2 && data[0] == 'B' && data[1] == 'M') return "BMP";
  if (size >= 1 && data[0] == 0x0A) return "PCX";
  return nullptr;
}

namespace {

// The picture is streamed to SDL_image from the file; the checks in front of it need only its
// headers and its size.
SurfacePtr load_with_sdl_image(const ExaminedFile& file, const char* format,
                               const std::string& what, Problems* problems) {
  const bool pcx = strcmp(format, "PCX") == 0;
  uint8_t head[std::max(PCX_HEADER_SIZE, BMP_CHECKED_HEAD)];
  const size_t got =
      size_t(std::min<uint64_t>(file.size(), pcx ? PCX_HEADER_SIZE : BMP_CHECKED_HEAD));
  if (const Status read = file.read_at(0, head, got); !read) {
    problems->push_back(what + ": " + read.text());
    return nullptr;
  }
  const bool loadable = with_collected_messages(what, problems, [&] {
    return pcx ? pcx_head_is_loadable(head, file.size()) : bmp_head_is_loadable(head, file.size());
  });
  if (!loadable) return nullptr;
  RWopsPtr stream(open_examined_stream(file));
  SurfacePtr map;
  if (stream) map.reset(IMG_LoadTyped_RW(stream.get(), 0, const_cast<char*>(format)));
  if (stream && examined_stream_failed(stream.get())) {
    problems->push_back(what + ": " + file.error_text());
    map.reset();
  } else if (!map) {
    problems->push_back(what + ": the " + format + " picture does not decode (" + SDL_GetError() +
                        ")");
  } else if (map->format->BitsPerPixel != 8 || !map->format->palette) {
    problems->push_back(what + ": the picture is not 8-bit paletted");
    map.reset();
  }
  return map;
}

// The KCMAP reader reads the header, then as many packed bytes as the header says, and no more.
SurfacePtr load_kcmap_file(const ExaminedFile& file, const std::string& what, int* palette_count,
                           Problems* problems) {
  RWopsPtr stream(open_examined_stream(file));
  if (!stream) return nullptr;
  SurfacePtr map = with_collected_messages(
      what, problems, [&] { return load_kcmap_rw(stream.get(), palette_count); });
  if (!map && file.error() != 0) problems->push_back(what + ": " + file.error_text());
  const int used = SDL_RWtell(stream.get());
  if (map && uint64_t(used) != file.size()) {
    problems->push_back(what + ": " + std::to_string(file.size() - uint64_t(used)) +
                        " bytes follow the KCMAP data");
  }
  return map;
}

}  // namespace

// The size fields: KCMAP u16 width and height after the magic; BMP s32 width and height at 18
// and 22 (a negative height: rows top-down); PCX u16 xmin, ymin, xmax, ymax at 4.
bool claimed_size(const uint8_t* data, size_t size, const char* format, uint64_t* width,
                  uint64_t* height) {
  if (strcmp(format, "KCMAP") == 0) {
    if (size < KCMAP_MAGIC_SIZE + 4) return false;
    *width = load_u16le(data + KCMAP_MAGIC_SIZE);
    *height = load_u16le(data + KCMAP_MAGIC_SIZE + 2);
  } else if (strcmp(format, "BMP") == 0) {
    if (size < 26) return false;
    *width = uint64_t(std::abs(int64_t(int32_t(load_u32le(data + 18)))));
    *height = uint64_t(std::abs(int64_t(int32_t(load_u32le(data + 22)))));
  } else {
    if (size < 12) return false;
    const uint16_t xmin = load_u16le(data + 4), ymin = load_u16le(data + 6);
    const uint16_t xmax = load_u16le(data + 8), ymax = load_u16le(data + 10);
    *width = xmax >= xmin ? uint64_t(xmax - xmin) + 1 : 0;
    *height = ymax >= ymin ? uint64_t(ymax - ymin) + 1 : 0;
  }
  return true;
}

SurfacePtr load_collision_map(const ExaminedFile& file, const std::string& what,
                              uint64_t max_pixels, CollisionFacts* facts, Problems* problems) {
  uint8_t head[26];  // as far as claimed_size reads
  const size_t got = size_t(std::min<uint64_t>(file.size(), sizeof head));
  if (const Status read = file.read_at(0, head, got); !read) {
    problems->push_back(what + ": " + read.text());
    return nullptr;
  }
  const char* format = collision_format(head, got);
  if (!format) {
    problems->push_back(what + ": not a PCX, BMP or KCMAP collision map");
    return nullptr;
  }
  if (file.size() > uint64_t(INT32_MAX)) {
    problems->push_back(what + ": too large to read (" + std::to_string(file.size()) + " bytes)");
    return nullptr;
  }
  facts->format = format;
  uint64_t width = 0, height = 0;
  if (claimed_size(head, got, format, &width, &height) && width * height > max_pixels) {
    problems->push_back(too_many_pixels(what, format, width, height, max_pixels));
    return nullptr;
  }
  const size_t known = problems->size();
  int colours = 256;  // a KCMAP surface has room for 256 palette entries; the map holds fewer
  SurfacePtr map;
  if (strcmp(format, "KCMAP") == 0) {
    map = load_kcmap_file(file, what, &colours, problems);
  } else {
    map = load_with_sdl_image(file, format, what, problems);
  }
  if (!map && problems->size() == known) problems->push_back(what + ": does not decode");
  if (!map) return nullptr;
  facts->width = map->w;
  facts->height = map->h;
  const SDL_Palette* palette = map->format->palette;
  facts->palette.assign(palette->colors, palette->colors + std::min(colours, palette->ncolors));
  return map;
}

namespace {

// Every count table's counters are folded into the totals before this many pixels could
// overflow one of them.
constexpr uint64_t FOLD_AFTER = uint64_t(1) << 31;

// The pixels of each value of an 8-bit surface, added to `totals`. A map holds long runs of one
// value, so a single table would make each count wait for the one before it to be stored; the
// pixels of an eight-byte word go to four tables in turn, whose counts do not depend on each
// other, and a word of one value is counted at once.
void count_values(const SDL_Surface* map, std::array<uint64_t, 256>* totals) {
  uint32_t counts[4][256];
  memset(counts, 0, sizeof counts);
  const size_t width = size_t(map->w);
  uint64_t since_fold = 0;
  auto fold = [&] {
    for (int v = 0; v < 256; ++v) {
      (*totals)[v] += uint64_t(counts[0][v]) + counts[1][v] + counts[2][v] + counts[3][v];
    }
    memset(counts, 0, sizeof counts);
    since_fold = 0;
  };
  for (int y = 0; y < map->h; ++y) {
    const uint8_t* row = static_cast<const uint8_t*>(map->pixels) + size_t(y) * map->pitch;
    size_t x = 0;
    for (; width - x >= 8; x += 8) {
      uint64_t word;
      memcpy(&word, row + x, 8);
      if (word == (word & 0xFF) * 0x0101010101010101ull) {
        counts[0][word & 0xFF] += 8;
        continue;
      }
      ++counts[0][word & 0xFF];
      ++counts[1][(word >> 8) & 0xFF];
      ++counts[2][(word >> 16) & 0xFF];
      ++counts[3][(word >> 24) & 0xFF];
      ++counts[0][(word >> 32) & 0xFF];
      ++counts[1][(word >> 40) & 0xFF];
      ++counts[2][(word >> 48) & 0xFF];
      ++counts[3][word >> 56];
    }
    for (; x < width; ++x) ++counts[1][row[x]];
    since_fold += width;
    if (since_fold >= FOLD_AFTER - width) fold();
  }
  fold();
}

}  // namespace

void map_terrain(SurfacePtr map, const PaletteMap* palette, CollisionFacts* facts) {
  facts->through_palette_map = palette != nullptr;
  facts->terrain_pixels.fill(0);
  std::array<uint8_t, 256>& kind = facts->terrain_of;
  for (int v = 0; v < 256; ++v) {
    const int t = palette ? palette->terrain[v] : v;
    kind[v] = uint8_t(t < TERRAIN_TYPE_COUNT ? t : NOT_A_TERRAIN);
  }
  std::array<uint64_t, 256> values{};
  {
    SurfaceLock lock(map.get());
    count_values(map.get(), &values);
  }
  facts->value_pixels = values;
  facts->values_without_terrain.clear();
  for (int v = 0; v < 256; ++v) {
    facts->terrain_pixels[kind[v]] += values[v];
    if (values[v] > 0 && kind[v] == NOT_A_TERRAIN) facts->values_without_terrain.push_back(v);
  }
  facts->map = std::move(map);
}

}  // namespace kavro
