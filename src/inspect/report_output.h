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

// The JSON report, appended to `out` a file at a time: {"format_version": 1, "files": [...]},
// as docs/kavroinspect-report.schema.json describes it.
constexpr int JSON_REPORT_VERSION = 1;
class JsonReport {
 public:
  explicit JsonReport(std::string* out) : json_(out) {
    json_.begin_object();
    json_.member("format_version", int64_t(JSON_REPORT_VERSION));
    json_.key("files");
    json_.begin_array();
  }
  void add(const FileReport& report);
  void finish() {
    json_.end_array();
    json_.end_object();
    json_.finish();
  }

 private:
  JsonWriter json_;
};

}  // namespace kavro
