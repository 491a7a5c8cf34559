/*
 * Serves exact reads at 64-bit offsets from one of three sources: an open descriptor, bytes in
 * memory, or a range of another ExaminedFile. One of the open calls picks the source, and read_at
 * looks at holding_, fd_ and whole_, in that order, to find it. hold() may follow open() to move a
 * descriptor's reads into memory. read_bytes, the SDL stream and the picture input go through
 * read_at, though the picture input also hands out the in-memory bytes when there are any. Reads
 * are const, yet record their failure in error_.
 */
#include "inspect/examined_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <new>

#include "common/messages.h"
#include "io/input_file.h"

namespace kavro {

ExaminedFile::~ExaminedFile() {
  if (fd_ >= 0) close(fd_);
}

Status ExaminedFile::open(const std::string& path) {
  struct stat st;
  const Status opened = open_regular_file(path, &st, &fd_);
  error_ = opened.error();
  if (!opened) return opened;
  size_ = uint64_t(st.st_size);
  path_ = path;
  whole_ = nullptr;
  return opened;
}

void ExaminedFile::open_bytes(std::vector<uint8_t> bytes) {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  holding_ = false;
  held_.reset();
  held_size_ = 0;
  whole_ = nullptr;
  bytes_ = std::move(bytes);
  size_ = bytes_.size();
}

void ExaminedFile::open_part(const ExaminedFile& whole, uint64_t offset, uint64_t size) {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  bytes_.clear();
  holding_ = false;
  held_.reset();
  held_size_ = 0;
  whole_ = &whole;
  offset_ = offset;
  size_ = size;
}

namespace {

const char* const ENDS_EARLY = "the file ends early";

}  // namespace

void ExaminedFile::hold() {
  if (fd_ < 0 || holding_ || size_ > MAX_HELD) return;
  // Set before anything can fail: from here on read_at answers from held_ and hold_error_, even
  // when the allocation or a read below stops short.
  holding_ = true;
  held_size_ = 0;
  hold_error_ = 0;
  held_.reset(new (std::nothrow) uint8_t[size_ > 0 ? size_t(size_) : 1]);
  if (!held_) {
    hold_error_ = ENOMEM;
    return;
  }
  while (held_size_ < size_) {
    const ssize_t got = pread(fd_, held_.get() + held_size_, size_t(size_ - held_size_),
                              off_t(held_size_));
    if (got < 0 && errno == EINTR) continue;
    // A return of 0 means the file is now shorter than when it was measured; error 0 makes later
    // reads past held_size_ say that it ends early.
    if (got <= 0) {
      hold_error_ = got < 0 ? errno : 0;
      return;
    }
    held_size_ += uint64_t(got);
  }
}

// For a part, the pointer is the whole's own plus offset_, so parts of parts add up their offsets.
// A hold that stopped short gives null, because a caller takes the pointer as good for size()
// bytes.
const uint8_t* ExaminedFile::whole_bytes() const {
  if (whole_) {
    const uint8_t* all = whole_->whole_bytes();
    return all ? all + offset_ : nullptr;
  }
  if (fd_ < 0) return bytes_.data();
  return holding_ && held_size_ == size_ ? held_.get() : nullptr;
}

Status ExaminedFile::read_at(uint64_t offset, void* data, size_t size) const {
  if (holding_) {
    // The offset is compared first so that the subtraction cannot wrap, and offset + size, which
    // could overflow, is never formed. With 100 bytes held, offset 90 and size 20 fail because 20
    // > 10.
    if (offset > held_size_ || size > held_size_ - offset) {
      error_ = hold_error_;
      return error_ != 0 ? Status::from_errno(error_) : Status::failure(ENDS_EARLY);
    }
    if (size > 0) memcpy(data, held_.get() + offset, size);
    return Status::ok();
  }
  if (fd_ < 0) {
    if (offset > size_ || size > size_ - offset) {
      error_ = 0;
      return Status::failure(ENDS_EARLY);
    }
    if (whole_) {
      const Status read = whole_->read_at(offset_ + offset, data, size);
      if (!read) error_ = whole_->error();
      return read;
    }
    if (size > 0) memcpy(data, bytes_.data() + offset, size);
    return Status::ok();
  }
  uint8_t* out = static_cast<uint8_t*>(data);
  // pread may return fewer bytes than asked for, so the loop goes on from there: 60 of 100 bytes
  // read leaves 40 to read at offset + 60.
  while (size > 0) {
    const ssize_t got = pread(fd_, out, size, off_t(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      error_ = got < 0 ? errno : 0;
      return error_ != 0 ? Status::from_errno(error_) : Status::failure(ENDS_EARLY);
    }
    out += got;
    size -= size_t(got);
    offset += uint64_t(got);
  }
  return Status::ok();
}

Status ExaminedFile::read_bytes(uint64_t offset, uint64_t size,
                                std::vector<uint8_t>* bytes) const {
  bytes->clear();
  // Checked before the resize, so that a size claimed by damaged data cannot allocate more than
  // the file's own size.
  if (offset > size_ || size > size_ - offset) {
    error_ = 0;
    return Status::failure(ENDS_EARLY);
  }
  try {
    bytes->resize(size_t(size));
  } catch (const std::bad_alloc&) {
    error_ = ENOMEM;
    return Status::from_errno(ENOMEM);
  }
  const Status read = read_at(offset, bytes->data(), bytes->size());
  if (!read) bytes->clear();
  return read;
}

std::string ExaminedFile::error_text() const {
  return error_ != 0 ? kavro::error_text(error_) : ENDS_EARLY;
}

std::string ExaminedFile::resolved_path() const {
  if (fd_ < 0) return std::string();
  // The kernel's name of the descriptor: the file that was opened, wherever its name led.
  const std::string link = "/proc/self/fd/" + std::to_string(fd_);
  char target[PATH_MAX + 1];
  const ssize_t length = readlink(link.c_str(), target, PATH_MAX);
  if (length < 0 && errno == ENOENT) {
    // No /proc: the name as it resolves now, which is the opened file unless it was changed.
    return realpath(path_.c_str(), target) ? std::string(target) : std::string();
  }
  if (length <= 0 || target[0] != '/') return std::string();
  const std::string path(target, size_t(length));
  // A file deleted since it was opened is named "PATH (deleted)": it cannot be told for sure.
  static const std::string DELETED = " (deleted)";
  if (path.size() > DELETED.size() &&
      path.compare(path.size() - DELETED.size(), DELETED.size(), DELETED) == 0) {
    return std::string();
  }
  return path;
}

namespace {

// 64 KiB: a 1000-pixel row of a map is one copy, and its file a few reads.
constexpr size_t STREAM_BUFFER = 65536;

struct StreamState {
  const ExaminedFile* file;
  uint64_t position;
  std::vector<uint8_t> buffer;  // the file's bytes from buffer_at, buffer.size() of them
  uint64_t buffer_at = 0;
  bool failed = false;  // a read of the file failed
};

StreamState* stream_state(SDL_RWops* rw) { return static_cast<StreamState*>(rw->hidden.unknown.data1); }

int examined_seek(SDL_RWops* rw, int offset, int whence) {
  StreamState* s = stream_state(rw);
  const int64_t base = whence == RW_SEEK_SET ? 0
                       : whence == RW_SEEK_CUR ? int64_t(s->position)
                                               : int64_t(s->file->size());
  // The sum is made in 64 bits and checked before it is narrowed to the int returned. A position
  // past the end is accepted, and a read there gives 0 items.
  const int64_t at = base + offset;
  if (at < 0 || at > INT32_MAX) {
    SDL_SetError("Error seeking in datastream");
    return -1;
  }
  s->position = uint64_t(at);
  return int(at);
}

int examined_read(SDL_RWops* rw, void* data, int size, int count) {
  if (size <= 0 || count <= 0) return 0;
  StreamState* s = stream_state(rw);
  const uint64_t left = s->position < s->file->size() ? s->file->size() - s->position : 0;
  // Only whole items are read: with 10 bytes left, 5 items of 4 bytes become 2 items, 8 bytes, and
  // the last 2 bytes stay unread.
  const uint64_t items = std::min<uint64_t>(uint64_t(count), left / uint64_t(size));
  const size_t length = size_t(items) * size_t(size);
  uint8_t* out = static_cast<uint8_t*>(data);
  size_t done = 0;
  while (done < length) {
    const uint64_t at = s->position + done;
    const size_t want = length - done;
    if (at >= s->buffer_at && at < s->buffer_at + s->buffer.size()) {
      const size_t n = std::min<size_t>(want, size_t(s->buffer_at + s->buffer.size() - at));
      memcpy(out + done, s->buffer.data() + (at - s->buffer_at), n);
      done += n;
      continue;
    }
    bool read;
    if (want >= STREAM_BUFFER) {  // large reads go straight to the caller's memory
      read = s->file->read_at(at, out + done, want).is_ok();
      if (read) done = length;
    } else {
      // Here `at` is below the file's size, so the block has at least one byte and the next round
      // of the loop copies from it.
      s->buffer.resize(size_t(std::min<uint64_t>(STREAM_BUFFER, s->file->size() - at)));
      s->buffer_at = at;
      read = s->file->read_at(at, s->buffer.data(), s->buffer.size()).is_ok();
      // A failed read may have filled part of the buffer; once emptied it matches no position, so
      // a later read cannot take its bytes for the file's.
      if (!read) s->buffer.clear();
    }
    if (!read) {
      s->failed = true;
      SDL_SetError("Error reading from datastream");
      return -1;
    }
  }
  // Reached only when the full length was read, so a failed read leaves the position where it was.
  s->position += length;
  return int(items);
}

int examined_write(SDL_RWops*, const void*, int, int) {
  SDL_SetError("the stream is for reading only");
  return -1;
}

int examined_close(SDL_RWops* rw) {
  delete stream_state(rw);
  SDL_FreeRW(rw);
  return 0;
}

}  // namespace

SDL_RWops* open_examined_stream(const ExaminedFile& file) {
  SDL_RWops* rw = SDL_AllocRW();
  if (!rw) return nullptr;
  rw->seek = examined_seek;
  rw->read = examined_read;
  rw->write = examined_write;
  rw->close = examined_close;
  rw->hidden.unknown.data1 = new StreamState{&file, 0, {}, 0};
  return rw;
}

bool examined_stream_failed(SDL_RWops* stream) { return stream_state(stream)->failed; }

bool ExaminedFile::is(const std::string& path, bool follow_links) const {
  struct stat opened, named;
  if (fd_ < 0 || fstat(fd_, &opened) != 0) return false;
  if ((follow_links ? stat(path.c_str(), &named) : lstat(path.c_str(), &named)) != 0) return false;
  // Device and inode together identify a file, so a hard link under another name compares equal
  // and a copy does not.
  return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

PictureInput picture_input(const ExaminedFile& file) {
  PictureInput input;
  input.size = file.size();
  input.read_at = [&file](uint64_t offset, void* data, size_t size) {
    return file.read_at(offset, data, size).is_ok();
  };
  input.bytes = file.whole_bytes();
  return input;
}

}  // namespace kavro
