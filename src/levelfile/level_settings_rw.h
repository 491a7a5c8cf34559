// The binary form of LevelSettings: the block writers and readers behind save_level_config_rw and
// load_level_config_rw (declared with the record in level_settings.h). Layout in the .cpp.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>

#include "levelfile/level_settings.h"

namespace kavro {

// The binary settings begin with their header block: length 1, type 1, the format version.
constexpr uint8_t SETTINGS_BLOCK_HEADER = 1;
constexpr uint8_t SETTINGS_FORMAT_VERSION = 2;
constexpr size_t SETTINGS_HEADER_SIZE = 4;
// True when `head` begins with that header block.
inline bool starts_with_settings_header(const uint8_t* head, size_t size) {
  return size >= SETTINGS_HEADER_SIZE && head[0] == 1 && head[1] == 0 &&
         head[2] == SETTINGS_BLOCK_HEADER && head[3] == SETTINGS_FORMAT_VERSION;
}

// The aspect and zoom items hold their value x 1000, truncated toward zero, in an unsigned 32-bit
// field: a negative value or NaN is stored as 0 and a value too large for the field as its
// largest value. from_thousandths is the reader's way back.
uint32_t thousandths(float value);
float from_thousandths(uint32_t value);

// Writes the whole binary form at the stream's position: the header block, then the blocks the
// settings hold (an absent main block written empty), and sets `total` to its size. Returns 0,
// or 1 after the message of the block that could not be written.
int write_all_blocks(LevelSettings& settings, SDL_RWops* rw, int32_t& total);

// Block writers. Each writes one whole block at the stream's position and adds its size (payload
// length + 3) to `total`. They return 0, or 1 after a message on standard error when the block
// cannot be written: a payload that would not fit its 16-bit length, or a failed write or seek.
// Messages go to the error stream, but "Cannot pack icon!" and the key colour's to the output.
int writeMainBlockRW(const MainBlock& block, SDL_RWops* rw, int32_t& total);
int writeOverrideBlockRW(const OverrideBlock& block, SDL_RWops* rw, int32_t& total);
int writeObjectsBlockRW(const LevelObject* first, SDL_RWops* rw, int32_t& total);
int writePaletteBlockRW(const PaletteMap& map, SDL_RWops* rw, int32_t& total);
// Writes nothing and returns 0 when the icon cannot be packed ("Cannot pack icon!\n"). When the
// icon has a colour key, the key entry of its palette may get a new, unique colour.
int writeIconBlockRW(SDL_Surface* icon, SDL_RWops* rw, int32_t& total);

// Block readers, called after the block's length and type were read. Each reads the `length`
// payload bytes, never more, builds its member from the items the payload holds whole, stores it
// into `settings` (replacing what was there) and returns the number of payload bytes it got from
// the stream: less than `length` only when the stream ended inside the block.
int32_t readMainBlockRW(LevelSettings& settings, SDL_RWops* rw, uint16_t length);
int32_t readOverrideBlockRW(LevelSettings& settings, SDL_RWops* rw, uint16_t length);
int32_t readObjectsBlockRW(LevelSettings& settings, SDL_RWops* rw, uint16_t length);
int32_t readPaletteBlockRW(LevelSettings& settings, SDL_RWops* rw, uint16_t length);
int32_t readIconBlockRW(LevelSettings& settings, SDL_RWops* rw, uint16_t length);

}  // namespace kavro
