// Wings levels.
//
// A Wings level file (little-endian):
//   offset 0    768 bytes  palette: 256 x (red, green, blue), 6-bit VGA values; entry 0 is black
//   offset 768  2 bytes    width, at most 999
//   offset 770  2 bytes    height, at most 999
//   offset 772  4 bytes    packed length: the number of bytes of packed pixels that follow
//   offset 776  packed pixels, row by row from the top, each row from left to right
// Packed pixels: a byte up to 0xC0 is one pixel of that value (0xC0 included); a byte from 0xC1
// to 0xFF is a run marker, and the next byte is a pixel repeated (marker - 0xC0) times. A marker
// always takes its value byte, even when the marker is the last byte the packed length counts.
// The decoded picture is saved as an 8-bit BMP, the level's collision map. The packed pixels are
// read in blocks and decoded straight into the rows of the surface the BMP is written from.
#include "importers/wings.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "common/byte_order.h"
#include "common/handles.h"
#include "common/messages.h"
#include "common/paletted_surface.h"
#include "formats/bmp.h"
#include "importers/level_name.h"
#include "io/file_io.h"
#include "io/output_file.h"
#include "levelfile/level_config.h"

namespace kavro {

// The icon lists eight colours but its picture shows seven of them, so that the binary level
// settings, whose icon encoding holds at most seven, keep it whole.
const char* const wings_xpm[WINGS_XPM_LINES] = {
    "31 14 8 1",
    "       c None",
    ".      c #020202",
    "+      c #7C7BA1",
    "@      c #706F8D",
    "#      c #67667E",
    "$      c #646277",
    "%      c #9F9ED3",
    "&      c #8C8BB9",
    "                               ",
    "                               ",
    "  ...........................  ",
    "..%%%%%%%%%%%%%%%%%%%%%%%%%%%. ",
    "@.%%%%%%%%%%%%%%%%%%%%%%%%%%%. ",
    "@@@......#...........#....... .",
    "@@@@+++++#+++++++++++#++++++.. ",
    "@@@@+++++#+++++..++++#++++++++.",
    "@@@@+++++#+++++++++++#++++++++.",
    "....&&&&&&&&&&++++++++++++++.. ",
    "   .&&&&&&&&&&&&&&&&&&&&&&&.  .",
    "    ......#.........#......    ",
    "         .#.       .#.         ",
    "         ...       ...         ",
};

namespace {

constexpr int PALETTE_SIZE = 256;
constexpr size_t PALETTE_BYTES = 3 * PALETTE_SIZE;
constexpr long SIZE_OFFSET = 768;
constexpr size_t FIELDS_BYTES = 8;  // width, height, packed length
constexpr unsigned MAX_SIDE = 999;
constexpr int LAST_LITERAL = 0xC0;
constexpr size_t READ_BLOCK = 65536;

const std::vector<const char*> PALETTE_LINES = {
    "1-31 = ground",  "32-47 = base",  "48 = water",          "49 = waterdown",
    "50 = waterleft", "51 = waterright", "52 = water",        "53 = snow",
    "54 = ground",    "55-56 = explosive", "57-63 = ground",  "80-95 = indestructable",
    "96-111 = ground", "112-127 = combustable", "128-255 = ground",
};

// The one level this importer holds, from its load to its unload.
struct WingsLevel {
  SDL_Color palette[PALETTE_SIZE];
  uint16_t width = 0;
  uint16_t height = 0;
  SurfacePtr picture;  // width x height, with the palette
};
std::optional<WingsLevel> loaded;

// Reads the palette (each 6-bit component times 4, kept to 8 bits) and the three size fields. A
// seek that fails is a read error of `path`, said here.
bool read_wings_header(FILE* file, const char* path, WingsLevel* level, uint32_t* packed_length) {
  uint8_t palette[PALETTE_BYTES];
  uint8_t fields[FIELDS_BYTES];
  const auto read_at = [&](long offset, uint8_t* data, size_t size) {
    if (fseek(file, offset, SEEK_SET) != 0) {
      input_seek_failed(file, path);
      return false;
    }
    return fread(data, 1, size, file) == size;
  };
  if (!read_at(0, palette, sizeof palette) || !read_at(SIZE_OFFSET, fields, sizeof fields)) {
    return false;
  }
  for (int i = 0; i < PALETTE_SIZE; ++i) {
    level->palette[i].r = uint8_t(palette[3 * i] * 4);
    level->palette[i].g = uint8_t(palette[3 * i + 1] * 4);
    level->palette[i].b = uint8_t(palette[3 * i + 2] * 4);
    level->palette[i].unused = 0;
  }
  ByteReader reader(fields, sizeof fields);
  return reader.read_u16le(&level->width) && reader.read_u16le(&level->height) &&
         reader.read_u32le(packed_length);
}

const uint8_t* find_marker(const uint8_t* p, const uint8_t* end);

// Where decoded pixels go: the rows of a picture, `pitch` bytes apart; pixels past its last row
// are dropped. Copied into the decoder's locals, so that its pixel stores cannot alias it.
struct RowWriter {
  uint8_t* row;
  size_t x;
  size_t width;
  size_t pitch;
  size_t rows_left;

  void next_row() {
    x = 0;
    row += pitch;
    --rows_left;
  }
  void fill(uint8_t value, size_t count) {
    while (count > 0 && rows_left > 0) {
      const size_t n = std::min(count, width - x);
      memset(row + x, value, n);
      count -= n;
      x += n;
      if (x == width) next_row();
    }
  }
  // Copies pixels given one by one (a stretch of literal bytes).
  void copy(const uint8_t* pixels, size_t count) {
    while (count > 0 && rows_left > 0) {
      const size_t n = std::min(count, width - x);
      memcpy(row + x, pixels, n);
      pixels += n;
      count -= n;
      x += n;
      if (x == width) next_row();
    }
  }
  // Decodes the packed bytes [p, end); returns the count of a marker that ends them, whose value
  // is the next byte, or 0.
  size_t decode(const uint8_t* p, const uint8_t* const end) {
    while (p != end) {
      const uint8_t* literals_end = find_marker(p, end);
      copy(p, size_t(literals_end - p));
      p = literals_end;
      if (p == end) break;
      const size_t count = size_t(*p++ - LAST_LITERAL);
      if (p == end) return count;
      fill(*p++, count);
    }
    return 0;
  }
};

// The first run marker in [p, end), or end: eight bytes at a time, a byte above 0xC0 being one
// with its top bit set and at least 0x41 in its low seven.
const uint8_t* find_marker(const uint8_t* p, const uint8_t* end) {
  constexpr uint64_t LOW7 = 0x7F7F7F7F7F7F7F7Full;
  constexpr uint64_t ABOVE_40 = 0x3F3F3F3F3F3F3F3Full;
  while (end - p >= 8) {
    uint64_t word;
    memcpy(&word, p, 8);
    const uint64_t markers = word & ((word & LOW7) + ABOVE_40) & ~LOW7;
    if (markers != 0) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
      return p + (__builtin_clzll(markers) >> 3);
#else
      return p + (__builtin_ctzll(markers) >> 3);
#endif
    }
    p += 8;
  }
  while (p != end && *p <= LAST_LITERAL) ++p;
  return p;
}

ConfigText wings_config(const std::string& base, const std::string& collision_path) {
  ConfigText c;
  c.comments = {"Wings level configuration file generated with kavroconv"};
  c.collisionmap = collision_path;
  c.name = level_name_from_base(base);
  c.zoom = "2";
  c.palette_comment = "Support for the Wings 1.40 palette according to colors.txt";
  c.palette_lines = PALETTE_LINES;
  c.icon_name = "wings_xpm";
  c.icon_lines = wings_xpm;
  c.icon_line_count = WINGS_XPM_LINES;
  return c;
}

}  // namespace

int wings_detect(FILE* file) {
  uint8_t head[3];
  if (fseek(file, 0, SEEK_SET) != 0) return -1;
  if (fread(head, 1, sizeof head, file) != sizeof head) return 0;
  if (head[0] != 0 || head[1] != 0 || head[2] != 0) return 0;
  uint8_t size[4];
  if (fseek(file, SIZE_OFFSET, SEEK_SET) != 0) return -1;
  if (fread(size, 1, sizeof size, file) != sizeof size) return 0;
  return load_u16le(size) <= MAX_SIDE && load_u16le(size + 2) <= MAX_SIDE;
}

int wings_decode(FILE* file, uint8_t* rows, size_t width, size_t height, size_t pitch,
                 uint32_t packed_length) {
  RowWriter out{rows, 0, width, pitch, width > 0 ? height : 0};
  std::vector<uint8_t> block(size_t(std::min<uint64_t>(READ_BLOCK, uint64_t(packed_length) + 1)));
  uint32_t left = packed_length;  // bytes the packed length still counts
  size_t run = 0;                 // the count of a marker whose value byte is still to be read
  while (left > 0 || run > 0) {
    // A marker at the end of the counted bytes takes one byte more.
    const size_t want = left > 0 ? std::min<size_t>(block.size(), left) : 1;
    const size_t got = fread(block.data(), 1, want, file);
    if (got == 0) return 1;
    left -= uint32_t(std::min<size_t>(got, left));
    const uint8_t* p = block.data();
    if (run > 0) {
      out.fill(*p++, run);
      run = 0;
    }
    RowWriter rows = out;
    run = rows.decode(p, block.data() + got);
    out = rows;
  }
  return 0;
}

int wings_decode(FILE* file, std::vector<uint8_t>& pixels, uint32_t packed_length) {
  return wings_decode(file, pixels.data(), pixels.size(), 1, pixels.size(), packed_length);
}

int wings_load(FILE* file, const char* path) {
  auto level = std::make_unique<WingsLevel>();
  uint32_t packed_length = 0;
  if (!read_wings_header(file, path, level.get(), &packed_length)) {
    say("Error occured while decoding PCX data!\n");
    return 1;
  }
  // SDL cannot make a useful surface of no pixels, and a level without a picture is no level.
  if (level->width == 0 || level->height == 0) {
    say("Error! Wings level picture is empty (%u x %u pixels)\n", unsigned(level->width),
        unsigned(level->height));
    return 1;
  }
  // Pixels that the packed data never reaches stay 0, as SDL clears a new surface.
  level->picture = create_8bit_surface(level->width, level->height, 0xFF, 0xFF, 0xFF);
  if (!level->picture) {
    say("Couldn't create surface: %s\n", SDL_GetError());
    return 1;
  }
  SDL_Surface* picture = level->picture.get();
  SDL_SetColors(picture, level->palette, 0, PALETTE_SIZE);
  int decoded;
  {
    SurfaceLock lock(picture);
    decoded = wings_decode(file, static_cast<uint8_t*>(picture->pixels), level->width, level->height,
                           size_t(picture->pitch), packed_length);
  }
  if (decoded != 0) {
    say("Error occured while decoding PCX data!\n");
    return 1;
  }
  loaded = std::move(*level);
  return 0;
}

void wings_unload() { loaded.reset(); }

int wings_write_bmp(OutputFile& out) { return write_bmp(loaded->picture.get(), out, Channel::OUT); }

int wings_write_config(const std::string& base, const std::string& collision_path,
                       const std::string& config_path) {
  return write_level_config(wings_config(base, collision_path), config_path);
}

SaveResult wings_save(const char* base, int kcmap) {
  if (kcmap) say("KCMAP not generated for Wings level.\n");
  SaveResult result;
  result.collision = std::string(base) + ".kavro.bmp";
  result.config = std::string(base) + ".kavro.lev";
  OutputSet files;
  result.failed = wings_write_bmp(files.add(result.collision)) != 0 ||
                  write_level_config(wings_config(base, result.collision), files.add(result.config),
                                     &result.config_text) != 0 ||
                  commit_files(files) != 0;
  return result;
}

ImportFormat wings_format() {
  return ImportFormat{"Wings", 1, wings_detect, wings_load, wings_unload, wings_save};
}

}  // namespace kavro
