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
};

// Moves past the next '"'; false at the end of the text.
bool skip_to_quote(Text& file) {
  const void* quote = memchr(file.data + file.at, '"', file.size - file.at);
  if (!quote) {
    file.at = file.size;
    return false;
  }
  file.at = size_t(static_cast<const char*>(quote) - file.data) + 1;
  return true;
}

// Reads up to the closing '"', keeping the first `keep` bytes; false at the end of the text.
bool read_quoted(Text& file, size_t keep, std::string* out) {
  const size_t start = file.at;
  const bool closed = skip_to_quote(file);
  const size_t length = (closed ? file.at - 1 : file.at) - start;
  out->assign(file.data + start, std::min(length, keep));
  return closed;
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

// Whether every key of a row is a colour's: keys of one or two characters through a table of
// every possible key, longer ones through the set, asked again only where the key changes.
class KeyCheck {
 public:
  KeyCheck(const std::set<std::string>& keys, size_t cpp) : keys_(keys), cpp_(cpp) {
    if (cpp_ > 2) return;
    table_.assign(size_t(1) << (8 * cpp_), false);
    for (const std::string& k : keys_) table_[index(k.data())] = true;
  }

  bool known(const char* key) {
    if (!table_.empty()) return table_[index(key)];
    if (!last_.empty() && memcmp(last_.data(), key, cpp_) == 0) return true;
    last_.assign(key, cpp_);
    if (keys_.count(last_) != 0) return true;
    last_.clear();
    return false;
  }

 private:
  size_t index(const char* key) const {
    size_t i = 0;
    for (size_t n = 0; n < cpp_; ++n) i = i << 8 | uint8_t(key[n]);
    return i;
  }

  const std::set<std::string>& keys_;
  size_t cpp_;
  std::vector<bool> table_;
  std::string last_;
};

bool check_rows(Text& file, const XpmValues& v, const std::set<std::string>& keys) {
  const size_t cells = size_t(v.width) * size_t(v.cpp);
  const size_t row_size = cells + 3;
  KeyCheck check(keys, size_t(v.cpp));
  for (int y = 0; y < v.height; ++y) {
    if (!skip_to_quote(file) || file.size - file.at < row_size) {
      return refuse("XPM icon: picture rows cut off");
    }
    const char* row = file.data + file.at;
    file.at += row_size;
    for (size_t at = 0; at < cells; at += size_t(v.cpp)) {
      if (!check.known(row + at)) {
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
