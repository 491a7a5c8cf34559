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

#include <vector>

#include "common/file_io.h"
#include "importers/importer_text.h"
#include "importers/xpm_source.h"

const uint8_t vwing_pcx_header[VWING_BODY_OFFSET] = {
    0x0A, 5, 1, 8,           // manufacturer, version 5, run-length encoded, 8 bits per pixel
    0, 0, 0, 0,              // Xmin, Ymin
    0x7F, 0x02, 0x1F, 0x03,  // Xmax 639, Ymax 799
    150, 0, 150, 0,          // 150 dots per inch across and down
    // The 16-colour palette; the sixth entry is FB FB FF.
    0x00, 0x00, 0x00, 0x00, 0x00, 0x33, 0x00, 0x00, 0x66, 0x00, 0x00, 0x99,
    0x00, 0x00, 0xCC, 0xFB, 0xFB, 0xFF, 0x33, 0x00, 0x00, 0x33, 0x00, 0x33,
    0x33, 0x00, 0x66, 0x33, 0x00, 0x99, 0x33, 0x00, 0xCC, 0x33, 0x00, 0xFF,
    0x66, 0x00, 0x00, 0x66, 0x00, 0x33, 0x66, 0x00, 0x66, 0x66, 0x00, 0x99,
    0,           // reserved
    1,           // one colour plane
    0x80, 0x02,  // 640 bytes per line
    1, 0,        // colour palette
    0, 0, 0, 0,  // screen size not given
    // offset 74: 54 bytes of filler, all 0
};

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
constexpr int NAME_LENGTH = 19;

constexpr char PALETTE_BLOCK[] =
    "2-247 = ground\n16 = water\n17 = waterdown\n18 = waterright\n19 = waterleft\n"
    "20-30 = free\n39 = snow\n40-42 = explosive2\n43-46 = explosive\n50 = base\n52 = snow\n"
    "151-175 = combustable\n176-199 = combustable2\n201-202 = underwater\n203 = ice\n"
    "204-219 = underwater\n221-243 = indestructable\n248-255 = indestructable\n[end]\n\n";

std::string vwing_name;
std::vector<uint8_t> vwing_body;
std::string vwing_pcx_path;
std::string vwing_config_path;

// The name field, warning about every zero byte. A file that ends inside the field reads as if
// it were padded with blanks. CR and LF become blanks, so the name stays on its line of the
// configuration text; trailing blanks go (the first character always stays), and the name ends
// at its first zero byte.
std::string read_name(FILE* file) {
  fseek(file, NAME_OFFSET, SEEK_SET);
  std::string field(NAME_LENGTH, ' ');
  for (int i = 0; i < NAME_LENGTH; ++i) {
    int c = fgetc(file);
    if (c == EOF) break;
    if (c == 0) {
      fprintf(stderr, "V-Wing level importer: read 0 at 2+%d bytes while reading name!\n", i);
    }
    field[size_t(i)] = char(c);
  }
  field = kavro::without_line_breaks(field);
  size_t last = field.find_last_not_of(' ');
  field.erase(last == std::string::npos ? 1 : last + 1);
  size_t zero = field.find('\0');
  if (zero != std::string::npos) field.erase(zero);
  return field;
}

std::string config_text(const std::string& collision_path) {
  std::string text =
      "# V-Wing level configuration file generated with kavroconv\n"
      "[main]\n";
  text += "collisionmap = " + collision_path + "\n";
  text += "name = " + vwing_name + "\n";
  text +=
      "aspect = 1.6\n"
      "zoom = 2\n"
      "[end]\n\n"
      "# Support for the V-Wing 1.91 palette format\n"
      "[palette]\n";
  text += PALETTE_BLOCK;
  text += "[icon]\n";
  text += kavro::xpm_source("vwing_xpm", vwing_xpm, VWING_XPM_LINES);
  text += "[end]\n";
  return text;
}

}  // namespace

int vwing_detect(FILE* file) {
  uint8_t head[3];
  if (fseek(file, 0, SEEK_SET) != 0 || fread(head, 1, sizeof head, file) != sizeof head) return 0;
  bool alnum = (head[2] >= '0' && head[2] <= '9') || (head[2] >= 'A' && head[2] <= 'Z') ||
               (head[2] >= 'a' && head[2] <= 'z');
  return head[0] == 0x76 && head[1] == 0x07 && alnum;
}

int vwing_load(FILE* file) {
  vwing_name = read_name(file);
  fseek(file, long(VWING_BODY_OFFSET), SEEK_SET);
  vwing_body = kavro::read_block(0, file);
  return 0;
}

void vwing_unload() {
  vwing_body.clear();
  vwing_body.shrink_to_fit();
}

int vwing_write_pcx(const std::string& path) {
  return kavro::write_file_checked(
      path, {{vwing_pcx_header, VWING_BODY_OFFSET}, {vwing_body.data(), vwing_body.size()}});
}

int vwing_write_config(const std::string& collision_path, const std::string& config_path) {
  std::string text = config_text(collision_path);
  return kavro::write_file_checked(config_path, text.data(), text.size(), "w");
}

SaveResult vwing_save(const char* base, int kcmap) {
  if (kcmap) printf("KCMAP not generated for V-Wing level.\n");
  vwing_pcx_path = std::string(base) + ".kavro.pcx";
  vwing_config_path = std::string(base) + ".kavro.lev";
  SaveResult result{0, nullptr, vwing_pcx_path.c_str(), vwing_config_path.c_str()};
  if (vwing_write_pcx(vwing_pcx_path) != 0) {
    result.failed = 1;  // what was written of the PCX file stays; no configuration follows
    return result;
  }
  if (vwing_write_config(vwing_pcx_path, vwing_config_path) != 0) {
    remove(vwing_pcx_path.c_str());
    result.failed = 1;
  }
  return result;
}

ImportFormat vwing_format() {
  return ImportFormat{"V-Wing", 0, vwing_detect, vwing_load, vwing_unload, vwing_save};
}
