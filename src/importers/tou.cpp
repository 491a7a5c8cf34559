// TOU importer: a TOU level file becomes a JPEG artwork (copied out unchanged), a collision map of
// terrain types (8-bit BMP, or KCMAP) and a level configuration text.
//
// TOU level file, integers unsigned 32-bit little-endian, offsets from the start of the file:
//
//   offset          size   field
//   0               14     magic "TOU level file" (no terminator)
//   14              8      (not read)
//   22              4      artwork_start: offset of the embedded JPEG file
//   26              4      artwork_end: offset just past it
//   30              4      terrain_start: offset of the terrain block, which runs to the end
//   34              127    author, ends at the first NUL
//   161             127    author note, same form
//   288             5      (not read)
//   293             3      water colour: red, green, blue
//
// Terrain block:
//
//   0               1      record count N
//   1               3      (not read)
//   4               20N    records (skipped)
//   4+20N           2 each run pairs b0 b1: code = b0 >> 2, length = (b0 & 3) | b1 << 2;
//                          the pair FF FF ends the stream
//
// The runs fill the collision surface's pixel memory as one sequence of pitch x height cells, so
// each row of the stream is `pitch` cells long and the cells past the width show nowhere.
#include "importers/tou.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

#include "common/byte_order.h"
#include "common/messages.h"
#include "common/paletted_surface.h"
#include "containers/kcmap.h"
#include "formats/bmp.h"
#include "formats/jpeg.h"
#include "importers/level_name.h"
#include "io/file_io.h"
#include "io/output_file.h"
#include "levelfile/level_config.h"
#include "levelfile/new_level.h"

namespace kavro {

namespace {

const char MAGIC[] = "TOU level file";
constexpr size_t MAGIC_SIZE = sizeof MAGIC - 1;
constexpr size_t ARTWORK_START_OFFSET = 22;
constexpr size_t ARTWORK_END_OFFSET = 26;
constexpr size_t TERRAIN_START_OFFSET = 30;
constexpr size_t AUTHOR_OFFSET = 34;
constexpr size_t AUTHOR_NOTE_OFFSET = 161;
constexpr size_t TEXT_SIZE = 127;
constexpr size_t WATER_COLOUR_OFFSET = 293;
constexpr size_t HEADER_SIZE = WATER_COLOUR_OFFSET + 3;

constexpr size_t TERRAIN_HEAD_SIZE = 4;
constexpr uint64_t READ_STEP = 30000;  // read_in_steps' step
constexpr size_t RECORD_SIZE = 20;

// The one level this importer holds, from its load to its unload.
struct TouLevel {
  std::vector<uint8_t> artwork;
  std::vector<uint8_t> terrain;
  std::string author;
  std::string author_note;
  SDL_Color water_colour = {0, 0, 0, 0};
  std::string artwork_path;  // where the save wrote the artwork, for messages about it
};

std::optional<TouLevel> loaded;

std::string header_text(const uint8_t* header, size_t offset) {
  const char* text = reinterpret_cast<const char*>(header + offset);
  return std::string(text, strnlen(text, TEXT_SIZE));
}

// The file's length, the stream left at its end; -1 (errno set) when it cannot be told.
off_t length_of(FILE* file) {
  if (fseeko(file, 0, SEEK_END) != 0) return -1;
  return ftello(file);
}

// The bytes from `offset` to at most `limit` bytes (0: to the end of the file); nothing when the
// offset is at or past the end. The file's length sizes the block, so that it is read in one
// piece into memory of its final size. nullopt when a seek or tell fails: that is a read error,
// not an end of the file.
std::optional<std::vector<uint8_t>> read_at(FILE* file, uint32_t offset, unsigned limit) {
  const off_t size = length_of(file);
  if (size < 0) return std::nullopt;
  const uint64_t left = uint64_t(size) > offset ? uint64_t(size) - offset : 0;
  if (left == 0) return std::vector<uint8_t>();
  if (fseeko(file, off_t(offset), SEEK_SET) != 0) return std::nullopt;
  const uint64_t want = limit != 0 ? std::min<uint64_t>(limit, left) : left;
  std::vector<uint8_t> block;
  try {
    block.resize(size_t(want));
  } catch (const std::exception&) {
    // The names read_in_steps would say: its first step is small, the growth fails.
    fatal_errno(want > READ_STEP ? "realloc" : "malloc", ENOMEM);
  }
  block.resize(fread(block.data(), 1, block.size(), file));
  return block;
}

// The least a level file must hold by its own header: the header, the artwork and the head of
// the terrain block.
uint64_t named_length(const uint8_t* header) {
  const uint32_t artwork_start = load_u32le(header + ARTWORK_START_OFFSET);
  const uint32_t artwork_end = load_u32le(header + ARTWORK_END_OFFSET);
  const uint64_t terrain_head = uint64_t(load_u32le(header + TERRAIN_START_OFFSET)) + TERRAIN_HEAD_SIZE;
  const uint64_t artwork = artwork_end > artwork_start ? artwork_end : 0;
  return std::max({uint64_t(HEADER_SIZE), artwork, terrain_head});
}

// False when the file's length cannot be told (a read error).
bool warn_if_cut_short(FILE* file, const char* path, const uint8_t* header) {
  const off_t size = length_of(file);
  if (size < 0) return false;
  const uint64_t named = named_length(header);
  if (uint64_t(size) < named) {
    say_error("Warning: %s is cut short: it has %lld bytes, its header names parts up to %llu\n",
              path, static_cast<long long>(size), static_cast<unsigned long long>(named));
  }
  return true;
}

}  // namespace

const TerrainType TOU_TERRAIN_MAP[TOU_TERRAIN_CODES] = {
    TER_FREE,        TER_GROUND,     TER_GROUND,     TER_INDESTRUCTABLE,  // 0-3
    TER_BASE,        TER_EXPLOSIVE,  TER_EXPLOSIVE2, TER_SNOW,            // 4-7
    TER_COMBUSTABLE, TER_COMBUSTABLE2, TER_GROUND,   TER_WATER,           // 8-11
    TER_WATER,       TER_WATER,      TER_WATER,      TER_WATER,           // 12-15
    TER_WATER,       TER_WATER,      TER_WATER,      TER_TUNNEL,          // 16-19
    TER_FREE,        TER_FREE,       TER_FREE,       TER_FREE,            // 20-23
    TER_UNDERWATER,  TER_UNDERWATER, TER_EXPLOSIVE,  TER_BASE,            // 24-27
    TER_BASE,        TER_BASE,       TER_BASE,       TER_BASE,            // 28-31
    TER_BASE,                                                             // 32
    // 33 to 63 are TER_FREE (zero).
};

namespace {

// Walks the runs of the terrain block over `total` cells, calling paint(cell, count, type) for
// each in order, and returns the number of cells the runs reached. Says "Over!" when a run goes
// past the last cell.
template <class Paint>
uint64_t walk_terrain(const std::vector<uint8_t>& terrain, uint64_t total, Paint&& paint) {
  ByteReader in(terrain.data(), terrain.size());
  uint8_t record_count;
  if (!in.read_u8(&record_count) ||
      !in.skip(TERRAIN_HEAD_SIZE - 1 + RECORD_SIZE * size_t(record_count))) {
    return 0;
  }
  uint64_t cell = 0;
  while (cell < total) {
    const uint8_t* pair;
    if (!in.read_bytes(2, &pair)) break;
    if (pair[0] == 0xFF && pair[1] == 0xFF) break;
    const uint8_t code = pair[0] >> 2;
    const uint64_t length = uint64_t(pair[0] & 3) | (uint64_t(pair[1]) << 2);
    const uint64_t n = std::min(length, total - cell);
    paint(cell, n, uint8_t(TOU_TERRAIN_MAP[code]));
    cell += n;
    if (n < length) {
      say("Over!\n");
      break;
    }
  }
  return cell;
}

}  // namespace

void decode_tou_terrain(SDL_Surface* surface, const std::vector<uint8_t>& terrain) {
  SurfaceLock lock(surface);
  uint8_t* cells = static_cast<uint8_t*>(surface->pixels);
  const uint64_t total = cells ? uint64_t(surface->pitch) * uint64_t(surface->h) : 0;
  walk_terrain(terrain, total, [cells](uint64_t cell, uint64_t n, uint8_t type) {
    memset(cells + cell, type, size_t(n));
  });
}

std::vector<uint8_t> tou_terrain_run_codes(const std::vector<uint8_t>& terrain, int width, int pitch,
                                           int height) {
  KcmapRunWriter runs;
  if (width <= 0 || height <= 0 || pitch < width) return runs.finish();
  const uint64_t w = uint64_t(width), p = uint64_t(pitch);
  uint64_t x = 0;  // the column of the next cell; cells past the width show nowhere
  uint64_t visible = 0;
  walk_terrain(terrain, p * uint64_t(height), [&](uint64_t, uint64_t n, uint8_t type) {
    while (n > 0) {
      const uint64_t in_row = std::min(n, p - x);
      if (x < w) {
        const uint64_t shown = std::min(in_row, w - x);
        runs.add(type, shown);
        visible += shown;
      }
      x += in_row;
      if (x == p) x = 0;
      n -= in_row;
    }
  });
  runs.add(TER_FREE, w * uint64_t(height) - visible);  // cells no run reached stay 0
  return runs.finish();
}

namespace {

// The KCMAP made from the terrain's runs, without painting the picture first.
int write_kcmap_from_runs(OutputFile& out, const FrameSize& size, const SDL_Color* colours) {
  // The pitch of SDL's rows of this width, and SDL's refusal of a width whose pitch it cannot
  // hold, from a surface of one row.
  SurfacePtr row = create_8bit_surface(size.width, 1, 0xFF, 0xFF, 0xFF);
  if (!row) {
    say_error("Couldn't create surface: %s\n", SDL_GetError());
    return 1;
  }
  const std::vector<uint8_t> codes =
      tou_terrain_run_codes(loaded->terrain, size.width, row->pitch, size.height);
  std::optional<std::vector<uint8_t>> block =
      pack_kcmap_codes(size.width, size.height, colours, TERRAIN_COLOUR_COUNT, codes.data(), codes.size());
  if (!block) return 1;
  return write_pieces(out, {{block->data(), block->size()}});
}

}  // namespace

int save_tou_collision_map(OutputFile& out, int kcmap) {
  SDL_Color colours[TERRAIN_COLOUR_COUNT];
  std::copy(TERRAIN_COLOURS, TERRAIN_COLOURS + TERRAIN_COLOUR_COUNT, colours);
  const TouLevel& level = *loaded;
  colours[TER_WATER] = level.water_colour;

  const std::optional<FrameSize> size = jpeg_frame_size(level.artwork);
  if (!size) {
    say_error("Error! The artwork %s has no JPEG frame header (%s) with its picture size\n",
              level.artwork_path.c_str(), JPEG_FRAME_KINDS);
    return 1;
  }
  if (size->width == 0 || size->height == 0) {  // a level of no pixels cannot be played
    say_error("Error! The artwork %s gives a picture size of %u x %u in its frame header\n",
              level.artwork_path.c_str(), unsigned(size->width), unsigned(size->height));
    return 1;
  }
  if (kcmap) return write_kcmap_from_runs(out, *size, colours);
  if (bmp8_file_size(size->width, size->height) > MAX_BMP_FILE_SIZE) {
    say_error("Error! A collision map of %d x %d pixels is too large for a BMP file\n", size->width,
              size->height);
    return 1;
  }
  SurfacePtr surface = create_8bit_surface(size->width, size->height, 0xFF, 0xFF, 0xFF);
  if (!surface) {
    say_error("Couldn't create surface: %s\n", SDL_GetError());
    return 1;
  }
  SDL_SetPalette(surface.get(), SDL_LOGPAL | SDL_PHYSPAL, colours, 0, TERRAIN_COLOUR_COUNT);
  decode_tou_terrain(surface.get(), level.terrain);
  return write_bmp(surface.get(), out, Channel::ERROR);
}

ConfigText tou_config(const std::string& base, const std::string& artwork,
                      const std::string& collisionmap) {
  const TouLevel& level = *loaded;
  return tou_level_config(level.author, level.author_note, artwork, collisionmap,
                          level_name_from_base(base));
}

int write_tou_config(const std::string& base, const std::string& artwork,
                     const std::string& collisionmap, const std::string& path) {
  return write_level_config(tou_config(base, artwork, collisionmap), path);
}

int tou_detect(FILE* file) {
  char magic[MAGIC_SIZE];
  if (fseek(file, 0, SEEK_SET) != 0) return -1;
  if (fread(magic, 1, MAGIC_SIZE, file) != MAGIC_SIZE) return 0;
  return memcmp(magic, MAGIC, MAGIC_SIZE) == 0 ? 1 : 0;
}

int tou_load(FILE* file, const char* path) {
  // A file too short for the header reads as zero offsets, empty texts and a black water colour.
  uint8_t header[HEADER_SIZE] = {};
  if (fseek(file, 0, SEEK_SET) != 0) return input_seek_failed(file, path);
  const size_t got = fread(header, 1, sizeof header, file);  // the rest stays zero
  (void)got;
  const uint32_t artwork_start = load_u32le(header + ARTWORK_START_OFFSET);
  const uint32_t artwork_end = load_u32le(header + ARTWORK_END_OFFSET);
  const uint32_t terrain_start = load_u32le(header + TERRAIN_START_OFFSET);
  TouLevel level;
  level.author = header_text(header, AUTHOR_OFFSET);
  level.author_note = header_text(header, AUTHOR_NOTE_OFFSET);
  const uint8_t* water = header + WATER_COLOUR_OFFSET;
  level.water_colour = SDL_Color{water[0], water[1], water[2], 0};

  // An artwork_end not above artwork_start is an empty artwork (read_in_steps(0) would mean "to
  // the end of the file").
  const uint32_t artwork_length = artwork_end > artwork_start ? artwork_end - artwork_start : 0;
  // A seek or tell that fails would make an empty block of a whole one.
  if (artwork_length > 0) {
    std::optional<std::vector<uint8_t>> artwork = read_at(file, artwork_start, artwork_length);
    if (!artwork) return input_seek_failed(file, path);
    level.artwork = std::move(*artwork);
  }
  std::optional<std::vector<uint8_t>> terrain = read_at(file, terrain_start, 0);
  if (!terrain) return input_seek_failed(file, path);
  level.terrain = std::move(*terrain);
  if (!warn_if_cut_short(file, path, header)) return input_seek_failed(file, path);
  loaded = std::move(level);
  return 0;
}

void tou_unload() { loaded.reset(); }

SaveResult tou_save(const char* base_text, int kcmap) {
  const std::string base = base_text;
  SaveResult result;
  result.failed = 1;
  result.artwork = base + ".kavro.jpg";
  result.collision = base + ".kavro." + (kcmap ? "kcmap" : "bmp");
  result.config = base + ".kavro.lev";
  const std::vector<uint8_t>& artwork = loaded->artwork;
  loaded->artwork_path = *result.artwork;

  // Each file complete under its temporary name first; then all are put in place together.
  OutputSet files;
  if (write_pieces(files.add(*result.artwork), {{artwork.data(), artwork.size()}}) != 0) {
    return result;
  }
  if (save_tou_collision_map(files.add(result.collision), kcmap) != 0) {
    // With no earlier level to keep whole, the complete artwork is kept: looked at as it is put
    // in place, since another run may have placed a level meanwhile.
    commit_files(files, 1, {*result.artwork, result.collision, result.config});
    return result;
  }
  if (write_level_config(tou_config(base, *result.artwork, result.collision),
                         files.add(result.config), &result.config_text) != 0) {
    return result;
  }
  if (commit_files(files) != 0) return result;
  result.failed = 0;
  return result;
}

ImportFormat tou_format() {
  return ImportFormat{"TOU", 1, tou_detect, tou_load, tou_unload, tou_save, 1};
}

}  // namespace kavro
