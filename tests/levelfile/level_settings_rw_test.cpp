/*
 * Tests the binary form of level settings: what the writer puts into a stream, what the reader
 * makes of whole, damaged and cut streams, and whether a text configuration survives the trip.
 * Small byte builders spell streams out by hand, so the writer is held to literal bytes and the
 * reader can be fed malformed records. The usual path is to build a LevelSettings, save it with
 * write_settings, compare the bytes, load them with read_settings and compare the fields. Saving
 * may recolour the icon's key entry in the settings passed in, so icons are compared with the
 * surface as the save left it. The write-error test saves in a forked child, which keeps a lowered
 * file size limit out of the test process.
 */
#include "levelfile/level_settings_rw.h"

#include <SDL.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "levelfile/level_settings.h"
#include "levelfile/sbmp.h"
#include "support/test_support.h"

using namespace kavro;

using kavro_test::Bytes;
using kavro_test::capture_output;
using kavro_test::TempDir;

namespace {

// ---- building streams -------------------------------------------------------------------------

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes le16(uint16_t v) {
  Bytes b;
  kavro::append_u16le(b, v);
  return b;
}
// Low byte first: 1500 is 0x5dc and gives dc 05 00 00, the form in which the worked record holds
// an aspect of 1.5.
Bytes le32(uint32_t v) {
  Bytes b;
  kavro::append_u32le(b, v);
  return b;
}
// Frames a payload as one block: two length bytes, low byte first, then the type, then the
// payload. The length counts the payload alone, so {1, 'A', 0} with type 2 gives 03 00 02 01 41
// 00. The cast keeps 16 bits, so a payload must stay within 65535 bytes.
Bytes block(uint8_t type, const Bytes& payload) {
  return cat({le16(uint16_t(payload.size())), {type}, payload});
}
Bytes repeat(uint8_t v, size_t n) { return Bytes(n, v); }

// A block like the others: length 1, type 1, and one payload byte holding the version. The
// "version 3" read case changes that last byte and expects a refusal, while a stream with no
// header at all is accepted.
const Bytes kHeader = {0x01, 0x00, 0x01, 0x02};
const Bytes kNameA = block(2, {1, 'A', 0});

// The length of 19 counts what follows it: type 1, x 4, y 4, ceiling 1, value 1, id 4 and link 4
// bytes. With the two length bytes a record takes 21, hence the limit tested further down: 3120 *
// 21 = 65520 fits a block, 3121 * 21 = 65541 does not.
Bytes object_record(uint8_t type, int32_t x, int32_t y, uint8_t ceiling, uint8_t value, int32_t id,
                    int32_t link) {
  // The casts store negative numbers in two's complement: -7 becomes f9 ff ff ff.
  return cat({le16(19), {type}, le32(uint32_t(x)), le32(uint32_t(y)), {ceiling, value},
              le32(uint32_t(id)), le32(uint32_t(link))});
}

// ---- writing and reading ----------------------------------------------------------------------

struct Written {
  bool ok = false;
  // A refused save is expected to set 0, so -1 shows a length that was not written.
  int32_t length = -1;
  Bytes bytes;
  std::string out, err;
};

// Writes the settings, then reads the stream from where it stands to its end: it must stand at
// offset 0 and hold exactly `length` bytes.
Written write_settings(LevelSettings& s) {
  Written w;
  SDL_RWops* rw = nullptr;
  auto c = capture_output([&] { rw = save_level_config_rw(s, &w.length); });
  w.out = c.out;
  w.err = c.err;
  // A refused save has no stream to read or close, but the length and the captured messages still
  // go back to the test.
  if (!rw) return w;
  kavro::RWopsPtr owned(rw);
  w.ok = true;
  // The checks here are EXPECT because the ASSERT macros need a function that returns void.
  EXPECT_EQ(SDL_RWtell(rw), 0);
  uint8_t buf[4096];
  // With an item size of 1 the count returned is in bytes. Zero or an error ends the loop, and the
  // size check after it catches a stream that stopped short.
  int n;
  while ((n = SDL_RWread(rw, buf, 1, sizeof buf)) > 0) w.bytes.insert(w.bytes.end(), buf, buf + n);
  EXPECT_EQ(w.bytes.size(), size_t(w.length));
  return w;
}

struct Read {
  std::unique_ptr<LevelSettings> settings;
  std::string out, err;
};

// Reads from a heap copy of exactly the given bytes, so that the sanitizer sees any read past it.
Read read_settings(const Bytes& bytes, int32_t limit) {
  // `!bytes.size()` adds one byte for empty input alone, so the buffer is not of zero length while
  // the stream below is still told 0 bytes. CutAtEveryLength starts with such an input.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size() + !bytes.size()]);
  std::copy(bytes.begin(), bytes.end(), copy.get());
  // The stream reads straight from `copy`, which must outlive it; `rw` is declared later and so is
  // destroyed first. The loader is lent a plain pointer, and closing the stream stays the job of
  // `rw`.
  kavro::RWopsPtr rw(SDL_RWFromConstMem(copy.get(), int(bytes.size())));
  Read r;
  auto c = capture_output([&] { r.settings = load_level_config_rw(rw.get(), limit); });
  r.out = c.out;
  r.err = c.err;
  return r;
}
Read read_settings(const Bytes& bytes) { return read_settings(bytes, int32_t(bytes.size())); }

// A main block at its defaults has an empty payload, so a test can add one part and know that the
// rest of the record is kHeader followed by 00 00 02.
std::unique_ptr<LevelSettings> with_main() {
  auto s = std::make_unique<LevelSettings>();
  s->main = std::make_unique<MainBlock>();
  return s;
}

// An item missing from the stream reads back as -1, so expected blocks start from this state. Zero
// would be wrong here, since 0 is a real value that gets written.
OverrideBlock unset_overrides() {
  OverrideBlock o;
  initOverrideBlock(&o);
  return o;
}

// Flattens a block so that one assertion compares all twelve values and prints both lists on
// failure. The order is not that of the item numbers in the stream, where critters is 1 and
// bases_indestructable is 2.
std::vector<int32_t> override_values(const OverrideBlock& o) {
  return {o.bases_indestructable, o.critters, o.stars,  o.snowfall, o.turrets,  o.jumpgates,
          o.cows,                 o.fish,     o.birds,  o.bats,     o.soldiers, o.helicopters};
}

// The pointers are borrowed from the list, so the settings must outlive the result.
std::vector<const LevelObject*> object_list(const LevelSettings& s) {
  std::vector<const LevelObject*> v;
  for (const LevelObject* o = s.objects.get(); o; o = o->next.get()) v.push_back(o);
  return v;
}

// Leaves out `next`, so objects from two different lists can be equal.
bool same_object(const LevelObject& a, const LevelObject& b) {
  return a.type == b.type && a.x == b.x && a.y == b.y && a.ceiling_attach == b.ceiling_attach &&
         a.value == b.value && a.id == b.id && a.link == b.link;
}

// Copies field by field rather than copying the object, because `next` owns the rest of a list and
// does not belong in the copy.
void append_object(LevelSettings& s, const LevelObject& fields) {
  auto o = std::make_unique<LevelObject>();
  o->type = fields.type;
  o->x = fields.x;
  o->y = fields.y;
  o->ceiling_attach = fields.ceiling_attach;
  o->value = fields.value;
  o->id = fields.id;
  o->link = fields.link;
  // Walks the links, not the nodes. `end` starts at the list head itself, so an empty list needs
  // no case of its own and the new object goes into the first null link.
  std::unique_ptr<LevelObject>* end = &s.objects;
  while (*end) end = &(*end)->next;
  *end = std::move(o);
}

// Replaces the list with n objects whose x is their position. Building from the back makes each
// insertion a move instead of a walk to the end: n = 3 creates x = 2, 1, 0 and leaves 0 at the
// head. With n = 0 the list ends up empty.
void add_objects(LevelSettings& s, size_t n) {
  std::unique_ptr<LevelObject> head;
  for (size_t i = n; i-- > 0;) {
    auto o = std::make_unique<LevelObject>();
    o->type = OBJ_COW;
    o->x = int32_t(i);
    o->next = std::move(head);
    head = std::move(o);
  }
  s.objects = std::move(head);
}

// Builds an 8-bit icon from palette indices given row by row; `pixels` must hold at least w * h of
// them. Palette entries past the given colours keep what SDL put there.
kavro::SurfacePtr make_icon(int w, int h, const std::vector<SDL_Color>& palette,
                            const std::vector<uint8_t>& pixels) {
  kavro_test::init_test_video();
  kavro::SurfacePtr s(SDL_CreateRGBSurface(SDL_SWSURFACE, w, h, 8, 0, 0, 0, 0));
  EXPECT_TRUE(s) << SDL_GetError();
  std::vector<SDL_Color> colours(palette);
  SDL_SetColors(s.get(), colours.data(), 0, int(colours.size()));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Rows in the surface are `pitch` bytes apart, which can be more than w because SDL pads
      // them, while `pixels` has no padding and is indexed with w.
      static_cast<uint8_t*>(s->pixels)[y * s->pitch + x] = pixels[size_t(y * w + x)];
    }
  }
  return s;
}

// Ignores the fourth byte of SDL_Color, which is not part of the colour. The colour key test looks
// at that byte separately.
bool same_rgb(SDL_Color a, SDL_Color b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// Same size, the same colour at every pixel, and the same pixels transparent. The colours are
// taken from `colours` when given (an icon as its encoding carries it), else from `want`.
void expect_same_icon(SDL_Surface* got, SDL_Surface* want, const std::string& name,
                      SDL_Surface* colours = nullptr) {
  if (!colours) colours = want;
  // ASSERT leaves this helper, not the test that called it. These three checks keep the pixel loop
  // from using a null surface or running past a smaller image.
  ASSERT_TRUE(got) << name;
  ASSERT_EQ(got->w, want->w) << name;
  ASSERT_EQ(got->h, want->h) << name;
  const bool got_keyed = got->flags & SDL_SRCCOLORKEY, want_keyed = want->flags & SDL_SRCCOLORKEY;
  EXPECT_EQ(got_keyed, want_keyed) << name;
  for (int y = 0; y < want->h; ++y) {
    for (int x = 0; x < want->w; ++x) {
      // Reads one byte per pixel, so both surfaces must be 8-bit.
      const uint8_t g = static_cast<uint8_t*>(got->pixels)[y * got->pitch + x];
      const uint8_t w = static_cast<uint8_t*>(want->pixels)[y * want->pitch + x];
      EXPECT_TRUE(same_rgb(sbmp_get_pixel(got, x, y), sbmp_get_pixel(colours, x, y)))
          << name << " pixel " << x << "," << y;
      // The indices themselves are not compared, since packing renumbers the palette: a key at
      // entry 5 can come back as entry 1. What must agree is whether a pixel is the key of its own
      // surface.
      if (want_keyed && got_keyed) {
        EXPECT_EQ(g == got->format->colorkey, w == want->format->colorkey)
            << name << " transparency of " << x << "," << y;
      }
    }
  }
}

// ---- worked examples --------------------------------------------------------------------------

TEST(SaveLevelConfigRW, MinimalRecordIsSevenBytes) {
  auto s = with_main();
  Written w = write_settings(*s);
  ASSERT_TRUE(w.ok);
  EXPECT_EQ(w.length, 7);
  // Four header bytes, then a main block of length 0: an absent name and an aspect and zoom of 1.0
  // produce no items.
  EXPECT_EQ(w.bytes, (Bytes{0x01, 0x00, 0x01, 0x02, 0x00, 0x00, 0x02}));
  EXPECT_EQ(w.out + w.err, "");

  Read r = read_settings(w.bytes);
  ASSERT_TRUE(r.settings);
  ASSERT_TRUE(r.settings->main);
  EXPECT_FALSE(r.settings->main->name);
  EXPECT_EQ(r.settings->main->aspect, 1.0f);
  EXPECT_EQ(r.settings->main->zoom, 1.0f);
  EXPECT_FALSE(r.settings->override || r.settings->objects || r.settings->palette ||
               r.settings->icon);
  EXPECT_EQ(r.out + r.err, "");
}

TEST(SaveLevelConfigRW, WorkedRecordOf308Bytes) {
  auto s = with_main();
  s->main->name = "Cave";
  s->main->aspect = 1.5f;
  s->main->artwork = "cave.jpg";  // travels as an archive entry of its own: no item
  s->override = std::make_unique<OverrideBlock>(unset_overrides());
  s->override->critters = 1;
  s->override->turrets = 3;
  LevelObject turret;
  turret.type = 1;
  turret.x = 100;
  turret.y = 200;
  append_object(*s, turret);
  s->palette = std::make_unique<PaletteMap>();

  Written w = write_settings(*s);
  ASSERT_TRUE(w.ok);
  // The header takes 4 bytes, main 14, override 7 and objects 24, which makes 49; the palette adds
  // 3 + 256 for a total of 308. In the main block dc 05 00 00 is the aspect, 1500 thousandths. In
  // the override block 01 01 is critters = 1 and 05 03 is turrets = 3.
  const Bytes first49 = {
      0x01, 0x00, 0x01, 0x02,                                                              //
      0x0b, 0x00, 0x02, 0x01, 0x43, 0x61, 0x76, 0x65, 0x00, 0x02, 0xdc, 0x05, 0x00, 0x00,  //
      0x04, 0x00, 0x03, 0x01, 0x01, 0x05, 0x03,                                            //
      0x15, 0x00, 0x04, 0x13, 0x00, 0x01, 0x64, 0x00, 0x00, 0x00, 0xc8, 0x00, 0x00, 0x00,  //
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  ASSERT_EQ(first49.size(), 49u);
  EXPECT_EQ(w.length, 308);
  // 00 01 is the length 256, low byte first, and 05 the type. The zeros are the terrain of a
  // default PaletteMap.
  EXPECT_EQ(w.bytes, cat({first49, {0x00, 0x01, 0x05}, repeat(0, 256)}));

  Read r = read_settings(w.bytes);
  ASSERT_TRUE(r.settings && r.settings->main && r.settings->override && r.settings->palette);
  EXPECT_EQ(r.settings->main->name, std::optional<std::string>("Cave"));
  EXPECT_EQ(r.settings->main->aspect, 1.5f);
  EXPECT_FALSE(r.settings->main->artwork);
  OverrideBlock want = unset_overrides();
  want.critters = 1;
  want.turrets = 3;
  EXPECT_EQ(override_values(*r.settings->override), override_values(want));
  auto objects = object_list(*r.settings);
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_TRUE(same_object(*objects[0], turret));
  EXPECT_EQ(r.settings->palette->terrain, PaletteMap().terrain);
  EXPECT_FALSE(r.settings->icon);
  EXPECT_EQ(r.out + r.err, "");
}

TEST(SaveLevelConfigRW, AspectAndZoomInThousandths) {
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    float value;
    std::optional<uint32_t> stored;  // nullopt: no item
    float back;
  };
  // The product with 1000 is cut, not rounded. The float 0.7f lies just below 0.7, so it gives
  // 699.99999 and is stored as 699. That needs the product in double: a float product would round
  // to 700 and this case would fail, as would 0.9.
  const Case kCases[] = {
      {"1.0 has no item", 1.0f, std::nullopt, 1.0f},
      {"0.7 truncates to 699", 0.7f, 699, 0.699f},
      {"0.9 truncates to 899", 0.9f, 899, 0.899f},
      {"1.5 exact", 1.5f, 1500, 1.5f},
      {"2", 2.0f, 2000, 2.0f},
      {"negative stored as 0", -2.0f, 0, 0.0f},
      {"NaN differs from 1.0, stored as 0", kNaN, 0, 0.0f},
      {"too large for the field: its largest value", 5e6f, 0xFFFFFFFFu, 4294967.295f},
  };
  for (const Case& c : kCases) {
    // Items 2 and 3 share one encoding. The field not under test stays at 1.0 and is checked
    // below, so a swap of the two would show.
    for (uint8_t item = 2; item <= 3; ++item) {
      const std::string name = std::string(c.name) + (item == 2 ? " (aspect)" : " (zoom)");
      auto s = with_main();
      (item == 2 ? s->main->aspect : s->main->zoom) = c.value;
      Written w = write_settings(*s);
      ASSERT_TRUE(w.ok) << name;
      // One item byte and four value bytes: a zoom of 2.0 is 03 d0 07 00 00. For 1.0 the payload
      // is empty and the value comes back as the reader's default.
      const Bytes payload = c.stored ? cat({{item}, le32(*c.stored)}) : Bytes{};
      EXPECT_EQ(w.bytes, cat({kHeader, block(2, payload)})) << name;
      Read r = read_settings(w.bytes);
      ASSERT_TRUE(r.settings && r.settings->main) << name;
      // `back` is what the reader returns, not the input, so the NaN case can use EXPECT_EQ: it
      // comes back as 0.
      EXPECT_EQ(item == 2 ? r.settings->main->aspect : r.settings->main->zoom, c.back) << name;
      EXPECT_EQ(item == 2 ? r.settings->main->zoom : r.settings->main->aspect, 1.0f) << name;
    }
  }
}

TEST(SaveLevelConfigRW, OverrideItems) {
  struct Case {
    const char* name;
    std::function<void(OverrideBlock&)> set;
    Bytes payload;
    std::function<void(OverrideBlock&)> want;  // applied to an all -1 block
  };
  const Case kCases[] = {
      {"none set: empty block, all -1 back", [](OverrideBlock&) {}, {}, [](OverrideBlock&) {}},
      {"all twelve: critters first, soldiers and helicopters dropped",
       [](OverrideBlock& o) {
         // The fields get 10 to 21 in this order, but the stream goes by item number, so critters
         // with 11 comes first as item 1 and bases_indestructable with 10 second as item 2. The
         // last two fields have no item and read back as -1.
         int32_t v = 10;
         for (int32_t* f : {&o.bases_indestructable, &o.critters, &o.stars, &o.snowfall,
                            &o.turrets, &o.jumpgates, &o.cows, &o.fish, &o.birds, &o.bats,
                            &o.soldiers, &o.helicopters}) {
           *f = v++;
         }
       },
       {1, 11, 2, 10, 3, 12, 4, 13, 5, 14, 6, 15, 7, 16, 8, 17, 9, 18, 10, 19},
       [](OverrideBlock& o) {
         int32_t v = 10;
         for (int32_t* f : {&o.bases_indestructable, &o.critters, &o.stars, &o.snowfall,
                            &o.turrets, &o.jumpgates, &o.cows, &o.fish, &o.birds, &o.bats}) {
           *f = v++;
         }
       }},
      {"300 keeps its low eight bits, 0 is written, -1 is not",
       [](OverrideBlock& o) {
         // Each value has one byte: 300 is 0x12c and keeps 0x2c, which is 44. soldiers has no
         // item, so its 4 is dropped.
         o.cows = 300;
         o.fish = 0;
         o.soldiers = 4;
       },
       {7, 44, 8, 0},
       [](OverrideBlock& o) {
         o.cows = 44;
         o.fish = 0;
       }},
  };
  for (const Case& c : kCases) {
    auto s = with_main();
    s->override = std::make_unique<OverrideBlock>(unset_overrides());
    c.set(*s->override);
    Written w = write_settings(*s);
    ASSERT_TRUE(w.ok) << c.name;
    EXPECT_EQ(w.bytes, cat({kHeader, block(2, {}), block(3, c.payload)})) << c.name;
    Read r = read_settings(w.bytes);
    ASSERT_TRUE(r.settings && r.settings->override) << c.name;
    OverrideBlock want = unset_overrides();
    c.want(want);
    EXPECT_EQ(override_values(*r.settings->override), override_values(want)) << c.name;
  }
}

// ---- icons ------------------------------------------------------------------------------------

constexpr SDL_Color kGrey = {10, 10, 10, 0};
constexpr SDL_Color kRed = {200, 0, 0, 0};
constexpr SDL_Color kBlue = {0, 0, 200, 0};

// The payload of an icon block taken apart: a flag byte that is 1 when the surface has a colour
// key, four bytes of key, then the packed image up to the end of the block.
struct IconBlock {
  uint8_t flag = 0;
  uint32_t key = 0;
  Bytes sbmp;
};

// Takes the icon block out of the writer's bytes: header, empty main block, icon block.
IconBlock icon_block_of(const Written& w) {
  IconBlock b;
  const Bytes prefix = cat({kHeader, block(2, {})});
  EXPECT_GT(w.bytes.size(), prefix.size() + 8);
  // Length, type, flag and key take 2 + 1 + 1 + 4 = 8 bytes after the prefix. The early return
  // keeps the pointer reads below inside the buffer when the icon block is absent or too short.
  if (w.bytes.size() <= prefix.size() + 8) return b;
  EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), w.bytes.begin()));
  const uint8_t* p = w.bytes.data() + prefix.size();
  // The length leaves out its own two bytes and the type byte. The icon is the last block, so it
  // must reach exactly to the end of the stream.
  EXPECT_EQ(kavro::load_u16le(p), w.bytes.size() - prefix.size() - 3);
  EXPECT_EQ(p[2], 6);
  b.flag = p[3];
  b.key = kavro::load_u32le(p + 4);
  b.sbmp.assign(p + 8, w.bytes.data() + w.bytes.size());
  return b;
}

TEST(SaveLevelConfigRW, IconWithoutColourKey) {
  auto s = with_main();
  s->icon = make_icon(3, 2, {kGrey, kRed, kBlue}, {2, 1, 0, 0, 1, 2});
  Written w = write_settings(*s);
  ASSERT_TRUE(w.ok);
  IconBlock b = icon_block_of(w);
  EXPECT_EQ(b.flag, 0);
  EXPECT_EQ(b.key, 0u);
  // Packing the same surface again must give the bytes embedded in the record.
  EXPECT_EQ(b.sbmp, *pack_sbmp(s->icon.get()));
  Read r = read_settings(w.bytes);
  ASSERT_TRUE(r.settings);
  expect_same_icon(r.settings->icon.get(), s->icon.get(), "no key");
  EXPECT_EQ(r.out + r.err, "");
}

// The key entry's colour must differ from every other entry, or the transparent pixels would
// share an sbmp colour with opaque ones; the key index written is the key colour's sbmp position.
TEST(SaveLevelConfigRW, IconColourKeyIsMadeUniqueAndLookedUp) {
  struct Case {
    const char* name;
    std::vector<SDL_Color> palette;
    std::vector<uint8_t> pixels;
    uint32_t key;
    bool colour_changes;
  };
  const Case kCases[] = {
      // column scan meets grey (0), red (1), then the key entry 2
      {"key colour shared with entry 0", {kGrey, kRed, kGrey}, {0, 1, 2, 2, 1, 0}, 2, true},
      // the key entry 5 is the second colour met: key index 1 in the sbmp palette (three
      // colours, so no index loses bits)
      {"key colour already unique", {kGrey, kRed, kBlue, kGrey, kRed, {1, 2, 3, 9}},
       {0, 1, 0, 5, 4, 5}, 5, false},
  };
  for (const Case& c : kCases) {
    auto s = with_main();
    s->icon = make_icon(3, 2, c.palette, c.pixels);
    SDL_SetColorKey(s->icon.get(), SDL_SRCCOLORKEY, c.key);
    // Copied before the save, which may change the key entry in this very surface. An 8-bit SDL
    // surface has 256 entries, so those past the given colours are covered too.
    std::vector<SDL_Color> before(s->icon->format->palette->colors,
                                  s->icon->format->palette->colors + 256);
    Written w = write_settings(*s);
    ASSERT_TRUE(w.ok) << c.name;
    EXPECT_EQ(w.out + w.err, "") << c.name;

    const SDL_Palette* pal = s->icon->format->palette;
    const SDL_Color key_colour = pal->colors[c.key];
    EXPECT_EQ(key_colour.unused, before[c.key].unused) << c.name;
    EXPECT_EQ(!same_rgb(key_colour, before[c.key]), c.colour_changes) << c.name;
    // No entry but the key may change, and the key's colour must differ from every other entry,
    // whether or not a pixel uses it.
    for (int j = 0; j < pal->ncolors; ++j) {
      if (j == int(c.key)) continue;
      EXPECT_TRUE(same_rgb(pal->colors[j], before[size_t(j)])) << c.name << " entry " << j;
      EXPECT_FALSE(same_rgb(pal->colors[j], key_colour)) << c.name << " entry " << j;
    }
    // A newly chosen colour must stay at or below 254 in each channel. For an unchanged colour the
    // bound of 255 holds for any byte.
    EXPECT_LE(std::max({key_colour.r, key_colour.g, key_colour.b}), c.colour_changes ? 254 : 255);

    IconBlock b = icon_block_of(w);
    EXPECT_EQ(b.flag, 1) << c.name;
    // Byte 2 of the packed image is the number of colours and the palette starts at byte 3, three
    // bytes a colour, so key index 1 sits in bytes 6 to 8. The bound comes first to keep the slice
    // below within the palette.
    ASSERT_LT(b.key, b.sbmp[2]) << c.name;
    EXPECT_EQ(Bytes(b.sbmp.begin() + 3 + 3 * b.key, b.sbmp.begin() + 6 + 3 * b.key),
              (Bytes{key_colour.r, key_colour.g, key_colour.b}))
        << c.name;
    EXPECT_EQ(b.sbmp, *pack_sbmp(s->icon.get())) << c.name;

    Read r = read_settings(w.bytes);
    ASSERT_TRUE(r.settings) << c.name;
    expect_same_icon(r.settings->icon.get(), s->icon.get(), c.name);
    EXPECT_EQ(r.settings->icon->format->colorkey, b.key) << c.name;
  }
}

// Where no palette entry can be made unique, flag and key are written as the surface has them.
TEST(SaveLevelConfigRW, IconKeysWithoutPaletteEntry) {
  kavro_test::init_test_video();
  struct Case {
    const char* name;
    int bits;
    uint32_t key;
  };
  // A 32-bit surface has no palette and its key is a pixel value, here red 200 under the masks
  // below. The key 300 lies past the 256 entries of an 8-bit palette.
  const Case kCases[] = {{"32-bit icon", 32, 0x00C80000}, {"8-bit key past the palette", 8, 300}};
  for (const Case& c : kCases) {
    auto s = with_main();
    s->icon.reset(SDL_CreateRGBSurface(SDL_SWSURFACE, 2, 2, c.bits, c.bits == 8 ? 0 : 0xFF0000,
                                       c.bits == 8 ? 0 : 0xFF00, c.bits == 8 ? 0 : 0xFF, 0));
    ASSERT_TRUE(s->icon) << c.name;
    if (SDL_SetColorKey(s->icon.get(), SDL_SRCCOLORKEY, c.key) != 0) {
      // SDL 1.2 over SDL 2 refuses a key past the palette; a surface can still hold one.
      s->icon->flags |= SDL_SRCCOLORKEY;
      s->icon->format->colorkey = c.key;
    }
    Written w = write_settings(*s);
    ASSERT_TRUE(w.ok) << c.name;
    IconBlock b = icon_block_of(w);
    EXPECT_EQ(b.flag, 1) << c.name;
    EXPECT_EQ(b.key, c.key) << c.name;
  }
}

TEST(SaveLevelConfigRW, IconThatCannotBePackedIsLeftOut) {
  auto s = with_main();
  s->icon = make_icon(256, 10, {kGrey}, std::vector<uint8_t>(2560, 0));
  Written w = write_settings(*s);
  ASSERT_TRUE(w.ok);
  // Failing to pack the icon does not fail the save: the messages go to stdout and the record is
  // the same seven bytes as without an icon.
  EXPECT_EQ(w.out, "Error! Surface is too big!\nCannot pack icon!\n");
  EXPECT_EQ(w.length, 7);
  EXPECT_EQ(w.bytes, cat({kHeader, block(2, {})}));
}

// ---- reader -----------------------------------------------------------------------------------

struct ReadCase {
  const char* name;
  Bytes bytes;
  int32_t limit;  // -1: the byte count
  std::string err, out;
  std::function<void(const LevelSettings*, const std::string&)> check;
};

// A null `want` means that the name must be absent. Many cases put a name block after the damaged
// one, so finding "A" shows that the reader picked up at the next block.
void expect_name(const LevelSettings* s, const char* want, const std::string& name) {
  ASSERT_TRUE(s && s->main) << name;
  EXPECT_EQ(s->main->name, want ? std::optional<std::string>(want) : std::nullopt) << name;
}

const std::vector<ReadCase>& read_cases() {
  // Built on the first call and kept. Two cases need a trace. An unknown main item has no known
  // length, so after 7 the reader drops 0x01 and goes on at 1, 'A', 0. With a limit of 5, the four
  // header bytes are still below it, so the main block is read whole and ends at 7, two bytes
  // past.
  static const std::vector<ReadCase> cases = {
      {"unknown block 9 is skipped", cat({kHeader, block(9, {1, 2, 3, 4}), kNameA}), -1,
       "Warning: Unrecognized toplevel block 0x9 ! (skipping 4 bytes...)\n", "",
       [](const LevelSettings* s, const std::string& n) { expect_name(s, "A", n); }},
      {"unknown main item 7 skips one byte", cat({kHeader, block(2, {7, 0x01, 1, 'A', 0})}), -1,
       "WARNING! Unknown main block item 0x7! (skipping one byte...)\n", "",
       [](const LevelSettings* s, const std::string& n) { expect_name(s, "A", n); }},
      {"unknown override item 11", cat({kHeader, block(3, {11, 5, 7, 3})}), -1, "",
       "Warning! Unknown override block item 0xb=0x5!\n",
       [](const LevelSettings* s, const std::string& n) {
         // 11 is 0xb and 5 is its value. The pair is dropped, and the pair 7, 3 after it still
         // sets cows. This warning goes to stdout, unlike those for unknown blocks and main items.
         ASSERT_TRUE(s && s->override) << n;
         OverrideBlock want = unset_overrides();
         want.cows = 3;
         EXPECT_EQ(override_values(*s->override), override_values(want)) << n;
       }},
      {"record length 23 skips 4 bytes",
       cat({kHeader, block(4, cat({le16(23), {1}, le32(100), le32(200), {3, 4}, le32(5), le32(6),
                                   repeat(0xEE, 4), object_record(2, -7, 8, 0, 9, 10, -11)}))}),
       -1, "", "",
       [](const LevelSettings* s, const std::string& n) {
         // The 19 known bytes are used and the four 0xEE are skipped by the record's own length.
         // Without the skip, the second record would start at the wrong byte.
         ASSERT_TRUE(s) << n;
         auto o = object_list(*s);
         ASSERT_EQ(o.size(), 2u) << n;
         LevelObject a, b;
         a.type = 1, a.x = 100, a.y = 200, a.ceiling_attach = 3, a.value = 4, a.id = 5, a.link = 6;
         b.type = 2, b.x = -7, b.y = 8, b.value = 9, b.id = 10, b.link = -11;
         EXPECT_TRUE(same_object(*o[0], a)) << n;
         EXPECT_TRUE(same_object(*o[1], b)) << n;
       }},
      {"record length 5 holds type and x only",
       cat({kHeader, block(4, cat({le16(5), {7}, le32(uint32_t(-3)),
                                   object_record(2, 1, 2, 3, 4, 5, 6)}))}),
       -1, "", "",
       [](const LevelSettings* s, const std::string& n) {
         // Type and x use up the five bytes, so the later fields keep their defaults. The second
         // record must still be found right behind.
         ASSERT_TRUE(s) << n;
         auto o = object_list(*s);
         ASSERT_EQ(o.size(), 2u) << n;
         LevelObject a, b;
         a.type = 7, a.x = -3;
         b.type = 2, b.x = 1, b.y = 2, b.ceiling_attach = 3, b.value = 4, b.id = 5, b.link = 6;
         EXPECT_TRUE(same_object(*o[0], a)) << n;
         EXPECT_TRUE(same_object(*o[1], b)) << n;
       }},
      {"record reaching past its block is not used",
       cat({kHeader, block(4, cat({object_record(1, 1, 1, 1, 1, 1, 1), le16(30), {1, 2, 3}})),
            kNameA}),
       -1, "", "",
       [](const LevelSettings* s, const std::string& n) {
         // The second record claims 30 bytes but three are left in the block. It is dropped, the
         // first one is kept, and reading goes on at the name block.
         expect_name(s, "A", n);
         EXPECT_EQ(object_list(*s).size(), 1u) << n;
       }},
      {"palette L = 300 uses its first 256 bytes",
       [] {
         // The values equal their positions, so a shift by even one byte would show. The 44 filler
         // bytes must be skipped for the name block to be found.
         Bytes p;
         for (int i = 0; i < 256; ++i) p.push_back(uint8_t(i));
         return cat({kHeader, block(5, cat({p, repeat(0xEE, 44)})), kNameA});
       }(),
       -1, "Warning: Palette block has strange length (300)\n", "",
       [](const LevelSettings* s, const std::string& n) {
         expect_name(s, "A", n);
         ASSERT_TRUE(s->palette) << n;
         for (int i = 0; i < 256; ++i) EXPECT_EQ(s->palette->terrain[size_t(i)], i) << n;
       }},
      {"palette L = 100 takes nothing from the next block",
       cat({kHeader, block(5, repeat(7, 100)), kNameA}), -1,
       "Warning: Palette block has strange length (100)\n"
       "Warning! Tried to read 256 bytes but read only 100!\n",
       "",
       [](const LevelSettings* s, const std::string& n) {
         // The missing entries must read as 0. The name block's six bytes come directly after the
         // palette's 100; taking them as terrain would lose the name.
         expect_name(s, "A", n);
         ASSERT_TRUE(s->palette) << n;
         for (int i = 0; i < 256; ++i) {
           EXPECT_EQ(s->palette->terrain[size_t(i)], i < 100 ? 7 : 0) << n;
         }
       }},
      {"aspect item cut by its block end",
       cat({kHeader, block(2, {2, 0xE8, 0x03}), block(5, repeat(3, 256))}), -1, "", "",
       [](const LevelSettings* s, const std::string& n) {
         // Item 2 needs four bytes and its block has two. Running on into the palette block's
         // length, 00 01, would give 0x010003E8, an aspect of 16778.2, and the palette would no
         // longer be found.
         expect_name(s, nullptr, n);
         EXPECT_EQ(s->main->aspect, 1.0f) << n;
         ASSERT_TRUE(s->palette) << n;
         EXPECT_EQ(s->palette->terrain[255], 3) << n;
       }},
      {"name without NUL in 512 bytes keeps 511",
       cat({kHeader, block(2, cat({{1}, repeat('a', 512), {2}, le32(1500)}))}), -1, "", "",
       [](const LevelSettings* s, const std::string& n) {
         // All 512 bytes are consumed although 511 are kept, so the next byte is item 2 and the
         // aspect of 1500 thousandths is still read.
         expect_name(s, std::string(511, 'a').c_str(), n);
         EXPECT_EQ(s->main->aspect, 1.5f) << n;
       }},
      {"name cut by its block end is not used",
       cat({kHeader, block(2, {1, 'A', 'B'}), block(9, {})}), -1,
       "Warning: Unrecognized toplevel block 0x9 ! (skipping 0 bytes...)\n", "",
       [](const LevelSettings* s, const std::string& n) { expect_name(s, nullptr, n); }},
      {"a block type twice: the later one wins",
       cat({kHeader, kNameA, block(2, {1, 'B', 0})}), -1, "", "",
       [](const LevelSettings* s, const std::string& n) { expect_name(s, "B", n); }},
      {"no header: read without a version check", kNameA, -1, "", "",
       [](const LevelSettings* s, const std::string& n) { expect_name(s, "A", n); }},
      {"limit of 5 for the 7-byte record", cat({kHeader, block(2, {})}), 5,
       "Warning: read 2 bytes past the limit in load_level_config_rw()!\n", "",
       [](const LevelSettings* s, const std::string& n) { expect_name(s, nullptr, n); }},
      {"stream ends before the limit", cat({kHeader, block(2, {})}), 20,
       "Warning: stream ended after 7 of 20 bytes in load_level_config_rw()!\n", "",
       [](const LevelSettings* s, const std::string& n) { expect_name(s, nullptr, n); }},
      {"version 3", cat({{0x01, 0x00, 0x01, 0x03}, kNameA}), -1, "Error: incompatible level file\n",
       "", [](const LevelSettings* s, const std::string& n) { EXPECT_FALSE(s) << n; }},
      {"icon block shorter than its fields", cat({kHeader, block(6, {1, 2}), kNameA}), -1, "", "",
       [](const LevelSettings* s, const std::string& n) {
         // Flag and key alone need five bytes and this block has two, so there is no icon, but the
         // name after it is read.
         expect_name(s, "A", n);
         EXPECT_FALSE(s->icon) << n;
       }},
      {"icon whose runs do not cover the image",
       cat({kHeader, block(6, cat({{1}, le32(0), {4, 4, 1, 9, 9, 9, 0x03}})), kNameA}), -1, "",
       "Error! sbmp data ends before the image is complete\n",
       [](const LevelSettings* s, const std::string& n) {
         // A 4 by 4 image with one colour and a single run byte, which does not cover its 16
         // pixels. An incomplete image is dropped as a whole, not returned partly filled.
         expect_name(s, "A", n);
         EXPECT_FALSE(s->icon) << n;
       }},
  };
  return cases;
}

TEST(LoadLevelConfigRW, WarningsAndMalformedBlocks) {
  for (const ReadCase& c : read_cases()) {
    Read r = c.limit < 0 ? read_settings(c.bytes) : read_settings(c.bytes, c.limit);
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    c.check(r.settings.get(), c.name);
  }
}

// A record with every block, as the writer makes it.
std::unique_ptr<LevelSettings> full_record() {
  auto s = with_main();
  s->main->name = "Deep cave";
  s->main->aspect = 1.25f;
  s->main->zoom = 2.0f;
  s->override = std::make_unique<OverrideBlock>(unset_overrides());
  s->override->stars = 5;
  s->override->bats = 200;
  LevelObject a, b;
  // The numbers exercise the field widths: negative coordinates, 1 << 20 that needs more than two
  // bytes, and byte values above 127 that must not come back negative.
  a.type = OBJ_TURRET, a.x = -40, a.y = 77, a.ceiling_attach = 1, a.value = 250;
  a.id = 3, a.link = 4;
  b.type = OBJ_SHIP, b.x = 1 << 20, b.y = -1, b.id = 9;
  append_object(*s, a);
  append_object(*s, b);
  s->palette = std::make_unique<PaletteMap>();
  // Runs from 1 to 18 and is never 0, so a 0 in a cut stream marks an entry that was not read.
  for (int i = 0; i < 256; ++i) s->palette->terrain[size_t(i)] = uint8_t(1 + i % 18);
  s->icon = make_icon(5, 3, {kGrey, kRed, {9, 9, 9, 0}},
                      {0, 1, 2, 2, 2, 1, 1, 0, 0, 0, 2, 2, 2, 2, 2});
  SDL_SetColorKey(s->icon.get(), SDL_SRCCOLORKEY, 2);
  return s;
}

// Cut a complete stream at every length: the reader stops, warns, and every member it returns
// is either absent (or at its default) or exactly what was written: nothing is made up.
TEST(LoadLevelConfigRW, CutAtEveryLength) {
  auto full = full_record();
  Written w = write_settings(*full);
  ASSERT_TRUE(w.ok);
  const auto want_objects = object_list(*full);
  const OverrideBlock unset = unset_overrides();
  for (size_t cut = 0; cut <= w.bytes.size(); ++cut) {
    const std::string n = "cut " + std::to_string(cut);
    // The limit stays at the full length while the stream gets shorter, which is what makes the
    // reader report the early end. A settings object is expected even at cut 0.
    Read r = read_settings(Bytes(w.bytes.begin(), w.bytes.begin() + long(cut)), w.length);
    ASSERT_TRUE(r.settings) << n;
    const LevelSettings& s = *r.settings;
    if (cut == w.bytes.size()) {
      EXPECT_EQ(r.out + r.err, "") << n;
    } else {
      EXPECT_NE(r.err.find("Warning: stream ended after " + std::to_string(cut) + " of "),
                std::string::npos)
          << n << ": " << r.err;
    }
    if (s.main) {
      EXPECT_TRUE(!s.main->name || s.main->name == full->main->name) << n;
      EXPECT_TRUE(s.main->aspect == 1.0f || s.main->aspect == full->main->aspect) << n;
      EXPECT_TRUE(s.main->zoom == 1.0f || s.main->zoom == full->main->zoom) << n;
    }
    if (s.override) {
      auto got = override_values(*s.override), all = override_values(*full->override);
      auto none = override_values(unset);
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_TRUE(got[i] == none[i] || got[i] == all[i]) << n << " override " << i;
      }
    }
    auto objects = object_list(s);
    ASSERT_LE(objects.size(), want_objects.size()) << n;
    // Objects are read in stream order, so those returned must be the first ones written.
    for (size_t i = 0; i < objects.size(); ++i) {
      EXPECT_TRUE(same_object(*objects[i], *want_objects[i])) << n << " object " << i;
    }
    if (s.palette) {
      for (size_t i = 0; i < 256; ++i) {
        const uint8_t t = s.palette->terrain[i];
        EXPECT_TRUE(t == 0 || t == full->palette->terrain[i]) << n << " palette " << i;
      }
    }
    // There is no partly read icon: it is either missing or complete in every pixel.
    if (s.icon) expect_same_icon(s.icon.get(), full->icon.get(), n);
    if (cut == w.bytes.size()) {
      ASSERT_TRUE(s.main && s.override && s.palette && s.icon) << n;
      EXPECT_EQ(s.main->name, full->main->name);
      EXPECT_EQ(s.main->aspect, 1.25f);
      EXPECT_EQ(s.main->zoom, 2.0f);
      EXPECT_EQ(objects.size(), 2u);
      EXPECT_EQ(s.palette->terrain, full->palette->terrain);
    }
  }
}

// ---- refusals and write errors ----------------------------------------------------------------

TEST(SaveLevelConfigRW, RefusesBlocksWhoseLengthWouldWrap) {
  struct Case {
    const char* name;
    size_t name_bytes;
    float aspect;
    size_t objects;
    std::string err;  // empty: written
  };
  // A main payload is the item byte, the name and its NUL, so 65533 + 2 = 65535 is the most that a
  // 16-bit length holds. An aspect item adds five bytes and brings the longest name down to 65528.
  const Case kCases[] = {
      {"name of 65533 bytes fills 65535", 65533, 1.0f, 0, ""},
      {"name of 65534 bytes", 65534, 1.0f, 0,
       "Error: level name of 65534 bytes too long for the binary level settings (main block of "
       "65536 bytes, at most 65535)\n"},
      {"name of 65528 bytes and an aspect fill 65535", 65528, 1.5f, 0, ""},
      {"name of 65529 bytes and an aspect", 65529, 1.5f, 0,
       "Error: level name of 65529 bytes too long for the binary level settings (main block of "
       "65536 bytes, at most 65535)\n"},
      {"3120 objects", 0, 1.0f, 3120, ""},
      {"3121 objects", 0, 1.0f, 3121,
       "Error: too many objects for the binary level settings (3121, at most 3120)\n"},
  };
  for (const Case& c : kCases) {
    auto s = with_main();
    if (c.name_bytes) s->main->name = std::string(c.name_bytes, 'n');
    s->main->aspect = c.aspect;
    add_objects(*s, c.objects);
    Written w = write_settings(*s);
    EXPECT_EQ(w.err, c.err) << c.name;
    EXPECT_EQ(w.ok, c.err.empty()) << c.name;
    // A refusal is a null stream together with length 0, so there is nothing to read back.
    if (!w.ok) {
      EXPECT_EQ(w.length, 0) << c.name;
      continue;
    }
    if (c.name_bytes) {
      // A name read back is at most 511 characters: check the full main block as written.
      ASSERT_GE(w.bytes.size(), 65535u + 7) << c.name;
      // Bytes 4 and 5 are the block length, 6 its type, 7 the name item, and the name starts at 8,
      // which puts its NUL at 8 + name_bytes.
      EXPECT_EQ(kavro::load_u16le(&w.bytes[4]), 65535) << c.name;
      EXPECT_EQ(w.bytes[7], 1) << c.name;
      EXPECT_EQ(w.bytes[8 + c.name_bytes], 0) << c.name;
      continue;
    }
    Read r = read_settings(w.bytes);
    ASSERT_TRUE(r.settings && r.settings->main) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(object_list(*r.settings).size(), c.objects) << c.name;
  }
}

// `status` is the child's exit code, 128 plus the signal number if a signal killed it, or -1 when
// the pipe could not be made. `err` is what the child wrote to stderr.
struct ChildResult {
  int status = -1;
  std::string err;
};

// Runs save_level_config_rw in a child whose files may not grow past `limit` bytes (SIGXFSZ
// ignored, so writes fail with EFBIG). Exit status 0: null and length 0; 1: a stream whose bytes
// read back to all the objects; 2: anything else.
ChildResult save_with_file_limit(LevelSettings& s, long long limit, size_t objects) {
  ChildResult result;
  int fds[2];
  if (pipe(fds) != 0) {
    ADD_FAILURE() << "pipe";
    return result;
  }
  // Flushed before the fork, or the child would inherit pending text and its own fflush could send
  // it into the pipe, where the exact comparison of `err` would fail.
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // The child's messages go into the pipe, which a file size limit does not affect.
    dup2(fds[1], 2);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim;
    // An ordinary process cannot raise a hard limit again once it is lowered, so this must happen
    // in the child.
    lim.rlim_cur = lim.rlim_max = rlim_t(limit);
    setrlimit(RLIMIT_FSIZE, &lim);
    int32_t length = -1;
    SDL_RWops* rw = save_level_config_rw(s, &length);
    fflush(stderr);
    // _exit skips exit handlers and stdio flushing, so the child does not run the test program's
    // shutdown. That is why stderr is flushed by hand above.
    if (!rw) _exit(length == 0 ? 0 : 2);
    auto back = load_level_config_rw(rw, length);
    _exit(back && object_list(*back).size() == objects ? 1 : 2);
  }
  // The parent must close its writing end, or the read loop would not see the end of the pipe
  // after the child has gone.
  close(fds[1]);
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) result.err.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  // Waiting comes after draining the pipe. The other way round, a child blocked on a full pipe and
  // a parent waiting for it would hang.
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// A full temporary file: whatever byte the writing fails at, the settings count as not written.
TEST(SaveLevelConfigRW, WriteErrorsAreDetected) {
  auto s = with_main();
  s->main->name = "Full disk";
  // 3000 records of 21 bytes make 63000, which fits one block and leaves a file long enough for
  // limits at very different depths.
  add_objects(*s, 3000);
  Written whole = write_settings(*s);
  ASSERT_TRUE(whole.ok);
  const long long size = whole.length;
  // A limit of 1 cuts the header, 4 is its end, 7 is the end of the main block's length and type,
  // and 4095 to 4097 straddle a common buffer size. With size - 1 just the last byte is missing,
  // and that must be noticed too.
  const long long kLimits[] = {0, 1, 4, 7, 100, 4095, 4096, 4097, 20000, size - 1};
  for (long long limit : kLimits) {
    ChildResult r = save_with_file_limit(*s, limit, 3000);
    EXPECT_EQ(r.status, 0) << "limit " << limit;
    EXPECT_EQ(r.err, "Error: could not write the binary level settings: File too large\n")
        << "limit " << limit;
  }
  // A limit equal to the size must succeed, which shows that the failures above come from the
  // limit and not from running in a child.
  ChildResult ok = save_with_file_limit(*s, size, 3000);
  EXPECT_EQ(ok.status, 1);
  EXPECT_EQ(ok.err, "");
}

// Counts directory entries, among them ".", ".." and the descriptor opened for this listing, so
// the number is of use only for comparison. It is 0 when /proc cannot be read, which the test
// checks for.
size_t open_descriptors() {
  size_t n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return 0;
  while (readdir(d)) ++n;
  closedir(d);
  return n;
}

// The stream owns its temporary file: a long batch of compact levels must not run out of
// descriptors.
TEST(SaveLevelConfigRW, ClosingTheStreamReleasesTheTemporaryFile) {
  auto s = with_main();
  const size_t before = open_descriptors();
  ASSERT_GT(before, 0u);
  for (int i = 0; i < 64; ++i) {
    int32_t length = 0;
    // The owner ends with each round and closes the stream. A temporary file left open would raise
    // the final count by one per round.
    kavro::RWopsPtr rw(save_level_config_rw(*s, &length));
    ASSERT_TRUE(rw);
  }
  EXPECT_EQ(open_descriptors(), before);
}

// ---- round trip from the text form ------------------------------------------------------------

const char kFullText[] =
    "[main]\n"
    "name = Round trip\n"
    "artwork = rt.jpg\n"
    "collisionmap = rt.bmp\n"
    "aspect = 1.25\n"
    "zoom = 0.5\n"
    "music = a.ogg\n"
    "[end]\n"
    "[override]\n"
    "bases_indestructable = 1\ncritters = 0\nstars = 250\nsnowfall = 3\nturrets = 4\n"
    "jumpgates = 5\ncows = 6\nfish = 7\nbirds = 8\nbats = 9\nsoldiers = 10\nhelicopters = 11\n"
    "[end]\n"
    "[objects]\n"
    "[object]\ntype = turret\nx = -5\ny = 300\nceiling_attach = 1\nvalue = 200\nid = 7\nlink = 8\n"
    "[endsub]\n"
    "[object]\ntype = ship\nx = 12\ny = -13\n[endsub]\n"
    "[end]\n"
    "[palette]\n0-255 = ground\n16 = water\n7-9 = base\n[end]\n"
    "[icon]\n"
    "/* XPM */\n"
    "static char * rt_xpm[] = {\n"
    "\"5 3 3 1\",\n"
    "\"  c None\",\n"
    "\". c #FF0000\",\n"
    "\"+ c #0000FF\",\n"
    "\" .+. \",\n"
    "\"+++..\",\n"
    "\"  .  \"};\n"
    "[end]\n";

// Text -> record -> binary -> record keeps everything the binary form carries: name, aspect,
// zoom, ten override values, the objects, the palette map and the icon with its transparency.
// An icon of more than seven colours comes back as its encoding carries it, with a warning.
void expect_round_trip(const std::string& config_path, const std::string& name,
                       bool icon_loses_colours = false) {
  // Exact equality below needs values that the stream can hold: an aspect of 1.25 is stored as
  // 1250 and a zoom of 0.5 as 500, and both come back unchanged, while 0.7 would return as 0.699.
  // Override values must fit a byte for the same reason.
  std::unique_ptr<LevelSettings> text;
  capture_output([&] { text = load_level_config(config_path.c_str()); });
  ASSERT_TRUE(text && text->main) << name;
  Written w = write_settings(*text);  // may give the icon's key entry a unique colour
  ASSERT_TRUE(w.ok) << name;
  EXPECT_EQ(w.out + w.err, icon_loses_colours
                               ? "Warning ! Maximium number of colours in sbmp palette exceeded !\n"
                               : "")
      << name;
  Read r = read_settings(w.bytes);
  EXPECT_EQ(r.out + r.err, "") << name;
  ASSERT_TRUE(r.settings && r.settings->main) << name;
  const LevelSettings& back = *r.settings;
  EXPECT_EQ(back.main->name, text->main->name) << name;
  EXPECT_EQ(back.main->aspect, text->main->aspect) << name;
  EXPECT_EQ(back.main->zoom, text->main->zoom) << name;
  // These three have no item in the main block, so they must be missing even when the text sets
  // them.
  EXPECT_FALSE(back.main->artwork || back.main->collisionmap || back.main->music) << name;
  ASSERT_EQ(bool(back.override), bool(text->override)) << name;
  if (text->override) {
    OverrideBlock want = *text->override;
    want.soldiers = want.helicopters = -1;
    EXPECT_EQ(override_values(*back.override), override_values(want)) << name;
  }
  auto got = object_list(back), want = object_list(*text);
  ASSERT_EQ(got.size(), want.size()) << name;
  for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(same_object(*got[i], *want[i])) << name << i;
  ASSERT_EQ(bool(back.palette), bool(text->palette)) << name;
  if (text->palette) {
    EXPECT_EQ(back.palette->terrain, text->palette->terrain) << name;
  }
  ASSERT_EQ(bool(back.icon), bool(text->icon)) << name;
  if (!text->icon) return;
  kavro::SurfacePtr carried;
  // Packing and unpacking the source icon on its own gives the colours that the stream could keep,
  // and the capture holds back the repeated warning. When no colours are lost, `carried` stays
  // null and the text icon's own colours are used.
  if (icon_loses_colours) {
    capture_output([&] {
      auto sbmp = pack_sbmp(text->icon.get());
      carried = unpack_sbmp(sbmp->data(), sbmp->size());
    });
    ASSERT_TRUE(carried) << name;
  }
  expect_same_icon(back.icon.get(), text->icon.get(), name, carried.get());
}

TEST(LevelSettingsRoundTrip, HandWrittenConfiguration) {
  kavro_test::init_test_video();
  TempDir dir;
  const std::string path = dir.file("rt.kavro.lev");
  kavro_test::write_text(path, kFullText);
  std::unique_ptr<LevelSettings> text;
  capture_output([&] { text = load_level_config(path.c_str()); });
  // the text gives every block, so the round trip below compares something in each
  ASSERT_TRUE(text && text->main && text->override && text->objects && text->palette && text->icon);
  // The XPM colour None must turn into a colour key. Without one, the pixel by pixel transparency
  // check of the round trip would be skipped.
  EXPECT_TRUE(text->icon->flags & SDL_SRCCOLORKEY);
  expect_round_trip(path, "hand-written");
}

TEST(LevelSettingsRoundTrip, ConfigurationsTheImportersWrite) {
  kavro_test::init_test_video();
  // `icon_loses_colours` tells expect_round_trip to expect the palette warning and the reduced
  // colours.
  struct Example {
    const char* example;
    const char* config;
    bool icon_loses_colours;
  };
  const Example kExamples[] = {
      {"canyon.vw", "canyon.kavro.lev", false},
      {"lagoon.wings", "lagoon.kavro.lev", false},
      {"cave.tou", "cave.kavro.lev", false},
  };
  for (const auto& [example, config, icon_loses_colours] : kExamples) {
    // A fresh directory for each example: the converter runs in it and leaves its configuration
    // there, so one example's file cannot be taken for another's.
    TempDir dir;
    kavro_test::write_file(dir.file(example),
                           kavro_test::read_file(kavro_test::example_path(example)));
    kavro_test::RunOptions options;
    options.cwd = dir.path();
    kavro_test::RunResult run = kavro_test::run_kavroconv({example}, options);
    // Checked before the file is looked for, so that a failed run shows the converter's own
    // output.
    ASSERT_EQ(run.status, 0) << example << "\n" << run.out << run.err;
    ASSERT_TRUE(kavro_test::file_exists(dir.file(config))) << example << "\n" << run.out;
    expect_round_trip(dir.file(config), example, icon_loses_colours);
  }
}

}  // namespace
