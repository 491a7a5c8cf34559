// PCX pictures: the 128-byte header of the 8-bit, run-length coded pictures this system writes,
// the writer of 8-bit collision maps, and the header check in front of SDL_image's PCX reader.
//
// Header (little-endian):
//   0   1   manufacturer 0x0A        1   1   version
//   2   1   encoding (1 = RLE)       3   1   bits per pixel
//   4   8   xmin, ymin, xmax, ymax (u16 each; the picture is xmax - xmin + 1 wide)
//   12  4   horizontal and vertical resolution (u16 each)
//   16  48  16-colour palette        64  1   reserved
//   65  1   colour planes            66  2   bytes per line
//   68  2   palette information      70  4   screen size (u16 each)
//   74  54  filler, 0
//
// The 8-bit files written here (version 5, one plane):
//   0    128  the header: xmin = ymin = 0, xmax = width - 1, ymax = height - 1, 72 dots per
//             inch, an all-black 16-colour palette, bytes per line = the width rounded up to an
//             even number (the format asks for an even line; the byte past an odd width is 0),
//             palette information 1 (colour), screen size 0 x 0
//   128       each line coded on its own, left to right: a run of n equal bytes (2 to 63) as
//             0xC0 | n and the byte, a single byte below 0xC0 as itself, a single byte of 0xC0
//             or more as 0xC1 and the byte
//   end-769   0x0C, then 256 palette entries: red, green, blue (entries the surface lacks, 0)
#pragma once

#include <SDL.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kavro {

constexpr size_t PCX_HEADER_SIZE = 128;
// The largest width and height written (and read: xmax and ymax up to 0x7FFF).
constexpr int PCX_MAX_SIDE = 0x8000;

struct PcxHeader {
  uint8_t version = 5;
  uint8_t bits_per_pixel = 8;
  uint16_t xmin = 0, ymin = 0, xmax = 0, ymax = 0;
  uint16_t hdpi = 0, vdpi = 0;
  std::array<uint8_t, 48> palette16{};
  uint8_t planes = 1;
  uint16_t bytes_per_line = 0;
  uint16_t palette_info = 1;
  uint16_t screen_width = 0, screen_height = 0;
};

// The header's bytes; manufacturer 0x0A and RLE encoding always.
std::array<uint8_t, PCX_HEADER_SIZE> encode_pcx_header(const PcxHeader& header);

// The PCX file of an 8-bit surface of 1 to PCX_MAX_SIDE pixels each way, as laid out above;
// its pixels and palette entries are the surface's.
std::vector<uint8_t> encode_pcx(SDL_Surface* surface);

// The pixels that run-length coded PCX data covers, counted up to `limit`: a byte of 0xC0 or more
// repeats the next byte (its low six bits) times, any other byte is one pixel. A repeat cut off
// by the end of the data counts nothing.
uint64_t pcx_rle_pixel_count(const uint8_t* data, size_t size, uint64_t limit);

// True when SDL_image's PCX reader may be given the bytes: an 8-bit, one-plane, RLE-coded
// picture whose line length fits its width and whose size the data can hold. Otherwise false,
// after the reason (one line) on the error stream.
bool pcx_is_loadable(const uint8_t* data, size_t size);

// The same check of data of `size` bytes that is not in memory (it is streamed to SDL_image from
// a file): `head` holds its first min(size, PCX_HEADER_SIZE) bytes.
bool pcx_head_is_loadable(const uint8_t* head, uint64_t size);

}  // namespace kavro
