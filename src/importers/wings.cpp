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
// The decoded picture is saved as an 8-bit BMP, the level's collision map.
#include "importers/wings.h"

#include <SDL.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>

#include "common/byte_order.h"
#include "common/handles.h"
#include "common/file_io.h"
#include "common/messages.h"
#include "common/output_file.h"
#include "common/paletted_surface.h"
#include "formats/bmp.h"
#include "importers/level_name.h"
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
  std::vector<uint8_t> pixels;  // width x height, row by row from the top
};
std::optional<WingsLevel> loaded;

// Reads the palette (each 6-bit component times 4, kept to 8 bits) and the three size fields.
bool read_wings_header(FILE* file, WingsLevel* level, uint32_t* packed_length) {
  uint8_t palette[PALETTE_BYTES];
  uint8_t fields[FIELDS_BYTES];
  if (fseek(file, 0, SEEK_SET) != 0 || fread(palette, 1, sizeof palette, file) != sizeof palette ||
      fseek(file, SIZE_OFFSET, SEEK_SET) != 0 ||
      fread(fields, 1, sizeof fields, file) != sizeof fields) {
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

void copy_rows(const WingsLevel& level, SDL_Surface* surface) {
  SurfaceLock lock(surface);
  auto* rows = static_cast<uint8_t*>(surface->pixels);
  for (size_t y = 0; y < level.height; ++y) {
    memcpy(rows + y * surface->pitch, level.pixels.data() + y * level.width, level.width);
  }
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
  if (fseek(file, 0, SEEK_SET) != 0 || fread(head, 1, sizeof head, file) != sizeof head) return 0;
  if (head[0] != 0 || head[1] != 0 || head[2] != 0) return 0;
  uint8_t size[4];
  if (fseek(file, SIZE_OFFSET, SEEK_SET) != 0 || fread(size, 1, sizeof size, file) != sizeof size) {
    return 0;
  }
  return load_u16le(size) <= MAX_SIDE && load_u16le(size + 2) <= MAX_SIDE;
}

int wings_decode(FILE* file, std::vector<uint8_t>& pixels, uint32_t packed_length) {
  size_t out = 0;
  uint64_t consumed = 0;  // can pass packed_length by one when a marker ends the data
  while (consumed < packed_length) {
    int value = fgetc(file);
    if (value == EOF) return 1;
    ++consumed;
    size_t count = 1;
    if (value > LAST_LITERAL) {
      count = size_t(value - LAST_LITERAL);
      value = fgetc(file);
      if (value == EOF) return 1;
      ++consumed;
    }
    size_t kept = std::min(count, pixels.size() - out);  // pixels past the picture are dropped
    std::fill_n(pixels.begin() + std::ptrdiff_t(out), kept, uint8_t(value));
    out += kept;
  }
  return 0;
}

int wings_load(FILE* file, const char*) {
  auto level = std::make_unique<WingsLevel>();
  uint32_t packed_length = 0;
  if (!read_wings_header(file, level.get(), &packed_length)) {
    say("Error occured while decoding PCX data!\n");
    return 1;
  }
  // SDL cannot make a useful surface of no pixels, and a level without a picture is no level.
  if (level->width == 0 || level->height == 0) {
    say("Error! Wings level picture is empty (%u x %u pixels)\n", unsigned(level->width),
        unsigned(level->height));
    return 1;
  }
  try {
    // Pixels that the packed data never reaches stay 0.
    level->pixels.assign(size_t(level->width) * level->height, 0);
  } catch (const std::exception&) {
    report_errno("malloc", ENOMEM);
    return 1;
  }
  if (wings_decode(file, level->pixels, packed_length) != 0) {
    say("Error occured while decoding PCX data!\n");
    return 1;
  }
  loaded = std::move(*level);
  return 0;
}

void wings_unload() { loaded.reset(); }

int wings_write_bmp(OutputFile& out) {
  const WingsLevel& level = *loaded;
  SurfacePtr surface = create_8bit_surface(level.width, level.height, 0xFF, 0xFF, 0xFF);
  if (!surface) {
    say("Couldn't create surface: %s\n", SDL_GetError());
    return 1;
  }
  SDL_SetColors(surface.get(), const_cast<SDL_Color*>(level.palette), 0, PALETTE_SIZE);
  copy_rows(level, surface.get());
  return write_bmp(surface.get(), out, Channel::OUT);
}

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
                  write_level_config(wings_config(base, result.collision), files.add(result.config)) != 0 ||
                  commit_files(files) != 0;
  return result;
}

ImportFormat wings_format() {
  return ImportFormat{"Wings", 1, wings_detect, wings_load, wings_unload, wings_save};
}

}  // namespace kavro
