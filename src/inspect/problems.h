// The problems kavroinspect names for one file. The readers report damage through the library's
// message sink; while a reader runs, kavroinspect turns those messages into problems of the file
// as they arrive, so the report on standard output stays clean for scripts.
//
// Hostile input can make a reader say something for every byte it reads, so nothing here grows
// with the input: a file keeps its first PROBLEMS_KEPT problems and only counts the others, and a
// message is cut at MESSAGE_KEPT bytes before it is looked at.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "common/messages.h"

namespace kavro {

constexpr size_t PROBLEMS_KEPT = 100;  // per file; the others are counted
constexpr size_t MESSAGE_KEPT = 4096;  // bytes of one reader message, and of one problem

struct Problem {
  Problem(std::string text, int line = 0) : text(std::move(text)), line(line) {}
  Problem(const char* text) : text(text) {}
  bool operator==(const Problem& other) const {
    return text == other.text && line == other.line;
  }

  std::string text;
  int line = 0;  // the line of the file's own text that the problem is about; 0 for none
};

// The problems of one file in the order they were found: the first PROBLEMS_KEPT of them, and
// the number of all. Iterating visits the kept ones.
class Problems {
 public:
  Problems() = default;
  Problems(std::initializer_list<Problem> problems);

  void push_back(Problem problem);
  // A line that sums up the problems before it (how many pixels of a picture were wrong, after
  // a line for each of the first ones): kept even when the problems are full, and shown after
  // the "... and N more" line of the ones that were only counted (summaries_from()). One for a
  // file's picture at most, so that nothing grows with the input.
  void push_summary(Problem problem);
  // The index of the first kept problem that comes after the only counted ones: the first
  // summary pushed while the problems were full; size() of the kept ones when there is none.
  size_t summaries_from() const { return summaries_from_ < kept_.size() ? summaries_from_ : kept_.size(); }
  // Whether the next problem would only be counted, and counting it so.
  bool full() const { return kept_.size() >= PROBLEMS_KEPT; }
  void count_one() {
    ++count_;
    last_kept_ = false;
  }
  // Appends `text` to the last problem, unless that one was only counted.
  void extend_last(std::string_view text);
  // Adds the problems of `other` after these, as if each were pushed.
  void append(Problems&& other);

  size_t size() const { return size_t(count_); }  // all problems, kept or counted
  bool empty() const { return count_ == 0; }
  size_t omitted() const { return size_t(count_) - kept_.size(); }
  std::vector<Problem>::const_iterator begin() const { return kept_.begin(); }
  std::vector<Problem>::const_iterator end() const { return kept_.end(); }
  const Problem& operator[](size_t i) const { return kept_[i]; }
  const std::vector<Problem>& kept() const { return kept_; }
  bool operator==(const Problems& other) const {
    return count_ == other.count_ && kept_ == other.kept_;
  }

 private:
  std::vector<Problem> kept_;
  uint64_t count_ = 0;
  bool last_kept_ = false;
  size_t summaries_from_ = SIZE_MAX;
};

// How a problem of `path` is shown: "path: text", or "path:line: text" for one about a line.
std::string problem_line(const std::string& path, const Problem& problem);

// Turns a reader's messages into problems as they arrive, in memory that does not grow with
// them. Both channels form one text; each non-empty line of it becomes "what: line" (the line
// alone when `what` is empty). A line that ends with ':' introduces the next one ("Error ...
// icon:" and then the reason), and the two become one.
class ProblemLines {
 public:
  ProblemLines(std::string what, Problems* problems) : what_(std::move(what)), problems_(problems) {}
  void add(std::string_view text);
  void finish();  // the text after the last line end, if any, is a line too
  // Whether the next text starts a problem of its own: no line is begun or continued.
  bool between_problems() const { return line_.empty() && !continued_; }

 private:
  void end_line();
  std::string what_;
  Problems* problems_;
  std::string line_;
  bool continued_ = false;  // the last line ended with ':' and goes on in the next one
};

// Whether every text that the printf `format` makes is one line, ended by its only "\n", not
// empty and not ending in ':' before it: true when its conversions are all of integers (they
// make digits and signs only) and its literal text is so.
bool is_one_line_format(const char* format);

// Adds each non-empty line of `messages` to `problems` as ProblemLines does.
void add_message_lines(const std::string& what, std::string_view messages, Problems* problems);

// A message of the configuration reader as a problem. A message about a line becomes one problem
// without its "Error:" or "Warning:" word: about that line of the file itself when `what` is
// empty, else "what:line: text". Other messages are added as add_message_lines does.
void add_config_message(const std::string& what, std::string_view text, int line,
                        Problems* problems);

// The sink that, while a reader runs, turns its messages into problems: each message (cut at
// MESSAGE_KEPT bytes) through ProblemLines, or for the configuration reader one at a time
// through add_config_message. They are added to the target when the sink goes, after whatever
// the target gained meanwhile from inner sinks, as messages collected and handed on at the end.
class ProblemSink final : public MessageSink {
 public:
  enum class Style { LINES, CONFIG };
  ProblemSink(std::string what, Problems* target, Style style);
  ~ProblemSink() override;
  ProblemSink(const ProblemSink&) = delete;
  ProblemSink& operator=(const ProblemSink&) = delete;
  void write(Channel channel, std::string_view text, int line) override;
  // Past the kept problems, a message that is sure to be one problem is only counted, never
  // made: a configuration message about a line, or a message of one line (is_one_line_format)
  // that starts a problem of its own. Hostile input can make a reader say the same thing for
  // every byte it reads.
  void write_format(Channel channel, int line, const char* format, va_list args) override
      __attribute__((format(printf, 4, 0)));

 private:
  bool counted_unmade(int line, const char* format);
  std::string what_;
  Problems* target_;
  Style style_;
  Problems found_;
  ProblemLines lines_;
  const char* last_format_ = nullptr;  // the last format write_format was given
  bool last_format_one_line_ = false;  // and whether it is one line
};

// Runs `body` with the library's messages becoming problems in `style` and returns what `body`
// returns. A fatal condition inside (no memory, no temporary file) still has its messages added
// before it goes on up.
template <class Body>
auto with_messages(const std::string& what, Problems* problems, ProblemSink::Style style,
                   Body body) {
  ProblemSink sink(what, problems, style);
  SinkScope scope(sink);
  return body();
}

// with_messages for any reader: the messages as add_message_lines adds them.
template <class Body>
auto with_collected_messages(const std::string& what, Problems* problems, Body body) {
  return with_messages(what, problems, ProblemSink::Style::LINES, body);
}

// with_messages for the configuration reader: the messages as add_config_message adds them.
template <class Body>
auto with_config_messages(const std::string& what, Problems* problems, Body body) {
  return with_messages(what, problems, ProblemSink::Style::CONFIG, body);
}

}  // namespace kavro
