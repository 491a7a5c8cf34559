#include "inspect/problems.h"

namespace kavro {

void add_message_lines(const std::string& what, const std::string& messages, Problems* problems) {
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
      problems->back() += " " + line.substr(text == std::string::npos ? line.size() : text);
    } else {
      problems->push_back(what.empty() ? line : what + ": " + line);
    }
    continued = line.back() == ':';
  }
}

}  // namespace kavro
