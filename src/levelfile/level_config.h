// Reader of the text level configuration (".kavro.lev"): lines, key lines and the five sections
// [main], [override], [objects], [palette] and [icon]. load_level_config (declared with the record
// in level_settings.h) is the entry point; the pieces are exposed for the tests.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/handles.h"
#include "levelfile/level_settings.h"

// Bytes 0..32 and 128..255 count as white space at either end of a line.
constexpr bool is_config_space(unsigned char c) { return c <= 32 || c >= 128; }

// The text without leading and trailing white space; nullopt when nothing remains.
std::optional<std::string> strip_white_space(std::string_view text);

// Reads the next line, at most 511 bytes at a time (a longer line comes back in 511-byte pieces),
// and returns it trimmed. Blank lines and comments ("#" first after trimming) give "". nullopt at
// the end of the file or on a read error. A NUL byte ends the line's text; the rest of that piece
// is dropped.
std::optional<std::string> read_config_line(FILE* file);

// Splits at the first `separator`: 1 when it is missing (nothing set), else 0 with the trimmed
// sides in key and value (each nullopt when that side is empty).
int split_key_value(const std::string& line, char separator, std::optional<std::string>* key,
                    std::optional<std::string>* value);

// Reads a whole configuration text from the file's position; `name` is only for the
// out-of-memory message, which ends the program.
std::unique_ptr<LevelSettings> read_level_config(FILE* file, const char* name);

// The keys of the [override] section, in the record's order.
struct OverrideKey {
  const char* name;
  int32_t OverrideBlock::*field;
};
constexpr int OVERRIDE_KEY_COUNT = 12;
extern const OverrideKey OVERRIDE_KEYS[OVERRIDE_KEY_COUNT];

// The words of an object's "type" line.
struct ObjectWord {
  const char* word;
  ObjectType type;
};
constexpr int OBJECT_WORD_COUNT = 7;
extern const ObjectWord OBJECT_WORDS[OBJECT_WORD_COUNT];
// The word of an object type; null for a number that is no ObjectType.
const char* object_type_word(uint8_t type);

// Section readers, called right after the header line; each reads up to and including "[end]"
// or to the end of the file.
std::unique_ptr<MainBlock> readMainBlock(FILE* file);
std::unique_ptr<OverrideBlock> readOverrideBlock(FILE* file);
std::unique_ptr<LevelObject> readObjectsBlock(FILE* file);  // head of the list, null if none
std::unique_ptr<PaletteMap> readPaletteBlock(FILE* file);
// Loads an XPM image from the file's current position; the file stays open, at the position
// where the image loader stopped. Null (after a message on standard error) when it cannot.
kavro::SurfacePtr readIconBlock(FILE* file);
