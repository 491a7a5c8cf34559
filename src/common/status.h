// How a step of the library says how it went. There is one way inside the library:
//
// - A function that can fail returns a Status: ok, or failed with the error it met (an errno
//   value, or NOT_A_REGULAR_FILE) and the text that says it (strerror's, or the library's own).
//   A function that makes something returns it beside a Status (an out parameter or a small
//   struct), never an empty string or a null that the caller must interpret.
// - The functions that the level formats define keep their own results (0/1, null) and their
//   exact messages on the message sink; they map a Status onto them at their edge.
// - Running out of memory, and the few fatal conditions of kavroconv, are not a Status: they are
//   the one typed error FatalError (messages.h), raised after the message and caught in each
//   tool's main, in one place (run_tool, io/tool_start.h).
// - What kavroinspect finds in a file (its Problems) is the examination's result, the report's
//   content, not an error of the library: a Status says that a step could not be done.
#pragma once

#include <string>
#include <utility>

#include "common/messages.h"

namespace kavro {

class [[nodiscard]] Status {
 public:
  static Status ok() { return Status(); }
  // Failed with an errno value (or NOT_A_REGULAR_FILE); the text is error_text(error).
  static Status from_errno(int error) { return Status(error, error_text(error)); }
  // Failed with a text of the library's own, and the errno value behind it when there is one.
  static Status failure(std::string text, int error = 0) { return Status(error, std::move(text)); }

  bool is_ok() const { return !failed_; }
  explicit operator bool() const { return !failed_; }
  int error() const { return error_; }           // 0 when the failure has no errno value
  const std::string& text() const { return text_; }  // empty when ok

 private:
  Status() = default;
  Status(int error, std::string text) : failed_(true), error_(error), text_(std::move(text)) {}
  bool failed_ = false;
  int error_ = 0;
  std::string text_;
};

}  // namespace kavro
