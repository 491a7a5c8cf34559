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

SurfacePtr load_with_sdl_image(const std::vector<uint8_t>& bytes, const char* format,
                               const std::string& what, Problems* problems) {
  const bool loadable = with_collected_messages(what, problems, [&] {
    return strcmp(format, "PCX") == 0 ? pcx_is_loadable(bytes.data(), bytes.size())
                                      : bmp_is_loadable(bytes.data(), bytes.size());
  });
  if (!loadable) return nullptr;
  RWopsPtr stream(SDL_RWFromConstMem(bytes.data(), int(bytes.size())));
  SurfacePtr map;
  if (stream) map.reset(IMG_LoadTyped_RW(stream.get(), 0, const_cast<char*>(format)));
  if (!map) {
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
    std::vector<uint8_t> bytes;
    if (const Status read = file.read_all(&bytes); !read) {
      problems->push_back(what + ": " + read.text());
      return nullptr;
    }
    map = load_with_sdl_image(bytes, format, what, problems);
  }
  if (!map && problems->size() == known) problems->push_back(what + ": does not decode");
  if (!map) return nullptr;
  facts->width = map->w;
  facts->height = map->h;
  const SDL_Palette* palette = map->format->palette;
  facts->palette.assign(palette->colors, palette->colors + std::min(colours, palette->ncolors));
  return map;
}

bool map_terrain(SDL_Surface* map, const PaletteMap* palette, CollisionFacts* facts) {
  facts->through_palette_map = palette != nullptr;
  facts->terrain_pixels.fill(0);
  facts->terrain = create_8bit_surface(map->w, map->h, 0, 0, 0);
  if (!facts->terrain) return false;
  std::array<uint8_t, 256> kind;
  for (int v = 0; v < 256; ++v) {
    const int t = palette ? palette->terrain[v] : v;
    kind[v] = uint8_t(t < TERRAIN_TYPE_COUNT ? t : NOT_A_TERRAIN);
  }
  SurfaceLock lock_map(map);
  SurfaceLock lock_terrain(facts->terrain.get());
  std::array<uint64_t, 256> values{};
  for (int y = 0; y < map->h; ++y) {
    const uint8_t* in = static_cast<const uint8_t*>(map->pixels) + size_t(y) * map->pitch;
    uint8_t* out = static_cast<uint8_t*>(facts->terrain->pixels) + size_t(y) * facts->terrain->pitch;
    for (int x = 0; x < map->w; ++x) {
      ++values[in[x]];
      out[x] = kind[in[x]];
    }
  }
  facts->value_pixels = values;
  facts->values_without_terrain.clear();
  for (int v = 0; v < 256; ++v) {
    facts->terrain_pixels[kind[v]] += values[v];
    if (values[v] > 0 && kind[v] == NOT_A_TERRAIN) facts->values_without_terrain.push_back(v);
  }
  return true;
}

}  // namespace kavro
