/*
 * Lists, as sentences, where the binary settings of a level and its configuration text disagree.
 * The text side is first written to the binary form in memory and read back, so that whatever that
 * form drops or rounds is gone from both sides before anything is compared. Each pair of blocks
 * then goes to its own compare function, which accepts null for an absent block and appends to one
 * shared list. If the round trip fails, the list holds that one sentence and nothing is compared.
 */
#include "inspect/settings_compare.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/handles.h"
#include "levelfile/level_settings_rw.h"

#include "inspect/problems.h"
#include "inspect/report_format.h"
#include "levelfile/level_config.h"
#include "levelfile/sbmp.h"

namespace kavro {

namespace {

using Differences = std::vector<std::string>;

std::string quoted(const std::optional<std::string>& text) {
  return text ? "\"" + *text + "\"" : std::string("none");
}

// An absent block is compared as a default-constructed one, so leaving the block out and writing
// one with just the defaults count as equal.
void compare_main(const MainBlock* binary, const MainBlock* text, Differences* out) {
  const MainBlock none;
  if (!binary) binary = &none;
  if (!text) text = &none;
  if (binary->name != text->name) {
    out->push_back("the name is " + quoted(binary->name) + " in SETTINGS but " +
                   quoted(text->name) + " in SOURCE");
  }
  // Exact comparison needs no tolerance here: the text's value has already been through the binary
  // form, so digits beyond the thousandths it keeps are gone.
  if (binary->aspect != text->aspect) {
    out->push_back("the aspect is " + float_text(binary->aspect) + " in SETTINGS but " +
                   float_text(text->aspect) + " in SOURCE");
  }
  if (binary->zoom != text->zoom) {
    out->push_back("the zoom is " + float_text(binary->zoom) + " in SETTINGS but " +
                   float_text(text->zoom) + " in SOURCE");
  }
}

void compare_overrides(const OverrideBlock* binary, const OverrideBlock* text, Differences* out) {
  OverrideBlock none;
  // The values for an absent block come from initOverrideBlock; a block that holds exactly these
  // equals no block at all.
  initOverrideBlock(&none);
  if (!binary) binary = &none;
  if (!text) text = &none;
  for (const OverrideKey& key : OVERRIDE_KEYS) {
    if (binary->*key.field != text->*key.field) {
      out->push_back(std::string("the override ") + key.name + " is " +
                     std::to_string(binary->*key.field) + " in SETTINGS but " +
                     std::to_string(text->*key.field) + " in SOURCE");
    }
  }
}

bool same_object(const LevelObject& a, const LevelObject& b) {
  return a.type == b.type && a.x == b.x && a.y == b.y && a.ceiling_attach == b.ceiling_attach &&
         a.value == b.value && a.id == b.id && a.link == b.link;
}

// Objects are paired by position, not by id, so one object inserted near the front can make the
// pairs after it differ too, each with its own sentence.
void compare_objects(const LevelObject* binary, const LevelObject* text, Differences* out) {
  size_t n = 1;
  for (; binary && text; binary = binary->next.get(), text = text->next.get(), ++n) {
    if (!same_object(*binary, *text)) {
      out->push_back("object " + std::to_string(n) + " differs between SETTINGS and SOURCE");
    }
  }
  // At most one list has objects left here, and n is already the position after the last pair.
  // With 3 objects in SETTINGS and 5 in SOURCE the loop ends at n = 4: "fewer", first unmatched
  // object 4.
  if (binary || text) {
    out->push_back(std::string("SETTINGS holds ") + (binary ? "more" : "fewer") +
                   " objects than SOURCE (first unmatched: object " + std::to_string(n) + ")");
  }
}

void compare_palette(const PaletteMap* binary, const PaletteMap* text, Differences* out) {
  // True when exactly one side is null; past this block both are null or both are set, so testing
  // one is enough.
  if (!binary != !text) {
    out->push_back(std::string("the palette map is only in ") + (binary ? "SETTINGS" : "SOURCE"));
    return;
  }
  if (!binary) return;
  int differing = 0, first = -1;
  for (int i = 0; i < 256; ++i) {
    if (binary->terrain[i] != text->terrain[i]) {
      ++differing;
      if (first < 0) first = i;
    }
  }
  // One sentence covers the whole map: if indices 5 and 9 differ, it gives the count 2 and the two
  // terrains at index 5.
  if (differing > 0) {
    out->push_back("the palette map differs at " + std::to_string(differing) +
                   " indices; index " + std::to_string(first) + " has terrain " +
                   std::to_string(binary->terrain[first]) + " in SETTINGS but " +
                   std::to_string(text->terrain[first]) + " in SOURCE");
  }
}

bool has_key(SDL_Surface* icon) { return (icon->flags & SDL_SRCCOLORKEY) != 0; }

bool same_colour(SDL_Color a, SDL_Color b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// Only the first kind of difference is told: size, then presence of a colour key, then pixels. The
// key needs its own test because same_pixels notices a key only where some pixel uses it.
void compare_icons(SDL_Surface* binary, SDL_Surface* text, Differences* out) {
  if (!binary != !text) {
    out->push_back(std::string("the icon is only in ") + (binary ? "SETTINGS" : "SOURCE"));
    return;
  }
  if (!binary) return;
  if (binary->w != text->w || binary->h != text->h) {
    out->push_back("the icon is " + std::to_string(binary->w) + " x " + std::to_string(binary->h) +
                   " in SETTINGS but " + std::to_string(text->w) + " x " +
                   std::to_string(text->h) + " in SOURCE");
  } else if (has_key(binary) != has_key(text)) {
    out->push_back(std::string("the icon has a colour key only in ") +
                   (has_key(binary) ? "SETTINGS" : "SOURCE"));
  } else if (!same_pixels(binary, text, PixelMatch::colour)) {
    out->push_back("the icon's pixels differ between SETTINGS and SOURCE");
  }
}

// A growing stream in memory (open_memstream) and its buffer, both released at the end.
struct MemoryStream {
  char* data = nullptr;
  size_t size = 0;
  // Must stay declared after data and size, whose initialisers would otherwise overwrite what
  // open_memstream stored. The stream keeps the addresses of both, so this object must not be
  // copied or moved.
  FILE* file = open_memstream(&data, &size);
  ~MemoryStream() {
    // Closing comes first, since it may still write to the buffer and update data.
    if (file) fclose(file);
    free(data);
  }
};

// The binary form of `text`, made in memory by the settings writer, so that neither a full nor a
// missing temporary folder changes what the check says.
bool write_binary_form(LevelSettings& text, MemoryStream* out, int32_t* total) {
  // The 0 tells SDL not to close the FILE, which stays with MemoryStream and is still needed for
  // the flush below.
  RWopsPtr rw(out->file ? SDL_RWFromFP(out->file, 0) : nullptr);
  if (!rw || write_all_blocks(text, rw.get(), *total) != 0) return false;
  // data and size are only valid after a flush. The size check keeps the reader from being
  // promised more bytes than the buffer holds.
  return fflush(out->file) == 0 && out->size >= size_t(*total);
}

// `text` as the binary form carries it: written and read back by this program. The writer's
// remarks are about SOURCE, not about the archive, so they are dropped; when no stream could be
// made at all, `failure` says why.
std::unique_ptr<LevelSettings> through_binary_form(LevelSettings& text, std::string* failure) {
  CollectingSink remarks;
  SinkScope scope(remarks);
  MemoryStream form;
  int32_t total = 0;
  if (!write_binary_form(text, &form, &total)) {
    if (!form.file) *failure = std::string("open_memstream: ") + strerror(errno);
    return nullptr;
  }
  // SDL reads straight from form.data without a copy, so form has to outlive the stream; declaring
  // it earlier ensures that.
  RWopsPtr stream(SDL_RWFromConstMem(form.data, total));
  return stream ? load_level_config_rw(stream.get(), total) : nullptr;
}

}  // namespace

bool same_pixels(SDL_Surface* a, SDL_Surface* b, PixelMatch match) {
  if (a->w != b->w || a->h != b->h) return false;
  if (a->format->BitsPerPixel != 8 || b->format->BitsPerPixel != 8) return false;
  for (int y = 0; y < a->h; ++y) {
    // Rows are found by pitch, which may be larger than the width; the padding bytes are never
    // compared.
    const uint8_t* row_a = static_cast<const uint8_t*>(a->pixels) + size_t(y) * a->pitch;
    const uint8_t* row_b = static_cast<const uint8_t*>(b->pixels) + size_t(y) * b->pitch;
    if (match == PixelMatch::value) {
      if (a->w > 0 && memcmp(row_a, row_b, size_t(a->w)) != 0) return false;
      continue;
    }
    for (int x = 0; x < a->w; ++x) {
      const bool key_a = has_key(a) && row_a[x] == a->format->colorkey;
      const bool key_b = has_key(b) && row_b[x] == b->format->colorkey;
      // Key pixels match whatever their index: 3 matches 7 if each is its own picture's key. Their
      // colours are not looked at.
      if (key_a != key_b) return false;
      if (!key_a && !same_colour(sbmp_get_pixel(a, x, y), sbmp_get_pixel(b, x, y))) return false;
    }
  }
  return true;
}

Differences settings_differences(const LevelSettings& binary, LevelSettings& text) {
  Differences out;
  std::string failure;
  std::unique_ptr<LevelSettings> expected = through_binary_form(text, &failure);
  if (!expected) {
    // A reason in brackets appears only when the memory stream could not be opened; a failed write
    // or read back gives the bare sentence.
    out.push_back("SOURCE cannot be put into the binary form" +
                  (failure.empty() ? std::string() : " (" + failure + ")"));
    return out;
  }
  compare_main(binary.main.get(), expected->main.get(), &out);
  compare_overrides(binary.override.get(), expected->override.get(), &out);
  compare_objects(binary.objects.get(), expected->objects.get(), &out);
  compare_palette(binary.palette.get(), expected->palette.get(), &out);
  compare_icons(binary.icon.get(), expected->icon.get(), &out);
  return out;
}

}  // namespace kavro
