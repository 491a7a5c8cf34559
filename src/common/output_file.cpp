#include "common/output_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "common/fault_injection.h"
#include "common/signals.h"
#include "common/temp_registry.h"

namespace kavro {

namespace {

// Bytes gathered before they go to the file in one write; larger pieces go straight to it. A
// writer whose output fails part way sees the failure at the write that fills the buffer, or,
// for the last bytes, at the next seek or at finish(). SDL's BMP writer ends with seeks that
// patch its header, so a failure anywhere in a BMP is one of SDL's write or seek failures.
constexpr size_t BUFFER_SIZE = 65536;
constexpr int NAME_ATTEMPTS = 100;
// Bytes copied by one step of copy_from.
constexpr size_t COPY_STEP = size_t(1) << 20;

// Letters for temporary names from a generator of our own: rand() belongs to the icon key
// colours, whose sequence must not change.
uint64_t next_random() {
  static uint64_t state = uint64_t(time(nullptr)) ^ (uint64_t(getpid()) << 32) ^ 0x9E3779B97F4A7C15ull;
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

// Removes a file of ours; a failure that may pass (an interrupted or busy call) is tried again.
void remove_file(const std::string& path) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (unlink(path.c_str()) == 0 || errno == ENOENT) return;
  }
}

bool write_all_at(int fd, const uint8_t* data, size_t size, int64_t offset) {
  while (size > 0) {
    if (inject_fault()) return false;
    const ssize_t n = pwrite(fd, data, size, off_t(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    data += n;
    size -= size_t(n);
    offset += n;
  }
  return true;
}

// SDL stream callbacks over an OutputFile.
OutputFile* owner_of(SDL_RWops* rw) { return static_cast<OutputFile*>(rw->hidden.unknown.data1); }

int stream_seek(SDL_RWops* rw, int offset, int whence) {
  OutputFile* out = owner_of(rw);
  const int how = whence == RW_SEEK_SET ? SEEK_SET : whence == RW_SEEK_CUR ? SEEK_CUR : SEEK_END;
  if (!out->seek(offset, how) || out->tell() > INT_MAX) {
    SDL_SetError("%s", strerror(out->error() != 0 ? out->error() : EOVERFLOW));
    return -1;
  }
  return int(out->tell());
}

int stream_read(SDL_RWops*, void*, int, int) {
  SDL_SetError("the stream is for writing only");
  return -1;
}

int stream_write(SDL_RWops* rw, const void* data, int size, int count) {
  if (size <= 0 || count <= 0) return 0;
  OutputFile* out = owner_of(rw);
  // SDL says itself that a write failed; the owner keeps the reason.
  return out->write(data, size_t(size) * size_t(count)) ? count : 0;
}

int stream_close(SDL_RWops*) { return 0; }  // the owner frees the stream

}  // namespace

std::string temporary_name_beside(const std::string& path) {
  static const char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string name = path + ".~";
  uint64_t r = next_random();
  for (int i = 0; i < 6; ++i, r /= 62) name += LETTERS[r % 62];
  return name;
}

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {}

OutputFile::~OutputFile() {
  discard();
  if (stream_) SDL_FreeRW(stream_);
}

bool OutputFile::fail(int error) {
  if (!failed_) {
    failed_ = true;
    error_ = error != 0 ? error : EIO;
  }
  return false;
}

bool OutputFile::open() {
  struct stat st;
  if (lstat(path_.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return fail(EISDIR);
    if (S_ISREG(st.st_mode) && access(path_.c_str(), W_OK) != 0) return fail(errno);
  }
  for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    std::string candidate = temporary_name_beside(path_);
    if (inject_fault()) return fail(errno);
    // Made and registered in one step, so that a signal handler never misses the file.
    SignalsHeld held;
    fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd_ >= 0) {
      temp_path_ = std::move(candidate);
      register_temporary_file(temp_path_);
      if (!buffer_) buffer_.reset(new uint8_t[BUFFER_SIZE]);
      return true;
    }
    if (errno != EEXIST) return fail(errno);
  }
  return fail(EEXIST);
}

bool OutputFile::flush_buffer() {
  if (buffered_ == 0) return true;
  const bool ok = write_all_at(fd_, buffer_.get(), buffered_, buffer_start_);
  buffered_ = 0;
  return ok || fail(errno);
}

bool OutputFile::write(const void* data, size_t size) {
  if (failed_ || fd_ < 0 || finished_) return fail(failed_ ? error_ : EBADF);
  const FaultPlan& plan = fault_plan();
  if (plan.fail_after_bytes >= 0 && position_ + int64_t(size) > plan.fail_after_bytes) {
    ++fault_plan().fired;
    return fail(ENOSPC);
  }
  if (buffer_start_ + int64_t(buffered_) != position_ && !flush_buffer()) return false;
  if (buffered_ == 0) buffer_start_ = position_;
  if (buffered_ + size > BUFFER_SIZE) {
    if (!flush_buffer()) return false;
    buffer_start_ = position_;
    if (size >= BUFFER_SIZE) {
      if (!write_all_at(fd_, static_cast<const uint8_t*>(data), size, position_)) return fail(errno);
      position_ += int64_t(size);
      size_ = std::max(size_, position_);
      buffer_start_ = position_;
      return true;
    }
  }
  // Most writes are a few bytes (header fields, palette entries) or a row: one copy each.
  if (size > 0) memcpy(buffer_.get() + buffered_, data, size);
  buffered_ += size;
  position_ += int64_t(size);
  size_ = std::max(size_, position_);
  if (buffered_ == BUFFER_SIZE) {
    if (!flush_buffer()) return false;
    buffer_start_ = position_;
  }
  return true;
}

uint64_t OutputFile::copy_from(int in, uint64_t size) {
  if (failed_ || fd_ < 0 || finished_) {
    fail(failed_ ? error_ : EBADF);
    return 0;
  }
  const FaultPlan& plan = fault_plan();
  if (plan.fail_after_bytes >= 0 && position_ + int64_t(size) > plan.fail_after_bytes) {
    ++fault_plan().fired;
    fail(ENOSPC);
    return 0;
  }
  if (!flush_buffer()) return 0;  // the bytes written before go first
  std::vector<uint8_t> buffer;  // only when the kernel cannot copy
  uint64_t copied = 0;
  while (copied < size) {
    const size_t want = size_t(std::min<uint64_t>(size - copied, COPY_STEP));
    if (inject_fault()) break;  // the read fails
    ssize_t n = -1;
    if (buffer.empty()) {
      if (inject_fault()) {
        fail(errno);
        break;
      }
      loff_t at = position_;
      n = copy_file_range(in, nullptr, fd_, &at, want, 0);
      if (n < 0 && errno == EINTR) continue;
      // Where the kernel cannot copy (another file system, an old kernel) or the copy failed,
      // the buffer goes on, and tells a failed read from a failed write.
      if (n < 0) buffer.resize(COPY_STEP);
    }
    if (!buffer.empty()) {
      do {
        n = ::read(in, buffer.data(), want);
      } while (n < 0 && errno == EINTR);
      if (n > 0 && !write_all_at(fd_, buffer.data(), size_t(n), position_)) {
        fail(errno);
        break;
      }
    }
    if (n <= 0) break;  // the source ended or failed to read
    position_ += n;
    size_ = std::max(size_, position_);
    copied += uint64_t(n);
  }
  buffer_start_ = position_;
  return copied;
}

bool OutputFile::seek(int64_t offset, int whence) {
  if (fd_ < 0 || finished_) return fail(failed_ ? error_ : EBADF);
  const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? position_ : size_;
  if ((offset < 0 && base < -offset) || (offset > 0 && base > INT64_MAX - offset)) {
    return fail(EINVAL);
  }
  // Buffered bytes go out first, as a seek of a C stream flushes them. A file that has failed
  // already is lost anyway; the position still moves, so a writer goes on to its own end.
  if (!failed_ && !flush_buffer()) return false;
  buffered_ = 0;
  position_ = base + offset;
  buffer_start_ = position_;
  return true;
}

SDL_RWops* OutputFile::stream() {
  if (!stream_) {
    stream_ = SDL_AllocRW();
    if (!stream_) return nullptr;
    stream_->seek = stream_seek;
    stream_->read = stream_read;
    stream_->write = stream_write;
    stream_->close = stream_close;
    stream_->hidden.unknown.data1 = this;
  }
  return stream_;
}

bool OutputFile::finish() {
  if (finished_) return !failed_;
  if (fd_ < 0) return fail(failed_ ? error_ : EBADF);
  finished_ = true;
  bool ok = !failed_ && flush_buffer();
  if (ok && fault_plan().fail_close) {
    ++fault_plan().fired;
    ok = fail(fault_plan().error);
  }
  if (ok && inject_fault()) ok = fail(errno);
  const int closed = ::close(fd_);
  fd_ = -1;
  if (ok && closed != 0) ok = fail(errno);
  return ok;
}

bool OutputFile::commit() {
  if (committed_) return true;
  if (!finish()) return false;
  if (inject_fault() || rename(temp_path_.c_str(), path_.c_str()) != 0) return fail(errno);
  unregister_temporary_file(temp_path_);
  committed_ = true;
  return true;
}

void OutputFile::discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  finished_ = true;
  if (!committed_ && !temp_path_.empty()) {
    remove_file(temp_path_);
    unregister_temporary_file(temp_path_);
    temp_path_.clear();
  }
}

namespace {

// Swaps the two names; where the file system cannot swap, moves `final_path` aside to `aside`
// first and the new file in after it, which leaves the same two names behind.
bool exchange(const std::string& temp, const std::string& final_path) {
  if (inject_fault()) return false;
  if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, final_path.c_str(), RENAME_EXCHANGE) == 0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
  const std::string aside = temporary_name_beside(final_path);
  if (rename(final_path.c_str(), aside.c_str()) != 0) return false;
  if (rename(temp.c_str(), final_path.c_str()) != 0) {
    const int error = errno;
    rename(aside.c_str(), final_path.c_str());
    errno = error;
    return false;
  }
  if (rename(aside.c_str(), temp.c_str()) == 0) return true;
  const int error = errno;  // put things back as they were
  rename(final_path.c_str(), aside.c_str());
  rename(temp.c_str(), final_path.c_str());
  rename(aside.c_str(), temp.c_str());
  errno = error;
  return false;
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace

OutputFile& OutputSet::add(const std::string& path) {
  files_.push_back(std::make_unique<OutputFile>(path));
  files_.back()->open();
  return *files_.back();
}

bool anything_at(std::initializer_list<std::string> paths) {
  for (const std::string& path : paths) {
    if (exists(path)) return true;
  }
  return false;
}

bool OutputSet::fail(const std::string& path, int error) {
  failed_path_ = path;
  error_ = error != 0 ? error : EIO;
  return false;
}

bool OutputSet::commit(size_t count) {
  count = std::min(count, files_.size());
  for (size_t i = 0; i < count; ++i) {
    if (!files_[i]->finish()) return fail(files_[i]->path(), files_[i]->error());
  }
  // A signal in the midst would leave part of the level in place.
  SignalsHeld held;
  struct Placed {
    OutputFile* file;
    bool swapped;  // the earlier file waits under the temporary name
  };
  std::vector<Placed> placed;
  for (size_t i = 0; i < count; ++i) {
    OutputFile& f = *files_[i];
    const bool swap = exists(f.path());
    const bool ok = swap ? exchange(f.temp_path_, f.path())
                         : !inject_fault() && rename(f.temp_path_.c_str(), f.path().c_str()) == 0;
    if (!ok) {
      const int error = errno;
      for (auto p = placed.rbegin(); p != placed.rend(); ++p) {
        if (p->swapped) exchange(p->file->temp_path_, p->file->path());
        else rename(p->file->path().c_str(), p->file->temp_path_.c_str());
      }
      return fail(f.path(), error);  // every temporary file goes with its owner
    }
    placed.push_back({&f, swap});
  }
  for (const Placed& p : placed) {
    if (p.swapped) remove_file(p.file->temp_path_);  // the earlier file
    unregister_temporary_file(p.file->temp_path_);
    p.file->committed_ = true;
  }
  return true;
}

}  // namespace kavro
