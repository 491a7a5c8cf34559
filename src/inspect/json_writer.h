// A small streaming JSON writer: objects, arrays, strings, numbers, booleans and null, indented
// by two spaces. Strings are taken as bytes: printable ASCII and well-formed UTF-8 sequences are
// written as they are, every other byte as the \u00XX escape of the character of that value,
// so any text from a level file gives valid JSON. The document is appended to a string, which
// the caller writes out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kavro {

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
