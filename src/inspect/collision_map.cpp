#include "inspect/collision_map.h"

#include <SDL_image.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <utility>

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

// Every count table's counters are folded into the totals before this many pixels could
// overflow one of them.
constexpr uint64_t FOLD_AFTER = uint64_t(1) << 31;

// The pixels of each value of rows of an 8-bit map. A map holds long runs of one value, so a
// single table would make each count wait for the one before it to be stored; the pixels of an
// eight-byte word of mixed values go to four tables in turn, whose counts do not depend on each
// other, and a word of one value is measured with the words after it that equal it, 32 bytes a
// comparison, and the run added at once.
class ValueCounter {
 public:
  ValueCounter() { memset(counts_, 0, sizeof counts_); }

  // Adds the `n` bytes at `p`, a row or a piece of one.
  void add(const uint8_t* p, size_t n) {
    if (since_fold_ > FOLD_AFTER - n) fold();
    since_fold_ += n;
    size_t x = 0;
    while (n - x >= 8) {
      const uint64_t word = load(p + x);
      const uint64_t value = word & 0xFF;
      if (word == value * 0x0101010101010101ull) {
        size_t end = x + 8;
#if defined(__SSE2__)
        const __m128i all = _mm_set1_epi8(char(value));
        while (n - end >= 32) {
          const __m128i* block = reinterpret_cast<const __m128i*>(p + end);
          const __m128i a = _mm_cmpeq_epi8(_mm_loadu_si128(block), all);
          const __m128i b = _mm_cmpeq_epi8(_mm_loadu_si128(block + 1), all);
          if (_mm_movemask_epi8(_mm_and_si128(a, b)) != 0xFFFF) break;
          end += 32;
        }
#endif
        while (n - end >= 8 && load(p + end) == word) end += 8;
        counts_[0][value] += uint32_t(end - x);
        x = end;
        continue;
      }
      ++counts_[0][value];
      ++counts_[1][(word >> 8) & 0xFF];
      ++counts_[2][(word >> 16) & 0xFF];
      ++counts_[3][(word >> 24) & 0xFF];
      ++counts_[0][(word >> 32) & 0xFF];
      ++counts_[1][(word >> 40) & 0xFF];
      ++counts_[2][(word >> 48) & 0xFF];
      ++counts_[3][word >> 56];
      x += 8;
    }
    for (; x < n; ++x) ++counts_[1][p[x]];
  }

  // Adds the counts to `totals`.
  void finish(std::array<uint64_t, 256>* totals) {
    fold();
    for (int v = 0; v < 256; ++v) (*totals)[v] += totals_[v];
  }

 private:
  // Eight bytes as a word; their order in it does not matter to the counts.
  static uint64_t load(const uint8_t* p) {
    uint64_t word;
    memcpy(&word, p, 8);
    return word;
  }

  void fold() {
    for (int v = 0; v < 256; ++v) {
      totals_[v] += uint64_t(counts_[0][v]) + counts_[1][v] + counts_[2][v] + counts_[3][v];
    }
    memset(counts_, 0, sizeof counts_);
    since_fold_ = 0;
  }

  uint32_t counts_[4][256];
  uint64_t since_fold_ = 0;
  std::array<uint64_t, 256> totals_{};
};

// The pixels of each value of an 8-bit surface, added to `totals`.
void count_values(const SDL_Surface* map, std::array<uint64_t, 256>* totals) {
  ValueCounter counter;
  for (int y = 0; y < map->h; ++y) {
    const uint8_t* row = static_cast<const uint8_t*>(map->pixels) + size_t(y) * map->pitch;
    counter.add(row, size_t(map->w));
  }
  counter.finish(totals);
}

// The rows of a BMP map are read this many bytes at a time (at least a row).
constexpr size_t BMP_ROWS_BLOCK = 256 * 1024;

// Whether an uncompressed 8-bit BMP that SDL_image would be given can be counted from its bytes
// with the same result: its palette lies between the headers and the pixels, so each byte is
// what SDL_image takes it to be.
bool bmp_countable(const Bmp8Layout& layout) {
  return BMP_CHECKED_HEAD + 4 * uint64_t(BMP8_COLOURS) <= layout.offset;
}

// Counts `height` rows of `width` values, each row `row_size` bytes after the one before, from
// `first` in memory.
void count_rows_held(const uint8_t* first, size_t row_size, size_t width, size_t height,
                     ValueCounter* counter) {
  for (size_t y = 0; y < height; ++y) counter->add(first + y * row_size, width);
}

// The same rows from `offset` in the file, read a block of rows at a time; false when a read
// fails (file.error_text() says why).
bool count_rows_read(const ExaminedFile& file, uint64_t offset, size_t row_size, size_t width,
                     size_t height, ValueCounter* counter) {
  const size_t rows_per_block = std::max<size_t>(1, BMP_ROWS_BLOCK / row_size);
  std::vector<uint8_t> block(rows_per_block * row_size);
  for (size_t y = 0; y < height; y += rows_per_block) {
    const size_t rows = std::min(rows_per_block, height - y);
    if (!file.read_at(offset + y * row_size, block.data(), rows * row_size)) return false;
    for (size_t r = 0; r < rows; ++r) counter->add(block.data() + r * row_size, width);
  }
  return true;
}

// Counts the values of a BMP map that bmp_countable accepts a block of rows at a time, as
// SDL_image reads them (each row's padding unread), and fills in its size and palette as
// load_with_sdl_image does; straight from the bytes when the file is held in memory. When
// `later` is given, the counting of the rows is left to it.
bool count_bmp(const ExaminedFile& file, const Bmp8Layout& layout, const std::string& what,
               CollisionFacts* facts, std::array<uint64_t, 256>* values, PendingCount* later,
               Problems* problems) {
  // SDL refuses some sizes of surface whatever the memory (SDL 1.2: 16384 pixels wide or more),
  // and SDL_image's decode with them: a row and a column of the picture ask it.
  for (const auto& size : {std::make_pair(layout.width, 1), std::make_pair(1, layout.height)}) {
    if (!SurfacePtr(SDL_CreateRGBSurface(SDL_SWSURFACE, size.first, size.second, 8, 0, 0, 0, 0))) {
      problems->push_back(what + ": the BMP picture does not decode (" + SDL_GetError() + ")");
      return false;
    }
  }
  uint8_t entries[4 * BMP8_COLOURS];
  const size_t width = size_t(layout.width), row = layout.row_size;
  auto failed = [&] {
    problems->push_back(what + ": " + file.error_text());
    return false;
  };
  if (!file.read_at(BMP_CHECKED_HEAD, entries, sizeof entries)) return failed();
  const uint8_t* whole = file.whole_bytes();
  const size_t height = size_t(layout.height);
  if (later && whole) {
    later->take(whole + layout.offset, row, width, height);
  } else if (later) {
    later->take_rows(file, layout.offset, row, width, height, what);
  } else {
    ValueCounter counter;
    if (whole) {
      count_rows_held(whole + layout.offset, row, width, height, &counter);
    } else if (!count_rows_read(file, layout.offset, row, width, height, &counter)) {
      return failed();
    }
    counter.finish(values);
  }
  facts->width = layout.width;
  facts->height = layout.height;
  facts->palette.clear();
  for (int i = 0; i < BMP8_COLOURS; ++i) {
    const uint8_t* e = entries + 4 * i;
    facts->palette.push_back(SDL_Color{e[2], e[1], e[0], 0});
  }
  return true;
}

// The picture is streamed to SDL_image from the file; the checks in front of it need only its
// headers and its size. When `values` is given, a BMP that bmp_countable accepts is counted into
// it in place of being decoded (`*map` stays null, and its size and palette are in `facts`).
// False, with the problems, when it cannot be read.
bool load_with_sdl_image(const ExaminedFile& file, const char* format, const std::string& what,
                         std::array<uint64_t, 256>* values, PendingCount* later,
                         CollisionFacts* facts, SurfacePtr* picture, Problems* problems) {
  const bool pcx = strcmp(format, "PCX") == 0;
  uint8_t head[std::max(PCX_HEADER_SIZE, BMP_CHECKED_HEAD)];
  const size_t got =
      size_t(std::min<uint64_t>(file.size(), pcx ? PCX_HEADER_SIZE : BMP_CHECKED_HEAD));
  if (const Status read = file.read_at(0, head, got); !read) {
    problems->push_back(what + ": " + read.text());
    return false;
  }
  const bool loadable = with_collected_messages(what, problems, [&] {
    return pcx ? pcx_head_is_loadable(head, file.size()) : bmp_head_is_loadable(head, file.size());
  });
  if (!loadable) return false;
  if (values && !pcx && bmp_countable(bmp8_layout(head))) {
    return count_bmp(file, bmp8_layout(head), what, facts, values, later, problems);
  }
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
  *picture = std::move(map);
  return *picture != nullptr;
}

// The KCMAP reader reads the header, then as many packed bytes as the header says, and no more;
// `read(stream)` is load_kcmap_rw or count_kcmap_rw, true when it read the map.
template <class Read>
bool read_kcmap_file(const ExaminedFile& file, const std::string& what, Problems* problems,
                     Read read) {
  RWopsPtr stream(open_examined_stream(file));
  if (!stream) return false;
  const bool ok = with_collected_messages(what, problems, [&] { return read(stream.get()); });
  if (!ok && file.error() != 0) problems->push_back(what + ": " + file.error_text());
  const int used = SDL_RWtell(stream.get());
  if (ok && uint64_t(used) != file.size()) {
    problems->push_back(what + ": " + std::to_string(file.size() - uint64_t(used)) +
                        " bytes follow the KCMAP data");
  }
  return ok;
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

namespace {

// Reads the map as load_collision_map says. When `values` is given, a KCMAP and a BMP that
// bmp_countable accepts are counted into it as they are read (such a BMP held in memory left to
// `later` when that is given), and `*map` stays null; any other map is read as a picture into
// `*map`. False, with the problems, when it cannot be read.
bool read_collision_map(const ExaminedFile& file, const std::string& what, uint64_t max_pixels,
                        std::array<uint64_t, 256>* values, PendingCount* later,
                        CollisionFacts* facts, SurfacePtr* map, Problems* problems) {
  uint8_t head[26];  // as far as claimed_size reads
  const size_t got = size_t(std::min<uint64_t>(file.size(), sizeof head));
  if (const Status read = file.read_at(0, head, got); !read) {
    problems->push_back(what + ": " + read.text());
    return false;
  }
  const char* format = collision_format(head, got);
  if (!format) {
    problems->push_back(what + ": not a PCX, BMP or KCMAP collision map");
    return false;
  }
  if (file.size() > uint64_t(INT32_MAX)) {
    problems->push_back(what + ": too large to read (" + std::to_string(file.size()) + " bytes)");
    return false;
  }
  facts->format = format;
  uint64_t width = 0, height = 0;
  if (claimed_size(head, got, format, &width, &height) && width * height > max_pixels) {
    problems->push_back(too_many_pixels(what, format, width, height, max_pixels));
    return false;
  }
  const size_t known = problems->size();
  int colours = 256;  // a KCMAP surface has room for 256 palette entries; the map holds fewer
  bool read = false;
  if (strcmp(format, "KCMAP") == 0 && values) {
    KcmapCounts counts;
    read = read_kcmap_file(file, what, problems,
                           [&](SDL_RWops* stream) { return count_kcmap_rw(stream, &counts); });
    if (read) {
      facts->width = counts.width;
      facts->height = counts.height;
      facts->palette = std::move(counts.palette);
      *values = counts.values;
    }
  } else if (strcmp(format, "KCMAP") == 0) {
    read = read_kcmap_file(file, what, problems, [&](SDL_RWops* stream) {
      *map = load_kcmap_rw(stream, &colours);
      return *map != nullptr;
    });
  } else {
    read = load_with_sdl_image(file, format, what, values, later, facts, map, problems);
  }
  if (!read && problems->size() == known) problems->push_back(what + ": does not decode");
  if (!read || !*map) return read;
  facts->width = (*map)->w;
  facts->height = (*map)->h;
  const SDL_Palette* palette = (*map)->format->palette;
  facts->palette.assign(palette->colors, palette->colors + std::min(colours, palette->ncolors));
  // A colour's fourth byte is SDL's own (0 in classic SDL 1.2, 255 over SDL 2): the facts keep
  // the colours alone.
  for (SDL_Color& colour : facts->palette) colour.unused = 0;
  return true;
}

// Fills the terrain counts of `facts` from the pixels of each value, as map_terrain says.
void count_terrain(const std::array<uint64_t, 256>& values, const PaletteMap* palette,
                   CollisionFacts* facts) {
  facts->through_palette_map = palette != nullptr;
  facts->terrain_pixels.fill(0);
  std::array<uint8_t, 256>& kind = facts->terrain_of;
  for (int v = 0; v < 256; ++v) {
    const int t = palette ? palette->terrain[v] : v;
    kind[v] = uint8_t(t < TERRAIN_TYPE_COUNT ? t : NOT_A_TERRAIN);
  }
  facts->value_pixels = values;
  facts->values_without_terrain.clear();
  for (int v = 0; v < 256; ++v) {
    facts->terrain_pixels[kind[v]] += values[v];
    if (values[v] > 0 && kind[v] == NOT_A_TERRAIN) facts->values_without_terrain.push_back(v);
  }
}

}  // namespace

SurfacePtr load_collision_map(const ExaminedFile& file, const std::string& what,
                              uint64_t max_pixels, CollisionFacts* facts, Problems* problems) {
  SurfacePtr map;
  read_collision_map(file, what, max_pixels, nullptr, nullptr, facts, &map, problems);
  return map;
}

void PendingCount::take(const uint8_t* first, size_t row_size, size_t width, size_t height) {
  first_ = first;
  row_size_ = row_size;
  width_ = width;
  height_ = height;
}

void PendingCount::take_rows(const ExaminedFile& file, uint64_t offset, size_t row_size,
                             size_t width, size_t height, const std::string& what) {
  file_ = &file;
  offset_ = offset;
  row_size_ = row_size;
  width_ = width;
  height_ = height;
  what_ = what;
}

void PendingCount::run() {
  if (!pending() || counted_) return;
  ValueCounter counter;
  if (first_) {
    count_rows_held(first_, row_size_, width_, height_, &counter);
  } else {
    read_failed_ = !count_rows_read(*file_, offset_, row_size_, width_, height_, &counter);
  }
  counter.finish(&values_);
  counted_ = true;
}

bool PendingCount::finish(const PaletteMap* palette, CollisionFacts* facts, Problems* problems) {
  if (!pending()) return true;
  run();
  if (read_failed_) {
    problems->push_back(what_ + ": " + file_->error_text());
    return false;
  }
  count_terrain(values_, palette, facts);
  return true;
}

bool count_collision_map(const ExaminedFile& file, const std::string& what, uint64_t max_pixels,
                         const PaletteMap* palette, CollisionFacts* facts, Problems* problems,
                         PendingCount* later) {
  std::array<uint64_t, 256> values{};
  SurfacePtr map;
  if (!read_collision_map(file, what, max_pixels, &values, later, facts, &map, problems)) {
    return false;
  }
  if (later && later->pending()) return true;
  if (map) {
    SurfaceLock lock(map.get());
    count_values(map.get(), &values);
  }
  count_terrain(values, palette, facts);
  return true;
}

void map_terrain(SurfacePtr map, const PaletteMap* palette, CollisionFacts* facts) {
  std::array<uint64_t, 256> values{};
  {
    SurfaceLock lock(map.get());
    count_values(map.get(), &values);
  }
  count_terrain(values, palette, facts);
  facts->map = std::move(map);
}

}  // namespace kavro
