#include "inspect/json_writer.h"

#include <cmath>

#include "inspect/report_format.h"

namespace kavro {

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_items_.empty()) return;
  if (has_items_.back()) fputc(',', out_);
  has_items_.back() = true;
  fputc('\n', out_);
  for (size_t i = 0; i < has_items_.size(); ++i) fputs("  ", out_);
}

void JsonWriter::open(char bracket) {
  before_value();
  fputc(bracket, out_);
  has_items_.push_back(false);
}

void JsonWriter::close(char bracket) {
  const bool had_items = has_items_.back();
  has_items_.pop_back();
  if (had_items) {
    fputc('\n', out_);
    for (size_t i = 0; i < has_items_.size(); ++i) fputs("  ", out_);
  }
  fputc(bracket, out_);
}

void JsonWriter::key(std::string_view name) {
  before_value();
  write_string(name);
  fputs(": ", out_);
  after_key_ = true;
}

void JsonWriter::write_string(std::string_view text) {
  fputc('"', out_);
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      fputc('\\', out_);
      fputc(c, out_);
    } else if (c == '\n') {
      fputs("\\n", out_);
    } else if (c < 0x20 || c >= 0x7F) {
      fprintf(out_, "\\u%04x", c);
    } else {
      fputc(c, out_);
    }
  }
  fputc('"', out_);
}

void JsonWriter::string(std::string_view text) {
  before_value();
  write_string(text);
}

void JsonWriter::number(int64_t value) {
  before_value();
  fprintf(out_, "%lld", static_cast<long long>(value));
}

void JsonWriter::number(float value) {
  before_value();
  if (std::isfinite(value)) {
    fputs(float_text(value).c_str(), out_);
  } else {
    fputs("null", out_);  // JSON has no infinities or NaN
  }
}

void JsonWriter::boolean(bool value) {
  before_value();
  fputs(value ? "true" : "false", out_);
}

void JsonWriter::null() {
  before_value();
  fputs("null", out_);
}

}  // namespace kavro
