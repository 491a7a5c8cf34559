/*
 * Reads a file through a C stream laid over its own descriptor, so that the reason of a failed
 * read stays in the State. open() makes the descriptor and the stream; stdio then calls
 * read_input, seek_input and close_input with that State as cookie.
 */
#include "common/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/fault_injection.h"

namespace kavro {

namespace {

ssize_t read_input(void* cookie, char* buffer, size_t size) {
  auto* state = static_cast<InputFile::State*>(cookie);
  for (;;) {
    if (inject_fault()) break;
    const ssize_t got = ::read(state->fd, buffer, size);
    if (got >= 0) return got;
    if (errno != EINTR) break;
  }
  // The first reason is kept; 0 stands for no error, so an errno of 0 is stored as EIO.
  if (state->error == 0) state->error = errno != 0 ? errno : EIO;
  return -1;
}

int seek_input(void* cookie, off64_t* offset, int whence) {
  auto* state = static_cast<InputFile::State*>(cookie);
  const off_t at = lseek(state->fd, off_t(*offset), whence);
  if (at < 0) return -1;
  *offset = at;
  return 0;
}

int close_input(void* cookie) {
  auto* state = static_cast<InputFile::State*>(cookie);
  const int result = ::close(state->fd);
  state->fd = -1;
  return result;
}

}  // namespace

InputFile::~InputFile() { close(); }

bool InputFile::open(const std::string& path) {
  close();
  // Reset only after close(), whose callback still needs the old descriptor.
  state_ = State();
  state_.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (state_.fd < 0) return false;
  struct stat st;
  if (fstat(state_.fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(state_.fd);
    state_.fd = -1;
    errno = EISDIR;  // a folder opens, but nothing can be read from it
    return false;
  }
  const cookie_io_functions_t functions = {read_input, nullptr, seek_input, close_input};
  // The stream holds a pointer to state_, which must stay at its address until fclose.
  file_ = fopencookie(&state_, "rb", functions);
  if (!file_) {
    const int error = errno;
    ::close(state_.fd);
    state_.fd = -1;
    errno = error;
    return false;
  }
  return true;
}

void InputFile::close() {
  if (file_) fclose(file_);
  file_ = nullptr;
}

}  // namespace kavro
