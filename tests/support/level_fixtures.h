// Small V-Wing and Wings level files built in the tests, and a check for the XPM level icons that
// the importers write into their configuration texts.
#pragma once

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/handles.h"
#include "support/test_support.h"

namespace kavro_test {

// Run-length codes that take a PCX body to the 640 x 800 pixels of a whole V-Wing picture:
// repeats of 63 zeros and single zeros after what the body covers.
inline Bytes vwing_picture_rest(const Bytes& body) {
  const uint64_t all = 640 * 800;
  uint64_t pixels = 0;
  size_t at = 0;
  Bytes rest;
  while (at < body.size()) {
    const uint8_t b = body[at++];
    if ((b & 0xC0) != 0xC0) ++pixels;
    else if (at == body.size()) rest.push_back(0);  // the value of a repeat cut off at the end
    else pixels += b & 0x3F, ++at;
  }
  for (; pixels + 63 <= all; pixels += 63) rest.insert(rest.end(), {0xFF, 0});
  for (; pixels < all; ++pixels) rest.push_back(0);
  return rest;
}

// A V-Wing level: 'v', 0x07, the name field (19 bytes; a shorter one is padded with blanks),
// zeros up to offset 128, then the body. Unless `cut`, codes that complete the picture follow
// the body, as in every real level.
inline Bytes vwing_level(std::string name_field, Bytes body = {}, bool cut = false) {
  if (!cut) {
    const Bytes rest = vwing_picture_rest(body);
    body.insert(body.end(), rest.begin(), rest.end());
  }
  name_field.resize(19, ' ');
  Bytes file(128 + body.size(), 0);
  file[0] = 0x76;
  file[1] = 0x07;
  std::copy(name_field.begin(), name_field.end(), file.begin() + 2);
  std::copy(body.begin(), body.end(), file.begin() + 128);
  return file;
}

// Bytes that are all different from their neighbours, so that a shifted copy shows.
inline Bytes counting_bytes(size_t size) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 7 + i / 251);
  return bytes;
}

// A Wings level: the 768-byte palette of 6-bit values, width, height, the packed length (the
// packed data's size unless given) and the packed data.
inline Bytes wings_level(const Bytes& palette, uint16_t width, uint16_t height, const Bytes& packed,
                         long long packed_length = -1) {
  Bytes file = palette;
  file.resize(768, 0);
  kavro::append_u16le(file, width);
  kavro::append_u16le(file, height);
  kavro::append_u32le(file, uint32_t(packed_length < 0 ? packed.size() : size_t(packed_length)));
  file.insert(file.end(), packed.begin(), packed.end());
  return file;
}

// Packs pixels the plain way: a value up to 0xC0 as itself, any other as a run of one.
inline Bytes wings_pack_plain(const Bytes& pixels) {
  Bytes packed;
  for (uint8_t v : pixels) {
    if (v > 0xC0) packed.push_back(0xC1);
    packed.push_back(v);
  }
  return packed;
}

// An open stream over the bytes, positioned at the start.
inline kavro::FilePtr memory_file(const Bytes& bytes) {
  kavro::FilePtr file(tmpfile());
  EXPECT_NE(file, nullptr);
  if (!file) return file;
  if (!bytes.empty()) {
    EXPECT_EQ(fwrite(bytes.data(), 1, bytes.size(), file.get()), bytes.size());
  }
  rewind(file.get());
  return file;
}

// Run options: in the folder, with a limit on the size of every file written (-1: none).
inline RunOptions run_in(const std::string& cwd, long long file_size_limit = -1) {
  RunOptions options;
  options.cwd = cwd;
  options.file_size_limit = file_size_limit;
  return options;
}

// Splits a configuration text at its "[icon]\n" line: the text up to and including that line,
// the icon, and the closing "[end]\n" that must end the text.
struct ConfigParts {
  std::string head;
  std::string icon;
};
inline ConfigParts split_at_icon(const std::string& text) {
  ConfigParts parts;
  size_t icon = text.find("[icon]\n");
  const std::string end = "[end]\n";
  EXPECT_NE(icon, std::string::npos) << text;
  EXPECT_GE(text.size(), end.size());
  if (icon == std::string::npos || text.size() < end.size()) return parts;
  EXPECT_EQ(text.substr(text.size() - end.size()), end);
  parts.head = text.substr(0, icon + 7);
  if (text.size() - end.size() >= icon + 7) {
    parts.icon = text.substr(icon + 7, text.size() - end.size() - (icon + 7));
  }
  return parts;
}

// Checks an icon written as C source: the declaration of `array`, the size line and the colour
// lines as given, `height` rows of `width` characters, each one of the colour characters, and
// `colours_drawn` of the colours used (all of them unless given); then loads it with the XPM loader and checks its size and that its corners
// are transparent.
inline void expect_xpm_icon(const std::string& icon, const std::string& array, int width,
                            int height, const std::vector<std::string>& colour_lines,
                            size_t colours_drawn = 0) {
  std::string want_head = "/* XPM */\nstatic char * " + array + "[] = {\n\"" +
                          std::to_string(width) + " " + std::to_string(height) + " " +
                          std::to_string(colour_lines.size()) + " 1\",\n";
  std::string chars;
  for (const std::string& line : colour_lines) {
    want_head += "\"" + line + "\",\n";
    chars += line[0];
  }
  ASSERT_EQ(icon.substr(0, want_head.size()), want_head);
  std::string rows = icon.substr(want_head.size());
  std::string used;
  size_t pos = 0;
  for (int y = 0; y < height; ++y) {
    ASSERT_LT(pos, rows.size()) << "row " << y;
    ASSERT_EQ(rows[pos], '"') << "row " << y;
    std::string row = rows.substr(pos + 1, size_t(width));
    ASSERT_EQ(row.size(), size_t(width)) << "row " << y;
    for (char c : row) {
      ASSERT_NE(chars.find(c), std::string::npos) << "row " << y << ": " << row;
      if (used.find(c) == std::string::npos) used += c;
    }
    pos += 1 + size_t(width);
    std::string sep = y + 1 < height ? "\",\n" : "\"};\n";
    ASSERT_EQ(rows.substr(pos, sep.size()), sep) << "row " << y;
    pos += sep.size();
  }
  EXPECT_EQ(pos, rows.size()) << "text after the last row";
  EXPECT_EQ(used.size(), colours_drawn ? colours_drawn : chars.size()) << "colours used: " << used;

  init_test_video();
  kavro::SurfacePtr image(IMG_LoadTyped_RW(SDL_RWFromConstMem(icon.data(), int(icon.size())), 1,
                                           const_cast<char*>("XPM")));
  ASSERT_NE(image, nullptr) << IMG_GetError();
  EXPECT_EQ(image->w, width);
  EXPECT_EQ(image->h, height);
  // Every corner is background: transparent.
  ASSERT_EQ(image->format->BitsPerPixel, 8);
  ASSERT_TRUE(image->flags & SDL_SRCCOLORKEY);
  const auto* pixels = static_cast<const uint8_t*>(image->pixels);
  for (int y : {0, height - 1})
    for (int x : {0, width - 1})
      EXPECT_EQ(pixels[y * image->pitch + x], image->format->colorkey) << x << "," << y;
}

}  // namespace kavro_test
