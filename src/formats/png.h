// PNG pictures: the writer of previews and editable maps, through libpng on the output owner,
// and the reader of the pictures level makers save, through libpng with its limits set.
//
// The PNG files written here:
//   0   8    signature 89 50 4E 47 0D 0A 1A 0A
//   8        chunks, each u32be length, 4-letter type, data, u32be CRC:
//            IHDR  u32be width, u32be height, u8 bit depth 8, u8 colour type (3: palette,
//                  2: RGB), u8 compression 0, u8 filter 0, u8 interlace 0
//            PLTE  red, green, blue per palette entry (palette pictures only)
//            tEXt  key (1-79 Latin-1 bytes), 0, value (Latin-1, no 0 byte): the texts asked for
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
#include "formats/picture_input.h"
#include "io/output_file.h"

namespace kavro {

// An 8-bit surface's pixels written as the indices of another palette: value v as index
// `indices[v]` of `colours` (`count` entries, 1 to 256), a row at a time as it is written.
struct PngIndices {
  const uint8_t* indices;  // 256 entries, each less than count
  const SDL_Color* colours;
  int count;
};

// A text chunk of a PNG picture: a key of 1 to 79 bytes (Latin-1 letters, digits, spaces not
// at either end and not two together, punctuation) and its value (any bytes but 0; line breaks
// as "\n").
struct PngText {
  std::string key;
  std::string value;
  bool operator==(const PngText& other) const {
    return key == other.key && value == other.value;
  }
};

// Writes the surface as a PNG picture into `out`, which is open: an 8-bit paletted surface as a
// palette picture with all its palette entries (or as `indexed` says), any other surface as an
// RGB picture. With `texts`, each is written as a tEXt chunk, in their order, before the image
// data (a key libpng refuses is a failure, said as below). Palette pictures are written
// unfiltered, each row as deflate's copies of its runs
// or of the row above in fixed codes, made here: their rows are long runs of few values, and
// this takes a fraction of zlib's run-length search for two to three times its bytes. RGB pictures are written with the "sub" filter and zlib's fastest
// level, a third of the time of libpng's adaptive filters and level 6 for a sixth more bytes. When
// libpng gives up, says "%s: %s\n" with the path and libpng's reason on `channel`; a failure of
// the file itself is said as perror(path) would. 0 or 1.
int write_png(SDL_Surface* surface, OutputFile& out, Channel channel,
              const PngIndices* indexed = nullptr, const std::vector<PngText>* texts = nullptr);

// Saves the surface as the PNG file `path`, complete or not at all; a file that cannot be made
// is said as perror(path) would. 0 or 1.
int save_png(SDL_Surface* surface, const std::string& path, Channel channel,
             const PngIndices* indexed = nullptr, const std::vector<PngText>* texts = nullptr);

// The limits read_png sets on libpng besides the size: the ancillary chunks it keeps (text
// chunks and unknown ones it is asked to keep: libpng keeps two fewer than the limit; a picture
// with more is refused), and the most memory one chunk may
// ask for (a text chunk of more, compressed or not, is refused).
constexpr int PNG_CHUNK_CACHE_MAX = 128;
constexpr size_t PNG_CHUNK_MALLOC_MAX = size_t(8) << 20;

// A PNG picture as read_png gives it: one layout for each kind of picture a level maker's
// editor saves.
struct PngPicture {
  enum class Layout {
    INDEXED,  // palette pictures of 1, 2, 4 or 8 bits: one byte a pixel, its palette index
    GREY,     // grey pictures without transparency: one byte a pixel, 0 to 255 (pictures of
              // fewer bits are scaled up, as libpng does: 1-bit white is 255)
    RGB,      // red, green, blue: three bytes a pixel
    RGBA,     // red, green, blue, alpha: four bytes a pixel; grey with alpha, and grey or RGB
              // pictures with a transparent colour (tRNS), come expanded to this
  };
  Layout layout = Layout::INDEXED;
  int width = 0;
  int height = 0;
  int bit_depth = 8;         // as stored: 1, 2, 4 or 8
  bool interlaced = false;   // Adam7 in the file; the pixels are the picture as shown
  std::vector<SDL_Color> palette;      // INDEXED: the PLTE entries, 1 to 256 (unused: 0)
  std::vector<uint8_t> palette_alpha;  // INDEXED with tRNS: the alpha of the first entries
  // The pixels, `height` rows top to bottom, each `width * bytes_per_pixel()` bytes, unpadded.
  std::vector<uint8_t> pixels;
  // The tEXt, zTXt and iTXt chunks (iTXt values as their UTF-8 bytes), wherever they were in
  // the file, in file order.
  std::vector<PngText> texts;

  size_t bytes_per_pixel() const {
    return layout == Layout::RGB ? 3 : layout == Layout::RGBA ? 4 : 1;
  }
  const uint8_t* row(int y) const {
    return pixels.data() + size_t(y) * size_t(width) * bytes_per_pixel();
  }
};

// What read_png found.
struct PngReading {
  enum class Outcome {
    READ,       // the whole picture, every row
    TOO_LARGE,  // wider or higher than max_pixels, or more pixels than it: nothing was decoded
                // (the picture's width and height say how large)
    FAILED,     // `message` says why
  };
  Outcome outcome = Outcome::FAILED;
  PngPicture picture;  // READ: all of it; TOO_LARGE: its width and height
  // FAILED: one line, without the file's name and without a line end:
  //   "not a PNG picture"                        the bytes do not start with the signature
  //   "the PNG picture is cut short"             the bytes end before the IEND chunk does,
  //                                              or a chunk claims more bytes than follow it
  //   "the PNG picture has 16-bit samples; only 8-bit ones are read"
  //   "the PNG picture's CHUNK chunk is damaged (CRC error)"   (CHUNK its 4 letters)
  //   "the PNG picture has more text and other extra chunks than the chunk cache limit of 128
  //    allows"                                   (on one line; libpng keeps 126 of them)
  //   "the PNG picture's CHUNK chunk is larger than the 8388608 bytes allowed"
  //   "the PNG picture's CHUNK chunk is cut short, or inflates to more than the 8388608 bytes
  //    allowed"                                  (a zTXt or iTXt chunk, on one line)
  //   "the PNG picture's CHUNK chunk is damaged: WHY"   (a text chunk libpng cannot read)
  //   "the PNG picture is damaged: WHY"          every other refusal, WHY being libpng's words
  //   "no memory for the PNG picture's W x H pixels"
  // Empty when the input could not be read (`read_failed`): the caller names the file's error.
  std::string message;
  bool read_failed = false;
};

// Reads a PNG picture through libpng from `input`, a piece at a time as libpng asks for the
// bytes (in place when they are in memory). First the chunks are walked from the signature to
// IEND, each length checked against the bytes that follow it and, but for image data, against
// PNG_CHUNK_MALLOC_MAX: libpng allocates the length a chunk claims before reading it, beyond its
// own malloc limit for text chunks, so it is never given one the input cannot back. The width
// and height are checked, each and their
// product, against `max_pixels` before any row is allocated, and libpng is given the same limit
// (png_set_user_limits), a chunk cache limit of PNG_CHUNK_CACHE_MAX and a chunk malloc limit of
// PNG_CHUNK_MALLOC_MAX. Chunks after the image data are read too (their texts are kept), up to
// IEND; CRC errors are refused in every chunk, and so is a text chunk that libpng leaves out
// (other ancillary chunks it cannot read are passed over, as viewers do). Never prints.
PngReading read_png(const PictureInput& input, uint64_t max_pixels);

// Encodes `height` rows of `width` red, green, blue bytes, each row `pitch` bytes after the one
// before, as an RGB PNG picture in memory into `*png`. It touches no file, no SDL and not the
// message sink, so it may run on a thread of its own. The rows go unfiltered, with zlib's fastest level: for a thumbnail of
// averaged pixels that takes a quarter less time than the "sub" filter for about the same
// bytes. The failure, with libpng's reason, when libpng gives up.
Status encode_rgb_png(const uint8_t* rgb, int width, int height, size_t pitch,
                      std::vector<uint8_t>* png);

// Encodes the surface, with the text chunks when given, into `*png` as write_png writes it into
// a file. It touches no file and not the message sink, and makes no SDL call, so it may run on
// a thread of its own: the surface must be one that needs no lock (a software surface, as the
// readers make them) and stay untouched meanwhile. The failure, with libpng's reason (or "a PNG
// picture cannot be empty"), when libpng gives up.
Status encode_png(const SDL_Surface* surface, const PngIndices* indexed, std::vector<uint8_t>* png,
                  const std::vector<PngText>* texts = nullptr);

// The red, green and blue of pixel (x, y) of a surface of any depth, through its pixel format.
// The caller holds the surface locked where SDL needs it.
SDL_Color pixel_colour(const SDL_Surface* surface, int x, int y);

// True when the path ends in ".png" (in any letter case): the pictures the tools write as PNG.
bool has_png_extension(const std::string& path);

// The eight bytes every PNG file starts with.
constexpr size_t PNG_SIGNATURE_SIZE = 8;
constexpr uint8_t PNG_SIGNATURE[PNG_SIGNATURE_SIZE] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

}  // namespace kavro
