// The problems kavroinspect names for one file. The readers report damage through the library's
// message sink; while a reader runs, kavroinspect collects those messages and each becomes a
// problem of the file, so the report on standard output stays clean for scripts.
#pragma once

#include <string>
#include <vector>

#include "common/messages.h"

namespace kavro {

using Problems = std::vector<std::string>;

// Adds each non-empty line of `messages` to `problems` as "what: line" (the line alone when
// `what` is empty). A line that ends with
// ':' introduces the next one ("Error ... icon:" and then the reason), and the two become one.
void add_message_lines(const std::string& what, const std::string& messages, Problems* problems);

// Runs `body` with the library's messages collected and adds them as problems about `what`;
// returns what `body` returns. A fatal condition inside (no memory, no temporary file) still
// has its messages added before it goes on up.
template <class Body>
auto with_collected_messages(const std::string& what, Problems* problems, Body body) {
  CollectingSink sink;
  struct Flush {
    const std::string& what;
    Problems* problems;
    CollectingSink& sink;
    ~Flush() { add_message_lines(what, sink.all_text(), problems); }
  } flush{what, problems, sink};
  SinkScope scope(sink);
  return body();
}

}  // namespace kavro
