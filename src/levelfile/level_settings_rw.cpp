// Binary level settings: typed, length-prefixed blocks laid end to end, all fields little-endian,
// no padding. Nothing precedes the first block and nothing marks the end: the byte count travels
// beside the data.
//
//   block:    u16 payload length L | u8 type | L payload bytes
//   type 1    header    u8 format version, 2 (L = 1)
//   type 2    main      items: 1 name bytes + NUL | 2 u32 aspect x 1000 | 3 u32 zoom x 1000
//   type 3    override  u8 item, u8 value pairs (items in OVERRIDE_ITEMS)
//   type 4    objects   per object: u16 record length (19) | u8 type | s32 x | s32 y |
//                       u8 ceiling_attach | u8 value | s32 id | s32 link
//   type 5    palette   the 256 bytes of the PaletteMap
//   type 6    icon      u8 colour-key flag | u32 key index | sbmp bytes (L - 5)
//
// The writer emits the blocks in type order and back-patches the lengths of main, override and
// objects. The reader takes each payload whole (L <= 65535) and reads the items out of it, so a
// short or malformed block never pulls in the bytes of the next block; an item or record that the
// payload does not hold whole is not used.
#include "levelfile/level_settings_rw.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "common/byte_order.h"
#include "common/messages.h"
#include "io/file_io.h"
#include "levelfile/sbmp.h"

namespace kavro {

namespace {

enum BlockType : uint8_t {
  BLOCK_HEADER = SETTINGS_BLOCK_HEADER,
  BLOCK_MAIN = 2,
  BLOCK_OVERRIDE = 3,
  BLOCK_OBJECTS = 4,
  BLOCK_PALETTE = 5,
  BLOCK_ICON = 6,
};
enum MainItem : uint8_t { ITEM_NAME = 1, ITEM_ASPECT = 2, ITEM_ZOOM = 3 };

constexpr size_t BLOCK_FRAME = 3;  // length and type
constexpr size_t MAX_PAYLOAD = 65535;
constexpr uint16_t OBJECT_RECORD_LENGTH = 19;
constexpr size_t OBJECT_RECORD_SIZE = 2 + OBJECT_RECORD_LENGTH;
constexpr size_t MAX_OBJECTS = MAX_PAYLOAD / OBJECT_RECORD_SIZE;  // 3120
constexpr size_t PALETTE_SIZE = 256;
constexpr size_t ICON_FIELDS = 5;  // flag and key index
constexpr size_t NAME_BUFFER = 512;
constexpr int KEY_COLOUR_CHECKS = 10000;

// Item 1 is critters and item 2 bases_indestructable, the reverse of the record; soldiers and
// helicopters have no item.
struct OverrideItem {
  uint8_t item;
  int32_t OverrideBlock::*member;
};
constexpr OverrideItem OVERRIDE_ITEMS[] = {
    {1, &OverrideBlock::critters}, {2, &OverrideBlock::bases_indestructable},
    {3, &OverrideBlock::stars},    {4, &OverrideBlock::snowfall},
    {5, &OverrideBlock::turrets},  {6, &OverrideBlock::jumpgates},
    {7, &OverrideBlock::cows},     {8, &OverrideBlock::fish},
    {9, &OverrideBlock::birds},    {10, &OverrideBlock::bats},
};

// ---- writing ---------------------------------------------------------------------------------

// Writes to a stream and remembers the first failure, so that a block reads as straight-line
// code and is checked once at its end. Counts the bytes written.
class BlockOut {
 public:
  explicit BlockOut(SDL_RWops* rw) : rw_(rw) {}
  void u8(uint8_t v) { bytes(&v, 1); }
  void le16(uint16_t v) {
    ok_ = ok_ && SDL_WriteLE16(rw_, v) == 1;
    if (ok_) written_ += 2;
  }
  void le32(uint32_t v) {
    ok_ = ok_ && SDL_WriteLE32(rw_, v) == 1;
    if (ok_) written_ += 4;
  }
  void bytes(const void* data, size_t n) {
    ok_ = ok_ && (n == 0 || SDL_RWwrite(rw_, data, 1, int(n)) == int(n));
    if (ok_) written_ += n;
  }
  void seek(int offset) { ok_ = ok_ && SDL_RWseek(rw_, offset, RW_SEEK_CUR) != -1; }
  bool ok() const { return ok_; }
  size_t written() const { return written_; }

 private:
  SDL_RWops* rw_;
  bool ok_ = true;
  size_t written_ = 0;
};

int write_failed() {
  report_errno("Error: could not write the binary level settings");
  return 1;
}

// Opens a block whose length is known only at its end: two placeholder bytes and the type.
void begin_patched_block(BlockOut& out, uint8_t type) {
  out.le16(0);
  out.u8(type);
}

// Seeks back over the payload onto the placeholder, writes the length and returns to the end.
int end_patched_block(BlockOut& out, int32_t& total) {
  const size_t length = out.written() - BLOCK_FRAME;
  out.seek(-int(length + BLOCK_FRAME));
  out.le16(uint16_t(length));
  out.seek(int(length + 1));
  if (!out.ok()) return write_failed();
  total += int32_t(length + BLOCK_FRAME);
  return 0;
}

size_t name_length(const MainBlock& block) { return block.name ? strlen(block.name->c_str()) : 0; }

size_t main_payload_size(const MainBlock& block) {
  size_t size = block.name ? 1 + name_length(block) + 1 : 0;
  if (block.aspect != 1.0f) size += 5;
  if (block.zoom != 1.0f) size += 5;
  return size;
}

// Makes the colour of palette entry `key` differ from every other entry, drawing new colours
// with rand() (components 0 to 254). Returns the colour the search ended with.
SDL_Color make_key_colour_unique(SDL_Palette* palette, int key) {
  SDL_Color c = palette->colors[key];
  auto unique = [&] {
    for (int j = 0; j < palette->ncolors; ++j) {
      const SDL_Color& e = palette->colors[j];
      if (j != key && e.r == c.r && e.g == c.g && e.b == c.b) return false;
    }
    return true;
  };
  for (int check = 0; check < KEY_COLOUR_CHECKS; ++check) {
    if (unique()) {
      palette->colors[key].r = c.r;
      palette->colors[key].g = c.g;
      palette->colors[key].b = c.b;
      return c;
    }
    c.r = uint8_t(rand() % 255);
    c.g = uint8_t(rand() % 255);
    c.b = uint8_t(rand() % 255);
  }
  say("Couldn't find a unique colorkey!\n");
  return c;
}

// ---- reading ---------------------------------------------------------------------------------

// Reads up to `n` bytes; fewer only when the stream has no more.
size_t read_some(SDL_RWops* rw, uint8_t* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    const int r = SDL_RWread(rw, buf + got, 1, int(n - got));
    if (r <= 0) break;
    got += size_t(r);
  }
  return got;
}

// Name bytes up to the NUL, read one at a time; after 512 bytes without a NUL the name is cut to
// 511 characters. A name that the payload ends inside is not used.
void read_name_item(ByteReader& in, MainBlock& block) {
  std::string name;
  uint8_t byte;
  while (name.size() < NAME_BUFFER) {
    if (!in.read_u8(&byte)) return;
    if (byte == 0) break;
    name.push_back(char(byte));
  }
  if (name.size() == NAME_BUFFER) name.resize(NAME_BUFFER - 1);
  block.name = std::move(name);
}

// Reads the object fields in record order; a field the record does not hold whole stays 0.
void read_object_record(ByteReader rec, LevelObject& o) {
  uint32_t v;
  if (!rec.read_u8(&o.type)) return;
  if (!rec.read_u32le(&v)) return;
  o.x = int32_t(v);
  if (!rec.read_u32le(&v)) return;
  o.y = int32_t(v);
  if (!rec.read_u8(&o.ceiling_attach) || !rec.read_u8(&o.value)) return;
  if (!rec.read_u32le(&v)) return;
  o.id = int32_t(v);
  if (!rec.read_u32le(&v)) return;
  o.link = int32_t(v);
}

}  // namespace

uint32_t thousandths(float value) {
  const double product = double(value) * 1000.0;  // exact: 24 + 10 mantissa bits
  if (!(product >= 0.0)) return 0;
  if (product >= 4294967296.0) return UINT32_MAX;
  return uint32_t(product);
}

float from_thousandths(uint32_t value) { return float(double(value) / 1000.0); }

// ---- block writers ---------------------------------------------------------------------------

int writeMainBlockRW(const MainBlock& block, SDL_RWops* rw, int32_t& total) {
  const size_t size = main_payload_size(block);
  if (size > MAX_PAYLOAD) {
    say_error(
        "Error: level name of %zu bytes too long for the binary level settings (main block "
        "of %zu bytes, at most %zu)\n",
        name_length(block), size, MAX_PAYLOAD);
    return 1;
  }
  BlockOut out(rw);
  begin_patched_block(out, BLOCK_MAIN);
  if (block.name) {
    out.u8(ITEM_NAME);
    out.bytes(block.name->c_str(), name_length(block) + 1);
  }
  if (block.aspect != 1.0f) {
    out.u8(ITEM_ASPECT);
    out.le32(thousandths(block.aspect));
  }
  if (block.zoom != 1.0f) {
    out.u8(ITEM_ZOOM);
    out.le32(thousandths(block.zoom));
  }
  return end_patched_block(out, total);
}

int writeOverrideBlockRW(const OverrideBlock& block, SDL_RWops* rw, int32_t& total) {
  BlockOut out(rw);
  begin_patched_block(out, BLOCK_OVERRIDE);
  for (const OverrideItem& item : OVERRIDE_ITEMS) {
    const int32_t value = block.*item.member;
    if (value < 0) continue;
    out.u8(item.item);
    out.u8(uint8_t(value));  // the low eight bits
  }
  return end_patched_block(out, total);
}

int writeObjectsBlockRW(const LevelObject* first, SDL_RWops* rw, int32_t& total) {
  size_t count = 0;
  for (const LevelObject* o = first; o; o = o->next.get()) ++count;
  if (count > MAX_OBJECTS) {
    say_error("Error: too many objects for the binary level settings (%zu, at most %zu)\n", count,
              MAX_OBJECTS);
    return 1;
  }
  BlockOut out(rw);
  begin_patched_block(out, BLOCK_OBJECTS);
  for (const LevelObject* o = first; o; o = o->next.get()) {
    out.le16(OBJECT_RECORD_LENGTH);
    out.u8(o->type);
    out.le32(uint32_t(o->x));
    out.le32(uint32_t(o->y));
    out.u8(o->ceiling_attach);
    out.u8(o->value);
    out.le32(uint32_t(o->id));
    out.le32(uint32_t(o->link));
  }
  return end_patched_block(out, total);
}

int writePaletteBlockRW(const PaletteMap& map, SDL_RWops* rw, int32_t& total) {
  BlockOut out(rw);
  out.le16(uint16_t(PALETTE_SIZE));
  out.u8(BLOCK_PALETTE);
  out.bytes(map.terrain.data(), PALETTE_SIZE);
  if (!out.ok()) return write_failed();
  total += int32_t(out.written());
  return 0;
}

int writeIconBlockRW(SDL_Surface* icon, SDL_RWops* rw, int32_t& total) {
  const bool keyed = (icon->flags & SDL_SRCCOLORKEY) != 0;
  uint32_t key = keyed ? icon->format->colorkey : 0;
  SDL_Palette* palette = icon->format->palette;
  // A key past the palette selects no entry: nothing to make unique, nothing to look up.
  const bool own_key_colour = keyed && icon->format->BytesPerPixel == 1 && palette &&
                              key < uint32_t(palette->ncolors);
  SDL_Color key_colour = {0, 0, 0, 0};
  if (own_key_colour) key_colour = make_key_colour_unique(palette, int(key));
  std::optional<std::vector<uint8_t>> sbmp = pack_sbmp(icon);
  if (!sbmp) {
    say("Cannot pack icon!\n");
    return 0;
  }
  if (own_key_colour) key = sbmp_colour_index(*sbmp, key_colour, key);
  // At most 255 x 255 pixels, seven colours and one run byte per pixel: always fits the length.
  BlockOut out(rw);
  out.le16(uint16_t(sbmp->size() + ICON_FIELDS));
  out.u8(BLOCK_ICON);
  out.u8(keyed ? 1 : 0);
  out.le32(key);
  out.bytes(sbmp->data(), sbmp->size());
  if (!out.ok()) return write_failed();
  total += int32_t(out.written());
  return 0;
}

// ---- block readers ---------------------------------------------------------------------------

int32_t readMainBlockRW(LevelSettings& settings, SDL_RWops* rw, uint16_t length) {
  const std::vector<uint8_t> payload = read_available(rw, length);
  ByteReader in(payload.data(), payload.size());
  auto block = std::make_unique<MainBlock>();
  uint8_t item;
  while (in.read_u8(&item)) {
    if (item == ITEM_NAME) {
      read_name_item(in, *block);
    } else if (item == ITEM_ASPECT || item == ITEM_ZOOM) {
      uint32_t v;
      if (!in.read_u32le(&v)) break;
      (item == ITEM_ASPECT ? block->aspect : block->zoom) = from_thousandths(v);
    } else {
      say_error("WARNING! Unknown main block item 0x%x! (skipping one byte...)\n", item);
      in.skip(std::min<size_t>(1, in.remaining()));
    }
  }
  settings.main = std::move(block);
  return int32_t(payload.size());
}

int32_t readOverrideBlockRW(LevelSettings& settings, SDL_RWops* rw, uint16_t length) {
  const std::vector<uint8_t> payload = read_available(rw, length);
  ByteReader in(payload.data(), payload.size());
  auto block = std::make_unique<OverrideBlock>();
  initOverrideBlock(block.get());
  uint8_t item, value;
  while (in.read_u8(&item) && in.read_u8(&value)) {
    const OverrideItem* known = std::find_if(std::begin(OVERRIDE_ITEMS), std::end(OVERRIDE_ITEMS),
                                             [&](const OverrideItem& k) { return k.item == item; });
    if (known != std::end(OVERRIDE_ITEMS)) {
      block.get()->*known->member = value;
    } else {
      say("Warning! Unknown override block item 0x%x=0x%x!\n", item, value);
    }
  }
  settings.override = std::move(block);
  return int32_t(payload.size());
}

int32_t readObjectsBlockRW(LevelSettings& settings, SDL_RWops* rw, uint16_t length) {
  const std::vector<uint8_t> payload = read_available(rw, length);
  ByteReader in(payload.data(), payload.size());
  std::unique_ptr<LevelObject> head;
  LevelObject* tail = nullptr;
  uint16_t record_length;
  const uint8_t* record;
  // A record that reaches past the payload is not used; record bytes beyond the 19 known ones
  // are skipped.
  while (in.read_u16le(&record_length) && in.read_bytes(record_length, &record)) {
    LevelObject* o = new (std::nothrow) LevelObject;
    if (!o) fatal_errno("readObjectsBlockRW()", ENOMEM);
    (tail ? tail->next : head).reset(o);
    tail = o;
    read_object_record(ByteReader(record, record_length), *o);
  }
  settings.objects = std::move(head);
  return int32_t(payload.size());
}

int32_t readPaletteBlockRW(LevelSettings& settings, SDL_RWops* rw, uint16_t length) {
  if (length != PALETTE_SIZE) {
    say_error("Warning: Palette block has strange length (%d)\n", length);
  }
  const std::vector<uint8_t> payload = read_available(rw, length);
  PaletteMap* map = new (std::nothrow) PaletteMap;
  if (!map) fatal_errno("readPaletteBlockRW()", ENOMEM);
  settings.palette.reset(map);
  // Only this block's bytes go into the map; entries it does not hold stay TER_FREE.
  const size_t got = std::min(PALETTE_SIZE, payload.size());
  std::copy(payload.begin(), payload.begin() + got, map->terrain.begin());
  if (got < PALETTE_SIZE) {
    say_error("Warning! Tried to read 256 bytes but read only %d!\n", int(got));
  }
  return int32_t(payload.size());
}

int32_t readIconBlockRW(LevelSettings& settings, SDL_RWops* rw, uint16_t length) {
  const std::vector<uint8_t> payload = read_available(rw, length);
  ByteReader in(payload.data(), payload.size());
  settings.icon.reset();
  uint8_t flag;
  uint32_t key;
  const uint8_t* sbmp;
  const size_t sbmp_size = payload.size() > ICON_FIELDS ? payload.size() - ICON_FIELDS : 0;
  if (!in.read_u8(&flag) || !in.read_u32le(&key) || !in.read_bytes(sbmp_size, &sbmp)) {
    return int32_t(payload.size());
  }
  settings.icon = unpack_sbmp(sbmp, sbmp_size);
  if (settings.icon && flag != 0) SDL_SetColorKey(settings.icon.get(), SDL_SRCCOLORKEY, key);
  return int32_t(payload.size());
}

int write_all_blocks(LevelSettings& settings, SDL_RWops* rw, int32_t& total) {
  BlockOut header(rw);
  header.le16(1);
  header.u8(BLOCK_HEADER);
  header.u8(SETTINGS_FORMAT_VERSION);
  if (!header.ok()) return write_failed();
  total = int32_t(header.written());
  const MainBlock no_main;  // the tool always has a main block; an absent one is written empty
  if (writeMainBlockRW(settings.main ? *settings.main : no_main, rw, total) != 0) return 1;
  if (settings.override && writeOverrideBlockRW(*settings.override, rw, total) != 0) return 1;
  if (settings.objects && writeObjectsBlockRW(settings.objects.get(), rw, total) != 0) return 1;
  if (settings.palette && writePaletteBlockRW(*settings.palette, rw, total) != 0) return 1;
  if (settings.icon && writeIconBlockRW(settings.icon.get(), rw, total) != 0) return 1;
  return 0;
}

// ---- whole settings --------------------------------------------------------------------------

SDL_RWops* save_level_config_rw(LevelSettings& settings, int32_t* length) {
  *length = 0;
  FILE* tmp = tmpfile();
  if (!tmp) fatal_errno("tmpfile");
  // The stream owns the file: closing it closes and deletes the temporary file.
  RWopsPtr rw(SDL_RWFromFP(tmp, 1));
  if (!rw) {
    const int error = errno;
    fclose(tmp);
    fatal_errno(SDL_GetError(), error);
  }
  int32_t total = 0;
  if (write_all_blocks(settings, rw.get(), total) != 0) return nullptr;
  // Buffered bytes may fail only now, when they reach the file.
  if (fflush(tmp) != 0 || ferror(tmp) || SDL_RWseek(rw.get(), 0, RW_SEEK_SET) != 0) {
    write_failed();
    return nullptr;
  }
  *length = total;
  return rw.release();
}

namespace {

enum class Step { GO_ON, STREAM_ENDED, INCOMPATIBLE };

// Reads one block's frame and payload and adds the bytes the stream delivered to `count`.
Step read_settings_block(LevelSettings& settings, SDL_RWops* rw, int64_t& count) {
  using Reader = int32_t (*)(LevelSettings&, SDL_RWops*, uint16_t);
  static const Reader READERS[] = {readMainBlockRW, readOverrideBlockRW, readObjectsBlockRW,
                                    readPaletteBlockRW, readIconBlockRW};
  uint8_t frame[BLOCK_FRAME];
  const size_t got = read_some(rw, frame, BLOCK_FRAME);
  count += int64_t(got);
  if (got < BLOCK_FRAME) return Step::STREAM_ENDED;
  const uint16_t length = load_u16le(frame);
  const uint8_t type = frame[2];
  if (type == BLOCK_HEADER) {
    // One version byte, whatever the length says.
    uint8_t version;
    if (read_some(rw, &version, 1) != 1) return Step::STREAM_ENDED;
    count += 1;
    if (version == SETTINGS_FORMAT_VERSION) return Step::GO_ON;
    say_error("Error: incompatible level file\n");
    return Step::INCOMPATIBLE;
  }
  int32_t used;
  if (type >= BLOCK_MAIN && type <= BLOCK_ICON) {
    used = READERS[type - BLOCK_MAIN](settings, rw, length);
  } else {
    say_error("Warning: Unrecognized toplevel block 0x%x ! (skipping %d bytes...)\n", type, length);
    used = int32_t(read_available(rw, length).size());
  }
  count += used;
  return used < length ? Step::STREAM_ENDED : Step::GO_ON;
}

}  // namespace

std::unique_ptr<LevelSettings> load_level_config_rw(SDL_RWops* rw, int32_t limit) {
  auto settings = std::make_unique<LevelSettings>();
  if (!rw) {
    if (limit > 0) say_error("Warning: stream ended after 0 of %d bytes in load_level_config_rw()!\n", limit);
    return settings;  // no stream holds no blocks
  }
  int64_t count = 0;
  Step step = Step::GO_ON;
  while (count < limit && step == Step::GO_ON) step = read_settings_block(*settings, rw, count);
  if (step == Step::INCOMPATIBLE) return nullptr;
  if (step == Step::STREAM_ENDED) {
    say_error("Warning: stream ended after %lld of %d bytes in load_level_config_rw()!\n",
              static_cast<long long>(count), limit);
  }
  if (count > limit) {
    say_error("Warning: read %d bytes past the limit in load_level_config_rw()!\n",
              int(count - limit));
  }
  return settings;
}

}  // namespace kavro
