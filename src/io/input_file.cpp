/*
 * Offers a regular file either as a C stream, through fopencookie callbacks, or as an SDL stream,
 * through a table of functions. Both open it with open_regular_file and read with read_input,
 * which notes the first error in a State beside the descriptor. An InputFile holds its State as a
 * member, while an SDL stream owns one on the heap that stream_close deletes.
 */
#include "io/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "common/messages.h"
#include "io/disk.h"
#include "io/output_file.h"

namespace kavro {

namespace {

ssize_t read_input(void* cookie, char* buffer, size_t size) {
  auto* state = static_cast<InputFile::State*>(cookie);
  const ssize_t got = disk().read(state->fd, buffer, size);
  if (got >= 0) return got;
  // The first failure is kept, so that a later one does not hide the cause.
  if (state->error == 0) state->error = errno != 0 ? errno : EIO;
  return -1;
}

int seek_input(void* cookie, off64_t* offset, int whence) {
  auto* state = static_cast<InputFile::State*>(cookie);
  const off_t at = disk().seek(state->fd, off_t(*offset), whence);
  if (at < 0) return -1;
  *offset = at;
  return 0;
}

// Called by fclose(). The State belongs to the InputFile and is not freed, so its error can still
// be asked for after the close.
int close_input(void* cookie) {
  auto* state = static_cast<InputFile::State*>(cookie);
  const int result = ::close(state->fd);
  state->fd = -1;
  return result;
}

InputFile::State* state_of(SDL_RWops* rw) {
  return static_cast<InputFile::State*>(rw->hidden.unknown.data1);
}

// Reads on after short reads until the request is full, the data ends or a read fails. Only whole
// items are counted: 38 bytes for ten items of 4 give 9, though the descriptor has moved past all
// 38.
int stream_read(SDL_RWops* rw, void* data, int size, int count) {
  if (size <= 0 || count <= 0) return 0;
  const size_t want = size_t(size) * size_t(count);
  size_t got = 0;
  while (got < want) {
    const ssize_t n = read_input(state_of(rw), static_cast<char*>(data) + got, want - got);
    if (n < 0) {
      SDL_SetError("Error reading from datastream");
      return got > 0 ? int(got / size_t(size)) : -1;
    }
    if (n == 0) break;
    got += size_t(n);
  }
  return int(got / size_t(size));
}

int stream_seek(SDL_RWops* rw, int offset, int whence) {
  const int how = whence == RW_SEEK_SET ? SEEK_SET : whence == RW_SEEK_CUR ? SEEK_CUR : SEEK_END;
  const off_t at = disk().seek(state_of(rw)->fd, off_t(offset), how);
  // The result is an int, so a position that does not fit in one is reported as a failure.
  if (at < 0 || at > INT32_MAX) {
    SDL_SetError("Error seeking in datastream");
    return -1;
  }
  return int(at);
}

int stream_write(SDL_RWops*, const void*, int, int) {
  SDL_SetError("the stream is for reading only");
  return -1;
}

int stream_close(SDL_RWops* rw) {
  InputFile::State* state = state_of(rw);
  const int result = state->fd >= 0 ? ::close(state->fd) : 0;
  delete state;
  SDL_FreeRW(rw);
  return result;
}

}  // namespace

Status open_regular_file(const std::string& path, struct stat* status, int* fd) {
  // O_NONBLOCK changes nothing on a regular file; O_NOCTTY keeps a terminal from becoming ours.
  // A file of a level being written is read from the folder the level started in.
  const HeldLocation at = held_location(path);
  *fd = disk().open_at(at.folder, at.name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0);
  if (*fd < 0) return Status::from_errno(errno);
  int error = NOT_A_REGULAR_FILE;
  // Asks the open descriptor, not the path, so the answer is about the very file that will be
  // read, whatever the path names by now.
  if (fstat(*fd, status) != 0) error = errno;
  else if (S_ISDIR(status->st_mode)) error = EISDIR;
  else if (S_ISREG(status->st_mode)) return Status::ok();
  ::close(*fd);
  *fd = -1;
  return Status::from_errno(error);
}

Status open_input_stream(const std::string& path, SDL_RWops** stream, uint64_t* size) {
  *stream = nullptr;
  struct stat status;
  int fd = -1;
  if (const Status opened = open_regular_file(path, &status, &fd); !opened) return opened;
  if (size) *size = uint64_t(status.st_size);
  SDL_RWops* rw = SDL_AllocRW();
  if (!rw) {
    ::close(fd);
    return Status::from_errno(ENOMEM);
  }
  auto* state = new InputFile::State;
  state->fd = fd;
  rw->read = stream_read;
  rw->seek = stream_seek;
  rw->write = stream_write;
  rw->close = stream_close;
  rw->hidden.unknown.data1 = state;
  *stream = rw;
  return Status::ok();
}

int input_stream_fd(SDL_RWops* stream) {
  // The read function marks the streams made here; in any other stream data1 is not a State and
  // must not be read as one.
  return stream && stream->read == stream_read ? state_of(stream)->fd : -1;
}

InputFile::~InputFile() { close(); }

Status InputFile::open(const std::string& path) {
  // The old stream closes before the State is reset, because close_input still needs the old
  // descriptor in it.
  close();
  state_ = State();
  struct stat st;
  const Status opened = open_regular_file(path, &st, &state_.fd);
  if (!opened) return opened;
  const cookie_io_functions_t functions = {read_input, nullptr, seek_input, close_input};
  // The stream keeps the address of state_, so the InputFile must stay where it is while the
  // stream is open.
  file_ = fopencookie(&state_, "rb", functions);
  if (!file_) {
    // Taken before the close below, which may change errno.
    const Status failed = Status::from_errno(errno);
    ::close(state_.fd);
    state_.fd = -1;
    return failed;
  }
  return Status::ok();
}

void InputFile::close() {
  if (file_) fclose(file_);
  file_ = nullptr;
}

}  // namespace kavro
