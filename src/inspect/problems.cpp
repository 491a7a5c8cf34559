#include "inspect/problems.h"

#include <cstring>
#include <string_view>

namespace kavro {

namespace {

// The words with which the readers start a message; a problem says what, not how bad.
const char* const SEVERITY_WORDS[] = {"Error: ", "Error! ", "Warning: ", "Warning! ", "WARNING! "};
// The terrain lookup's note on what it used instead, in the enumerator's name.
constexpr std::string_view TERRAIN_FALLBACK_NOTE = " (set to TER_FREE)";

// One message as one line of text: its lines joined by a blank, without the severity word.
std::string one_remark(const std::string& message) {
  std::string text;
  for (size_t start = 0; start < message.size();) {
    size_t end = message.find('\n', start);
    if (end == std::string::npos) end = message.size();
    const std::string_view line = std::string_view(message).substr(start, end - start);
    const size_t first = line.find_first_not_of(' ');
    if (first != std::string_view::npos) {
      if (!text.empty()) text += ' ';
      text += line.substr(first);
    }
    start = end + 1;
  }
  for (const char* word : SEVERITY_WORDS) {
    if (text.compare(0, strlen(word), word) == 0) {
      text.erase(0, strlen(word));
      break;
    }
  }
  const size_t note = text.rfind(TERRAIN_FALLBACK_NOTE);
  if (note != std::string::npos && note + TERRAIN_FALLBACK_NOTE.size() == text.size()) {
    text.erase(note);
  }
  return text;
}

}  // namespace

std::string problem_line(const std::string& path, const Problem& problem) {
  if (problem.line > 0) return path + ":" + std::to_string(problem.line) + ": " + problem.text;
  return path + ": " + problem.text;
}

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
      problems->back().text += " " + line.substr(text == std::string::npos ? line.size() : text);
    } else {
      problems->push_back(what.empty() ? line : what + ": " + line);
    }
    continued = line.back() == ':';
  }
}

void add_config_messages(const std::string& what, const CollectingSink& sink, Problems* problems) {
  for (const CollectingSink::Message& m : sink.messages()) {
    if (m.line <= 0) {
      add_message_lines(what, m.text, problems);
    } else if (what.empty()) {
      problems->push_back(Problem(one_remark(m.text), m.line));
    } else {
      problems->push_back(what + ":" + std::to_string(m.line) + ": " + one_remark(m.text));
    }
  }
}

}  // namespace kavro
