#include "levelfile/xpm_guard.h"

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <set>
#include <vector>

#include "common/messages.h"

namespace kavro {

namespace {

constexpr char XPM_MAGIC[] = "/* XPM */";
constexpr int MAX_CHARS_PER_PIXEL = 8;
constexpr int MAX_COLOURS = 1 << 16;

bool refuse(const std::string& reason) {
  say_error("%s\n", reason.c_str());
  return false;
}

// The text being checked, read front to back.
struct Text {
  const char* data;
  size_t size;
  size_t at = 0;
  int next() { return at < size ? static_cast<unsigned char>(data[at++]) : EOF; }
};

// Moves past the next '"'; false at the end of the text.
bool skip_to_quote(Text& file) {
  int c;
  while ((c = file.next()) != EOF) {
    if (c == '"') return true;
  }
  return false;
}

// Reads up to the closing '"', keeping the first `keep` bytes; false at the end of the text.
bool read_quoted(Text& file, size_t keep, std::string* out) {
  out->clear();
  int c;
  while ((c = file.next()) != EOF) {
    if (c == '"') return true;
    if (out->size() < keep) out->push_back(char(c));
  }
  return false;
}

// One number of the values string, as "%d" reads it; false when none or out of [lo, hi].
bool read_value(const char*& p, long lo, long hi, int* out) {
  char* end = nullptr;
  errno = 0;
  long v = strtol(p, &end, 10);
  if (end == p || errno == ERANGE || v < lo || v > hi) return false;
  p = end;
  *out = int(v);
  return true;
}

struct XpmValues {
  int width, height, colours, cpp;
};

bool read_values(Text& file, XpmValues* v) {
  std::string text;
  if (!skip_to_quote(file) || !read_quoted(file, 256, &text)) {
    return refuse("XPM icon: values string missing");
  }
  const char* p = text.c_str();
  if (!read_value(p, 1, MAX_XPM_ICON_SIDE, &v->width) || !read_value(p, 1, MAX_XPM_ICON_SIDE, &v->height) ||
      !read_value(p, 1, MAX_COLOURS, &v->colours) || !read_value(p, 1, MAX_CHARS_PER_PIXEL, &v->cpp)) {
    return refuse("XPM icon: invalid or too large values");
  }
  return true;
}

bool read_colour_keys(Text& file, const XpmValues& v, std::set<std::string>* keys) {
  std::string text;
  for (int i = 0; i < v.colours; ++i) {
    // The loader takes the colour from the bytes after the key and the blank that follows it,
    // so a string of the key alone makes it read past the string's end.
    if (!skip_to_quote(file) || !read_quoted(file, size_t(v.cpp) + 1, &text)) {
      return refuse("XPM icon: colour table cut off");
    }
    if (text.size() < size_t(v.cpp)) {
      return refuse("XPM icon: colour string shorter than a pixel");
    }
    if (text.size() == size_t(v.cpp)) {
      return refuse("XPM icon: colour string with a key but no colour");
    }
    keys->insert(text.substr(0, size_t(v.cpp)));
  }
  return true;
}

bool check_rows(Text& file, const XpmValues& v, const std::set<std::string>& keys) {
  const size_t cells = size_t(v.width) * size_t(v.cpp);
  std::vector<char> row(cells + 3);
  std::string key;
  for (int y = 0; y < v.height; ++y) {
    if (!skip_to_quote(file) || file.size - file.at < row.size()) {
      return refuse("XPM icon: picture rows cut off");
    }
    std::copy(file.data + file.at, file.data + file.at + row.size(), row.begin());
    file.at += row.size();
    for (size_t at = 0; at < cells; at += size_t(v.cpp)) {
      key.assign(row.data() + at, size_t(v.cpp));
      if (keys.count(key) == 0) {
        return refuse("XPM icon: pixel with no colour in row " + std::to_string(y));
      }
    }
  }
  return true;
}

bool check_from_here(Text& file) {
  const size_t magic = sizeof XPM_MAGIC - 1;
  if (file.size < magic || memcmp(file.data, XPM_MAGIC, magic) != 0) {
    return true;  // not an XPM text: the loader refuses it without reading on
  }
  file.at = magic;
  XpmValues v{};
  std::set<std::string> keys;
  return read_values(file, &v) && read_colour_keys(file, v, &keys) &&
         check_rows(file, v, keys);
}

}  // namespace

bool xpm_icon_is_loadable(const char* data, size_t size) {
  Text text{data, size};
  return check_from_here(text);
}

}  // namespace kavro
