#include "inspect/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "inspect/report_format.h"

namespace kavro {

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_items_.empty()) return;
  if (has_items_.back()) out_->push_back(',');
  has_items_.back() = true;
  out_->push_back('\n');
  out_->append(2 * has_items_.size(), ' ');
}

void JsonWriter::open(char bracket) {
  before_value();
  out_->push_back(bracket);
  has_items_.push_back(false);
}

void JsonWriter::close(char bracket) {
  const bool had_items = has_items_.back();
  has_items_.pop_back();
  if (had_items) {
    out_->push_back('\n');
    out_->append(2 * has_items_.size(), ' ');
  }
  out_->push_back(bracket);
}

void JsonWriter::key(std::string_view name) {
  before_value();
  write_string(name);
  out_->append(": ");
  after_key_ = true;
}

namespace {

// The length of the well-formed UTF-8 sequence of two to four bytes at `p` (no overlong form, no
// surrogate, nothing past U+10FFFF), or 0.
size_t utf8_sequence(const unsigned char* p, size_t left) {
  const unsigned char c = p[0];
  size_t n;
  unsigned low = 0x80, high = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c == 0xE0) n = 3, low = 0xA0;
  else if (c == 0xED) n = 3, high = 0x9F;
  else if (c >= 0xE1 && c <= 0xEF) n = 3;
  else if (c == 0xF0) n = 4, low = 0x90;
  else if (c == 0xF4) n = 4, high = 0x8F;
  else if (c >= 0xF1 && c <= 0xF3) n = 4;
  else return 0;
  if (left < n || p[1] < low || p[1] > high) return 0;
  for (size_t i = 2; i < n; ++i) {
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  }
  return n;
}

// The bytes that stand for themselves in a JSON string: printable ASCII but '"' and '\\'.
struct PlainBytes {
  bool plain[256];
  constexpr PlainBytes() : plain() {
    for (int c = 0x20; c < 0x7F; ++c) plain[c] = c != '"' && c != '\\';
  }
  constexpr bool operator[](unsigned char c) const { return plain[c]; }
};
constexpr PlainBytes PLAIN;

constexpr uint64_t ONES = 0x0101010101010101, HIGHS = 0x8080808080808080;

// Whether a byte of `word` is below n (n at most 0x80).
constexpr uint64_t has_below(uint64_t word, uint64_t n) { return (word - ONES * n) & ~word & HIGHS; }
constexpr uint64_t has_byte(uint64_t word, uint8_t byte) { return has_below(word ^ (ONES * byte), 1); }

// Whether the eight bytes of `word` are all plain, tested at once: none is below 0x20, 0x7F
// or above, '"' or '\\'.
bool all_plain(uint64_t word) {
  return ((word & HIGHS) | has_below(word, 0x20) | has_byte(word, 0x7F) | has_byte(word, '"') |
          has_byte(word, '\\')) == 0;
}

}  // namespace

void JsonWriter::write_string(std::string_view text) {
  static const char HEX[] = "0123456789abcdef";
  out_->push_back('"');
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    // Plain printable characters go out as one stretch.
    size_t plain = i;
    uint64_t word;
    while (text.size() - plain >= sizeof word &&
           (memcpy(&word, bytes + plain, sizeof word), all_plain(word))) {
      plain += sizeof word;
    }
    while (plain < text.size() && PLAIN[bytes[plain]]) ++plain;
    if (plain > i) {
      out_->append(text.data() + i, plain - i);
      i = plain;
      continue;
    }
    const unsigned char c = bytes[i];
    if (c >= 0x80) {
      if (const size_t n = utf8_sequence(bytes + i, text.size() - i)) {
        out_->append(text.substr(i, n));  // valid UTF-8 stays as it is
        i += n;
        continue;
      }
    }
    if (c == '"' || c == '\\') {
      out_->push_back('\\');
      out_->push_back(char(c));
    } else if (c == '\n') {
      out_->append("\\n");
    } else if (c >= 0x80) {
      out_->append("\\ufffd");  // a byte of no UTF-8 sequence: the replacement character
    } else if (c < 0x20 || c == 0x7F) {
      const char escape[] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 15]};
      out_->append(escape, sizeof escape);
    } else {
      out_->push_back(char(c));
    }
    ++i;
  }
  out_->push_back('"');
}

bool is_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    if (bytes[i] < 0x80) {
      ++i;
    } else if (const size_t n = utf8_sequence(bytes + i, text.size() - i)) {
      i += n;
    } else {
      return false;
    }
  }
  return true;
}

void JsonWriter::name_member(std::string_view name, std::string_view text) {
  member(name, text);
  if (is_utf8(text)) return;
  static const char HEX[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * text.size());
  for (unsigned char c : text) {
    hex.push_back(HEX[c >> 4]);
    hex.push_back(HEX[c & 15]);
  }
  key(std::string(name) + "_bytes");
  string(hex);
}

void JsonWriter::string(std::string_view text) {
  before_value();
  write_string(text);
}

void JsonWriter::number(int64_t value) {
  before_value();
  char digits[24];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
  out_->append(digits, end.ptr);
}

void JsonWriter::number(float value) {
  before_value();
  if (std::isfinite(value)) {
    out_->append(float_text(value).c_str());
  } else {
    out_->append("null");  // JSON has no infinities or NaN
  }
}

void JsonWriter::boolean(bool value) {
  before_value();
  out_->append(value ? "true" : "false");
}

void JsonWriter::null() {
  before_value();
  out_->append("null");
}

}  // namespace kavro
