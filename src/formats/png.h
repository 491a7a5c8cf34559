// PNG pictures: the writer of previews, through libpng on the output owner.
//
// The PNG files written here:
//   0   8    signature 89 50 4E 47 0D 0A 1A 0A
//   8        chunks, each u32be length, 4-letter type, data, u32be CRC:
//            IHDR  u32be width, u32be height, u8 bit depth 8, u8 colour type (3: palette,
//                  2: RGB), u8 compression 0, u8 filter 0, u8 interlace 0
//            PLTE  red, green, blue per palette entry (palette pictures only)
//            IDAT  the filtered rows, zlib-compressed (palette pictures: up to 64 KiB a chunk)
//            IEND
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/messages.h"
#include "common/status.h"
#include "io/output_file.h"

namespace kavro {

// An 8-bit surface's pixels written as the indices of another palette: value v as index
// `indices[v]` of `colours` (`count` entries, 1 to 256), a row at a time as it is written.
struct PngIndices {
  const uint8_t* indices;  // 256 entries, each less than count
  const SDL_Color* colours;
  int count;
};

// Writes the surface as a PNG picture into `out`, which is open: an 8-bit paletted surface as a
// palette picture with all its palette entries (or as `indexed` says), any other surface as an
// RGB picture. Palette pictures are written unfiltered, each row as deflate's copies of its runs
// or of the row above in fixed codes, made here: their rows are long runs of few values, and
// this takes a fraction of zlib's run-length search for two to three times its bytes. RGB pictures are written with the "sub" filter and zlib's fastest
// level, a third of the time of libpng's adaptive filters and level 6 for a sixth more bytes. When
// libpng gives up, says "%s: %s\n" with the path and libpng's reason on `channel`; a failure of
// the file itself is said as perror(path) would. 0 or 1.
int write_png(SDL_Surface* surface, OutputFile& out, Channel channel,
              const PngIndices* indexed = nullptr);

// Saves the surface as the PNG file `path`, complete or not at all; a file that cannot be made
// is said as perror(path) would. 0 or 1.
int save_png(SDL_Surface* surface, const std::string& path, Channel channel,
             const PngIndices* indexed = nullptr);

// Encodes `height` rows of `width` red, green, blue bytes, each row `pitch` bytes after the one
// before, as an RGB PNG picture in memory into `*png`. It touches no file, no SDL and not the
// message sink, so it may run on a thread of its own. The rows go unfiltered, with zlib's fastest level: for a thumbnail of
// averaged pixels that takes a quarter less time than the "sub" filter for about the same
// bytes. The failure, with libpng's reason, when libpng gives up.
Status encode_rgb_png(const uint8_t* rgb, int width, int height, size_t pitch,
                      std::vector<uint8_t>* png);

// Encodes the surface into `*png` as write_png writes it into a file. It touches no file and
// not the message sink, and makes no SDL call, so it may run on a thread of its own: the
// surface must be one that needs no lock (a software surface, as the readers make them) and
// stay untouched meanwhile. The failure, with libpng's reason, when libpng gives up.
Status encode_png(const SDL_Surface* surface, const PngIndices* indexed, std::vector<uint8_t>* png);

// The red, green and blue of pixel (x, y) of a surface of any depth, through its pixel format.
// The caller holds the surface locked where SDL needs it.
SDL_Color pixel_colour(const SDL_Surface* surface, int x, int y);

// True when the path ends in ".png" (in any letter case): the pictures the tools write as PNG.
bool has_png_extension(const std::string& path);

}  // namespace kavro
