/*
 * Diverts file descriptors 1 and 2 into a temporary file, then restores them and returns the text,
 * which add_message_lines splits into problems.
 */
#include "inspect/message_capture.h"

#include <unistd.h>

#include <cstdio>

namespace kavro {

MessageCapture::MessageCapture() {
  // Text buffered earlier must leave now, or it would land in the capture.
  fflush(stdout);
  fflush(stderr);
  file_ = tmpfile();
  if (!file_) return;
  saved_out_ = dup(STDOUT_FILENO);
  saved_err_ = dup(STDERR_FILENO);
  if (saved_out_ < 0 || saved_err_ < 0 || dup2(fileno(file_), STDOUT_FILENO) < 0 ||
      dup2(fileno(file_), STDERR_FILENO) < 0) {
    // Undoes a half-made redirection; later calls return an empty string.
    finish();
  }
}

MessageCapture::~MessageCapture() { finish(); }

std::string MessageCapture::finish() {
  if (finished_) return {};
  // Lets the destructor run after an explicit call without closing anything twice.
  finished_ = true;
  // Must precede the restoring dup2 calls, while buffered text still goes to the file.
  fflush(stdout);
  fflush(stderr);
  if (saved_out_ >= 0) {
    dup2(saved_out_, STDOUT_FILENO);
    close(saved_out_);
  }
  if (saved_err_ >= 0) {
    dup2(saved_err_, STDERR_FILENO);
    close(saved_err_);
  }
  std::string text;
  if (!file_) return text;
  rewind(file_);
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, file_)) > 0) text.append(buffer, got);
  fclose(file_);
  return text;
}

void add_message_lines(const std::string& what, const std::string& messages,
                       std::vector<std::string>* problems) {
  bool continued = false;  // the last line ended with ':' and goes on in the next one
  size_t start = 0;
  while (start < messages.size()) {
    size_t end = messages.find('\n', start);
    if (end == std::string::npos) end = messages.size();
    const std::string line = messages.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    if (continued) {
      const size_t text = line.find_first_not_of(' ');
      // "Bad icon:" followed by "  too big" becomes "what: Bad icon: too big".
      problems->back() += " " + line.substr(text == std::string::npos ? line.size() : text);
    } else {
      problems->push_back(what + ": " + line);
    }
    continued = line.back() == ':';
  }
}

}  // namespace kavro
