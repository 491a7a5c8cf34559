#include "inspect/problems.h"

#include <cstring>
#include <string_view>

namespace kavro {

namespace {

// The words with which the readers start a message; a problem says what, not how bad.
const char* const SEVERITY_WORDS[] = {"Error: ", "Error! ", "Warning: ", "Warning! ", "WARNING! "};
// The terrain lookup's note on what it used instead, in the enumerator's name.
constexpr std::string_view TERRAIN_FALLBACK_NOTE = " (set to TER_FREE)";

// One message as one line of text, appended to `text`: its lines joined by a blank, without
// the severity word.
void append_remark(std::string* text, std::string_view message) {
  const size_t from = text->size();
  for (size_t start = 0; start < message.size();) {
    size_t end = message.find('\n', start);
    if (end == std::string_view::npos) end = message.size();
    const std::string_view line = message.substr(start, end - start);
    const size_t first = line.find_first_not_of(' ');
    if (first != std::string_view::npos) {
      if (text->size() > from) *text += ' ';
      *text += line.substr(first);
    }
    start = end + 1;
  }
  const std::string_view remark = std::string_view(*text).substr(from);
  for (const char* word : SEVERITY_WORDS) {
    const size_t length = strlen(word);
    if (remark.compare(0, length, word) == 0) {
      text->erase(from, length);
      break;
    }
  }
  const size_t note = text->size() - from >= TERRAIN_FALLBACK_NOTE.size()
                          ? text->size() - TERRAIN_FALLBACK_NOTE.size()
                          : std::string::npos;
  if (note != std::string::npos && text->compare(note, std::string::npos, TERRAIN_FALLBACK_NOTE) == 0) {
    text->erase(note);
  }
}

}  // namespace

bool is_one_line_format(const char* format) {
  char last = '\0';  // the last byte the line is known to end with; '0' stands for a number
  for (const char* p = format; *p != '\0'; ++p) {
    if (p - format > 1000) return false;  // a message's text is cut far beyond this
    if (*p == '\n') return p[1] == '\0' && last != '\0' && last != ':';
    if (*p != '%') {
      last = *p;
      continue;
    }
    ++p;
    if (*p == '%') {
      last = '%';
      continue;
    }
    while (*p != '\0' && strchr("-+ #0123456789.hljztL", *p) != nullptr) ++p;
    if (*p == '\0' || strchr("diouxX", *p) == nullptr) return false;
    last = '0';
  }
  return false;  // no line end: the text goes on in the next message
}

Problems::Problems(std::initializer_list<Problem> problems) {
  for (const Problem& p : problems) push_back(p);
}

void Problems::push_back(Problem problem) {
  ++count_;
  last_kept_ = kept_.size() < PROBLEMS_KEPT;
  if (!last_kept_) return;
  if (problem.text.size() > MESSAGE_KEPT) problem.text.resize(MESSAGE_KEPT);
  kept_.push_back(std::move(problem));
}

void Problems::push_summary(Problem problem) {
  if (!full()) {
    push_back(std::move(problem));
    return;
  }
  if (summaries_from_ > kept_.size()) summaries_from_ = kept_.size();
  ++count_;
  last_kept_ = true;
  if (problem.text.size() > MESSAGE_KEPT) problem.text.resize(MESSAGE_KEPT);
  kept_.push_back(std::move(problem));
}

void Problems::extend_last(std::string_view text) {
  if (!last_kept_) return;
  std::string& last = kept_.back().text;
  if (last.size() < MESSAGE_KEPT) last += text.substr(0, MESSAGE_KEPT - last.size());
}

void Problems::append(Problems&& other) {
  const size_t summaries = other.summaries_from();
  for (size_t i = 0; i < other.kept_.size(); ++i) {
    if (i < summaries) push_back(std::move(other.kept_[i]));
    else push_summary(std::move(other.kept_[i]));
  }
  // The counted ones stay counted: they come after the kept ones, so they are past the limit here
  // too.
  count_ += other.count_ - other.kept_.size();
  if (other.count_ > other.kept_.size()) last_kept_ = false;
}

std::string problem_line(const std::string& path, const Problem& problem) {
  if (problem.line > 0) return path + ":" + std::to_string(problem.line) + ": " + problem.text;
  return path + ": " + problem.text;
}

void ProblemLines::add(std::string_view text) {
  for (;;) {
    const size_t end = text.find('\n');
    if (line_.size() < MESSAGE_KEPT) {
      line_.append(text.substr(0, end).substr(0, MESSAGE_KEPT - line_.size()));
    }
    if (end == std::string_view::npos) return;
    end_line();
    text.remove_prefix(end + 1);
  }
}

void ProblemLines::finish() {
  end_line();
  continued_ = false;
}

void ProblemLines::end_line() {
  if (line_.empty()) return;
  if (continued_) {
    const size_t text = line_.find_first_not_of(' ');
    problems_->extend_last(" " + line_.substr(text == std::string::npos ? line_.size() : text));
  } else if (problems_->full()) {
    problems_->count_one();  // only counted: no need to make its text
  } else {
    problems_->push_back(what_.empty() ? line_ : what_ + ": " + line_);
  }
  continued_ = line_.back() == ':';
  line_.clear();
}

void add_message_lines(const std::string& what, std::string_view messages, Problems* problems) {
  ProblemLines lines(what, problems);
  lines.add(messages);
  lines.finish();
}

void add_config_message(const std::string& what, std::string_view text, int line,
                        Problems* problems) {
  if (line <= 0) {
    add_message_lines(what, text, problems);
  } else if (problems->full()) {
    problems->count_one();  // only counted: no need to make its text
  } else {
    std::string problem;
    if (!what.empty()) problem = what + ":" + std::to_string(line) + ": ";
    append_remark(&problem, text);
    problems->push_back(what.empty() ? Problem(std::move(problem), line) : Problem(std::move(problem)));
  }
}

ProblemSink::ProblemSink(std::string what, Problems* target, Style style)
    : what_(std::move(what)), target_(target), style_(style), lines_(what_, &found_) {}

ProblemSink::~ProblemSink() {
  lines_.finish();
  target_->append(std::move(found_));
}

void ProblemSink::write(Channel, std::string_view text, int line) {
  text = text.substr(0, MESSAGE_KEPT);
  if (style_ == Style::LINES) {
    lines_.add(text);
  } else {
    add_config_message(what_, text, line, &found_);
  }
}

void ProblemSink::write_format(Channel channel, int line, const char* format, va_list args) {
  if (!counted_unmade(line, format)) MessageSink::write_format(channel, line, format, args);
}

bool ProblemSink::counted_unmade(int line, const char* format) {
  if (!found_.full()) return false;
  if (format != last_format_) {
    // A reader says the same few messages over and over: their formats, string literals (the
    // build warns of any other), are looked at once.
    last_format_ = format;
    last_format_one_line_ = is_one_line_format(format);
  }
  const bool one_problem =
      style_ == Style::CONFIG && line > 0
          ? true
          : last_format_one_line_ &&
                (style_ == Style::CONFIG || lines_.between_problems());
  if (!one_problem) return false;
  found_.count_one();
  return true;
}

}  // namespace kavro
