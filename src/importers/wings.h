// The Wings importer: its row for the driver, and its steps for the tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/importer.h"
#include "io/output_file.h"

namespace kavro {

// The level icon, as the lines of an XPM image: the size line, eight colours, 14 rows of 31.
constexpr int WINGS_XPM_LINES = 1 + 8 + 14;
extern const char* const wings_xpm[WINGS_XPM_LINES];

int wings_detect(FILE* file);
int wings_load(FILE* file, const char* path);
// Decodes packed_length bytes of packed pixels from the file's position, read in blocks, into the
// rows of a width x height picture that start `pitch` bytes apart: pixels past its last row are
// dropped, pixels never reached keep their value, and so does the padding of the rows.
// 0 when the packed data was read to its end, 1 when the file ended first.
int wings_decode(FILE* file, uint8_t* rows, size_t width, size_t height, size_t pitch,
                 uint32_t packed_length);
// The same into `pixels` as one row, which keeps its size.
int wings_decode(FILE* file, std::vector<uint8_t>& pixels, uint32_t packed_length);
void wings_unload();
SaveResult wings_save(const char* base, int kcmap);
int wings_write_bmp(OutputFile& out);  // into an owner that open() was called on
int wings_write_config(const std::string& base, const std::string& collision_path,
                       const std::string& config_path);

}  // namespace kavro
