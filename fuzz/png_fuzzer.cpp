// The PNG reader (read_png, through libpng with its limits) over arbitrary bytes, given exactly
// the input's bytes in place and again a piece at a time through read_at, so that AddressSanitizer
// sees any read past them: both must come out the same, outcome, message and pixels. A picture
// read must be whole (its pixels exactly width x height x bytes per pixel, within the limit; a
// palette of 1 to 256 entries for an indexed one); a refusal is one line. An indexed picture
// read is written again by the PNG writer with its texts and must read back to the same pixels,
// palette and texts. The editable map's text parsers are given the texts of kavro:palette and
// kavro:terrain (and of every other key: they read strangers' texts), and the picture is made
// into a collision map as kavropack makes it (map_from_png).
// Mutations break chunk CRCs, which stops nearly every input at the first changed chunk: inputs
// of odd size are read with every CRC mended first (in a copy), those of even size as they are.
// Reach: the picture's rows were read (outcome READ), on each of the two paths.
#include <SDL.h>

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/handles.h"
#include "formats/png.h"
#include "fuzz_support.h"
#include "inspect/editable_map.h"

using namespace kavro;

// Pictures of more pixels are refused: the fuzzer's memory limit would hide real findings.
constexpr uint64_t MAX_PIXELS = uint64_t(1) << 22;
// Indexed pictures of at most this many pixels are written again and read back.
constexpr uint64_t REWRITE_PIXELS = 1 << 16;

static bool same_reading(const PngReading& a, const PngReading& b) {
  return a.outcome == b.outcome && a.message == b.message && a.read_failed == b.read_failed &&
         a.picture.width == b.picture.width && a.picture.height == b.picture.height &&
         a.picture.layout == b.picture.layout && a.picture.pixels == b.picture.pixels &&
         a.picture.palette.size() == b.picture.palette.size() &&
         a.picture.palette_alpha == b.picture.palette_alpha && a.picture.texts == b.picture.texts;
}

static void check_whole(const PngReading& reading) {
  const PngPicture& p = reading.picture;
  switch (reading.outcome) {
    case PngReading::Outcome::READ:
      if (p.width <= 0 || p.height <= 0) abort();
      if (uint64_t(p.width) * uint64_t(p.height) > MAX_PIXELS) abort();
      if (p.pixels.size() != size_t(p.width) * size_t(p.height) * p.bytes_per_pixel()) abort();
      if (p.layout == PngPicture::Layout::INDEXED && (p.palette.empty() || p.palette.size() > 256)) abort();
      if (p.layout != PngPicture::Layout::INDEXED && !p.palette.empty()) abort();
      if (p.palette_alpha.size() > p.palette.size() && !p.palette.empty()) abort();
      if (!reading.message.empty()) abort();
      break;
    case PngReading::Outcome::TOO_LARGE:
      if (uint64_t(p.width) <= MAX_PIXELS && uint64_t(p.height) <= MAX_PIXELS &&
          uint64_t(p.width) * uint64_t(p.height) <= MAX_PIXELS) {
        abort();
      }
      if (!p.pixels.empty()) abort();
      break;
    case PngReading::Outcome::FAILED:
      if (reading.message.empty() || reading.message.find('\n') != std::string::npos) abort();
      if (!p.pixels.empty()) abort();
      break;
  }
}

// The picture written again as an indexed PNG with its texts, read back.
static void rewrite(const PngPicture& p) {
  if (p.layout != PngPicture::Layout::INDEXED || uint64_t(p.width) * uint64_t(p.height) > REWRITE_PIXELS) return;
  kavro::SurfacePtr surface(SDL_CreateRGBSurface(0, p.width, p.height, 8, 0, 0, 0, 0));
  if (!surface) return;
  // Indices beyond the palette stay: a palette of 256 entries holds them all.
  std::vector<SDL_Color> colours(256, SDL_Color{0, 0, 0, 0});
  std::copy(p.palette.begin(), p.palette.end(), colours.begin());
  SDL_SetColors(surface.get(), colours.data(), 0, 256);
  for (int y = 0; y < p.height; ++y) {
    memcpy(static_cast<uint8_t*>(surface->pixels) + size_t(y) * surface->pitch, p.row(y), size_t(p.width));
  }
  // Only the texts the writer takes as they are: keys of 1 to 79 printable Latin-1 bytes
  // without leading, trailing or double spaces, values without 0 bytes.
  std::vector<PngText> texts;
  for (const PngText& t : p.texts) {
    bool fits = !t.key.empty() && t.key.size() <= 79 && t.key.front() != ' ' && t.key.back() != ' ' &&
                t.key.find("  ") == std::string::npos && t.value.find('\0') == std::string::npos;
    for (const char c : t.key) {
      const unsigned char u = static_cast<unsigned char>(c);
      fits = fits && ((u >= 32 && u <= 126) || u >= 161);
    }
    if (fits) texts.push_back(t);
  }
  std::vector<uint8_t> bytes;
  if (!encode_png(surface.get(), nullptr, &bytes, &texts)) abort();
  const PngReading back = read_png(picture_memory_input(bytes.data(), bytes.size()), MAX_PIXELS);
  if (back.outcome != PngReading::Outcome::READ || back.picture.pixels != p.pixels ||
      back.picture.palette.size() != 256 || back.picture.texts != texts) {
    abort();
  }
  for (size_t i = 0; i < p.palette.size(); ++i) {
    const SDL_Color& a = back.picture.palette[i];
    if (a.r != p.palette[i].r || a.g != p.palette[i].g || a.b != p.palette[i].b) abort();
  }
}

static void parse_texts(const PngPicture& p) {
  for (const PngText& t : p.texts) {
    std::vector<SDL_Color> colours;
    std::vector<TerrainEntry> entries;
    std::string problem;
    if (parse_palette_text(t.value, &colours, &problem) ? colours.empty() || colours.size() > 256
                                                        : problem.empty() || !colours.empty()) {
      abort();
    }
    if (parse_terrain_text(t.value, &entries, &problem) ? entries.size() > 256
                                                        : problem.empty() || !entries.empty()) {
      abort();
    }
    (void)map_format_from_text(t.value);
  }
}

// The picture as a collision map, as kavropack makes it: a map of the picture's size, 8-bit,
// and no problem; or one problem at least and no map, at most PROBLEMS_KEPT of them kept and a
// count line after them.
static void as_map(const PngPicture& p) {
  PngMap map;
  Problems problems;
  if (map_from_png(p, "f", nullptr, &map, &problems)) {
    if (!map.map || map.map->w != p.width || map.map->h != p.height) abort();
    if (map.map->format->BitsPerPixel != 8 || !problems.empty()) abort();
  } else if (map.map || problems.empty() || problems.kept().size() > PROBLEMS_KEPT + 1) {
    abort();
  }
}

// The bytes with the CRC of every whole chunk after the signature made right.
static std::vector<uint8_t> with_crcs_mended(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  for (size_t at = 8; size >= 12 && at <= size - 12;) {
    const size_t length = size_t(bytes[at]) << 24 | size_t(bytes[at + 1]) << 16 |
                          size_t(bytes[at + 2]) << 8 | bytes[at + 3];
    if (length > size - at - 12) break;
    const uLong crc = crc32(0, bytes.data() + at + 4, uInt(length + 4));
    for (int i = 0; i < 4; ++i) bytes[at + 8 + length + size_t(i)] = uint8_t(crc >> (24 - 8 * i));
    at += 12 + length;
  }
  return bytes;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  kavro_fuzz::quiet_and_video();
  const bool mend = size & 1;
  std::vector<uint8_t> mended;
  const uint8_t* data = input;
  if (mend) {
    mended = with_crcs_mended(input, size);
    data = mended.data();
  }
  PictureInput in_place = picture_memory_input(data, size);
  in_place.bytes = data;
  const PngReading reading = read_png(in_place, MAX_PIXELS);
  kavro_fuzz::count_reach(reading.outcome == PngReading::Outcome::READ, mend, mend ? "CRCs mended" : "as is");
  check_whole(reading);
  if (reading.read_failed) abort();
  // The same bytes read a piece at a time, each read given exactly what it asks for.
  PictureInput pieces;
  pieces.size = size;
  pieces.read_at = [data, size](uint64_t offset, void* out, size_t length) {
    if (offset > size || length > size - offset) abort();  // read_png asks only for what is there
    uint8_t* copy = static_cast<uint8_t*>(malloc(length ? length : 1));
    memcpy(copy, data + offset, length);
    memcpy(out, copy, length);
    free(copy);
    return true;
  };
  if (!same_reading(reading, read_png(pieces, MAX_PIXELS))) abort();
  if (reading.outcome != PngReading::Outcome::READ) return 0;
  parse_texts(reading.picture);
  rewrite(reading.picture);
  as_map(reading.picture);
  return 0;
}
