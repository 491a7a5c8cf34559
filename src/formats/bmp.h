// BMP pictures: the writer of 8-bit collision maps and previews (SDL's BMP writer on a stream
// over the output owner), and the header check in front of SDL_image's BMP reader.
//
// The 8-bit BMP files written here:
//   0   14   file header: "BM", u32 file size, u32 reserved, u32 offset of the pixels
//   14  40   info header: u32 40, s32 width, s32 height (positive: rows bottom-up), u16 planes 1,
//            u16 bits per pixel 8, u32 compression 0, u32 image size, two s32 resolutions,
//            u32 colours used, u32 colours important
//   54  1024 256 palette entries: blue, green, red, spare byte
//   1078     rows, each padded to a multiple of 4 bytes
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/messages.h"
#include "io/output_file.h"

namespace kavro {

// SDL 1.2 seeks and tells with int offsets, so its BMP writer cannot describe a file of 2 GiB
// or more; the 32-bit size fields of the BMP header themselves stop at 4 GiB.
constexpr uint64_t MAX_BMP_FILE_SIZE = 0x7FFFFFFF;

// The size of the BMP file of an 8-bit picture: headers, 256 palette entries, rows padded to 4.
inline uint64_t bmp8_file_size(int width, int height) {
  const uint64_t row = (uint64_t(width) + 3) & ~uint64_t(3);
  return 14 + 40 + 256 * 4 + row * uint64_t(height);
}

// Writes the surface as a BMP file into `out`, which open() was called on, and finishes it (it
// stays under its temporary name). The checks and messages of save_bmp; a failure of the file
// that SDL's writer does not see is said as perror(path) would. 0 or 1.
int write_bmp(SDL_Surface* surface, OutputFile& out, Channel channel);

// Saves the surface as the BMP file `path`, complete or not at all. A surface whose file would
// pass MAX_BMP_FILE_SIZE is refused before anything is written ("%s: a picture of %d x %d pixels
// is too large for a BMP file\n" on `channel`); a file that cannot be made is said as
// "%s: Couldn't open %s\n". 0 or 1.
int save_bmp(SDL_Surface* surface, const std::string& path, Channel channel);

// The BMP file that write_bmp writes of the surface, made in memory by the same writer (SDL's)
// and so the same bytes. Null, with SDL's reason in SDL_GetError(), when it cannot be made; a
// surface whose file would pass MAX_BMP_FILE_SIZE is the caller's to refuse first.
std::optional<std::vector<uint8_t>> encode_bmp(SDL_Surface* surface);

// True when SDL_image's BMP reader may be given the bytes: an uncompressed 8-bit picture stored
// bottom-up, whose rows the data really holds. Otherwise false, after the reason (one line) on
// the error stream.
bool bmp_is_loadable(const uint8_t* data, size_t size);

// The bytes of a BMP file that bmp_is_loadable looks at: the file and info headers.
constexpr size_t BMP_CHECKED_HEAD = 54;

// The same check of data of `size` bytes that is not in memory (it is streamed to SDL_image from
// a file): `head` holds its first min(size, BMP_CHECKED_HEAD) bytes.
bool bmp_head_is_loadable(const uint8_t* head, uint64_t size);

// Where SDL_image's BMP reader finds the parts of a picture that bmp_head_is_loadable accepts
// (`head`: its first BMP_CHECKED_HEAD bytes): BMP8_COLOURS palette entries of 4 bytes (blue,
// green, red, spare) right after the headers, whatever the colours-used field says, then from
// `offset` the rows, bottom-up, each `row_size` bytes (the width padded to 4).
constexpr int BMP8_COLOURS = 256;
struct Bmp8Layout {
  int width = 0;
  int height = 0;
  uint64_t offset = 0;
  size_t row_size = 0;
};
Bmp8Layout bmp8_layout(const uint8_t* head);

}  // namespace kavro
