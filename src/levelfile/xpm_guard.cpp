#include "levelfile/xpm_guard.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "common/messages.h"

namespace kavro {

namespace {

constexpr char XPM_MAGIC[] = "/* XPM */";
constexpr int MAX_CHARS_PER_PIXEL = 8;
constexpr int MAX_COLOURS = 1 << 16;

// Moves past the next '"'; false at the end of the file.
bool refuse(const std::string& reason) {
  say_error("%s\n", reason.c_str());
  return false;
}

bool skip_to_quote(FILE* file) {
  int c;
  while ((c = fgetc(file)) != EOF) {
    if (c == '"') return true;
  }
  return false;
}

// Reads up to the closing '"', keeping the first `keep` bytes; false at the end of the file.
bool read_quoted(FILE* file, size_t keep, std::string* out) {
  out->clear();
  int c;
  while ((c = fgetc(file)) != EOF) {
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

bool read_values(FILE* file, XpmValues* v) {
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

bool read_colour_keys(FILE* file, const XpmValues& v, std::set<std::string>* keys) {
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

bool check_rows(FILE* file, const XpmValues& v, const std::set<std::string>& keys) {
  const size_t cells = size_t(v.width) * size_t(v.cpp);
  std::vector<char> row(cells + 3);
  std::string key;
  for (int y = 0; y < v.height; ++y) {
    if (!skip_to_quote(file) || fread(row.data(), 1, row.size(), file) != row.size()) {
      return refuse("XPM icon: picture rows cut off");
    }
    for (size_t at = 0; at < cells; at += size_t(v.cpp)) {
      key.assign(row.data() + at, size_t(v.cpp));
      if (keys.count(key) == 0) {
        return refuse("XPM icon: pixel with no colour in row " + std::to_string(y));
      }
    }
  }
  return true;
}

bool check_from_here(FILE* file) {
  char magic[sizeof XPM_MAGIC - 1];
  if (fread(magic, 1, sizeof magic, file) != sizeof magic ||
      memcmp(magic, XPM_MAGIC, sizeof magic) != 0) {
    return true;  // not an XPM text: the loader refuses it without reading on
  }
  XpmValues v{};
  std::set<std::string> keys;
  return read_values(file, &v) && read_colour_keys(file, v, &keys) &&
         check_rows(file, v, keys);
}

}  // namespace

bool xpm_icon_is_loadable(FILE* file) {
  long start = ftell(file);
  if (start < 0) {
    return refuse("XPM icon: the file position cannot be told");
  }
  bool ok = check_from_here(file);
  if (fseek(file, start, SEEK_SET) != 0) {
    return refuse("XPM icon: the file position cannot be restored");
  }
  return ok;
}

}  // namespace kavro
