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
  if (has_items_.back()) out_->push_back(',');
  has_items_.back() = true;
  out_->push_back('\n');
  for (size_t i = 0; i < has_items_.size(); ++i) out_->append("  ");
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
    for (size_t i = 0; i < has_items_.size(); ++i) out_->append("  ");
  }
  out_->push_back(bracket);
}

void JsonWriter::key(std::string_view name) {
  before_value();
  write_string(name);
  out_->append(": ");
  after_key_ = true;
}

void JsonWriter::write_string(std::string_view text) {
  out_->push_back('"');
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out_->push_back('\\');
      out_->push_back(c);
    } else if (c == '\n') {
      out_->append("\\n");
    } else if (c < 0x20 || c >= 0x7F) {
      appendf(out_, "\\u%04x", c);
    } else {
      out_->push_back(c);
    }
  }
  out_->push_back('"');
}

void JsonWriter::string(std::string_view text) {
  before_value();
  write_string(text);
}

void JsonWriter::number(int64_t value) {
  before_value();
  appendf(out_, "%lld", static_cast<long long>(value));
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
