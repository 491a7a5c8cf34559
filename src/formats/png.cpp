#include "formats/png.h"

#include <png.h>
#include <zlib.h>

#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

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
                  uint8_t* row, std::vector<png_color>* palette, std::vector<uint8_t>* idat) {
  png_structp png = writer.png();
  png_infop info = writer.info();
  if (setjmp(png_jmpbuf(png))) return false;
  const bool paletted = is_palette_picture(surface);
  png_set_IHDR(png, info, png_uint_32(surface->w), png_uint_32(surface->h), BIT_DEPTH,
               paletted ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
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

int write_png(SDL_Surface* surface, OutputFile& out, Channel channel, const PngIndices* indexed) {
  if (surface->w <= 0 || surface->h <= 0) {
    say_on(channel, out.path() + ": a PNG picture cannot be empty\n");
    return 1;
  }
  PngContext context{&out, "no memory for libpng"};
  PngWriteStruct writer(&context);
  if (!writer.png() || !writer.info()) {
    say_on(channel, out.path() + ": " + context.reason + "\n");
    return 1;
  }
  std::vector<uint8_t> row(size_t(surface->w) * RGB_BYTES);
  if (!is_palette_picture(surface)) indexed = nullptr;
  std::vector<png_color> palette = png_palette(surface, indexed);
  std::vector<uint8_t> idat;
  if (is_palette_picture(surface)) idat.reserve(RunDeflater::CHUNK_BYTES + 64);
  SurfaceLock lock(surface);
  if (write_chunks(writer, surface, indexed, row.data(), &palette, &idat)) return 0;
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

Status encode_png(const SDL_Surface* surface, const PngIndices* indexed, std::vector<uint8_t>* png) {
  png->clear();
  if (surface->w <= 0 || surface->h <= 0 || SDL_MUSTLOCK(surface)) {
    return Status::failure("a PNG picture cannot be empty");
  }
  PngContext context{nullptr, "no memory for libpng", png};
  PngWriteStruct writer(&context);
  if (!writer.png() || !writer.info()) return Status::failure(context.reason);
  SDL_Surface* picture = const_cast<SDL_Surface*>(surface);  // only read
  std::vector<uint8_t> row(size_t(surface->w) * RGB_BYTES);
  if (!is_palette_picture(picture)) indexed = nullptr;
  std::vector<png_color> palette = png_palette(picture, indexed);
  std::vector<uint8_t> idat;
  if (is_palette_picture(picture)) idat.reserve(RunDeflater::CHUNK_BYTES + 64);
  if (!write_chunks(writer, picture, indexed, row.data(), &palette, &idat)) {
    png->clear();
    return Status::failure(context.reason);
  }
  return Status::ok();
}

int save_png(SDL_Surface* surface, const std::string& path, Channel channel,
             const PngIndices* indexed) {
  OutputFile out(path);
  if (!out.open()) {
    report_errno(path, out.error());
    return 1;
  }
  if (write_png(surface, out, channel, indexed) != 0) return 1;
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
