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

#include "common/byte_order.h"
#include "common/file_io.h"
#include "common/handles.h"
#include "common/paletted_surface.h"
#include "importers/importer_text.h"
#include "importers/xpm_source.h"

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

constexpr char PALETTE_BLOCK[] =
    "1-31 = ground\n32-47 = base\n48 = water\n49 = waterdown\n50 = waterleft\n"
    "51 = waterright\n52 = water\n53 = snow\n54 = ground\n55-56 = explosive\n57-63 = ground\n"
    "80-95 = indestructable\n96-111 = ground\n112-127 = combustable\n128-255 = ground\n";

SDL_Color wings_palette[PALETTE_SIZE];
uint16_t wings_width;
uint16_t wings_height;
std::vector<uint8_t> wings_pixels;
std::string wings_bmp_path;
std::string wings_config_path;

void release_pixels() {
  wings_pixels.clear();
  wings_pixels.shrink_to_fit();
}

// Reads the palette (each 6-bit component times 4, kept to 8 bits) and the three size fields.
bool read_header(FILE* file, uint32_t* packed_length) {
  uint8_t palette[PALETTE_BYTES];
  uint8_t fields[FIELDS_BYTES];
  if (fseek(file, 0, SEEK_SET) != 0 || fread(palette, 1, sizeof palette, file) != sizeof palette ||
      fseek(file, SIZE_OFFSET, SEEK_SET) != 0 ||
      fread(fields, 1, sizeof fields, file) != sizeof fields) {
    return false;
  }
  for (int i = 0; i < PALETTE_SIZE; ++i) {
    wings_palette[i].r = uint8_t(palette[3 * i] * 4);
    wings_palette[i].g = uint8_t(palette[3 * i + 1] * 4);
    wings_palette[i].b = uint8_t(palette[3 * i + 2] * 4);
    wings_palette[i].unused = 0;
  }
  kavro::ByteReader reader(fields, sizeof fields);
  return reader.read_u16le(&wings_width) && reader.read_u16le(&wings_height) &&
         reader.read_u32le(packed_length);
}

void copy_rows(SDL_Surface* surface) {
  kavro::SurfaceLock lock(surface);
  auto* rows = static_cast<uint8_t*>(surface->pixels);
  for (size_t y = 0; y < wings_height; ++y) {
    memcpy(rows + y * surface->pitch, wings_pixels.data() + y * wings_width, wings_width);
  }
}

std::string config_text(const std::string& base, const std::string& collision_path) {
  std::string text =
      "# Wings level configuration file generated with kavroconv\n"
      "[main]\n";
  text += "collisionmap = " + collision_path + "\n";
  text += "name = " + kavro::level_name_from_base(base) + "\n";
  text +=
      "zoom = 2\n"
      "[end]\n\n"
      "# Support for the Wings 1.40 palette according to colors.txt\n"
      "[palette]\n";
  text += PALETTE_BLOCK;
  text += "[end]\n\n[icon]\n";
  text += kavro::xpm_source("wings_xpm", wings_xpm, WINGS_XPM_LINES);
  text += "[end]\n";
  return text;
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
  return kavro::load_u16le(size) <= MAX_SIDE && kavro::load_u16le(size + 2) <= MAX_SIDE;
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

int wings_load(FILE* file) {
  uint32_t packed_length = 0;
  if (!read_header(file, &packed_length)) {
    printf("Error occured while decoding PCX data!\n");
    return 1;
  }
  // SDL cannot make a useful surface of no pixels, and a level without a picture is no level.
  if (wings_width == 0 || wings_height == 0) {
    printf("Error! Wings level picture is empty (%u x %u pixels)\n", unsigned(wings_width),
           unsigned(wings_height));
    return 1;
  }
  try {
    // Pixels that the packed data never reaches stay 0.
    wings_pixels.assign(size_t(wings_width) * wings_height, 0);
  } catch (const std::exception&) {
    errno = ENOMEM;
    perror("malloc");
    return 1;
  }
  if (wings_decode(file, wings_pixels, packed_length) != 0) {
    release_pixels();
    printf("Error occured while decoding PCX data!\n");
    return 1;
  }
  return 0;
}

void wings_unload() { release_pixels(); }

int wings_write_bmp(const std::string& path) {
  kavro::SurfacePtr surface =
      kavro::create_8bit_surface(wings_width, wings_height, 0xFF, 0xFF, 0xFF);
  if (!surface) {
    printf("Couldn't create surface: %s\n", SDL_GetError());
    return 1;
  }
  SDL_SetColors(surface.get(), wings_palette, 0, PALETTE_SIZE);
  copy_rows(surface.get());
  return kavro::save_bmp_checked(surface.get(), path, stdout);
}

int wings_write_config(const std::string& base, const std::string& collision_path,
                       const std::string& config_path) {
  std::string text = config_text(base, collision_path);
  return kavro::write_file_checked(config_path, text.data(), text.size(), "w");
}

SaveResult wings_save(const char* base, int kcmap) {
  if (kcmap) printf("KCMAP not generated for Wings level.\n");
  wings_bmp_path = std::string(base) + ".kavro.bmp";
  wings_config_path = std::string(base) + ".kavro.lev";
  SaveResult result{0, nullptr, wings_bmp_path.c_str(), wings_config_path.c_str()};
  if (wings_write_bmp(wings_bmp_path) != 0) {
    result.failed = 1;
    return result;
  }
  if (wings_write_config(base, wings_bmp_path, wings_config_path) != 0) {
    remove(wings_bmp_path.c_str());
    result.failed = 1;
  }
  return result;
}

ImportFormat wings_format() {
  return ImportFormat{"Wings", 1, wings_detect, wings_load, wings_unload, wings_save};
}
