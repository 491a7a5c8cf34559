// The readers report damage with printf and fprintf on standard output and standard error. While a
// reader runs, kavroinspect collects those messages: each becomes a problem of the file, printed
// with the file's name, and the report on standard output stays clean for scripts.
#pragma once

#include <string>
#include <vector>

namespace kavro {

// Sends standard output and standard error (both the C streams and file descriptors 1 and 2) to
// a temporary file from construction until finish(). Captures nest.
class MessageCapture {
 public:
  MessageCapture();
  ~MessageCapture();  // finishes, if finish() was not called
  MessageCapture(const MessageCapture&) = delete;
  MessageCapture& operator=(const MessageCapture&) = delete;

  // Restores both streams and returns what was printed meanwhile.
  std::string finish();

 private:
  FILE* file_ = nullptr;  // null when no temporary file could be made: nothing is captured
  int saved_out_ = -1;
  int saved_err_ = -1;
  bool finished_ = false;
};

// Adds each non-empty line of `messages` to `problems` as "what: line". A line that ends with
// ':' introduces the next one ("Error ... icon:" and then the reason), and the two become one.
void add_message_lines(const std::string& what, const std::string& messages,
                       std::vector<std::string>* problems);

}  // namespace kavro
