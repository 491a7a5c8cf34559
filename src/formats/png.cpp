#include "formats/png.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "common/byte_order.h"
#include "common/paletted_surface.h"

namespace kavro {

namespace {

constexpr int BIT_DEPTH = 8;
constexpr int RGB_BYTES = 3;

// What libpng's callbacks need: where the bytes go (a file, else memory), and why libpng gave up.
struct PngContext {
  OutputFile* out;
  char reason[200];
  std::vector<uint8_t>* bytes = nullptr;
};

void on_png_error(png_structp png, png_const_charp text) {
  auto* context = static_cast<PngContext*>(png_get_error_ptr(png));
  snprintf(context->reason, sizeof context->reason, "%s", text);
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}  // the library never prints

void on_png_write(png_structp png, png_bytep data, size_t size) {
  auto* context = static_cast<PngContext*>(png_get_io_ptr(png));
  if (context->bytes) {
    bool held = true;
    try {
      context->bytes->insert(context->bytes->end(), data, data + size);
    } catch (const std::bad_alloc&) {
      held = false;  // no exception passes through libpng's frames
    }
    if (!held) png_error(png, "no memory for the picture");
    return;
  }
  if (!context->out->write(data, size)) png_error(png, "the file cannot be written");
}

void on_png_flush(png_structp) {}

// libpng's write and info structures, released together.
class PngWriteStruct {
 public:
  explicit PngWriteStruct(PngContext* context)
      : png_(png_create_write_struct(PNG_LIBPNG_VER_STRING, context, on_png_error,
                                     on_png_warning)),
        info_(png_ ? png_create_info_struct(png_) : nullptr) {
    if (png_) png_set_write_fn(png_, context, on_png_write, on_png_flush);
  }
  ~PngWriteStruct() { png_destroy_write_struct(&png_, info_ ? &info_ : nullptr); }
  PngWriteStruct(const PngWriteStruct&) = delete;
  PngWriteStruct& operator=(const PngWriteStruct&) = delete;

  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  png_structp png_;
  png_infop info_;
};

bool is_palette_picture(const SDL_Surface* surface) {
  return surface->format->BitsPerPixel == 8 && surface->format->palette;
}

Uint32 pixel_value(const uint8_t* p, int bytes) {
  switch (bytes) {
    case 1: return p[0];
    case 2: {
      Uint16 v;
      memcpy(&v, p, sizeof v);
      return v;
    }
    case 3:
      return SDL_BYTEORDER == SDL_BIG_ENDIAN ? Uint32(p[0]) << 16 | Uint32(p[1]) << 8 | p[2]
                                             : Uint32(p[2]) << 16 | Uint32(p[1]) << 8 | p[0];
    default: {
      Uint32 v;
      memcpy(&v, p, sizeof v);
      return v;
    }
  }
}

// Row y of the surface as PNG samples: palette indices (through `indexed`, if any), or red,
// green, blue per pixel.
void fill_row(const SDL_Surface* surface, const PngIndices* indexed, int y, uint8_t* row) {
  const uint8_t* in = static_cast<const uint8_t*>(surface->pixels) + size_t(y) * surface->pitch;
  if (indexed) {
    // Maps are mostly long runs: eight pixels of one value are turned at once.
    const uint8_t* indices = indexed->indices;
    const size_t width = size_t(surface->w);
    size_t x = 0;
    for (; width - x >= 8; x += 8) {
      uint64_t word;
      memcpy(&word, in + x, 8);
      if (word == (word & 0xFF) * 0x0101010101010101ull) {
        memset(row + x, indices[word & 0xFF], 8);
        continue;
      }
      for (size_t k = 0; k < 8; ++k) row[x + k] = indices[in[x + k]];
    }
    for (; x < width; ++x) row[x] = indices[in[x]];
    return;
  }
  if (is_palette_picture(surface)) {
    memcpy(row, in, size_t(surface->w));
    return;
  }
  // Bytes that are red, green, blue already (a decoded JPEG's, a thumbnail's) go as they are.
  const SDL_PixelFormat* f = surface->format;
  if (f->BytesPerPixel == RGB_BYTES && SDL_BYTEORDER == SDL_LIL_ENDIAN && f->Rmask == 0x0000FF &&
      f->Gmask == 0x00FF00 && f->Bmask == 0xFF0000) {
    memcpy(row, in, size_t(surface->w) * RGB_BYTES);
    return;
  }
  for (int x = 0; x < surface->w; ++x, row += RGB_BYTES) {
    const SDL_Color c = pixel_colour(surface, x, y);
    row[0] = c.r;
    row[1] = c.g;
    row[2] = c.b;
  }
}

// The IDAT stream of a palette picture, made here rather than by zlib: previews and maps are
// long runs of few values, and deflate's run-length search still looks at every byte. Each
// row is its filter byte 0 and its runs, each run a literal and then copies of distance 1,
// or, when it is the row above again, copies of that row; all in one block of deflate's fixed
// codes. The Adler-32 of a run comes from its length and value, that of a repeated row from
// the row above's sums. The stream goes out as IDAT chunks of about CHUNK_BYTES, gathered in the caller's
// buffer (libpng leaves through longjmp, so the deflater owns nothing).
class RunDeflater {
 public:
  static constexpr size_t CHUNK_BYTES = 64 * 1024;

  RunDeflater(png_structp png, std::vector<uint8_t>* bytes) : png_(png), bytes_(*bytes) {
    bytes_.clear();
    bytes_.push_back(0x78);  // deflate, 32 KiB window
    bytes_.push_back(0x01);  // fastest, no dictionary; 0x7801 is a multiple of 31
    put_bits(1, 1);          // the last block
    put_bits(1, 2);          // fixed codes
  }

  // Whether repeat_row() can follow a row of this width: the row and its filter byte lie
  // within deflate's window.
  static bool can_repeat(size_t width) { return width >= 2 && width + 1 <= 32768; }

  void row(const uint8_t* row, size_t width) {
    literal(0);
    Adler part;
    part.add(0, 1);
    size_t x = 0;
    while (x < width) {
      const uint8_t v = row[x];
      size_t end = x + 1;
      const uint64_t word = v * 0x0101010101010101ull;
      for (uint64_t next; width - end >= 8; end += 8) {
        memcpy(&next, row + end, 8);
        if (next != word) break;
      }
      while (end < width && row[end] == v) ++end;
      run(v, end - x);
      part.add(v, end - x);
      x = end;
    }
    last_row_ = part;
    take(part, width + 1);
  }

  // The row written last, again (and its filter byte): width as can_repeat() allows.
  void repeat_row(size_t width) {
    const size_t total = width + 1;
    size_t left = total;
    while (left > 0) {
      // Pieces of 258, the last two split so that neither is shorter than 3.
      const size_t n = left <= 258 ? left : left - 258 < 3 ? left - 3 : 258;
      copy(n, total);
      left -= n;
    }
    take(last_row_, total);
  }

  void finish() {
    put_code(256);
    if (bits_used_ > 0) bytes_.push_back(uint8_t(bits_));
    bits_ = 0;
    bits_used_ = 0;
    const uint32_t adler = uint32_t(adler_.b << 16 | adler_.a);
    for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(uint8_t(adler >> shift));
    flush_chunk();
  }

 private:
  static constexpr uint32_t ADLER_MOD = 65521;

  // Adler-32's sums: of the bytes, and of the first sum after each byte; for a part of the
  // data, as if from 0 and 0.
  struct Adler {
    uint64_t a = 0;
    uint64_t b = 0;
    // n bytes of value v: each adds v to a, and a to b.
    void add(uint8_t v, size_t n) {
      while (n > 0) {
        const uint64_t k = n < 4096 ? n : 4096;
        b = (b + k * a + uint64_t(v) * (k * (k + 1) / 2)) % ADLER_MOD;
        a = (a + k * v) % ADLER_MOD;
        n -= size_t(k);
      }
    }
  };

  // The sums after a part of `length` bytes whose own sums are `part`.
  void take(const Adler& part, size_t length) {
    adler_.b = (adler_.b + uint64_t(length % ADLER_MOD) * adler_.a + part.b) % ADLER_MOD;
    adler_.a = (adler_.a + part.a) % ADLER_MOD;
  }

  void run(uint8_t v, size_t n) {
    literal(v);
    size_t left = n - 1;
    while (left >= 258) {
      copy(258, 1);
      left -= 258;
    }
    if (left >= 3) {
      copy(left, 1);
      return;
    }
    for (; left > 0; --left) literal(v);
  }

  void literal(uint8_t v) {
    put_code(v);
    if (bytes_.size() >= CHUNK_BYTES) flush_chunk();
  }

  // A copy of `length` (3 to 258) bytes from `distance` (1 to 32768) bytes back.
  void copy(size_t length, size_t distance) {
    static const uint16_t BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const uint8_t EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    int i = 28;
    while (BASE[i] > length) --i;
    put_code(257 + i);
    put_bits(uint32_t(length - BASE[i]), EXTRA[i]);
    static const uint16_t FROM[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,
                                      33,   49,   65,   97,   129,  193,   257,   385,   513,   769,
                                      1025, 1537, 2049, 3073, 4097, 6145,  8193,  12289, 16385, 24577};
    int d = 29;
    while (FROM[d] > distance) --d;
    const int d_extra = d < 4 ? 0 : d / 2 - 1;
    uint32_t reversed = 0;  // the 5-bit distance code, most significant bit first
    for (int b = 0; b < 5; ++b) reversed |= ((uint32_t(d) >> b) & 1u) << (4 - b);
    put_bits(reversed, 5);
    put_bits(uint32_t(distance - FROM[d]), d_extra);
    if (bytes_.size() >= CHUNK_BYTES) flush_chunk();
  }

  // Fixed literal/length code of `symbol`, its bits from the most significant one first.
  void put_code(int symbol) {
    uint32_t code;
    int length;
    if (symbol < 144) code = 0x30 + symbol, length = 8;
    else if (symbol < 256) code = 0x190 + (symbol - 144), length = 9;
    else if (symbol < 280) code = symbol - 256, length = 7;
    else code = 0xC0 + (symbol - 280), length = 8;
    uint32_t reversed = 0;
    for (int i = 0; i < length; ++i) reversed |= ((code >> i) & 1u) << (length - 1 - i);
    put_bits(reversed, length);
  }

  void put_bits(uint32_t value, int count) {
    bits_ |= uint64_t(value) << bits_used_;
    bits_used_ += count;
    while (bits_used_ >= 8) {
      bytes_.push_back(uint8_t(bits_));
      bits_ >>= 8;
      bits_used_ -= 8;
    }
  }

  void flush_chunk() {
    if (bytes_.empty()) return;
    png_write_chunk(png_, reinterpret_cast<png_const_bytep>("IDAT"), bytes_.data(),
                    bytes_.size());
    bytes_.clear();
  }

  png_structp png_;
  std::vector<uint8_t>& bytes_;
  uint64_t bits_ = 0;
  int bits_used_ = 0;
  Adler adler_{1, 0};
  Adler last_row_;
};

// The chunks from the header to the end, row by row. libpng leaves through longjmp when it
// gives up, so nothing here owns anything: the structures, the row and the palette belong to
// the caller.
bool write_chunks(const PngWriteStruct& writer, SDL_Surface* surface, const PngIndices* indexed,
                  uint8_t* row, std::vector<png_color>* palette, std::vector<png_text>* texts,
                  std::vector<uint8_t>* idat) {
  png_structp png = writer.png();
  png_infop info = writer.info();
  if (setjmp(png_jmpbuf(png))) return false;
  const bool paletted = is_palette_picture(surface);
  png_set_IHDR(png, info, png_uint_32(surface->w), png_uint_32(surface->h), BIT_DEPTH,
               paletted ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!texts->empty()) png_set_text(png, info, texts->data(), int(texts->size()));
  if (paletted) {
    png_set_PLTE(png, info, palette->data(), int(palette->size()));
    png_write_info(png, info);
    RunDeflater deflater(png, idat);
    for (int y = 0; y < surface->h; ++y) {
      const uint8_t* in = static_cast<const uint8_t*>(surface->pixels) + size_t(y) * surface->pitch;
      if (y > 0 && RunDeflater::can_repeat(size_t(surface->w)) &&
          memcmp(in, in - surface->pitch, size_t(surface->w)) == 0) {
        deflater.repeat_row(size_t(surface->w));
        continue;
      }
      fill_row(surface, indexed, y, row);
      deflater.row(row, size_t(surface->w));
    }
    deflater.finish();
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
    return true;
  } else {
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_level(png, 1);
  }
  png_write_info(png, info);
  for (int y = 0; y < surface->h; ++y) {
    fill_row(surface, indexed, y, row);
    png_write_row(png, row);
  }
  png_write_end(png, info);
  return true;
}

// The chunks of an RGB picture from bytes in memory; nothing here owns anything, as above.
bool write_rgb_chunks(const PngWriteStruct& writer, const uint8_t* rgb, int width, int height,
                      size_t pitch) {
  png_structp png = writer.png();
  png_infop info = writer.info();
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), BIT_DEPTH, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Unfiltered: zlib's fastest level takes a quarter less time over the raw bytes of a small
  // picture of averaged pixels than over their "sub" differences, for about the same bytes.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) png_write_row(png, rgb + size_t(y) * pitch);
  png_write_end(png, info);
  return true;
}

std::vector<png_color> png_palette(const SDL_Surface* surface, const PngIndices* indexed) {
  std::vector<png_color> colours;
  if (!is_palette_picture(surface)) return colours;
  const SDL_Palette* palette = surface->format->palette;
  const SDL_Color* from = indexed ? indexed->colours : palette->colors;
  const int count = indexed ? indexed->count : palette->ncolors;
  for (int i = 0; i < count && i < 256; ++i) colours.push_back({from[i].r, from[i].g, from[i].b});
  return colours;
}

// The reader. libpng leaves its callbacks and calls through longjmp when it gives up, so the
// steps that call it own nothing: what they fill belongs to read_png, and they only note
// plain facts in the read context.

// What libpng's read callbacks and the steps between them share.
struct PngReadContext {
  const PictureInput* input;
  uint64_t offset = 0;
  bool cut = false;          // the input ended before what libpng asked for
  bool read_failed = false;  // a read of the input failed
  bool cache_full = false;   // libpng dropped an extra chunk for the chunk cache limit
  char chunk[5] = {};           // the text chunk libpng dropped first, if any,
  char text_dropped[200] = {};  // and why
  char reason[200] = {};     // libpng's text of the error that ended the reading
};

void on_png_read_error(png_structp png, png_const_charp text) {
  auto* context = static_cast<PngReadContext*>(png_get_error_ptr(png));
  snprintf(context->reason, sizeof context->reason, "%s", text);
  png_longjmp(png, 1);
}

// A chunk's name at the start of a libpng message ("tEXt: ..."), when there is one.
bool chunk_of_message(const char* text, char chunk[5]) {
  for (int i = 0; i < 4; ++i) {
    if (!isalpha(static_cast<unsigned char>(text[i]))) return false;
  }
  if (text[4] != ':') return false;
  memcpy(chunk, text, 4);
  chunk[4] = 0;
  return true;
}

// libpng's warnings are dropped, but for the chunks it leaves out: a text chunk it could not
// read (damaged, or over the chunk malloc limit) or one over the chunk cache limit. A picture
// that held them is refused, not read without them.
void on_png_read_warning(png_structp png, png_const_charp text) {
  auto* context = static_cast<PngReadContext*>(png_get_error_ptr(png));
  if (strstr(text, "no space in chunk cache")) {
    context->cache_full = true;
    return;
  }
  char chunk[5] = {};
  if (context->text_dropped[0] || !chunk_of_message(text, chunk)) return;
  if (strcmp(chunk, "tEXt") != 0 && strcmp(chunk, "zTXt") != 0 && strcmp(chunk, "iTXt") != 0) {
    return;
  }
  memcpy(context->chunk, chunk, sizeof chunk);
  snprintf(context->text_dropped, sizeof context->text_dropped, "%s", text + 5 + (text[5] == ' '));
}

void on_png_read(png_structp png, png_bytep data, size_t size) {
  auto* context = static_cast<PngReadContext*>(png_get_io_ptr(png));
  const PictureInput& input = *context->input;
  if (context->offset > input.size || size > input.size - context->offset) {
    context->cut = true;
    png_error(png, "cut");
  }
  if (input.bytes) {
    memcpy(data, input.bytes + context->offset, size);
  } else if (!input.read_at(context->offset, data, size)) {
    context->read_failed = true;
    png_error(png, "read");
  }
  context->offset += size;
}

// libpng's read and info structures, released together.
class PngReadStruct {
 public:
  explicit PngReadStruct(PngReadContext* context)
      : png_(png_create_read_struct(PNG_LIBPNG_VER_STRING, context, on_png_read_error,
                                    on_png_read_warning)),
        info_(png_ ? png_create_info_struct(png_) : nullptr) {
    if (png_) png_set_read_fn(png_, context, on_png_read);
  }
  ~PngReadStruct() { png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr); }
  PngReadStruct(const PngReadStruct&) = delete;
  PngReadStruct& operator=(const PngReadStruct&) = delete;

  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  png_structp png_;
  png_infop info_;
};

// The picture's header as the first step finds it, with the transformations set.
struct PngHeader {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bit_depth = 0;
  int colour_type = 0;
  int interlace = 0;
  bool has_trns = false;
  int passes = 1;
  size_t row_bytes = 0;  // of a row as read, after the transformations
};

// Reads the chunks up to the image data and sets the transformations to one byte a sample;
// false when libpng gives up, or for 16-bit samples (header->bit_depth says).
bool read_header(const PngReadStruct& reader, uint64_t max_pixels, PngHeader* header) {
  png_structp png = reader.png();
  png_infop info = reader.info();
  if (setjmp(png_jmpbuf(png))) return false;
  const png_uint_32 limit = png_uint_32(std::min<uint64_t>(max_pixels, PNG_UINT_31_MAX));
  png_set_user_limits(png, limit, limit);
  png_set_chunk_cache_max(png, PNG_CHUNK_CACHE_MAX);
  png_set_chunk_malloc_max(png, PNG_CHUNK_MALLOC_MAX);
  png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
  png_read_info(png, info);
  png_get_IHDR(png, info, &header->width, &header->height, &header->bit_depth,
               &header->colour_type, &header->interlace, nullptr, nullptr);
  if (header->bit_depth == 16) return false;
  header->has_trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  const int colour = header->colour_type;
  if (colour == PNG_COLOR_TYPE_PALETTE) {
    if (header->bit_depth < 8) png_set_packing(png);
  } else {
    if (header->bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (header->has_trns) png_set_tRNS_to_alpha(png);
    if (colour == PNG_COLOR_TYPE_GRAY_ALPHA || (colour == PNG_COLOR_TYPE_GRAY && header->has_trns))
      png_set_gray_to_rgb(png);
  }
  header->passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  header->row_bytes = png_get_rowbytes(png, info);
  return true;
}

// Reads every row into `pixels` (row_bytes each) and the chunks after them up to IEND.
bool read_rows(const PngReadStruct& reader, const PngHeader& header, uint8_t* pixels) {
  png_structp png = reader.png();
  png_infop info = reader.info();
  if (setjmp(png_jmpbuf(png))) return false;
  for (int pass = 0; pass < header.passes; ++pass) {
    for (png_uint_32 y = 0; y < header.height; ++y) {
      png_read_row(png, pixels + size_t(y) * header.row_bytes, nullptr);
    }
  }
  png_read_end(png, info);
  return true;
}

// The one-line problem of a text chunk that libpng dropped. Its words for one too large to be
// read ("chunk data is too large") and for one whose text inflates to more than the limit allows
// ("truncated", as for a compressed text that is cut short) are its own.
std::string text_problem(const PngReadContext& context) {
  const std::string chunk = std::string("the PNG picture's ") + context.chunk + " chunk ";
  const std::string limit = std::to_string(PNG_CHUNK_MALLOC_MAX) + " bytes allowed";
  if (strstr(context.text_dropped, "too large")) return chunk + "is larger than the " + limit;
  if (strstr(context.text_dropped, "truncated")) {
    return chunk + "is cut short, or inflates to more than the " + limit;
  }
  return chunk + "is damaged: " + context.text_dropped;
}

// Walks the chunks from the signature to IEND, each length checked against the bytes there
// are, before libpng is given any of them: libpng allocates a chunk's length before it reads
// the chunk (beyond its malloc limit, too, for some chunks after the image data), so a chunk
// that the input cannot hold is refused here as the picture cut short, and one other than
// image data of more than PNG_CHUNK_MALLOC_MAX bytes as too large. A length beyond PNG's
// 2^31 - 1 or a type that is no four letters ends the walk, for libpng to refuse. The one-line
// problem, or "" (also when a read failed: *read_failed).
std::string walk_chunks(const PictureInput& input, bool* read_failed) {
  uint64_t at = 8;
  while (true) {
    if (input.size - at < 12) return "the PNG picture is cut short";
    uint8_t head[8];
    if (input.bytes) memcpy(head, input.bytes + at, sizeof head);
    else if (!input.read_at(at, head, sizeof head)) {
      *read_failed = true;
      return "";
    }
    const uint64_t length = load_u32be(head);
    char type[5] = {};
    memcpy(type, head + 4, 4);
    bool letters = true;
    for (int i = 0; i < 4; ++i) letters = letters && isalpha(static_cast<unsigned char>(type[i]));
    if (length > PNG_UINT_31_MAX || !letters) return "";
    if (length > input.size - at - 12) return "the PNG picture is cut short";
    if (length > PNG_CHUNK_MALLOC_MAX && strcmp(type, "IDAT") != 0) {
      return std::string("the PNG picture's ") + type + " chunk is larger than the " +
             std::to_string(PNG_CHUNK_MALLOC_MAX) + " bytes allowed";
    }
    if (strcmp(type, "IEND") == 0) return "";
    at += 12 + length;
  }
}

// The reading's one-line problem for libpng's reason.
std::string read_problem(const PngReadContext& context) {
  if (context.cut) return "the PNG picture is cut short";
  const char* reason = context.reason;
  char chunk[5] = {};
  if (chunk_of_message(reason, chunk)) {
    if (strstr(reason, "CRC error")) {
      return std::string("the PNG picture's ") + chunk + " chunk is damaged (CRC error)";
    }
    if (strstr(reason, "too large") || strstr(reason, "exceeds")) {
      return std::string("the PNG picture's ") + chunk + " chunk is larger than the " +
             std::to_string(PNG_CHUNK_MALLOC_MAX) + " bytes allowed";
    }
  }
  return std::string("the PNG picture is damaged: ") + reason;
}

void say_on(Channel channel, const std::string& text) { message_sink().write(channel, text, 0); }

}  // namespace

SDL_Color pixel_colour(const SDL_Surface* surface, int x, int y) {
  const int bytes = surface->format->BytesPerPixel;
  const uint8_t* p = static_cast<const uint8_t*>(surface->pixels) + size_t(y) * surface->pitch +
                     size_t(x) * size_t(bytes);
  SDL_Color c = {0, 0, 0, 0};
  SDL_GetRGB(pixel_value(p, bytes), surface->format, &c.r, &c.g, &c.b);
  return c;
}

namespace {

// Makes the picture through `context`'s sink; false with the reason in the context (or the
// file's error in its output file).
bool encode(SDL_Surface* surface, PngContext* context, const PngIndices* indexed,
            const std::vector<PngText>* texts) {
  if (surface->w <= 0 || surface->h <= 0) {
    snprintf(context->reason, sizeof context->reason, "a PNG picture cannot be empty");
    return false;
  }
  PngWriteStruct writer(context);
  if (!writer.png() || !writer.info()) return false;
  std::vector<uint8_t> row(size_t(surface->w) * RGB_BYTES);
  if (!is_palette_picture(surface)) indexed = nullptr;
  std::vector<png_color> palette = png_palette(surface, indexed);
  // libpng keeps pointers to the keys and values, which stay put in `texts` meanwhile.
  std::vector<png_text> chunks;
  if (texts) {
    for (const PngText& text : *texts) {
      png_text chunk{};
      chunk.compression = PNG_TEXT_COMPRESSION_NONE;
      chunk.key = const_cast<char*>(text.key.c_str());
      chunk.text = const_cast<char*>(text.value.c_str());
      chunk.text_length = text.value.size();
      chunks.push_back(chunk);
    }
  }
  std::vector<uint8_t> idat;
  if (is_palette_picture(surface)) idat.reserve(RunDeflater::CHUNK_BYTES + 64);
  SurfaceLock lock(surface);
  return write_chunks(writer, surface, indexed, row.data(), &palette, &chunks, &idat);
}

}  // namespace

int write_png(SDL_Surface* surface, OutputFile& out, Channel channel, const PngIndices* indexed,
              const std::vector<PngText>* texts) {
  PngContext context{&out, "no memory for libpng"};
  if (encode(surface, &context, indexed, texts)) return 0;
  if (out.error() != 0) report_errno(out.path(), out.error());
  else say_on(channel, out.path() + ": " + context.reason + "\n");
  return 1;
}

Status encode_rgb_png(const uint8_t* rgb, int width, int height, size_t pitch,
                      std::vector<uint8_t>* png) {
  png->clear();
  if (width <= 0 || height <= 0) return Status::failure("a PNG picture cannot be empty");
  PngContext context{nullptr, "no memory for libpng", png};
  PngWriteStruct writer(&context);
  if (!writer.png() || !writer.info()) return Status::failure(context.reason);
  if (!write_rgb_chunks(writer, rgb, width, height, pitch)) {
    png->clear();
    return Status::failure(context.reason);
  }
  return Status::ok();
}

Status encode_png(const SDL_Surface* surface, const PngIndices* indexed, std::vector<uint8_t>* png,
                  const std::vector<PngText>* texts) {
  png->clear();
  // A surface that needs no lock is only read: no SDL call is made for it.
  if (SDL_MUSTLOCK(surface)) return Status::failure("a PNG picture is made in memory only of a software surface");
  PngContext context{nullptr, "no memory for libpng", png};
  if (encode(const_cast<SDL_Surface*>(surface), &context, indexed, texts)) return Status::ok();
  png->clear();
  return Status::failure(context.reason);
}

PngReading read_png(const PictureInput& input, uint64_t max_pixels) {
  PngReading reading;
  PngPicture& picture = reading.picture;
  auto fail = [&reading](std::string message) {
    reading.outcome = PngReading::Outcome::FAILED;
    reading.message = std::move(message);
    return reading;
  };
  // The signature and the header's size, looked at here so that a picture too large is named
  // with its size and refused before libpng is started.
  uint8_t start[24] = {};
  const size_t have = size_t(std::min<uint64_t>(input.size, sizeof start));
  if (input.bytes) memcpy(start, input.bytes, have);
  else if (have > 0 && !input.read_at(0, start, have)) {
    reading.read_failed = true;
    return fail("");
  }
  if (png_sig_cmp(start, 0, std::min<size_t>(have, 8)) != 0) return fail("not a PNG picture");
  if (have < 8) return fail("the PNG picture is cut short");
  if (have == sizeof start && memcmp(start + 12, "IHDR", 4) == 0) {
    const uint64_t width = load_u32be(start + 16);
    const uint64_t height = load_u32be(start + 20);
    if (width > max_pixels || height > max_pixels || width * height > max_pixels) {
      reading.outcome = PngReading::Outcome::TOO_LARGE;
      picture.width = int(std::min<uint64_t>(width, PNG_UINT_31_MAX));
      picture.height = int(std::min<uint64_t>(height, PNG_UINT_31_MAX));
      return reading;
    }
  }

  const std::string walked = walk_chunks(input, &reading.read_failed);
  if (reading.read_failed || !walked.empty()) return fail(walked);

  PngReadContext context;
  context.input = &input;
  PngReadStruct reader(&context);
  if (!reader.png() || !reader.info()) return fail("no memory for libpng");
  PngHeader header;
  const bool headed = read_header(reader, max_pixels, &header);
  if (context.read_failed) {
    reading.read_failed = true;
    return fail("");
  }
  if (!headed) {
    if (header.bit_depth == 16) return fail("the PNG picture has 16-bit samples; only 8-bit ones are read");
    return fail(read_problem(context));
  }
  if (uint64_t(header.width) * header.height > max_pixels) {
    reading.outcome = PngReading::Outcome::TOO_LARGE;
    picture.width = int(header.width);
    picture.height = int(header.height);
    return reading;
  }
  picture.width = int(header.width);
  picture.height = int(header.height);
  picture.bit_depth = header.bit_depth;
  picture.interlaced = header.interlace != PNG_INTERLACE_NONE;
  const int colour = header.colour_type;
  if (colour == PNG_COLOR_TYPE_PALETTE) picture.layout = PngPicture::Layout::INDEXED;
  else if (colour == PNG_COLOR_TYPE_GRAY && !header.has_trns) picture.layout = PngPicture::Layout::GREY;
  else if (colour == PNG_COLOR_TYPE_RGB && !header.has_trns) picture.layout = PngPicture::Layout::RGB;
  else picture.layout = PngPicture::Layout::RGBA;
  if (header.row_bytes != size_t(header.width) * picture.bytes_per_pixel()) {
    return fail("the PNG picture is damaged: its rows are not of the size read");
  }
  if (picture.layout == PngPicture::Layout::INDEXED) {
    png_colorp colours = nullptr;
    int count = 0;
    if (png_get_PLTE(reader.png(), reader.info(), &colours, &count) == 0 || count <= 0) {
      return fail("the PNG picture is damaged: a palette picture without a palette");
    }
    for (int i = 0; i < count; ++i) {
      picture.palette.push_back(SDL_Color{colours[i].red, colours[i].green, colours[i].blue, 0});
    }
    png_bytep alpha = nullptr;
    int alpha_count = 0;
    if (header.has_trns &&
        png_get_tRNS(reader.png(), reader.info(), &alpha, &alpha_count, nullptr) != 0 && alpha) {
      picture.palette_alpha.assign(alpha, alpha + std::max(alpha_count, 0));
    }
  }
  try {
    picture.pixels.resize(header.row_bytes * header.height);
  } catch (const std::bad_alloc&) {
    return fail("no memory for the PNG picture's " + std::to_string(header.width) + " x " +
                std::to_string(header.height) + " pixels");
  }
  const bool read = read_rows(reader, header, picture.pixels.data());
  if (context.read_failed) {
    reading.read_failed = true;
    picture.pixels.clear();
    return fail("");
  }
  if (!read) {
    picture.pixels.clear();
    return fail(read_problem(context));
  }
  if (context.cache_full) {
    picture.pixels.clear();
    return fail("the PNG picture has more text and other extra chunks than the chunk cache "
                "limit of " + std::to_string(PNG_CHUNK_CACHE_MAX) + " allows");
  }
  if (context.text_dropped[0]) {
    picture.pixels.clear();
    return fail(text_problem(context));
  }
  png_textp texts = nullptr;
  int text_count = 0;
  png_get_text(reader.png(), reader.info(), &texts, &text_count);
  for (int i = 0; i < text_count; ++i) {
    const png_text& text = texts[i];
    const bool international = text.compression == PNG_ITXT_COMPRESSION_NONE ||
                               text.compression == PNG_ITXT_COMPRESSION_zTXt;
    const size_t length = international ? text.itxt_length : text.text_length;
    picture.texts.push_back(
        PngText{text.key ? text.key : "", text.text ? std::string(text.text, length) : ""});
  }
  reading.outcome = PngReading::Outcome::READ;
  return reading;
}

int save_png(SDL_Surface* surface, const std::string& path, Channel channel,
             const PngIndices* indexed, const std::vector<PngText>* texts) {
  OutputFile out(path);
  if (!out.open()) {
    report_errno(path, out.error());
    return 1;
  }
  if (write_png(surface, out, channel, indexed, texts) != 0) return 1;
  if (!out.commit()) {
    report_errno(path, out.error());
    return 1;
  }
  return 0;
}

bool has_png_extension(const std::string& path) {
  static const char SUFFIX[] = ".png";
  const size_t n = sizeof SUFFIX - 1;
  if (path.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (tolower(static_cast<unsigned char>(path[path.size() - n + i])) != SUFFIX[i]) return false;
  }
  return true;
}

}  // namespace kavro
