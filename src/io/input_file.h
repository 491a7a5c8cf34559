// Reading a level file: a C stream over the file that remembers why a read failed, so that a
// bad sector is told apart from the end of the file (a short read is not an end). The reads go
// through the fault injection hook of the tests.
#pragma once

#include <SDL.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "common/status.h"

struct stat;

namespace kavro {

// Opens `path` for reading as the tools open their inputs: without blocking (opening a FIFO
// without a writer, or a device, would otherwise wait), close-on-exec, and only when it is a
// regular file. The descriptor in `*fd`, with the file's status in `status`; else `*fd` is -1 and
// the Status has the error (EISDIR for a folder, NOT_A_REGULAR_FILE for a device, FIFO or
// socket) and its text: errno's, or "not a regular file". A path in a folder that a FolderHeld
// scope holds is opened in that folder.
Status open_regular_file(const std::string& path, struct stat* status, int* fd);

class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Opens the regular file at `path` for reading (open_regular_file); the error when it cannot.
  Status open(const std::string& path);
  FILE* get() const { return file_; }
  // The errno of the first read that failed, 0 while every read succeeded (EIO when only the
  // stream says that a read failed).
  int error() const {
    if (state_.error != 0) return state_.error;
    return file_ && ferror(file_) ? EIO : 0;
  }
  void close();

  struct State {
    int fd = -1;
    int error = 0;
  };

 private:
  FILE* file_ = nullptr;
  State state_;
};

// An SDL stream in `*stream` that reads the regular file at `path` the same way (through the
// fault injection hook), opened as open_regular_file opens it; its size, from the same
// descriptor, in `*size`. Closing the stream closes the file. When the file cannot be opened,
// `*stream` is null and the Status is open_regular_file's.
Status open_input_stream(const std::string& path, SDL_RWops** stream, uint64_t* size = nullptr);

// The file descriptor beneath a stream of open_input_stream, whose offset is the stream's
// position (the stream keeps no buffer), for copying from it in the kernel; -1 for any other
// stream.
int input_stream_fd(SDL_RWops* stream);

}  // namespace kavro
