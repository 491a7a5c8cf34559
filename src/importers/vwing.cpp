// V-Wing levels.
//
// A V-Wing level file, as far as it is read:
//   offset 0    1 byte    'v' (0x76)
//   offset 1    1 byte    0x07
//   offset 2    19 bytes  level name, padded with blanks; starts with an ASCII letter or digit
//   offset 21   107 bytes not used
//   offset 128  to the end: a 640 x 800, 8-bit picture in PCX run-length encoding
// The picture is not decoded: the collision map is the file itself with its first 128 bytes
// replaced by a complete PCX header. The palette indices stand for kinds of terrain; the
// configuration text maps them.
#include "importers/vwing.h"

#include <optional>
#include <vector>

#include "common/messages.h"
#include "io/file_io.h"
#include "io/output_file.h"
#include "levelfile/level_config.h"

namespace kavro {

namespace {

// The fixed header that makes the level's picture a complete 640 x 800, 8-bit PCX file: 150 dots
// per inch, and a 16-colour palette whose sixth entry is FB FB FF.
PcxHeader vwing_header_fields() {
  PcxHeader h;
  h.xmax = 639;
  h.ymax = 799;
  h.hdpi = 150;
  h.vdpi = 150;
  h.palette16 = {0x00, 0x00, 0x00, 0x00, 0x00, 0x33, 0x00, 0x00, 0x66, 0x00, 0x00, 0x99,
                 0x00, 0x00, 0xCC, 0xFB, 0xFB, 0xFF, 0x33, 0x00, 0x00, 0x33, 0x00, 0x33,
                 0x33, 0x00, 0x66, 0x33, 0x00, 0x99, 0x33, 0x00, 0xCC, 0x33, 0x00, 0xFF,
                 0x66, 0x00, 0x00, 0x66, 0x00, 0x33, 0x66, 0x00, 0x66, 0x66, 0x00, 0x99};
  h.bytes_per_line = 640;
  return h;
}

}  // namespace

const std::array<uint8_t, VWING_BODY_OFFSET> vwing_pcx_header = encode_pcx_header(vwing_header_fields());

const char* const vwing_xpm[VWING_XPM_LINES] = {
    "42 30 3 1",
    "       c None",
    ".      c #000000",
    "+      c #FFFFFF",
    "                                          ",
    "                                          ",
    "                   ....                   ",
    "                   .++.                   ",
    "                  ..++..                  ",
    "                  .++++.                  ",
    "                 ..++++..                 ",
    "                 .++++++.                 ",
    "                ..++++++..                ",
    "                .+++...++.                ",
    "               ..+++...++..               ",
    "               .++++...+++.               ",
    "              ..++++...+++..              ",
    "             ..++++++++++++.              ",
    "            ..+++++++++++++..             ",
    "           ..+++++++++++++++..            ",
    "          ..+++++++++++++++++..           ",
    "         ..+++++++++++++++++++..          ",
    "        ..+++++++++++++++++++++..         ",
    "       ..+++++++++++++++++++++++..        ",
    "      ..+++++++++++++++++++++++++..       ",
    "     ..++++++++++........+++++++++..      ",
    "    ..++++++++++..      ..+++++++++..     ",
    "   ..+++++++++...        ...++++++++..    ",
    "   .+++++++++..            ..++++++++.    ",
    "   ...........              ..........    ",
    "                                          ",
    "                                          ",
    "                                          ",
    "                                          ",
};

namespace {

constexpr long NAME_OFFSET = 2;
constexpr uint64_t VWING_PIXELS = 640 * 800;
constexpr int NAME_LENGTH = 19;

const std::vector<const char*> PALETTE_LINES = {
    "2-247 = ground",       "16 = water",      "17 = waterdown",       "18 = waterright",
    "19 = waterleft",       "20-30 = free",    "39 = snow",            "40-42 = explosive2",
    "43-46 = explosive",    "50 = base",       "52 = snow",            "151-175 = combustable",
    "176-199 = combustable2", "201-202 = underwater", "203 = ice",     "204-219 = underwater",
    "221-243 = indestructable", "248-255 = indestructable",
};

// The one level this importer holds, from its load to its unload.
struct VwingLevel {
  std::string name;
  std::vector<uint8_t> body;  // the picture's PCX run-length data, from offset 128 to the end
};
std::optional<VwingLevel> loaded;

// The name field, warning about every zero byte, from the file's position (the field's start).
// A file that ends inside the field reads as if it were padded with blanks. CR and LF become
// blanks, so the name stays on its line of the configuration text; trailing blanks go (the first
// character always stays), and the name ends at its first zero byte.
std::string read_name(FILE* file) {
  std::string field(NAME_LENGTH, ' ');
  for (int i = 0; i < NAME_LENGTH; ++i) {
    int c = fgetc(file);
    if (c == EOF) break;
    if (c == 0) say_error("V-Wing level importer: read 0 at 2+%d bytes while reading name!\n", i);
    field[size_t(i)] = char(c);
  }
  field = one_line(field);
  size_t last = field.find_last_not_of(' ');
  field.erase(last == std::string::npos ? 1 : last + 1);
  size_t zero = field.find('\0');
  if (zero != std::string::npos) field.erase(zero);
  return field;
}

ConfigText vwing_config(const VwingLevel& level, const std::string& collision_path) {
  ConfigText c;
  c.comments = {"V-Wing level configuration file generated with kavroconv"};
  c.collisionmap = collision_path;
  c.name = level.name;
  c.aspect = "1.6";
  c.zoom = "2";
  c.palette_comment = "Support for the V-Wing 1.91 palette format";
  c.palette_lines = PALETTE_LINES;
  c.icon_name = "vwing_xpm";
  c.icon_lines = vwing_xpm;
  c.icon_line_count = VWING_XPM_LINES;
  return c;
}

}  // namespace

int vwing_detect(FILE* file) {
  uint8_t head[3];
  if (fseek(file, 0, SEEK_SET) != 0) return -1;
  if (fread(head, 1, sizeof head, file) != sizeof head) return 0;
  bool alnum = (head[2] >= '0' && head[2] <= '9') || (head[2] >= 'A' && head[2] <= 'Z') ||
               (head[2] >= 'a' && head[2] <= 'z');
  return head[0] == 0x76 && head[1] == 0x07 && alnum;
}

int vwing_load(FILE* file, const char* path) {
  VwingLevel level;
  // A seek that fails is a read error: the name or the body would be read from anywhere.
  if (fseek(file, NAME_OFFSET, SEEK_SET) != 0) return input_seek_failed(file, path);
  level.name = read_name(file);
  if (fseek(file, long(VWING_BODY_OFFSET), SEEK_SET) != 0) return input_seek_failed(file, path);
  level.body = read_in_steps(0, file);
  // The body is copied, not decoded; it is only counted, so that a cut level is said.
  const uint64_t pixels = pcx_rle_pixel_count(level.body.data(), level.body.size(), VWING_PIXELS);
  if (pixels < VWING_PIXELS) {
    say_error("Warning: %s: the picture holds %llu of %llu pixels\n", path,
              static_cast<unsigned long long>(pixels), static_cast<unsigned long long>(VWING_PIXELS));
  }
  loaded = std::move(level);
  return 0;
}

void vwing_unload() { loaded.reset(); }

int vwing_write_pcx(OutputFile& out) {
  const std::vector<uint8_t>& body = loaded->body;
  return write_pieces(out, {{vwing_pcx_header.data(), vwing_pcx_header.size()},
                            {body.data(), body.size()}});
}

int vwing_write_config(const std::string& collision_path, OutputFile& out, std::string* text) {
  return write_level_config(vwing_config(*loaded, collision_path), out, text);
}

// The PCX and then the configuration, each complete under its temporary name; only then are
// both put in place. Nothing of a failed level is left.
SaveResult vwing_save(const char* base, int kcmap) {
  if (kcmap) say("KCMAP not generated for V-Wing level.\n");
  SaveResult result;
  result.collision = std::string(base) + ".kavro.pcx";
  result.config = std::string(base) + ".kavro.lev";
  OutputSet files;
  result.failed = vwing_write_pcx(files.add(result.collision)) != 0 ||
                  vwing_write_config(result.collision, files.add(result.config), &result.config_text) != 0 ||
                  commit_files(files) != 0;
  return result;
}

ImportFormat vwing_format() {
  return ImportFormat{"V-Wing", 0, vwing_detect, vwing_load, vwing_unload, vwing_save};
}

}  // namespace kavro
