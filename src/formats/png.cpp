#include "formats/png.h"

#include <png.h>
#include <zlib.h>

#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/paletted_surface.h"

namespace kavro {

namespace {

constexpr int BIT_DEPTH = 8;
constexpr int RGB_BYTES = 3;

// What libpng's callbacks need: where the bytes go, and why libpng gave up.
struct PngContext {
  OutputFile* out;
  char reason[200];
};

void on_png_error(png_structp png, png_const_charp text) {
  auto* context = static_cast<PngContext*>(png_get_error_ptr(png));
  snprintf(context->reason, sizeof context->reason, "%s", text);
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}  // the library never prints

void on_png_write(png_structp png, png_bytep data, size_t size) {
  auto* context = static_cast<PngContext*>(png_get_io_ptr(png));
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
  for (int x = 0; x < surface->w; ++x, row += RGB_BYTES) {
    const SDL_Color c = pixel_colour(surface, x, y);
    row[0] = c.r;
    row[1] = c.g;
    row[2] = c.b;
  }
}

// The chunks from the header to the end, row by row. libpng leaves through longjmp when it
// gives up, so nothing here owns anything: the structures, the row and the palette belong to
// the caller.
bool write_chunks(const PngWriteStruct& writer, SDL_Surface* surface, const PngIndices* indexed,
                  uint8_t* row, std::vector<png_color>* palette) {
  png_structp png = writer.png();
  png_infop info = writer.info();
  if (setjmp(png_jmpbuf(png))) return false;
  const bool paletted = is_palette_picture(surface);
  png_set_IHDR(png, info, png_uint_32(surface->w), png_uint_32(surface->h), BIT_DEPTH,
               paletted ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (paletted) {
    png_set_PLTE(png, info, palette->data(), int(palette->size()));
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_strategy(png, Z_RLE);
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
  SurfaceLock lock(surface);
  if (write_chunks(writer, surface, indexed, row.data(), &palette)) return 0;
  if (out.error() != 0) report_errno(out.path(), out.error());
  else say_on(channel, out.path() + ": " + context.reason + "\n");
  return 1;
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
