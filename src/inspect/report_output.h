// Writing what kavroinspect found: the listing for people and the JSON document for scripts.
#pragma once

#include <string>

#include "inspect/file_report.h"
#include "inspect/json_writer.h"

namespace kavro {

// "compact level", "KCMAP collision map", "level configuration" or "unknown".
const char* kind_name(FileKind kind);

// The facts of one file as indented text, appended to `out`.
void append_listing(std::string* out, const FileReport& report);

// One JSON array of file objects, appended to `out` a file at a time.
class JsonReport {
 public:
  explicit JsonReport(std::string* out) : json_(out) { json_.begin_array(); }
  void add(const FileReport& report);
  void finish() {
    json_.end_array();
    json_.finish();
  }

 private:
  JsonWriter json_;
};

}  // namespace kavro
