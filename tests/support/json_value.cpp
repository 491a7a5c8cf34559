/*
 * Reads a JSON document by recursive descent into a tree of JsonValue nodes, and looks values up
 * in that tree. parse_json builds a Parser, whose document() calls value(); that picks a reader by
 * the next character, and array() and object() call value() again for what they hold. The readers
 * share one position in the text, a depth count and the first error. Failure travels up by return
 * value to document(), which turns the error into a message with an offset. Lookups that miss
 * return a shared null node, so they can be chained.
 */
#include "json_value.h"

#include <cstdlib>
#include <cstring>

namespace kavro_test {

namespace {

// Good for one document: nothing sets the position, depth or error back.
class Parser {
 public:
  explicit Parser(const std::string& text) : s_(text) {}

  // On failure *error is written, so the pointer must be valid; on success it is left alone. The
  // offset is where reading stopped, after any blanks that follow.
  std::optional<JsonValue> document(std::string* error) {
    std::optional<JsonValue> v = value();
    space();
    if (v && pos_ != s_.size()) fail("text after the document");
    if (!error_.empty()) {
      *error = error_ + " at offset " + std::to_string(pos_);
      return std::nullopt;
    }
    return v;
  }

 private:
  // Keeps the first reason, the one nearest the cause: a bad escape inside a key stays "bad
  // escape" although object() then reports "expected a key". Returns false so that a reader can
  // end with return fail(...).
  bool fail(const char* why) {
    if (error_.empty()) error_ = why;
    return false;
  }
  void space() {
    while (pos_ < s_.size() && strchr(" \t\r\n", s_[pos_])) ++pos_;
  }
  bool literal(const char* word) {
    const size_t n = strlen(word);
    // compare() stops at the end of the text, so a cut "tru" is simply unequal.
    if (s_.compare(pos_, n, word) != 0) return fail("unknown literal");
    pos_ += n;
    return true;
  }

  std::optional<JsonValue> value() {
    // Bounds the recursion and with it the stack. 200 nested arrays pass if the innermost is
    // empty; a number inside that one would be level 201.
    if (++depth_ > 200) return fail("too deep"), std::nullopt;
    space();
    JsonValue v;
    bool ok = false;
    if (pos_ >= s_.size()) {
      ok = fail("unexpected end");
    } else if (s_[pos_] == '{') {
      v.type = JsonValue::Type::kObject;
      ok = object(&v);
    } else if (s_[pos_] == '[') {
      v.type = JsonValue::Type::kArray;
      ok = array(&v);
    } else if (s_[pos_] == '"') {
      v.type = JsonValue::Type::kString;
      ok = string(&v.text);
    } else if (s_[pos_] == 't' || s_[pos_] == 'f') {
      v.type = JsonValue::Type::kBool;
      v.boolean = s_[pos_] == 't';
      ok = literal(v.boolean ? "true" : "false");
    } else if (s_[pos_] == 'n') {
      ok = literal("null");
    } else {
      v.type = JsonValue::Type::kNumber;
      ok = number(&v.number);
    }
    --depth_;
    if (!ok) return std::nullopt;
    return v;
  }

  bool number(double* out) {
    const size_t start = pos_;
    if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
    if (pos_ >= s_.size() || !isdigit(static_cast<unsigned char>(s_[pos_]))) return fail("bad number");
    // 01 and -01 are refused, while 0 and 0.5 pass.
    if (s_[pos_] == '0' && pos_ + 1 < s_.size() && isdigit(static_cast<unsigned char>(s_[pos_ + 1]))) {
      return fail("leading zero");
    }
    while (pos_ < s_.size() && strchr("0123456789.eE+-", s_[pos_])) ++pos_;
    const std::string text = s_.substr(start, pos_ - start);
    char* end = nullptr;
    *out = strtod(text.c_str(), &end);
    // strtod must use up the whole run: in 1-2 it stops at the minus sign, so the text is refused.
    return *end == '\0' || fail("bad number");
  }

  // 0xE9 becomes C3 A9 and 0x20AC becomes E2 82 AC. cp comes from four hex digits, so it is at
  // most 0xFFFF.
  static void append_utf8(std::string* out, unsigned cp) {
    if (cp < 0x80) {
      out->push_back(char(cp));
    } else if (cp < 0x800) {
      out->push_back(char(0xC0 | cp >> 6));
      out->push_back(char(0x80 | (cp & 0x3F)));
    } else {
      out->push_back(char(0xE0 | cp >> 12));
      out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(char(0x80 | (cp & 0x3F)));
    }
  }

  bool string(std::string* out) {
    ++pos_;  // the opening quote
    while (pos_ < s_.size() && s_[pos_] != '"') {
      const unsigned char c = s_[pos_++];
      if (c < 0x20) return fail("control character in a string");
      if (c >= 0x80) {
        // Text must be well-formed UTF-8.
        const size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        if (n == 0 || c > 0xF4 || pos_ - 1 + n > s_.size()) return fail("bad UTF-8 in a string");
        // The mask keeps the lead byte's share of the code point. For E2 82 AC, n is 3 and the
        // mask 0x0F, so cp goes from 2 to 0x82 to 0x20AC.
        unsigned cp = c & (0x7F >> n);
        for (size_t i = 1; i < n; ++i) {
          const unsigned char t = s_[pos_ - 1 + i];
          if ((t & 0xC0) != 0x80) return fail("bad UTF-8 in a string");
          cp = cp << 6 | (t & 0x3F);
        }
        // The smallest code point that needs n bytes, which refuses overlong forms: E0 80 80
        // decodes to 0, below 0x800.
        const unsigned least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
          return fail("bad UTF-8 in a string");
        }
        // pos_ is already past the lead byte, hence the - 1 here and the n - 1 below.
        out->append(s_, pos_ - 1, n);
        pos_ += n - 1;
        continue;
      }
      if (c != '\\') {
        out->push_back(char(c));
        continue;
      }
      if (pos_ >= s_.size()) return fail("cut escape");
      const char e = s_[pos_++];
      // The index found here picks from a parallel string below: n is at 5 in this list, and the
      // newline is at 5 in that one. strchr also finds the list's closing NUL, hence the test of e
      // there.
      const char* simple = strchr("\"\\/bfnrt", e);
      if (e == 'u') {
        if (pos_ + 4 > s_.size()) return fail("cut \\u escape");
        const std::string hex = s_.substr(pos_, 4);
        if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
          return fail("bad \\u escape");
        }
        append_utf8(out, unsigned(strtoul(hex.c_str(), nullptr, 16)));
        pos_ += 4;
      } else if (simple && e != '\0') {
        out->push_back("\"\\/\b\f\n\r\t"[simple - "\"\\/bfnrt"]);
      } else {
        return fail("bad escape");
      }
    }
    if (pos_ >= s_.size()) return fail("unterminated string");
    ++pos_;
    return true;
  }

  bool array(JsonValue* v) {
    ++pos_;
    space();
    if (pos_ < s_.size() && s_[pos_] == ']') return ++pos_, true;
    while (true) {
      // A value must follow a comma: in [1,] value() tries the bracket as a number and fails.
      std::optional<JsonValue> item = value();
      if (!item) return false;
      v->items.push_back(std::move(*item));
      space();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
      } else if (pos_ < s_.size() && s_[pos_] == ']') {
        return ++pos_, true;
      } else {
        return fail("expected , or ]");
      }
    }
  }

  bool object(JsonValue* v) {
    ++pos_;
    space();
    if (pos_ < s_.size() && s_[pos_] == '}') return ++pos_, true;
    while (true) {
      space();
      std::string key;
      if (pos_ >= s_.size() || s_[pos_] != '"' || !string(&key)) return fail("expected a key");
      space();
      if (pos_ >= s_.size() || s_[pos_++] != ':') return fail("expected :");
      std::optional<JsonValue> item = value();
      if (!item) return false;
      // Repeated keys are all kept, in document order; lookups by key give the first.
      v->members.emplace_back(std::move(key), std::move(*item));
      space();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
      } else if (pos_ < s_.size() && s_[pos_] == '}') {
        return ++pos_, true;
      } else {
        return fail("expected , or }");
      }
    }
  }

  // A reference, so the text must outlive the parser. The values built hold their own copies.
  const std::string& s_;
  size_t pos_ = 0;
  int depth_ = 0;
  std::string error_;
};

const JsonValue& null_value() {
  static const JsonValue none;
  return none;
}

}  // namespace

bool JsonValue::has(const std::string& key) const {
  for (const auto& m : members) {
    if (m.first == key) return true;
  }
  return false;
}

// A null result may mean a missing member or a null one; has() tells them apart.
const JsonValue& JsonValue::operator[](const std::string& key) const {
  for (const auto& m : members) {
    if (m.first == key) return m.second;
  }
  return null_value();
}

const JsonValue& JsonValue::operator[](size_t index) const {
  return index < items.size() ? items[index] : null_value();
}

std::optional<JsonValue> parse_json(const std::string& text, std::string* error) {
  return Parser(text).document(error);
}

}  // namespace kavro_test
