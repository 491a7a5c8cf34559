/*
 * Tests the TOU importer at three depths: single functions, an in-process load followed by a save,
 * and whole kavroconv runs in a temporary folder. The helpers at the top build small JPEG headers
 * and TOU files byte by byte, and a second, deliberately simple reading of the format
 * (expected_type, kColours, reference_map) supplies the expected pixels and colours. The importer
 * holds one loaded level between calls, so the in-process tests go through load_tou, then a save
 * or configuration call, then tou_unload. The end-to-end tests compare exit status, both output
 * streams, file contents and the exact folder listing.
 */
#include "importers/tou.h"

#include <SDL_image.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "common/byte_order.h"
#include "common/paletted_surface.h"
#include "containers/kcmap.h"
#include "io/file_io.h"
#include "support/test_support.h"

using namespace kavro;

using kavro_test::Bytes;
using kavro_test::capture_output;
using kavro_test::file_exists;
using kavro_test::list_dir;
using kavro_test::read_file;
using kavro_test::read_text;
using kavro_test::run_kavroconv;
using kavro_test::TempDir;
using kavro_test::write_file;

namespace {

// ---- Fixtures: artworks and TOU files made here ----

Bytes be16(uint16_t v) {
  // JPEG stores numbers high byte first, so the little-endian pair is swapped: 0xFFE0 becomes FF
  // E0.
  uint8_t le[2];
  kavro::store_u16le(le, v);
  return {le[1], le[0]};
}

// Builds a JPEG marker segment. The length field counts its own two bytes but not the marker, so a
// 6-byte body gets length 8 and the segment takes 10 bytes. A body over 65533 bytes would wrap the
// 16-bit length.
Bytes segment(uint16_t marker, const Bytes& body) {
  Bytes s = be16(marker);
  Bytes length = be16(uint16_t(body.size() + 2));
  s.insert(s.end(), length.begin(), length.end());
  s.insert(s.end(), body.begin(), body.end());
  return s;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The start and end markers stand alone without a length field, so they are not made with
// segment().
Bytes soi() { return {0xFF, 0xD8}; }
Bytes eoi() { return {0xFF, 0xD9}; }
// A JFIF APP0 whose density fields (300 x 200) must not be taken for the picture size.
Bytes app0() { return segment(0xFFE0, cat({{'J', 'F', 'I', 'F', 0, 1, 2, 1}, be16(300), be16(200), {0, 0}})); }
// A frame header with one component. Height comes before width, as JPEG orders them, and the four
// component bytes follow the width. The segment is 13 bytes long, a number the truncation cases
// depend on.
Bytes frame(uint16_t marker, uint16_t width, uint16_t height) {
  return segment(marker, cat({{8}, be16(height), be16(width), {1, 1, 0x11, 0}}));
}
Bytes sos() { return segment(0xFFDA, {1, 1, 0, 0, 63, 0}); }
// The headers of a baseline JPEG of the given size, with a scan of filler bytes.
Bytes artwork(uint16_t width, uint16_t height) {
  return cat({soi(), app0(), frame(0xFFC0, width, height), sos(), Bytes(20, 0x55), eoi()});
}
// An EXIF APP1 segment that carries a 160 x 120 thumbnail JPEG of its own.
Bytes exif_with_thumbnail() {
  // The thumbnail has a real frame header of its own. A reader that scanned for FF C0 instead of
  // stepping over APP1 by its length would report 160 x 120.
  Bytes thumb = cat({soi(), frame(0xFFC0, 160, 120), sos(), Bytes(8, 0x11), eoi()});
  return segment(0xFFE1, cat({{'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0}, thumb}));
}

// The parts of a level that the tests vary. The three default water values differ from each other,
// so swapped colour channels show up in the palette checks.
struct TouFile {
  Bytes artwork;
  Bytes terrain;
  std::string author = "Ann";
  std::string note = "";
  SDL_Color water = {11, 22, 33, 0};
};

// The header ends with the three water bytes at 293 to 295, and the artwork starts right behind
// it.
constexpr size_t kHeaderSize = 296;

// Lays out header, artwork and terrain without gaps. Bytes that are not set explicitly stay zero,
// which also terminates author and note texts shorter than their fields.
Bytes make_tou(const TouFile& t) {
  Bytes file(kHeaderSize + t.artwork.size() + t.terrain.size(), 0);
  memcpy(&file[0], "TOU level file", 14);
  const uint32_t start = kHeaderSize, end = uint32_t(kHeaderSize + t.artwork.size());
  kavro::store_u32le(&file[22], start);
  // The same offset is written twice: as the exclusive end of the artwork and as the start of the
  // terrain block.
  kavro::store_u32le(&file[26], end);
  kavro::store_u32le(&file[30], end);
  // Both text fields are 127 bytes wide. A 127-character author fills 34 to 160 and touches the
  // note at 161, so no zero byte separates them; the configuration test uses this to check that
  // the reader stops at the field width.
  memcpy(&file[34], t.author.data(), std::min<size_t>(t.author.size(), 127));
  memcpy(&file[161], t.note.data(), std::min<size_t>(t.note.size(), 127));
  file[293] = t.water.r;
  file[294] = t.water.g;
  file[295] = t.water.b;
  std::copy(t.artwork.begin(), t.artwork.end(), file.begin() + kHeaderSize);
  std::copy(t.terrain.begin(), t.terrain.end(), file.begin() + end);
  return file;
}

// Takes the file by value, so the caller's level stays intact and calls can be nested to patch
// several header fields.
Bytes with_u32(Bytes file, size_t at, uint32_t v) {
  kavro::store_u32le(&file[at], v);
  return file;
}

Bytes pair(int code, int length) {  // length split as the format keeps it: 2 low bits in b0
  // For example, code 1 with length 6 gives 06 01: the low bits of 6 are 2, and 6 >> 2 is 1. Codes
  // go up to 63 and lengths up to 1023; code 63 with length 1023 is FF FF, the end pair.
  return {uint8_t(code << 2 | (length & 3)), uint8_t(length >> 2)};
}
// A terrain block is a 4-byte head whose first byte counts 20-byte records, then the records, then
// the run pairs. A decoder that did not skip the records would read 05 05 as 21 cells of ground,
// since 1 + (5 << 2) is 21.
Bytes terrain_of(std::initializer_list<Bytes> pairs, int records = 0) {
  Bytes t = {uint8_t(records), 0x77, 0x77, 0x77};
  t.insert(t.end(), size_t(records) * 20, 0x05);  // records that would read as runs of ground
  for (const Bytes& p : pairs) t.insert(t.end(), p.begin(), p.end());
  return t;
}

// ---- The oracles: the terrain types and colours as the format defines them ----

uint8_t expected_type(int code) {
  if (code == 0) return TER_FREE;
  if (code == 1 || code == 2 || code == 10) return TER_GROUND;
  if (code == 3) return TER_INDESTRUCTABLE;
  if (code == 4 || (code >= 27 && code <= 32)) return TER_BASE;
  if (code == 5 || code == 26) return TER_EXPLOSIVE;
  if (code == 6) return TER_EXPLOSIVE2;
  if (code == 7) return TER_SNOW;
  if (code == 8) return TER_COMBUSTABLE;
  if (code == 9) return TER_COMBUSTABLE2;
  if (code >= 11 && code <= 18) return TER_WATER;
  if (code == 19) return TER_TUNNEL;
  if (code == 24 || code == 25) return TER_UNDERWATER;
  // Codes 20 to 23 and 33 to 63 have no entry above and count as free.
  return TER_FREE;
}

// Indexed by terrain type. Entry 4 is only a placeholder, because each level brings its own water
// colour, which expect_palette substitutes.
const uint8_t kColours[18][3] = {
    {0, 0, 0},       {0, 152, 0},     {0, 152, 100},   {77, 77, 77},    {0, 0, 0} /* water */,
    {168, 168, 168}, {160, 0, 0},     {227, 0, 0},     {0, 0, 255},     {150, 150, 255},
    {50, 50, 255},   {100, 100, 255}, {189, 120, 65},  {133, 84, 45},   {255, 255, 255},
    {240, 240, 255}, {158, 158, 158}, {0, 0, 0}};

// A cell-by-cell reading of a terrain block into the visible pixels of a width x height map
// whose rows are padded to a multiple of 4 cells.
Bytes reference_map(const Bytes& terrain, int width, int height) {
  // Runs flow through the padding cells too: a 10-wide map has 12 cells a row, so cell 12 is the
  // first pixel of the second row.
  const size_t pitch = (size_t(width) + 3) / 4 * 4;
  Bytes cells(pitch * size_t(height), 0);
  // A block too short for its record list puts pos beyond the end, so the loop below does not run
  // and the map stays free. An empty block is handled apart because it has no count byte to read.
  size_t pos = terrain.empty() ? 0 : 4 + 20 * size_t(terrain[0]);
  size_t cell = 0;
  // Needing two whole bytes drops half a pair at the end of the block.
  while (cell < cells.size() && pos + 2 <= terrain.size()) {
    const uint8_t b0 = terrain[pos], b1 = terrain[pos + 1];
    if (b0 == 0xFF && b1 == 0xFF) break;
    pos += 2;
    // The length is put together from 2 low bits in b0 and 8 high bits in b1. The second condition
    // cuts a run at the last cell.
    for (int k = 0; k < ((b0 & 3) | (b1 << 2)) && cell < cells.size(); ++k) {
      cells[cell++] = expected_type(b0 >> 2);
    }
  }
  Bytes visible;
  for (int y = 0; y < height; ++y) {
    // Copies the visible part of each row and leaves its padding cells out.
    visible.insert(visible.end(), cells.begin() + long(y * pitch), cells.begin() + long(y * pitch + width));
  }
  return visible;
}

// Goes row by row through the surface's own pitch, so the result holds w x h bytes whatever
// padding the surface uses. It takes one byte per pixel and so needs an 8-bit surface.
Bytes pixels_of(SDL_Surface* s) {
  Bytes out;
  for (int y = 0; y < s->h; ++y) {
    const uint8_t* row = static_cast<const uint8_t*>(s->pixels) + y * s->pitch;
    out.insert(out.end(), row, row + s->w);
  }
  return out;
}

// Entry 4 must be the level's water, the other entries below 18 the fixed colours, and those from
// 18 on a grey equal to their index. Callers pass 256 for a BMP and 18 for a KCMAP. A failed
// ASSERT leaves only this helper; the calling test goes on.
void expect_palette(SDL_Surface* s, SDL_Color water, int entries, const char* what) {
  const SDL_Palette* pal = s->format->palette;
  ASSERT_NE(pal, nullptr) << what;
  ASSERT_GE(pal->ncolors, entries) << what;
  for (int i = 0; i < entries; ++i) {
    const uint8_t grey = uint8_t(i);
    const uint8_t want[3] = {i == 4 ? water.r : i < 18 ? kColours[i][0] : grey,
                             i == 4 ? water.g : i < 18 ? kColours[i][1] : grey,
                             i == 4 ? water.b : i < 18 ? kColours[i][2] : grey};
    EXPECT_EQ(pal->colors[i].r, want[0]) << what << " entry " << i;
    EXPECT_EQ(pal->colors[i].g, want[1]) << what << " entry " << i;
    EXPECT_EQ(pal->colors[i].b, want[2]) << what << " entry " << i;
  }
}

kavro::SurfacePtr decode(int width, int height, const Bytes& terrain, std::string* out) {
  kavro::SurfacePtr s = kavro::create_8bit_surface(width, height, 0xFF, 0xFF, 0xFF);
  // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and cannot stand in
  // a function that returns one.
  EXPECT_NE(s, nullptr);
  auto c = capture_output([&] { decode_tou_terrain(s.get(), terrain); });
  *out = c.out;
  return s;
}

// ---- Steps ----

TEST(TouDetect, Cases) {
  struct Case {
    const char* name;
    // A std::string rather than a C string, so that a case can carry a zero byte and the bytes
    // after it.
    std::string bytes;
    int want;
  };
  const Case kCases[] = {
      {"the magic alone", "TOU level file", 1},
      {"the magic and anything", std::string("TOU level file\0\xff rest", 20), 1},
      {"lower case", "tou level file", 0},
      {"one letter differs", "TOU level File", 0},
      {"13 bytes", "TOU level fil", 0},
      {"empty", "", 0},
      {"the magic one byte in", " TOU level file", 0},
  };
  TempDir dir;
  for (const Case& c : kCases) {
    write_file(dir.file("f"), Bytes(c.bytes.begin(), c.bytes.end()));
    kavro::FilePtr f(fopen(dir.file("f").c_str(), "rb"));
    ASSERT_NE(f, nullptr);
    fseek(f.get(), 0, SEEK_END);  // detect positions the stream itself
    EXPECT_EQ(tou_detect(f.get()), c.want) << c.name;
  }
}

TEST(ReadBlock, GrowingReadGivesTheBytesUpToLimitOrEnd) {
  // A limit of 0 means no limit. Reading starts at byte 7, so the sizes 30006, 30007 and 30008
  // leave 29999, 30000 and 30001 bytes, and 7 leaves none. With 95000 bytes, the limits fall
  // below, exactly on (94993) and beyond what is left.
  struct Case {
    size_t file_size;
    unsigned limit;
  };
  const Case kCases[] = {{7, 0},      {30006, 0},     {30007, 0},     {30008, 0},
                         {60007, 0},  {95000, 0},     {95000, 30000}, {95000, 45000},
                         {95000, 60000}, {95000, 94993}, {95000, 200000}, {10, 3}};
  TempDir dir;
  for (const Case& c : kCases) {
    Bytes content(c.file_size);
    // Multiplying by 7 alone would repeat every 256 bytes; the i / 251 term shifts the pattern, so
    // bytes 256 apart differ and a misplaced or repeated stretch is noticed.
    for (size_t i = 0; i < content.size(); ++i) content[i] = uint8_t(i * 7 + i / 251);
    write_file(dir.file("f"), content);
    kavro::FilePtr f(fopen(dir.file("f").c_str(), "rb"));
    ASSERT_EQ(fseek(f.get(), 7, SEEK_SET), 0);  // reads from the position, not the start
    const size_t rest = c.file_size - 7;
    const size_t want = c.limit == 0 ? rest : std::min<size_t>(rest, c.limit);
    EXPECT_EQ(read_in_steps(c.limit, f.get()), Bytes(content.begin() + 7, content.begin() + 7 + long(want)))
        << c.file_size << " bytes, limit " << c.limit;
  }
}

TEST(JpegFrameSize, WalksTheSegmentsToTheFrameHeader) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool found;
    int width, height;
  };
  // A segment that is not a frame, placed between others to be stepped over by its length.
  const Bytes dqt = segment(0xFFDB, Bytes(65, 1));
  const Bytes sof0 = frame(0xFFC0, 640, 480);
  // Ends with the frame header, whose last four bytes describe the component. Cutting 4 bytes
  // therefore keeps the whole width and the size is still found, while cutting 5 takes the width's
  // low byte and nothing may be found.
  const Bytes headers = cat({soi(), app0(), sof0});
  // Kept in a variable because a begin and end taken from two separate app0() calls would belong
  // to different vectors.
  const Bytes jfif = app0();
  const Case kCases[] = {
      {"past APP0", cat({soi(), app0(), sof0, sos(), eoi()}), true, 640, 480},
      {"past an EXIF APP1 holding a thumbnail", cat({soi(), exif_with_thumbnail(), dqt, sof0}), true, 640, 480},
      {"whatever marker stands first", cat({{0, 0}, sof0}), true, 640, 480},
      {"progressive (SOF2)", cat({soi(), app0(), frame(0xFFC2, 640, 480), sos(), Bytes(30, 0xC0), eoi()}), true, 640, 480},
      {"extended (SOF1)", cat({soi(), frame(0xFFC1, 640, 480), eoi()}), true, 640, 480},
      {"arithmetic (SOF9)", cat({soi(), dqt, frame(0xFFC9, 17, 5), eoi()}), true, 17, 5},
      {"arithmetic progressive (SOF10)", cat({soi(), frame(0xFFCA, 5, 17), eoi()}), true, 5, 17},
      {"lossless (SOF3) is stepped over", cat({soi(), frame(0xFFC3, 640, 480), eoi()}), false, 0, 0},
      {"a huffman table (C4) is no frame", cat({soi(), segment(0xFFC4, Bytes(8, 0)), frame(0xFFC2, 9, 8)}), true, 9, 8},
      {"a frame header behind the scan is none", cat({soi(), app0(), sos(), sof0}), false, 0, 0},
      {"cut in the frame header's width", Bytes(headers.begin(), headers.end() - 5), false, 0, 0},
      {"frame header cut after its width", Bytes(headers.begin(), headers.end() - 4), true, 640, 480},
      {"cut in APP0", cat({soi(), Bytes(jfif.begin(), jfif.begin() + 9)}), false, 0, 0},
      {"a segment longer than the data", cat({soi(), be16(0xFFE0), be16(0xFFF0), Bytes(10, 0)}), false, 0, 0},
      {"segment lengths of 0 and 1", cat({soi(), be16(0xFFE0), be16(0), be16(0xFFE1), be16(1), Bytes(9, 0)}), false, 0, 0},
      {"start-of-image only", soi(), false, 0, 0},
      {"empty", {}, false, 0, 0},
  };
  for (const Case& c : kCases) {
    const std::optional<FrameSize> size = jpeg_frame_size(c.bytes);
    ASSERT_EQ(size.has_value(), c.found) << c.name;
    // An absent size is the right answer here, and reading through the empty optional below would
    // be undefined.
    if (!size) continue;
    EXPECT_EQ(size->width, c.width) << c.name;
    EXPECT_EQ(size->height, c.height) << c.name;
  }
}

// Loads a TOU file made here into the importer.
void load_tou(const Bytes& file) {
  // The stream and the folder are locals and gone on return, so later saves work from what
  // tou_load kept. Callers end with tou_unload. A failed ASSERT here returns only from this
  // helper.
  TempDir dir;
  write_file(dir.file("level.tou"), file);
  kavro::FilePtr f(fopen(dir.file("level.tou").c_str(), "rb"));
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(tou_load(f.get(), "level.tou"), 0);
}

// Each case gives the visible pixels and the text that decoding must print. "Over!" belongs to a
// run that crosses the last cell: 6 ground and 5 water cells in a map of 8 keep two water cells
// and print it. Pairs that follow an exactly filled map are not looked at, so 8 cells followed by
// a run of 9 print nothing.
TEST(DecodeTouTerrain, Streams) {
  struct Case {
    const char* name;
    int width, height;
    Bytes terrain;
    Bytes pixels;
    std::string out;
  };
  const uint8_t G = TER_GROUND, W = TER_WATER, I = TER_INDESTRUCTABLE;
  const Case kCases[] = {
      {"zero-length runs write nothing", 4, 2, terrain_of({pair(3, 0), pair(1, 3), pair(11, 0), pair(3, 5)}),
       {G, G, G, I, I, I, I, I}, ""},
      {"exact fill ends without an end pair", 4, 2, terrain_of({pair(1, 8), pair(3, 9)}),
       {G, G, G, G, G, G, G, G}, ""},
      {"an early end pair leaves the rest free", 4, 2, terrain_of({pair(1, 3), {0xFF, 0xFF}, pair(3, 5)}),
       {G, G, G, 0, 0, 0, 0, 0}, ""},
      {"a run past the end", 4, 2, terrain_of({pair(1, 6), pair(11, 5)}), {G, G, G, G, G, G, W, W}, "Over!\n"},
      {"a 10-wide map takes 12 cells a row", 10, 2, terrain_of({pair(1, 10), pair(3, 2), pair(11, 10), pair(3, 2)}),
       {G, G, G, G, G, G, G, G, G, G, W, W, W, W, W, W, W, W, W, W}, ""},
      {"the record list is skipped", 4, 1, terrain_of({pair(11, 4)}, 2), {W, W, W, W}, ""},
      {"a block shorter than its record list", 4, 1, {255, 0, 0, 0, 5, 5, 5, 5, 5, 5}, {0, 0, 0, 0}, ""},
      {"a block shorter than its head", 4, 1, {9}, {0, 0, 0, 0}, ""},
      {"an empty block", 4, 1, {}, {0, 0, 0, 0}, ""},
      {"a pair cut in half at the end", 4, 1, cat({terrain_of({pair(1, 2)}), {0x0D}}), {G, G, 0, 0}, ""},
      {"the stream ends before the map is full", 4, 1, terrain_of({pair(11, 1)}), {W, 0, 0, 0}, ""},
  };
  for (const Case& c : kCases) {
    std::string out;
    kavro::SurfacePtr s = decode(c.width, c.height, c.terrain, &out);
    EXPECT_EQ(pixels_of(s.get()), c.pixels) << c.name;
    EXPECT_EQ(out, c.out) << c.name;
  }
}

// With --kcmap the map's run codes come straight from the terrain's runs, without a surface: the
// KCMAP is byte for byte what the painted surface gives, and "Over!" is said alike, on random
// terrains of many sizes (rows with and without padding) that fill the map, stop short, end with
// FF FF or run past the end.
TEST(TouKcmap, SameBytesAsFromThePaintedSurface) {
  kavro_test::init_test_video();
  // A fixed seed makes every run build the same terrains, so a failure can be repeated.
  uint32_t seed = 31337;
  auto next = [&](uint32_t n) {
    // Drops the low 8 bits, because the low bits of such a generator repeat after very few steps.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  enum End { FILLED, SHORT, END_PAIR, PAST_THE_END };
  struct Size {
    int width, height;
  };
  // Widths 1, 3, 10, 257 and 613 need row padding, for example 257 becomes 260 cells; 64 and 1000
  // do not.
  const Size kSizes[] = {{1, 1}, {3, 5}, {10, 3}, {64, 64}, {257, 31}, {1000, 2}, {1, 700}, {613, 409}};
  for (const Size& size : kSizes) {
    for (End end : {FILLED, SHORT, END_PAIR, PAST_THE_END}) {
      const size_t pitch = (size_t(size.width) + 3) / 4 * 4;
      const size_t cells = pitch * size_t(size.height);
      // Targets count padding cells as well. A 10 x 3 map has 36 cells, so it is filled with 36,
      // stopped short at 18 or overrun with 736.
      const size_t target = end == SHORT || end == END_PAIR ? cells / 2 : end == FILLED ? cells : cells + 700;
      TouFile t;
      t.artwork = artwork(uint16_t(size.width), uint16_t(size.height));
      t.water = SDL_Color{uint8_t(next(256)), uint8_t(next(256)), uint8_t(next(256)), 0};
      const int records = int(next(3));
      t.terrain = terrain_of({}, records);
      for (size_t filled = 0; filled < target;) {
        // Mostly short runs, some up to the longest a pair holds, and some of no cells.
        const int kind = int(next(8));
        // One kind in eight has length 0 and leaves filled unchanged, so the loop simply draws
        // again. Kinds 1 to 4 give 1 to 8 cells, the others 1 to 1023.
        size_t length = kind == 0 ? 0 : kind < 5 ? 1 + next(8) : 1 + next(1023);
        // Trims the last run so that the stream lands exactly on its target. Without this a SHORT
        // stream could run too far and a FILLED one could print "Over!".
        length = std::min(length, target - filled);
        const Bytes p = pair(int(next(64)), int(length));
        t.terrain.insert(t.terrain.end(), p.begin(), p.end());
        filled += length;
      }
      // The two bytes behind the end pair would be five cells of ground, which must not appear.
      if (end == END_PAIR) t.terrain.insert(t.terrain.end(), {0xFF, 0xFF, 0x05, 0x01});
      const std::string what = std::to_string(size.width) + " x " + std::to_string(size.height) + ", end " +
                               std::to_string(int(end));

      SDL_Color colours[TERRAIN_COLOUR_COUNT];
      // Works on a copy, because the water entry changes with each level and the shared table must
      // not.
      std::copy(TERRAIN_COLOURS, TERRAIN_COLOURS + TERRAIN_COLOUR_COUNT, colours);
      colours[TER_WATER] = t.water;
      kavro::SurfacePtr surface = kavro::create_8bit_surface(size.width, size.height, 0xFF, 0xFF, 0xFF);
      ASSERT_NE(surface, nullptr);
      // The palette has to be in place before packing, since the KCMAP carries the colours along
      // with the cells.
      SDL_SetPalette(surface.get(), SDL_LOGPAL | SDL_PHYSPAL, colours, 0, TERRAIN_COLOUR_COUNT);
      std::optional<Bytes> painted;
      const auto said_painting = capture_output([&] {
        decode_tou_terrain(surface.get(), t.terrain);
        painted = pack_kcmap(surface.get());
      });
      ASSERT_TRUE(painted) << what;

      load_tou(make_tou(t));
      TempDir dir;
      OutputFile out(dir.file("x.kavro.kcmap"));
      ASSERT_TRUE(out.open());
      // Starts as a failure value; a successful save sets it to 0.
      int saved = 1;
      const auto said = capture_output([&] { saved = save_tou_collision_map(out, 1); });
      // Unloads before the assertions, because a failed ASSERT leaves the test and would keep the
      // level loaded. The output must be committed before it is read back by its path.
      tou_unload();
      ASSERT_EQ(saved, 0) << what << ": " << said.err;
      ASSERT_TRUE(out.commit());
      EXPECT_EQ(read_file(dir.file("x.kavro.kcmap")), *painted) << what;
      EXPECT_EQ(said.out, said_painting.out) << what;
      // The overrun must come from a run that crosses the last cell; one ending exactly there
      // prints nothing. Changing the seed, the sizes or the order of draws shifts where runs end,
      // so this expectation depends on them.
      EXPECT_EQ(said.out, end == PAST_THE_END ? "Over!\n" : "") << what;
    }
  }
}

TEST(DecodeTouTerrain, EveryCodeGivesItsTerrainType) {
  std::vector<Bytes> pairs;
  Bytes terrain = terrain_of({});
  Bytes want;
  for (int code = 0; code < 64; ++code) {
    // A run of one cell per code, so the cell index equals the code. The map is 64 wide, a
    // multiple of 4, and has no padding to account for. Code 63 gives FD 00 here, which is not the
    // end pair.
    terrain.insert(terrain.end(), {uint8_t(code << 2 | 1), 0});
    want.push_back(expected_type(code));
  }
  std::string out;
  kavro::SurfacePtr s = decode(64, 1, terrain, &out);
  const Bytes got = pixels_of(s.get());
  for (int code = 0; code < 64; ++code) EXPECT_EQ(got[size_t(code)], want[size_t(code)]) << "code " << code;
  EXPECT_EQ(out, "");
}

TEST(DecodeTouTerrain, OnlyBothBytesFFEndTheStream) {
  // FF FE is code 63 (free) for 1019 cells; FF FF stops.
  std::string out;
  kavro::SurfacePtr s = decode(1024, 1, terrain_of({{0xFF, 0xFE}, pair(1, 1)}), &out);
  // The free run covers cells 0 to 1018, since 3 + (254 << 2) is 1019, and the ground cell comes
  // right after it.
  EXPECT_EQ(pixels_of(s.get())[1019], TER_GROUND);
  s = decode(1024, 1, terrain_of({{0xFF, 0xFF}, pair(1, 1)}), &out);
  EXPECT_EQ(pixels_of(s.get()), Bytes(1024, 0));
}


// Returns only lines closed by a newline; text after the last one is dropped. Checking the number
// of lines therefore also checks that the final line is terminated.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  return lines;
}

TEST(WriteTouConfig, AuthorLineAndLevelName) {
  struct Case {
    const char* name;
    // The level name comes from base without its folder and without what follows the dot, so
    // levels/my.cave gives my. Author and note are file content: a line break in them must not
    // start a new line, where "[main]" would read as a section.
    std::string author, note, base;
    std::string author_line, name_line;
  };
  const Case kCases[] = {
      {"author and note", "Ann", "first cave", "levels/cave", "# Level by Ann (first cave)", "name = cave"},
      {"empty note", "Ann", "", "cave", "# Level by Ann", "name = cave"},
      {"neither", "", "", "cave", "# Level by ", "name = cave"},
      {"line breaks become blanks", "Ann\r\n[main]", "two\nlines", "cave",
       "# Level by Ann  [main] (two lines)", "name = cave"},
      {"format characters stay text", "%s%n%d", "100%", "cave", "# Level by %s%n%d (100%)", "name = cave"},
      {"127 characters, no terminator", std::string(127, 'a'), std::string(127, 'b'), "cave",
       "# Level by " + std::string(127, 'a') + " (" + std::string(127, 'b') + ")", "name = cave"},
      {"compact base", "Ann", "", "levels/cave.tmp", "# Level by Ann", "name = cave"},
      {"a dot in the name", "Ann", "", "levels/my.cave", "# Level by Ann", "name = my"},
  };
  TempDir dir;
  for (const Case& c : kCases) {
    // Artwork and terrain stay empty, as the checks concern only the text fields.
    TouFile t;
    t.author = c.author;
    t.note = c.note;
    load_tou(make_tou(t));
    ASSERT_EQ(write_tou_config(c.base, "A.jpg", "C.bmp", dir.file("x.lev")), 0) << c.name;
    const std::vector<std::string> lines = lines_of(read_text(dir.file("x.lev")));
    ASSERT_GT(lines.size(), 6u) << c.name;
    EXPECT_EQ(lines[1], c.author_line) << c.name;
    EXPECT_EQ(lines[5], c.name_line) << c.name;
    tou_unload();
  }
}

TEST(TouIcon, FitsItsDescriptionAndLoadsAsXpm) {
  // XPM puts width, height, number of colours and characters per pixel first. Seven colour lines
  // follow, so pixel row r is string 8 + r.
  EXPECT_STREQ(tou_xpm[0], "32 31 7 1");
  int grey = 0;
  for (int r = 0; r < 31; ++r) {
    const std::string row = tou_xpm[8 + r];
    ASSERT_EQ(row.size(), 32u) << r;
    const size_t first = row.find_first_not_of(' '), last = row.find_last_not_of(' ');
    const size_t width = last - first + 1;
    // The octagon-like outline widens by two per row from 1 to 21 at row index 10, keeps 21 up to
    // index 20, and narrows again to 1 at index 30. Blanks inside the outline count towards the
    // width.
    const size_t want = r <= 10 ? 2 * r + 1 : r <= 20 ? 21 : 21 - 2 * (r - 20);
    EXPECT_EQ(width, want) << "row " << r + 1;
    // A character outside the seven declared ones would have no colour.
    EXPECT_EQ(row.find_first_not_of(" .+@#$%"), std::string::npos) << "row " << r + 1;
    if (row.find('$') != std::string::npos) {
      EXPECT_TRUE(r + 1 >= 12 && r + 1 <= 20) << "letters in row " << r + 1;
    }
    grey += int(std::count(row.begin(), row.end(), '%'));
  }
  EXPECT_EQ(grey, 1);
}

// ---- The whole importer through kavroconv ----

kavro_test::RunOptions in(const TempDir& dir) {
  // Running inside the temporary folder lets the tests use bare file names, which then appear
  // unchanged in the expected messages.
  kavro_test::RunOptions options;
  options.cwd = dir.path();
  return options;
}

struct ExampleLevel {
  Bytes file;
  uint32_t artwork_start, artwork_end, terrain_start;
  SDL_Color water;
};

ExampleLevel example() {
  ExampleLevel e;
  e.file = read_file(kavro_test::example_path("cave.tou"));
  // Reports a file too short for the header offsets read below. artwork_end is exclusive, so start
  // and end serve directly as an iterator range.
  EXPECT_GT(e.file.size(), kHeaderSize);
  e.artwork_start = kavro::load_u32le(&e.file[22]);
  e.artwork_end = kavro::load_u32le(&e.file[26]);
  e.terrain_start = kavro::load_u32le(&e.file[30]);
  e.water = SDL_Color{e.file[293], e.file[294], e.file[295], 0};
  return e;
}

// Only the collision map's name depends on the chosen output; the rest is the same for a BMP and a
// KCMAP run.
std::string expected_config(const std::string& collision) {
  return "# TOU level configuration file generated with kavroconv\n"
         "# Level by Hanna Voss (a sunken base by the lake, and the east tunnel)\n"
         "[main]\n"
         "artwork = cave.kavro.jpg\n"
         "collisionmap = " + collision + "\n"
         "name = cave\n"
         "[end]\n"
         "\n"
         "[icon]\n"
         "/* XPM */\n"
         "static char * tou_xpm[] = {\n"
         "\"32 31 7 1\",\n"
         "\"       c None\",\n"
         "\".      c #0000FF\",\n"
         "\"+      c #000080\",\n"
         "\"@      c #FFFFFF\",\n"
         "\"#      c #010101\",\n"
         "\"$      c #FFFF00\",\n"
         "\"%      c #808080\",\n";
}

void expect_config(const std::string& path, const std::string& collision) {
  const std::string text = read_text(path);
  const std::string head = expected_config(collision);
  ASSERT_EQ(text.substr(0, head.size()), head);
  const std::vector<std::string> rows = lines_of(text.substr(head.size()));
  // 31 icon rows and the closing [end]. Only the last row closes the array, with "}; instead of a
  // comma.
  ASSERT_EQ(rows.size(), 32u);
  for (int r = 0; r < 31; ++r) {
    const std::string end = r < 30 ? "\"," : "\"};";
    EXPECT_EQ(rows[size_t(r)], "\"" + std::string(tou_xpm[8 + r]) + end) << "row " << r;
  }
  EXPECT_EQ(rows[31], "[end]");
  // The icon as the configuration reader takes it: an XPM image from the line after [icon].
  const size_t xpm = text.find("/* XPM */");
  kavro::RWopsPtr rw(SDL_RWFromConstMem(text.data() + xpm, int(text.size() - xpm)));
  // The 0 leaves the stream open, because rw owns it. The stream reads straight from text, which
  // has to outlive it.
  kavro::SurfacePtr icon(IMG_LoadTyped_RW(rw.get(), 0, const_cast<char*>("XPM")));
  ASSERT_NE(icon, nullptr) << IMG_GetError();
  EXPECT_EQ(icon->w, 32);
  EXPECT_EQ(icon->h, 31);
}

TEST(TouImport, ExampleToBmp) {
  kavro_test::init_test_video();
  const ExampleLevel e = example();
  TempDir dir;
  write_file(dir.file("cave.tou"), e.file);
  kavro_test::RunResult r = run_kavroconv({"cave.tou"}, in(dir));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "cave.tou: TOU format\nSaved files:\n\tcave.kavro.jpg\n\tcave.kavro.bmp\n\tcave.kavro.lev\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir.file("cave.kavro.jpg")),
            Bytes(e.file.begin() + e.artwork_start, e.file.begin() + e.artwork_end));

  kavro::SurfacePtr bmp(SDL_LoadBMP(dir.file("cave.kavro.bmp").c_str()));
  ASSERT_NE(bmp, nullptr) << SDL_GetError();
  EXPECT_EQ(bmp->format->BitsPerPixel, 8);
  ASSERT_EQ(bmp->w, 600);
  ASSERT_EQ(bmp->h, 400);
  const Bytes want = reference_map(Bytes(e.file.begin() + e.terrain_start, e.file.end()), 600, 400);
  // Checks the example itself: without a fair number of cells of these types, matching pixels
  // would say little about how their codes are decoded.
  for (uint8_t type : {TER_FREE, TER_GROUND, TER_WATER, TER_BASE, TER_TUNNEL, TER_INDESTRUCTABLE}) {
    EXPECT_GT(std::count(want.begin(), want.end(), type), 100) << "the example shows terrain type " << int(type);
  }
  const Bytes got = pixels_of(bmp.get());
  for (size_t i = 0; i < want.size(); ++i) {
    // ASSERT stops at the first wrong pixel instead of reporting up to 240000 of them.
    ASSERT_EQ(got[i], want[i]) << "pixel " << i % 600 << ", " << i / 600;
  }
  expect_palette(bmp.get(), e.water, 256, "BMP");
  expect_config(dir.file("cave.kavro.lev"), "cave.kavro.bmp");
  // Comparing the whole listing also catches temporary files left behind.
  EXPECT_EQ(list_dir(dir.path()),
            (std::vector<std::string>{"cave.kavro.bmp", "cave.kavro.jpg", "cave.kavro.lev", "cave.tou"}));
}

TEST(TouImport, ExampleToKcmap) {
  kavro_test::init_test_video();
  const ExampleLevel e = example();
  TempDir dir;
  write_file(dir.file("cave.tou"), e.file);
  kavro_test::RunResult r = run_kavroconv({"--kcmap", "cave.tou"}, in(dir));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "cave.tou: TOU format\nSaved files:\n\tcave.kavro.jpg\n\tcave.kavro.kcmap\n\tcave.kavro.lev\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir.file("cave.kavro.jpg")),
            Bytes(e.file.begin() + e.artwork_start, e.file.begin() + e.artwork_end));
  const Bytes block = read_file(dir.file("cave.kavro.kcmap"));
  kavro::SurfacePtr map;
  auto c = capture_output([&] { map = load_kcmap(block.data(), int(block.size())); });
  EXPECT_EQ(c.out, "");
  ASSERT_NE(map, nullptr);
  ASSERT_EQ(map->w, 600);
  ASSERT_EQ(map->h, 400);
  EXPECT_EQ(pixels_of(map.get()),
            reference_map(Bytes(e.file.begin() + e.terrain_start, e.file.end()), 600, 400));
  expect_palette(map.get(), e.water, 18, "KCMAP");
  expect_config(dir.file("cave.kavro.lev"), "cave.kavro.kcmap");
  EXPECT_FALSE(file_exists(dir.file("cave.kavro.bmp")));
}

// A small level whose 10 x 3 map has a row padding the stream has to fill.
TouFile small_level() {
  TouFile t;
  t.artwork = artwork(10, 3);
  // Each run is one padded row of 12 cells, and one record has to be skipped first.
  t.terrain = terrain_of({pair(1, 12), pair(11, 12), pair(19, 12)}, 1);
  return t;
}

TEST(TouImport, HostileLevels) {
  kavro_test::init_test_video();
  const std::string no_frame =
      "Error! The artwork x.kavro.jpg has no JPEG frame header (SOF0, SOF1, SOF2, SOF9 or SOF10) "
      "with its picture size\n";
  // Every frame kind that libjpeg decodes gives the size; lossless and hierarchical ones do not.
  auto with_frame = [](uint16_t marker) {
    TouFile t = small_level();
    t.artwork = cat({soi(), app0(), frame(marker, 10, 3), sos(), Bytes(40, 0xC0), eoi()});
    return make_tou(t);
  };
  const Bytes small_map = reference_map(small_level().terrain, 10, 3);
  TouFile cut = small_level();
  // SOI and APP0 take the first 20 bytes, so 28 keeps the frame segment up to the first byte of
  // its width.
  cut.artwork.resize(2 + 20 + 6);  // SOI, APP0 and part of the frame header
  TouFile huge = small_level();
  huge.artwork = artwork(65535, 65535);
  // A frame header that is there but gives no pixels is refused for what it says.
  auto sized = [](int width, int height) {
    TouFile t = small_level();
    t.artwork = artwork(width, height);
    return make_tou(t);
  };
  auto no_pixels = [](const char* size) {
    return std::string("Error! The artwork x.kavro.jpg gives a picture size of ") + size +
           " in its frame header\n";
  };
  const Bytes good = make_tou(small_level());
  const uint32_t terrain_start = kavro::load_u32le(&good[30]);
  struct Case {
    const char* name;
    Bytes file;
    bool kcmap;
    // A non-empty text also means that only the artwork is left beside the input and no saved
    // files are listed.
    std::string err;  // empty: the level is converted
    Bytes pixels;     // of a converted level
    std::string warning = "";  // said first: the file is shorter than its header says
  };
  // The second number is the furthest end the header implies. For a terrain offset that includes
  // the block's 4-byte head: 0xFFFFFFFF + 4 is 4294967299, which needs more than 32 bits.
  auto cut_short = [](size_t size, unsigned long long named) {
    return "Warning: x.tou is cut short: it has " + std::to_string(size) +
           " bytes, its header names parts up to " + std::to_string(named) + "\n";
  };
  const Bytes free_map(30, TER_FREE);
  const Case kCases[] = {
      {"extended sequential artwork (SOF1)", with_frame(0xFFC1), false, "", small_map},
      {"progressive artwork (SOF2)", with_frame(0xFFC2), true, "", small_map},
      {"arithmetic coded artwork (SOF9)", with_frame(0xFFC9), false, "", small_map},
      {"arithmetic coded progressive artwork (SOF10)", with_frame(0xFFCA), true, "", small_map},
      {"lossless artwork (SOF3)", with_frame(0xFFC3), false, no_frame, {}},
      {"hierarchical artwork (SOF5)", with_frame(0xFFC5), false, no_frame, {}},
      {"artwork cut before its frame header", make_tou(cut), false, no_frame, {}},
      {"a frame header of width 0", sized(0, 3), true, no_pixels("0 x 3"), {}},
      {"a frame header of height 0", sized(10, 0), false, no_pixels("10 x 0"), {}},
      {"a frame header of 0 x 0", sized(0, 0), false, no_pixels("0 x 0"), {}},
      {"header only", Bytes(good.begin(), good.begin() + 14), false, no_frame, {}, cut_short(14, 296)},
      {"artwork_end below artwork_start", with_u32(good, 26, 100), false, no_frame, {}},
      {"artwork_end equal to artwork_start", with_u32(good, 26, 296), false, no_frame, {}},
      {"artwork offsets past the end", with_u32(with_u32(good, 22, 0x7FFFFFF0), 26, 0xFFFFFFF0), false, no_frame, {},
       cut_short(good.size(), 0xFFFFFFF0)},
      {"65535 x 65535 as BMP", make_tou(huge), false,
       "Error! A collision map of 65535 x 65535 pixels is too large for a BMP file\n", {}},
      {"65535 x 65535 as KCMAP", make_tou(huge), true, "Couldn't create surface: Width or height is too large\n", {}},
      {"terrain offset past the end", with_u32(good, 30, 0xFFFFFFFF), false, "", free_map,
       cut_short(good.size(), 0xFFFFFFFFull + 4)},
      {"terrain block shorter than its record list",
       cat({Bytes(good.begin(), good.begin() + terrain_start), {200, 0, 0, 0}, pair(1, 12)}), true, "", free_map},
      {"artwork_end far past the end: the artwork is the rest of the file", with_u32(good, 26, 0xFFFFFFF0), false, "",
       reference_map(small_level().terrain, 10, 3), cut_short(good.size(), 0xFFFFFFF0)},
  };
  for (const Case& c : kCases) {
    TempDir dir;
    write_file(dir.file("x.tou"), c.file);
    std::vector<std::string> args = {"x.tou"};
    if (c.kcmap) args.insert(args.begin(), "--kcmap");
    kavro_test::RunResult r = run_kavroconv(args, in(dir));
    // The exit status is 0 even when a level is refused; the failure shows in the error text and
    // in the files left.
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.err, c.warning + c.err) << c.name;
    const std::string collision = c.kcmap ? "x.kavro.kcmap" : "x.kavro.bmp";
    if (!c.err.empty()) {
      EXPECT_EQ(r.out, "x.tou: TOU format\n") << c.name;
      // The artwork was written and stays; nothing else was.
      EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"x.kavro.jpg", "x.tou"})) << c.name;
      continue;
    }
    EXPECT_EQ(r.out, "x.tou: TOU format\nSaved files:\n\tx.kavro.jpg\n\t" + collision + "\n\tx.kavro.lev\n")
        << c.name;
    kavro::SurfacePtr map;
    if (c.kcmap) {
      const Bytes block = read_file(dir.file(collision));
      capture_output([&] { map = load_kcmap(block.data(), int(block.size())); });
    } else {
      map.reset(SDL_LoadBMP(dir.file(collision).c_str()));
    }
    ASSERT_NE(map, nullptr) << c.name;
    EXPECT_EQ(pixels_of(map.get()), c.pixels) << c.name;
  }
}

TEST(TouImport, SmallLevelMapsTheStreamThroughThePitch) {
  kavro_test::init_test_video();
  TempDir dir;
  write_file(dir.file("x.tou"), make_tou(small_level()));
  kavro_test::RunResult r = run_kavroconv({"x.tou"}, in(dir));
  EXPECT_EQ(r.err, "");
  kavro::SurfacePtr map(SDL_LoadBMP(dir.file("x.kavro.bmp").c_str()));
  ASSERT_NE(map, nullptr);
  Bytes want;
  // Ten visible cells of each type. If the padding were ignored, the 12 ground cells would spill
  // two into the second row.
  for (uint8_t t : {TER_GROUND, TER_WATER, TER_TUNNEL}) want.insert(want.end(), 10, t);
  EXPECT_EQ(pixels_of(map.get()), want);
  expect_palette(map.get(), SDL_Color{11, 22, 33, 0}, 256, "small level");
}

TEST(TouImport, WriteFailuresFailTheSaveAndCleanUp) {
  const ExampleLevel e = example();
  TouFile noisy = small_level();  // a tiny artwork and a map that packs badly: KCMAP > JPEG
  noisy.artwork = artwork(200, 200);
  noisy.terrain = terrain_of({});
  uint32_t seed = 99;
  for (int i = 0; i < 200 * 200 / 2; ++i) {
    seed = seed * 1103515245u + 12345u;
    // Runs of two cells with changing codes give the packer little to join. 20000 pairs fill the
    // 200 x 200 map exactly, and the width needs no padding.
    const Bytes p = pair(int(seed >> 16) % 20, 2);
    noisy.terrain.insert(noisy.terrain.end(), p.begin(), p.end());
  }
  // The BMP takes 14 + 40 + 1024 + 3 * 12 = 1114 bytes with its 256 colours, below the limit of
  // 1200. The icon rows of the configuration alone take 1117, so its head pushes it over.
  TouFile tiny = small_level();  // every file but the configuration is under 1200 bytes
  struct Case {
    const char* name;
    Bytes file;
    bool kcmap;
    long long limit;
    bool config_is_a_folder;
    std::string err;
    // What remains depends on the step that failed: a failed collision map leaves the artwork,
    // while a failed configuration takes the artwork and the collision map with it.
    std::vector<std::string> left;
  };
  const std::vector<std::string> only_input = {"x.tou"};
  const Case kCases[] = {
      // Nothing of a file that could not be written stays; the complete artwork does.
      {"JPEG does not fit", e.file, false, 1000, false, "x.kavro.jpg: File too large\n", only_input},
      {"BMP does not fit", e.file, false, 100000, false, "x.kavro.bmp: Error writing to datastream\n",
       {"x.kavro.jpg", "x.tou"}},
      {"KCMAP does not fit", make_tou(noisy), true, 5000, false, "x.kavro.kcmap: File too large\n",
       {"x.kavro.jpg", "x.tou"}},
      {"configuration does not fit", make_tou(tiny), false, 1200, false, "x.kavro.lev: File too large\n",
       only_input},
      {"configuration cannot be opened", make_tou(tiny), true, -1, true, "x.kavro.lev: Is a directory\n",
       {"x.kavro.lev", "x.tou"}},
  };
  for (const Case& c : kCases) {
    TempDir dir;
    write_file(dir.file("x.tou"), c.file);
    if (c.config_is_a_folder) {
      // A folder under the configuration's name makes opening it for writing fail. It existed
      // before the run, so it must still be there afterwards.
      ASSERT_EQ(mkdir(dir.file("x.kavro.lev").c_str(), 0700), 0);
    }
    std::vector<std::string> args = {"x.tou"};
    if (c.kcmap) args.insert(args.begin(), "--kcmap");
    kavro_test::RunOptions options;
    options.cwd = dir.path();
    options.file_size_limit = c.limit;
    kavro_test::RunResult r = run_kavroconv(args, options);
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.out, "x.tou: TOU format\n") << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(list_dir(dir.path()), c.left) << c.name;
  }
}

}  // namespace
