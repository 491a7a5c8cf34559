// The V-Wing importer: its row for the driver, and its steps for the tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "driver/importer.h"
#include "formats/pcx.h"
#include "io/output_file.h"

namespace kavro {

// Where the picture starts in a V-Wing level file, and the size of the PCX header that replaces
// everything before it.
constexpr size_t VWING_BODY_OFFSET = PCX_HEADER_SIZE;

// The fixed header that makes the level's picture a complete 640 x 800, 8-bit PCX file.
extern const std::array<uint8_t, VWING_BODY_OFFSET> vwing_pcx_header;

// The level icon, as the lines of an XPM image: the size line, three colours, 30 rows of 42.
constexpr int VWING_XPM_LINES = 1 + 3 + 30;
extern const char* const vwing_xpm[VWING_XPM_LINES];

int vwing_detect(FILE* file);
// Reads the name and the picture; running out of memory is fatal.
int vwing_load(FILE* file, const char* path);
void vwing_unload();
SaveResult vwing_save(const char* base, int kcmap);
// The files of the loaded level, each into an owner that open() was called on; 0, or 1 after
// perror with its path.
int vwing_write_pcx(OutputFile& out);
int vwing_write_config(const std::string& collision_path, OutputFile& out,
                       std::string* text = nullptr);

}  // namespace kavro
