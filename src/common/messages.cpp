/*
 * Turns messages into text and hands them to the current sink. The printf-style functions pass
 * through send() to the sink's write_format, which by default ends in write(); say_text and
 * report_errno call write() directly. Failures on standard output are remembered in shared
 * variables from the first write until close_standard_output reports them.
 */
#include "common/messages.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace kavro {

namespace {

StdioSink default_sink;
MessageSink* current_sink = &default_sink;
int output_error = 0;  // the reason of the first failed write to standard output
bool output_written = false;

__attribute__((format(printf, 3, 0))) void send(Channel channel, int line, const char* format,
                                               va_list args) {
  current_sink->write_format(channel, line, format, args);
}

}  // namespace

void MessageSink::write_format(Channel channel, int line, const char* format, va_list args) {
  char small[512];
  va_list copy;
  // The first vsnprintf uses up its va_list, and a long text needs the arguments again.
  va_copy(copy, args);
  const int length = vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (length < 0) return;
  // The length leaves out the terminator: 511 bytes still fit, while 512 go to a string of 513
  // whose last byte is then popped.
  if (size_t(length) < sizeof small) {
    write(channel, std::string_view(small, size_t(length)), line);
    return;
  }
  std::string text(size_t(length) + 1, '\0');
  vsnprintf(&text[0], text.size(), format, args);
  text.pop_back();
  write(channel, text, line);
}

void StdioSink::write(Channel channel, std::string_view text, int) {
  FILE* stream = channel == Channel::OUT ? stdout : stderr;
  const bool ok = fwrite(text.data(), 1, text.size(), stream) == text.size();
  if (channel == Channel::OUT) note_standard_output(ok);
}

void note_standard_output(bool ok) {
  output_written = true;
  // A later failure does not replace the first reason, which may be gone from errno by the close.
  if (output_error == 0 && (!ok || ferror(stdout))) output_error = errno != 0 ? errno : EIO;
}

bool close_standard_output(const char* tool) {
  if (fflush(stdout) != 0 && output_error == 0) output_error = errno != 0 ? errno : EIO;
  if (ferror(stdout) && output_error == 0) output_error = EIO;
  // Cleared so that EBADF below can only come from fclose; it counts as a failure only if a write
  // was noted before.
  errno = 0;
  if (fclose(stdout) != 0 && output_error == 0 && (errno != EBADF || output_written)) {
    output_error = errno != 0 ? errno : EIO;
  }
  if (output_error == 0) return true;
  say_error("%s: standard output: %s\n", tool, strerror(output_error));
  return false;
}

void CollectingSink::write(Channel channel, std::string_view text, int line) {
  // A message is kept whole or not at all. With a limit of 10 and 8 bytes kept, one of 3 is
  // dropped, yet a later one of 2 still fits.
  if (kept_ + text.size() > limit_) {
    ++dropped_;
    return;
  }
  kept_ += text.size();
  messages_.push_back(Message{channel, std::string(text), line});
}

std::string CollectingSink::text(Channel channel) const {
  std::string text;
  for (const Message& m : messages_) {
    if (m.channel == channel) text += m.text;
  }
  return text;
}

std::string CollectingSink::all_text() const {
  std::string text;
  for (const Message& m : messages_) text += m.text;
  return text;
}

void CollectingSink::clear() {
  messages_.clear();
  kept_ = 0;
  dropped_ = 0;
}

MessageSink& message_sink() { return *current_sink; }

// The sink is held by pointer, so it must outlive the scope, and nested scopes must end in reverse
// order.
SinkScope::SinkScope(MessageSink& sink) : previous_(current_sink) { current_sink = &sink; }
SinkScope::~SinkScope() { current_sink = previous_; }

void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  send(Channel::OUT, 0, format, args);
  va_end(args);
}

void say_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  send(Channel::ERROR, 0, format, args);
  va_end(args);
}

void say_at(int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  send(Channel::OUT, line, format, args);
  va_end(args);
}

void say_error_at(int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  send(Channel::ERROR, line, format, args);
  va_end(args);
}

void say_text(std::string_view text) { current_sink->write(Channel::OUT, text, 0); }

std::string error_text(int error) {
  return error == NOT_A_REGULAR_FILE ? "not a regular file" : strerror(error);
}

void report_errno(const std::string& what, int error) {
  std::string text = what.empty() ? std::string() : what + ": ";
  text += error_text(error);
  text += '\n';
  // Written as plain text, not as a format, so a percent sign in a path stays as it is.
  current_sink->write(Channel::ERROR, text, 0);
}

void fatal() { throw FatalError(); }

void fatal_errno(const std::string& what, int error) {
  report_errno(what, error);
  fatal();
}

}  // namespace kavro
