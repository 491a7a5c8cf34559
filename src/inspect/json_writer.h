// A small streaming JSON writer: objects, arrays, strings, numbers, booleans and null, indented
// by two spaces. Strings are taken as bytes: printable ASCII and well-formed UTF-8 sequences are
// written as they are, control characters as \u00XX escapes, and every byte of no UTF-8
// sequence as U+FFFD, so any text from a level file gives valid JSON (and the raw byte 9B never
// looks like the character U+009B). The document is appended to a string, which the caller
// writes out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kavro {

// Whether `text` is well-formed UTF-8 (no overlong form, no surrogate, nothing past U+10FFFF).
bool is_utf8(std::string_view text);

class JsonWriter {
 public:
  explicit JsonWriter(std::string* out) : out_(out) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void key(std::string_view name);  // the next value is this member's

  void string(std::string_view text);
  void number(int64_t value);
  void number(float value);  // the shortest text that reads back as the same float
  void boolean(bool value);
  void null();

  // A member and its value in one call.
  void member(std::string_view name, int64_t value) {
    key(name);
    number(value);
  }
  void member(std::string_view name, std::string_view value) {
    key(name);
    string(value);
  }

  // A name from a level file (a file name, an entry ID, a level name): the member, and when the
  // name is not valid UTF-8 also "NAME_bytes", the hex digits of its raw bytes, so that two
  // names that differ only in invalid bytes stay apart.
  void name_member(std::string_view name, std::string_view text);

  // Ends the document with a line break.
  void finish() { out_->push_back('\n'); }

 private:
  void open(char bracket);
  void close(char bracket);
  void before_value();
  void write_string(std::string_view text);

  std::string* out_;
  std::vector<bool> has_items_;  // one per open container
  bool after_key_ = false;
};

}  // namespace kavro
