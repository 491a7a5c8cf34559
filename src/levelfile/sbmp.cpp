// sbmp icon encoding. Layout, all fields single bytes:
//
//   offset    size  content
//   0         1     width in pixels (at most 255)
//   1         1     height in pixels (at most 255)
//   2         1     colour count n
//   3         3n    palette: red, green, blue of index 0 .. n-1
//   3+3n      R     run bytes, covering width x height pixels row by row, left to right;
//                   a run may go on from the end of one row into the next
//   3+3n+R    3     trailer, written as 0 and never read
//
// With b = the number of one bits of n (its population count, not the bits needed to count to n),
// a run byte holds the palette index in its upper b bits and the run length minus one in its lower
// 8 - b bits. The packer collects at most seven colours, so b is at most 3 there; an index too
// large for b bits loses its upper bits when it is stored (four colours: 2 and 3 come back as 0
// and 1).
#include "levelfile/sbmp.h"

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <cstring>

#include "common/byte_order.h"
#include "common/messages.h"
#include "common/paletted_surface.h"

namespace kavro {

namespace {

constexpr size_t COLOUR_COUNT_OFFSET = 2;
constexpr size_t PALETTE_OFFSET = 3;

constexpr int MAX_SIDE = 255;
constexpr size_t MAX_COLOURS = 7;
constexpr uint8_t TRAILER[3] = {0, 0, 0};

int index_bits(unsigned colour_count) { return int(std::bitset<8>(colour_count).count()); }

// A colour as one number, 0xRRGGBB, so that comparing two is one comparison.
uint32_t rgb_of(SDL_Color c) { return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b; }

SDL_Color colour_of(uint32_t rgb) {
  return SDL_Color{uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb), 0};
}

// The pixel value at p, of a surface of 2, 3 or 4 bytes per pixel.
Uint32 raw_pixel(const SDL_PixelFormat* f, const uint8_t* p) {
  Uint32 value = 0;
  switch (f->BytesPerPixel) {
    case 2: {
      Uint16 v;
      memcpy(&v, p, 2);
      value = v;
      break;
    }
    case 3:  // three bytes in the host's order: the low three of a 32-bit value
      memcpy(reinterpret_cast<uint8_t*>(&value) + (SDL_BYTEORDER == SDL_BIG_ENDIAN ? 1 : 0), p, 3);
      break;
    default:
      memcpy(&value, p, 4);
      break;
  }
  return value;
}

// The colour of every pixel, row by row, as sbmp_get_pixel gives it: an 8-bit surface through
// a table of its 256 entries, others through SDL_GetRGB once per change of the pixel value.
std::vector<uint32_t> pixel_colours(SDL_Surface* s) {
  std::vector<uint32_t> colours(size_t(s->w) * size_t(s->h));
  const SDL_PixelFormat* f = s->format;
  uint32_t* out = colours.data();
  if (f->BytesPerPixel == 1) {
    uint32_t table[256] = {};  // entries past the palette read as black
    const int entries = f->palette ? std::min(f->palette->ncolors, 256) : 0;
    for (int i = 0; i < entries; ++i) table[i] = rgb_of(f->palette->colors[i]);
    for (int y = 0; y < s->h; ++y) {
      const uint8_t* row = static_cast<const uint8_t*>(s->pixels) + size_t(y) * s->pitch;
      for (int x = 0; x < s->w; ++x) *out++ = table[row[x]];
    }
    return colours;
  }
  bool known = false;
  Uint32 last_value = 0;
  uint32_t last_rgb = 0;
  for (int y = 0; y < s->h; ++y) {
    const uint8_t* row = static_cast<const uint8_t*>(s->pixels) + size_t(y) * s->pitch;
    for (int x = 0; x < s->w; ++x) {
      const Uint32 value = raw_pixel(f, row + size_t(x) * f->BytesPerPixel);
      if (!known || value != last_value) {
        SDL_Color c = {0, 0, 0, 0};
        SDL_GetRGB(value, s->format, &c.r, &c.g, &c.b);
        last_rgb = rgb_of(c);
        last_value = value;
        known = true;
      }
      *out++ = last_rgb;
    }
  }
  return colours;
}

int find_colour(const std::vector<uint32_t>& palette, uint32_t rgb) {
  for (size_t i = 0; i < palette.size(); ++i) {
    if (palette[i] == rgb) return int(i);
  }
  return -1;
}

// Colours in the order met scanning column by column, each column from the top; the scan stops
// as soon as seven colours are known.
std::vector<uint32_t> collect_palette(const std::vector<uint32_t>& colours, int w, int h) {
  std::vector<uint32_t> palette;
  for (int x = 0; x < w; ++x) {
    for (int y = 0; y < h; ++y) {
      const uint32_t c = colours[size_t(y) * size_t(w) + size_t(x)];
      if (find_colour(palette, c) >= 0) continue;
      palette.push_back(c);
      if (palette.size() == MAX_COLOURS) return palette;
    }
  }
  return palette;
}

// Appends the run bytes of all pixels in row order. A pixel of a colour without palette entry
// takes the index of the pixel before it (the first pixel's colour is always entry 0).
void append_runs(const std::vector<uint32_t>& colours, const std::vector<uint32_t>& palette,
                 std::vector<uint8_t>& out) {
  const int run_bits = 8 - index_bits(unsigned(palette.size()));
  const int longest = 1 << run_bits;
  int index = 0;
  int run = 0;
  bool warned = false;
  auto put_run = [&] { out.push_back(uint8_t((index << run_bits) | (run - 1))); };
  for (size_t p = 0; p < colours.size(); ++p) {
    int i = index;
    if (run == 0 || colours[p] != colours[p - 1]) {
      i = find_colour(palette, colours[p]);
      if (i < 0) {
        if (!warned) say("Warning ! Maximium number of colours in sbmp palette exceeded !\n");
        warned = true;
        i = index;
      }
    }
    if (run > 0 && i == index && run < longest) {
      ++run;
      continue;
    }
    if (run > 0) put_run();
    index = i;
    run = 1;
  }
  // An image without pixels still gets one run byte, 0x00.
  if (run == 0) run = 1;
  put_run();
}

SurfacePtr cut_short() {
  say("Error! sbmp data ends before the image is complete\n");
  return nullptr;
}

// Writes the runs into the 8-bit surface until width x height pixels are set; a run that reaches
// past the last pixel is cut there and nothing after it is read. False when the data ends first.
bool decode_runs(ByteReader& in, unsigned colour_count, SDL_Surface* s) {
  const int run_bits = 8 - index_bits(colour_count);
  const unsigned length_mask = (1u << run_bits) - 1;
  const size_t width = size_t(s->w);
  const size_t total = width * size_t(s->h);
  SurfaceLock lock(s);
  uint8_t* pixels = static_cast<uint8_t*>(s->pixels);
  size_t done = 0;
  while (done < total) {
    uint8_t byte;
    if (!in.read_u8(&byte)) return false;
    const uint8_t index = uint8_t(unsigned(byte) >> run_bits);
    const size_t count = std::min<size_t>((byte & length_mask) + 1, total - done);
    for (size_t k = 0; k < count; ++k, ++done) {
      pixels[(done / width) * s->pitch + done % width] = index;
    }
  }
  return true;
}

SurfacePtr unpack(ByteReader in) {
  uint8_t width, height, count;
  const uint8_t* rgb;
  if (!in.read_u8(&width) || !in.read_u8(&height) || !in.read_u8(&count) ||
      !in.read_bytes(size_t(count) * 3, &rgb)) {
    return cut_short();
  }
  SurfacePtr s = create_8bit_surface(width, height, 0, 0, 0);
  if (!s) {
    say("Error! Could create a surface\n%s\n", SDL_GetError());
    return nullptr;
  }
  std::vector<SDL_Color> colours(count);
  for (size_t i = 0; i < count; ++i) {
    colours[i].r = rgb[3 * i];
    colours[i].g = rgb[3 * i + 1];
    colours[i].b = rgb[3 * i + 2];
    colours[i].unused = 0;
  }
  if (count > 0) SDL_SetColors(s.get(), colours.data(), 0, count);
  if (!decode_runs(in, count, s.get())) return cut_short();
  return s;
}

}  // namespace

SDL_Color sbmp_get_pixel(SDL_Surface* surface, int x, int y) {
  SDL_Color c = {0, 0, 0, 0};
  if (x < 0 || y < 0 || x >= surface->w || y >= surface->h) return c;
  const SDL_PixelFormat* f = surface->format;
  const uint8_t* p = static_cast<const uint8_t*>(surface->pixels) + size_t(y) * surface->pitch +
                     size_t(x) * f->BytesPerPixel;
  if (f->BytesPerPixel == 1) {
    if (!f->palette || *p >= f->palette->ncolors) return c;
    const SDL_Color& e = f->palette->colors[*p];
    c.r = e.r;
    c.g = e.g;
    c.b = e.b;
    return c;
  }
  const Uint32 value = raw_pixel(f, p);
  SDL_GetRGB(value, surface->format, &c.r, &c.g, &c.b);
  return c;
}

std::optional<std::vector<uint8_t>> pack_sbmp(SDL_Surface* surface) {
  if (surface->w > MAX_SIDE || surface->h > MAX_SIDE) {
    say("Error! Surface is too big!\n");
    return std::nullopt;
  }
  SurfaceLock lock(surface);
  const std::vector<uint32_t> colours = pixel_colours(surface);
  const std::vector<uint32_t> palette = collect_palette(colours, surface->w, surface->h);
  std::vector<uint8_t> out;
  out.reserve(3 + 3 * palette.size() + std::max(1, surface->w * surface->h) + sizeof TRAILER);
  out.push_back(uint8_t(surface->w));
  out.push_back(uint8_t(surface->h));
  out.push_back(uint8_t(palette.size()));
  for (const uint32_t rgb : palette) {
    const SDL_Color c = colour_of(rgb);
    out.push_back(c.r);
    out.push_back(c.g);
    out.push_back(c.b);
  }
  append_runs(colours, palette, out);
  out.insert(out.end(), TRAILER, TRAILER + sizeof TRAILER);
  return out;
}

SurfacePtr unpack_sbmp(const uint8_t* data, size_t size) { return unpack(ByteReader(data, size)); }

uint32_t sbmp_colour_index(const std::vector<uint8_t>& sbmp, SDL_Color c, uint32_t otherwise) {
  uint32_t index = otherwise;
  if (sbmp.size() <= COLOUR_COUNT_OFFSET) return index;
  const size_t count = std::min<size_t>(sbmp[COLOUR_COUNT_OFFSET], (sbmp.size() - PALETTE_OFFSET) / 3);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* rgb = &sbmp[PALETTE_OFFSET + 3 * i];
    if (rgb[0] == c.r && rgb[1] == c.g && rgb[2] == c.b) index = uint32_t(i);
  }
  return index;
}

}  // namespace kavro
