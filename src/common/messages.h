// Where the library's messages go. The library never prints: it says what happened to the
// current message sink, and each tool decides where that goes. kavroconv keeps the default sink,
// which writes to standard output and standard error exactly as printf and perror would;
// kavroinspect collects the messages of the entry it reads and turns them into problems.
//
// How a step of the library says that it failed is its Status (status.h); the functions that the
// level formats define say it here, on the sink, with their own failure values. A condition
// after which the program cannot sensibly go on (no memory, no temporary file, a configuration
// that cannot be opened while packing) is raised as FatalError after its message; each tool
// catches it in one place (run_tool).
#pragma once

#include <cerrno>
#include <cstdarg>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace kavro {

enum class Channel {
  OUT,    // the user's output (standard output in kavroconv)
  ERROR,  // the error stream (standard error in kavroconv)
};

class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // `line` is the line of the text being read that the message is about, 0 when none.
  virtual void write(Channel channel, std::string_view text, int line) = 0;
  // A message of the printf `format` and its arguments. The default makes the text and writes
  // it; a sink may instead leave unmade what it would not keep.
  virtual void write_format(Channel channel, int line, const char* format, va_list args)
      __attribute__((format(printf, 4, 0)));
};

// Standard output and standard error, through the C library's buffered streams.
class StdioSink final : public MessageSink {
 public:
  void write(Channel channel, std::string_view text, int line) override;
};

// Standard output as the tools check it, as GNU's close_stdout does. A write that fails there
// sets only the stream's error flag, and its reason is gone by the close: the first reason is
// kept instead, at the write. The StdioSink notes each of its writes; a tool's main notes what
// it prints itself (`ok` false when the call returned an error).
void note_standard_output(bool ok);
// Flushes and closes standard output at the end of a tool; true when everything written there
// went through. Else false after "TOOL: standard output: REASON" on standard error. A closed
// standard output that nothing was written to is no fault.
bool close_standard_output(const char* tool);

// Drops everything; for the fuzzers.
class NullSink final : public MessageSink {
 public:
  void write(Channel, std::string_view, int) override {}
  void write_format(Channel, int, const char*, va_list) override {}
};

// Keeps every message in order. The kept text is bounded: past `limit` bytes further messages
// are only counted, so hostile input cannot make the collection grow without end.
class CollectingSink final : public MessageSink {
 public:
  struct Message {
    Channel channel;
    std::string text;
    int line;
  };
  explicit CollectingSink(size_t limit = size_t(1) << 24) : limit_(limit) {}
  void write(Channel channel, std::string_view text, int line) override;

  const std::vector<Message>& messages() const { return messages_; }
  size_t dropped() const { return dropped_; }  // messages not kept because of the limit
  std::string text(Channel channel) const;     // all text of one channel, in order
  std::string all_text() const;                // both channels, in order
  void clear();

 private:
  size_t limit_;
  size_t kept_ = 0;
  size_t dropped_ = 0;
  std::vector<Message> messages_;
};

// The sink the library reports to; a StdioSink until a SinkScope replaces it.
MessageSink& message_sink();

// Makes `sink` the current sink for the scope's lifetime; scopes nest.
class SinkScope {
 public:
  explicit SinkScope(MessageSink& sink);
  ~SinkScope();
  SinkScope(const SinkScope&) = delete;
  SinkScope& operator=(const SinkScope&) = delete;

 private:
  MessageSink* previous_;
};

// printf-style messages to the current sink.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));        // output
void say_error(const char* format, ...) __attribute__((format(printf, 1, 2)));  // error stream
// Messages about line `line` of the text being read.
void say_at(int line, const char* format, ...) __attribute__((format(printf, 2, 3)));
void say_error_at(int line, const char* format, ...) __attribute__((format(printf, 2, 3)));
void say_text(std::string_view text);  // output, as fputs

// An error value of the library's own, beside the errno values: something other than a regular
// file (a device, a FIFO, a socket) stands where a file is to be written or read.
constexpr int NOT_A_REGULAR_FILE = 0x10000;

// strerror's text for an errno value, and "not a regular file" for NOT_A_REGULAR_FILE.
std::string error_text(int error);

// perror's text on the error stream: "what: <error_text(error)>\n" ("<error_text>\n" when
// `what` is empty).
void report_errno(const std::string& what, int error = errno);

// Raised after a fatal condition's message has gone to the sink.
class FatalError : public std::exception {
 public:
  const char* what() const noexcept override { return "fatal condition, already reported"; }
};

[[noreturn]] void fatal();
// perror's text for `what` with the error, then FatalError; for "no memory" pass ENOMEM.
[[noreturn]] void fatal_errno(const std::string& what, int error = errno);

}  // namespace kavro
