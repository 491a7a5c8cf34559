// Text level configuration: reader and writer.
//
// The file is read line by line with fgets into a 512-byte buffer, so a line of more than 511
// bytes arrives in 511-byte pieces, each handled as a line of its own. Every line is trimmed;
// blank lines and "#" comments are skipped everywhere. Sections:
//   [main]      artwork, collisionmap, name, aspect, zoom, music (once per entry)   ... [end]
//   [override]  the twelve OverrideBlock fields, as integers                         ... [end]
//   [objects]   [object] key lines [endsub], repeated                                ... [end]
//   [palette]   "N = terrain" or "A-B = terrain" (either order)                      ... [end]
//   [icon]      an XPM image starting on the next line, read by SDL_image from the FILE
// Key lines are "key = value", split at the first "=". A section may come again and then
// replaces the earlier one. Values that do not fit their field saturate (integers) or become
// infinite (floats); nothing stops reading except the end of the file. Every warning names the
// line it is about.
//
// The writer makes the texts the importers produce: comment lines, [main], an optional
// [palette] and the [icon] as XPM source in C form.
#include "levelfile/level_config.h"

#include <SDL_image.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/messages.h"
#include "io/file_io.h"
#include "io/input_file.h"
#include "io/output_file.h"
#include "levelfile/terrain.h"
#include "levelfile/xpm_guard.h"

namespace kavro {

const OverrideKey OVERRIDE_KEYS[OVERRIDE_KEY_COUNT] = {
    {"bases_indestructable", &OverrideBlock::bases_indestructable},
    {"critters", &OverrideBlock::critters},
    {"stars", &OverrideBlock::stars},
    {"snowfall", &OverrideBlock::snowfall},
    {"turrets", &OverrideBlock::turrets},
    {"jumpgates", &OverrideBlock::jumpgates},
    {"cows", &OverrideBlock::cows},
    {"fish", &OverrideBlock::fish},
    {"birds", &OverrideBlock::birds},
    {"bats", &OverrideBlock::bats},
    {"soldiers", &OverrideBlock::soldiers},
    {"helicopters", &OverrideBlock::helicopters},
};

const ObjectWord OBJECT_WORDS[OBJECT_WORD_COUNT] = {
    {"turret", OBJ_TURRET}, {"jumpgate", OBJ_JUMPGATE}, {"cow", OBJ_COW}, {"fish", OBJ_FISH},
    {"bird", OBJ_BIRD},     {"bat", OBJ_BAT},           {"ship", OBJ_SHIP},
};

const char* object_type_word(uint8_t type) {
  for (const ObjectWord& w : OBJECT_WORDS) {
    if (w.type == type) return w.word;
  }
  return nullptr;
}

namespace {

// fgets buffer: 511 bytes of text and the terminator.
constexpr int LINE_BUFFER_SIZE = 512;

// strtol with the result saturated to 32 bits (atoi leaves overflow undefined).
int32_t saturate_int32(long v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return int32_t(v);
}

// Reads an integer as the "%d" conversion does; false when no digits follow.
bool scan_int(const char*& p, int32_t* out) {
  char* end = nullptr;
  long v = strtol(p, &end, 10);
  if (end == p) return false;
  p = end;
  *out = saturate_int32(v);
  return true;
}

// The value "as by atoi": leading white space, optional sign, digits; no number gives 0.
int32_t config_atoi(std::string_view text) {
  const std::string terminated(text);
  const char* p = terminated.c_str();
  int32_t v = 0;
  return scan_int(p, &v) ? v : 0;
}

// The value "as by atof", kept as a 32-bit float; beyond the float range it becomes infinite
// (the nearest float), instead of an undefined conversion.
float config_atof(std::string_view text) {
  double d = atof(std::string(text).c_str());
  if (d > FLT_MAX) return INFINITY;
  if (d < -FLT_MAX) return -INFINITY;
  return float(d);
}

// The pattern "%d - %d": two numbers with a "-" between them, white space around it optional.
bool scan_range(std::string_view key, int32_t* a, int32_t* b) {
  const std::string terminated(key);
  const char* p = terminated.c_str();
  if (!scan_int(p, a)) return false;
  while (*p != '\0' && strchr(" \t\n\v\f\r", *p) != nullptr) ++p;
  if (*p != '-') return false;
  ++p;
  return scan_int(p, b);
}

// A key line's two sides, trimmed and not empty; views of the line.
struct KeyLine {
  std::string_view key;
  std::string_view value;
};

// printf's precision for a view ("%.*s"); a line piece is far shorter than INT_MAX.
int length_of(std::string_view text) { return int(std::min<size_t>(text.size(), INT_MAX)); }

void warn_malformed(const ConfigLines& in, std::string_view line) {
  say_error_at(in.line(), "Warning: Malformed line:\n \"%.*s\"\n", length_of(line), line.data());
}

// Splits a content line; a line without "=" or with an empty side is reported and skipped.
std::optional<KeyLine> split_or_warn(const ConfigLines& in, std::string_view line) {
  const size_t at = line.find('=');
  if (at != std::string_view::npos) {
    const std::string_view key = trim_white_space(line.substr(0, at));
    const std::string_view value = trim_white_space(line.substr(at + 1));
    if (!key.empty() && !value.empty()) return KeyLine{key, value};
  }
  warn_malformed(in, line);
  return std::nullopt;
}

void apply_main_line(const ConfigLines& in, MainBlock* block,
                     std::unique_ptr<MusicEntry>** music_tail, const KeyLine& kv) {
  if (kv.key == "collisionmap") {
    block->collisionmap = kv.value;
  } else if (kv.key == "artwork") {
    block->artwork = kv.value;
  } else if (kv.key == "name") {
    block->name = kv.value;
  } else if (kv.key == "aspect") {
    block->aspect = config_atof(kv.value);
  } else if (kv.key == "zoom") {
    block->zoom = config_atof(kv.value);
  } else if (kv.key == "music") {
    // Appended through the tail pointer: no walk over the list for each entry.
    **music_tail = std::make_unique<MusicEntry>();
    (**music_tail)->file = kv.value;
    *music_tail = &(**music_tail)->next;
  } else {
    say_error_at(in.line(), "Warning: unknown option \"%.*s\"\n", length_of(kv.key), kv.key.data());
  }
}

void apply_override_line(const ConfigLines& in, OverrideBlock* block, const KeyLine& kv) {
  for (const OverrideKey& k : OVERRIDE_KEYS) {
    if (kv.key == k.name) {
      block->*k.field = config_atoi(kv.value);
      return;
    }
  }
  say_error_at(in.line(), "Unidentified option \"%.*s\" with parameter \"%.*s\"\n",
               length_of(kv.key), kv.key.data(), length_of(kv.value), kv.value.data());
}

void apply_object_type(const ConfigLines& in, LevelObject* object, std::string_view word) {
  for (const ObjectWord& w : OBJECT_WORDS) {
    if (word == w.word) {
      object->type = w.type;
      return;
    }
  }
  say_error_at(in.line(), "Warning: Unidentified type \"%.*s\"\n", length_of(word), word.data());
}

void apply_object_line(const ConfigLines& in, LevelObject* object, const KeyLine& kv) {
  if (kv.key == "type") {
    apply_object_type(in, object, kv.value);
  } else if (kv.key == "x") {
    object->x = config_atoi(kv.value);
  } else if (kv.key == "y") {
    object->y = config_atoi(kv.value);
  } else if (kv.key == "ceiling_attach") {
    object->ceiling_attach = uint8_t(uint32_t(config_atoi(kv.value)) & 0xFF);
  } else if (kv.key == "value") {
    object->value = uint8_t(uint32_t(config_atoi(kv.value)) & 0xFF);
  } else if (kv.key == "id") {
    object->id = config_atoi(kv.value);
  } else if (kv.key == "link") {
    object->link = config_atoi(kv.value);
  } else {
    say_error_at(in.line(), "Unidenified option \"%.*s\" with parameter \"%.*s\"\n",
                 length_of(kv.key), kv.key.data(), length_of(kv.value), kv.value.data());
  }
}

std::unique_ptr<LevelObject> new_object() {
  try {
    return std::make_unique<LevelObject>();
  } catch (const std::bad_alloc&) {
    fatal_errno("readObjectsBlock()", ENOMEM);
  }
}

void apply_palette_line(const ConfigLines& in, PaletteMap* map, std::string_view line) {
  std::optional<KeyLine> kv = split_or_warn(in, line);
  if (!kv) return;
  // The name is looked up first, so an unknown one is reported even when the index is refused.
  TerrainType terrain = terrain_from_name(kv->value, in.line());
  if (kv->key.find('-') != std::string_view::npos) {
    int32_t a = 0;
    int32_t b = 0;
    if (!scan_range(kv->key, &a, &b)) {
      warn_malformed(in, line);  // a "-" without two readable numbers
      return;
    }
    if (a < 0 || a > 255 || b < 0 || b > 255) {
      say_error_at(in.line(), "Error: palette map range %d-%d out of bounds (0-255!", int(a),
                   int(b));
      return;
    }
    if (a > b) std::swap(a, b);
    for (int32_t i = a; i <= b; ++i) map->terrain[size_t(i)] = terrain;
    return;
  }
  int32_t index = config_atoi(kv->key);
  if (index < 0 || index > 255) {
    say_error_at(in.line(), "Palette map index %d out of bounds (0-255)!\n", int(index));
    return;
  }
  map->terrain[size_t(index)] = terrain;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  size_t start = 0;
  size_t end = text.size();
  while (start < end && is_config_space(static_cast<unsigned char>(text[start]))) ++start;
  while (end > start && is_config_space(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(start, end - start);
}

std::vector<CutValue> cut_values(std::string_view text) {
  static const char* const KEYS[] = {"artwork", "collisionmap", "name", "music"};
  std::vector<CutValue> found;
  // As the reader goes: at top level the headers open their sections ([icon] hands the text to
  // the picture loader and goes back to top level), inside one only "[end]" closes it.
  static const char* const SECTIONS[] = {"[main]", "[override]", "[objects]", "[palette]"};
  std::string_view section;
  int number = 0;
  for (size_t pos = 0; pos < text.size();) {
    const size_t end = std::min(text.find('\n', pos), text.size());
    const std::string_view raw = text.substr(pos, end - pos);
    pos = end + 1;
    ++number;
    const std::string_view line = trim_white_space(raw);
    if (line.empty() || line[0] == '#') continue;
    if (section.empty()) {
      if (std::find(std::begin(SECTIONS), std::end(SECTIONS), line) != std::end(SECTIONS)) {
        section = line;
      }
      continue;
    }
    if (line == "[end]") {
      section = std::string_view();
      continue;
    }
    const size_t at = raw.find('=');
    if (section != "[main]" || at == std::string_view::npos) continue;
    const std::string_view key = trim_white_space(raw.substr(0, at));
    std::string_view written = raw.substr(at + 1);
    while (!written.empty() && static_cast<unsigned char>(written.front()) <= 32) {
      written.remove_prefix(1);
    }
    while (!written.empty() && static_cast<unsigned char>(written.back()) <= 32) {
      written.remove_suffix(1);
    }
    if (written.empty() || (static_cast<unsigned char>(written.front()) < 128 &&
                            static_cast<unsigned char>(written.back()) < 128)) {
      continue;
    }
    if (std::find(std::begin(KEYS), std::end(KEYS), key) != std::end(KEYS)) {
      found.push_back({std::string(key), std::string(written),
                       std::string(trim_white_space(written)), number});
    }
  }
  return found;
}

std::string cut_value_text(const CutValue& value) {
  const char* what = value.key == "collisionmap" ? "collision map"
                     : value.key == "name"       ? "level name"
                                                 : value.key.c_str();
  return std::string("the ") + what + " \"" + value.written + "\" will be read as \"" +
         value.read + "\"";
}

std::optional<std::string> strip_white_space(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  try {
    return std::string(trimmed);
  } catch (const std::bad_alloc&) {
    say("Malloc error at strip_white_space ! (attempted to allocate %d bytes\n", int(trimmed.size()));
    fatal();
  }
}

std::optional<std::string_view> ConfigLines::next() {
  static_assert(sizeof buffer_ == LINE_BUFFER_SIZE, "the piece size of the line reader");
  if (seek_error_ != 0) return std::nullopt;
  if (fgets(buffer_, sizeof buffer_, file_) == nullptr) return std::nullopt;
  const size_t length = strlen(buffer_);
  if (at_line_start_) ++line_;
  // A piece that fills the buffer without its line end is followed by more of the same line.
  at_line_start_ = length + 1 < sizeof buffer_ || (length > 0 && buffer_[length - 1] == '\n');
  const std::string_view line = trim_white_space(std::string_view(buffer_, length));
  if (line.empty() || line[0] == '#') return std::string_view();
  return line;
}

std::optional<std::string_view> ConfigLines::text_from(long position) {
  if (tail_start_ < 0 || position < tail_start_ ||
      uint64_t(position - tail_start_) > tail_.size()) {
    std::string text;
    char piece[8192];
    size_t got;
    while ((got = fread(piece, 1, sizeof piece, file_)) > 0) text.append(piece, got);
    if (ferror(file_)) return std::nullopt;
    tail_ = std::move(text);
    tail_start_ = position;
  }
  return std::string_view(tail_).substr(size_t(position - tail_start_));
}

void ConfigLines::skip_to(long position) {
  // The icon loader read these bytes itself; count the line ends it went past.
  const long from = ftell(file_);
  if (from < 0) {
    seek_failed();
    return;
  }
  if (from < position) {
    for (long at = from; at < position; ++at) {
      const int c = fgetc(file_);
      if (c == EOF) break;
      if (c == '\n') {
        ++line_;
        at_line_start_ = true;
      } else {
        at_line_start_ = false;
      }
    }
  }
  if (fseek(file_, position, SEEK_SET) != 0) seek_failed();
}

std::optional<std::string> read_config_line(FILE* file) {
  ConfigLines lines(file);
  const std::optional<std::string_view> line = lines.next();
  if (!line) return std::nullopt;
  return std::string(*line);
}

int split_key_value(const std::string& line, char separator, std::optional<std::string>* key,
                    std::optional<std::string>* value) {
  size_t at = line.find(separator);
  if (at == std::string::npos) return 1;
  std::string_view whole(line);
  *key = strip_white_space(whole.substr(0, at));
  *value = strip_white_space(whole.substr(at + 1));
  return 0;
}

void initOverrideBlock(OverrideBlock* block) {
  for (const OverrideKey& k : OVERRIDE_KEYS) block->*k.field = -1;
}

// Hands each non-empty line of a section to `handle`, up to its "[end]" line or the file's end.
template <class Handle>
void for_each_section_line(ConfigLines& in, Handle handle) {
  while (std::optional<std::string_view> line = in.next()) {
    if (line->empty()) continue;
    if (*line == "[end]") break;
    handle(*line);
  }
}

std::unique_ptr<MainBlock> readMainBlock(ConfigLines& in) {
  auto block = std::make_unique<MainBlock>();
  std::unique_ptr<MusicEntry>* music_tail = &block->music;
  for_each_section_line(in, [&](std::string_view line) {
    if (std::optional<KeyLine> kv = split_or_warn(in, line)) {
      apply_main_line(in, block.get(), &music_tail, *kv);
    }
  });
  return block;
}

std::unique_ptr<OverrideBlock> readOverrideBlock(ConfigLines& in) {
  auto block = std::make_unique<OverrideBlock>();
  initOverrideBlock(block.get());
  for_each_section_line(in, [&](std::string_view line) {
    if (std::optional<KeyLine> kv = split_or_warn(in, line)) {
      apply_override_line(in, block.get(), *kv);
    }
  });
  return block;
}

// An object is linked when it is opened: as the head if there is none yet, else behind the last
// closed object (replacing, and so freeing, an earlier open object there). With no closed object
// and a head present it is linked to nothing; `unlinked` owns it then, so that it and whatever is
// linked behind it are freed. Such an object is only reachable while it or its successors are
// open or closed, which ends when the next unlinked object is opened, so one holder is enough.
std::unique_ptr<LevelObject> readObjectsBlock(ConfigLines& in) {
  std::unique_ptr<LevelObject> head;
  std::unique_ptr<LevelObject> unlinked;
  LevelObject* open = nullptr;
  LevelObject* closed = nullptr;
  while (std::optional<std::string_view> line = in.next()) {
    if (line->empty()) continue;
    if (*line == "[endsub]") {
      closed = open;
      open = nullptr;
    } else if (*line == "[end]") {
      break;
    } else if (*line == "[object]") {
      std::unique_ptr<LevelObject> object = new_object();
      open = object.get();
      if (!head) {
        head = std::move(object);
      } else if (closed != nullptr) {
        closed->next = std::move(object);
      } else {
        unlinked = std::move(object);
      }
    } else if (open != nullptr) {
      if (std::optional<KeyLine> kv = split_or_warn(in, *line)) apply_object_line(in, open, *kv);
    }
  }
  return head;
}

std::unique_ptr<PaletteMap> readPaletteBlock(ConfigLines& in) {
  auto map = std::make_unique<PaletteMap>();
  for_each_section_line(in,
                        [&](std::string_view line) { apply_palette_line(in, map.get(), line); });
  return map;
}

SurfacePtr readIconBlock(ConfigLines& in) {
  const int line = in.line();
  const long start = ftell(in.file());
  if (start < 0) {
    in.seek_failed();
    return nullptr;
  }
  // The image loader is given the whole rest of the text, read beforehand, so that it only
  // ever sees bytes that the guard has checked (a read error in its midst would crash it).
  std::optional<std::string_view> text = in.text_from(start);
  if (!text) return nullptr;
  CollectingSink refused;
  bool loadable;
  {
    SinkScope scope(refused);
    loadable = xpm_icon_is_loadable(text->data(), text->size());
  }
  SurfacePtr icon;
  long used = 0;
  if (!loadable) {
    // The loader would crash on this text.
    say_error_at(line, "Error occured while tried to read level icon:\n%s",
                 refused.all_text().c_str());
  } else {
    RWopsPtr stream(SDL_RWFromConstMem(text->data(), int(std::min<size_t>(text->size(), INT32_MAX))));
    if (stream) {
      icon.reset(IMG_LoadTyped_RW(stream.get(), 0, const_cast<char*>("XPM")));
      used = std::max(0, SDL_RWtell(stream.get()));
    }
    if (!icon) {
      say_error_at(line, "Error occured while tried to read level icon:\n%s\n", SDL_GetError());
    }
  }
  // Line reading goes on where the loader stopped.
  if (fseek(in.file(), start, SEEK_SET) != 0) {
    in.seek_failed();
  } else {
    in.skip_to(start + used);
  }
  return icon;
}

namespace {

void read_sections(ConfigLines& in, LevelSettings* settings) {
  while (std::optional<std::string_view> line = in.next()) {
    if (*line == "[main]") {
      settings->main = readMainBlock(in);
    } else if (*line == "[override]") {
      settings->override = readOverrideBlock(in);
    } else if (*line == "[objects]") {
      settings->objects = readObjectsBlock(in);
    } else if (*line == "[palette]") {
      settings->palette = readPaletteBlock(in);
    } else if (*line == "[icon]") {
      settings->icon = readIconBlock(in);
    }
    // Anything else at top level is ignored.
  }
}

}  // namespace

std::unique_ptr<LevelSettings> read_level_config(FILE* file, const char* name) {
  try {
    auto settings = std::make_unique<LevelSettings>();
    ConfigLines in(file);
    read_sections(in, settings.get());
    if (in.seek_error() != 0) {
      settings.reset();
      errno = in.seek_error();
      return nullptr;
    }
    return settings;
  } catch (const std::bad_alloc&) {
    say("Error! Out of memory while reading configuration file \"%s\"\n", name);
    fatal();
  }
}

std::unique_ptr<LevelSettings> load_level_config(const char* path) {
  InputFile input;
  if (!input.open(path)) {
    say("Error! Could not open configuration file \"%s\"\n", path);
    fatal();
  }
  std::unique_ptr<LevelSettings> settings = read_level_config(input.get(), path);
  const int seek_error = settings ? 0 : errno;
  const int error = input.error() != 0 ? input.error() : seek_error;
  if (error != 0) {
    // A read error is no end of the text: what came before it is not the whole configuration.
    report_errno(path, error);
    return nullptr;
  }
  return settings;
}

// ---- writing ---------------------------------------------------------------------------------

std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

std::string without_controls(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return text;
}

std::string xpm_source(const char* name, const char* const* lines, int count) {
  std::string text = "/* XPM */\nstatic char * ";
  text += name;
  text += "[] = {\n";
  for (int i = 0; i < count; ++i) {
    text += '"';
    text += lines[i];
    text += '"';
    text += i + 1 < count ? ",\n" : "};\n";
  }
  return text;
}

std::string config_text(const ConfigText& c) {
  std::string text;
  for (const std::string& comment : c.comments) text += "# " + without_controls(comment) + "\n";
  text += "[main]\n";
  if (c.artwork) text += "artwork = " + one_line(*c.artwork) + "\n";
  text += "collisionmap = " + one_line(c.collisionmap) + "\n";
  text += "name = " + without_controls(c.name) + "\n";
  if (c.aspect) text += "aspect = " + *c.aspect + "\n";
  if (c.zoom) text += "zoom = " + *c.zoom + "\n";
  text += "[end]\n\n";
  if (!c.palette_lines.empty()) {
    if (c.palette_comment) text += "# " + *c.palette_comment + "\n";
    text += "[palette]\n";
    for (const char* line : c.palette_lines) text += std::string(line) + "\n";
    text += "[end]\n\n";
  }
  text += "[icon]\n";
  text += xpm_source(c.icon_name, c.icon_lines, c.icon_line_count);
  text += "[end]\n";
  return text;
}

int write_level_config(const ConfigText& config, const std::string& path) {
  const std::string text = config_text(config);
  return write_file_checked(path, text.data(), text.size());
}

int write_level_config(const ConfigText& config, OutputFile& out, std::string* written) {
  std::string text = config_text(config);
  const int failed = write_pieces(out, {{text.data(), text.size()}});
  if (written) *written = std::move(text);
  return failed;
}

}  // namespace kavro
