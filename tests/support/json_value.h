// A strict JSON reader for the tests, written apart from the program's JSON writer so that what
// the writer makes is checked by an independent parser.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kavro_test {

struct JsonValue {
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };
  Type type = Type::kNull;
  bool boolean = false;
  double number = 0;
  std::string text;  // as UTF-8; text that is not well-formed UTF-8 is refused
  std::vector<JsonValue> items;
  std::vector<std::pair<std::string, JsonValue>> members;

  bool has(const std::string& key) const;
  // A missing member or index gives a null value.
  const JsonValue& operator[](const std::string& key) const;
  const JsonValue& operator[](size_t index) const;
  long long integer() const { return static_cast<long long>(number); }
};

// The value of a whole document; nullopt with a reason for anything that is not strict JSON.
std::optional<JsonValue> parse_json(const std::string& text, std::string* error);

}  // namespace kavro_test
