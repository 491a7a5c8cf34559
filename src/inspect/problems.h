// The problems kavroinspect names for one file. The readers report damage through the library's
// message sink; while a reader runs, kavroinspect collects those messages and each becomes a
// problem of the file, so the report on standard output stays clean for scripts.
#pragma once

#include <string>
#include <vector>

#include "common/messages.h"

namespace kavro {

struct Problem {
  Problem(std::string text, int line = 0) : text(std::move(text)), line(line) {}
  Problem(const char* text) : text(text) {}
  bool operator==(const Problem& other) const {
    return text == other.text && line == other.line;
  }

  std::string text;
  int line = 0;  // the line of the file's own text that the problem is about; 0 for none
};

using Problems = std::vector<Problem>;

// How a problem of `path` is shown: "path: text", or "path:line: text" for one about a line.
std::string problem_line(const std::string& path, const Problem& problem);

// Adds each non-empty line of `messages` to `problems` as "what: line" (the line alone when
// `what` is empty). A line that ends with
// ':' introduces the next one ("Error ... icon:" and then the reason), and the two become one.
void add_message_lines(const std::string& what, const std::string& messages, Problems* problems);

// Adds the collected messages of a configuration reader. A message about a line becomes one
// problem without its "Error:" or "Warning:" word: about that line of the file itself when
// `what` is empty, else "what:line: text". Other messages are added as add_message_lines does.
void add_config_messages(const std::string& what, const CollectingSink& sink, Problems* problems);

// Runs `body` with the library's messages collected and hands them to `add` (with `what` and
// `problems`) when it ends; returns what `body` returns. A fatal condition inside (no memory,
// no temporary file) still has its messages added before it goes on up.
template <class Body, class Add>
auto with_messages(const std::string& what, Problems* problems, Add add, Body body) {
  CollectingSink sink;
  struct Flush {
    const std::string& what;
    Problems* problems;
    CollectingSink& sink;
    Add add;
    ~Flush() { add(what, sink, problems); }
  } flush{what, problems, sink, add};
  SinkScope scope(sink);
  return body();
}

// with_messages for any reader: the messages as add_message_lines adds them.
template <class Body>
auto with_collected_messages(const std::string& what, Problems* problems, Body body) {
  return with_messages(
      what, problems,
      [](const std::string& w, const CollectingSink& s, Problems* p) {
        add_message_lines(w, s.all_text(), p);
      },
      body);
}

// with_messages for the configuration reader: the messages as add_config_messages adds them.
template <class Body>
auto with_config_messages(const std::string& what, Problems* problems, Body body) {
  return with_messages(what, problems, add_config_messages, body);
}

}  // namespace kavro
