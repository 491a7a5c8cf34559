#include "io/output_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "common/messages.h"
#include "io/fault_injection.h"
#include "io/folder_lock.h"
#include "io/signals.h"
#include "io/temp_registry.h"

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
// False, errno set, when it is still there.
bool remove_file(int dir_fd, const std::string& name) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (unlinkat(dir_fd, name.c_str(), 0) == 0 || errno == ENOENT) return true;
  }
  return false;
}

// The file name in a path: what follows its last '/'.
std::string name_in(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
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

// What refusal_at says of a file's status.
static int refusal_of(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return EISDIR;
  // A link is replaced; a device, FIFO or socket there is not ours to replace.
  return S_ISREG(st.st_mode) || S_ISLNK(st.st_mode) ? 0 : NOT_A_REGULAR_FILE;
}

int refusal_at(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? refusal_of(st) : 0;
}

// A folder held open for the files written into it.
struct OutputFolder {
  explicit OutputFolder(std::string folder_path) : path(std::move(folder_path)) {
    fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) error = errno;
  }
  ~OutputFolder() {
    if (fd >= 0) ::close(fd);
  }
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;
  std::string path;
  int fd = -1;
  int error = 0;
};

namespace {

FolderHeld* folders_held = nullptr;

}  // namespace

std::shared_ptr<OutputFolder> FolderHeld::folder_for(const std::string& folder) {
  for (FolderHeld* held = folders_held; held; held = held->previous_) {
    if (held->folder_->path == folder) return held->folder_;
  }
  return std::make_shared<OutputFolder>(folder);
}

HeldLocation held_location(const std::string& path) {
  const std::string folder = folder_of(path);
  for (FolderHeld* held = folders_held; held; held = held->previous_) {
    if (held->folder_->path == folder && held->folder_->fd >= 0) {
      return {held->folder_->fd, name_in(path)};
    }
  }
  return {AT_FDCWD, path};
}

FolderHeld::FolderHeld(const std::string& folder)
    : folder_(std::make_shared<OutputFolder>(folder)), previous_(folders_held) {
  folders_held = this;
}

FolderHeld::~FolderHeld() { folders_held = previous_; }

std::string temporary_name_beside(const std::string& path) {
  static const char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  constexpr size_t SUFFIX = 8;  // ".~" and six letters
  const size_t name_size = name_in(path).size();
  std::string name = name_size + SUFFIX <= NAME_MAX
                         ? path
                         : path.substr(0, path.size() - name_size + (NAME_MAX - SUFFIX));
  name += ".~";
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

int OutputFile::folder_fd() const { return folder_ ? folder_->fd : AT_FDCWD; }

bool OutputFile::open() {
  name_ = name_in(path_);
  if (name_.empty()) return fail(EISDIR);
  if (name_.size() > NAME_MAX) return fail(ENAMETOOLONG);  // no such file can exist
  const std::string folder = folder_of(path_);
  if (!folder_ || folder_->path != folder) folder_ = FolderHeld::folder_for(folder);
  if (folder_->fd < 0) return fail(folder_->error);
  struct stat st;
  const bool something = fstatat(folder_->fd, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  const bool earlier_file = something && S_ISREG(st.st_mode);
  if (something && refusal_of(st) != 0) return fail(refusal_of(st));
  if (earlier_file && faccessat(folder_->fd, name_.c_str(), W_OK, 0) != 0) return fail(errno);
  for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    std::string candidate = temporary_name_beside(path_);
    std::string candidate_name = name_in(candidate);
    if (inject_fault()) return fail(errno);
    // Made and registered in one step, so that a signal handler never misses the file.
    SignalsHeld held;
    fd_ = ::openat(folder_->fd, candidate_name.c_str(),
                   O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd_ >= 0) {
      temp_path_ = std::move(candidate);
      temp_name_ = std::move(candidate_name);
      // A file that replaces an earlier one keeps its permission bits, and, for root, its owner
      // and group (first: a change of owner clears the set-ID bits); best effort, as sed -i.
      if (earlier_file) {
        if (geteuid() == 0 && fchown(fd_, st.st_uid, st.st_gid) != 0) { /* the new owner stays */ }
        if (fchmod(fd_, st.st_mode & 07777) != 0) { /* the usual mode stays */ }
      }
      register_temporary_file(folder_->fd, temp_name_, temp_path_);
      if (!buffer_) buffer_.reset(new uint8_t[BUFFER_SIZE]);
      return true;
    }
    if (errno != EEXIST) return fail(errno);
  }
  return fail(EEXIST);
}

bool OutputFile::open_named() {
  if (path_ == "-") return open_in_memory(STDOUT_FILENO, false);
  struct stat st;
  if (lstat(path_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char* target = realpath(path_.c_str(), nullptr);
    if (!target) return fail(errno);  // a dangling link, or one that leads nowhere
    path_ = target;
    free(target);
  }
  if (stat(path_.c_str(), &st) != 0) return errno == ENOENT ? open() : fail(errno);
  if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
    const int target = ::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    return target >= 0 ? open_in_memory(target, false) : fail(errno);
  }
  if (!S_ISREG(st.st_mode)) return fail(NOT_A_REGULAR_FILE);
  if (access(folder_of(path_).c_str(), W_OK) != 0 && access(path_.c_str(), W_OK) == 0) {
    const int target = ::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    return target >= 0 ? open_in_memory(target, true) : fail(errno);
  }
  return open();
}

bool OutputFile::open_in_memory(int target, bool truncate) {
  in_place_ = true;
  target_fd_ = target;
  truncate_target_ = truncate;
  if (inject_fault()) return fail(errno);
  fd_ = memfd_create("kavro output", MFD_CLOEXEC);
  if (fd_ < 0) return fail(errno);
  if (!buffer_) buffer_.reset(new uint8_t[BUFFER_SIZE]);
  return true;
}

// Copies the gathered bytes to the target, from its start; false, error set, on a failed write.
bool OutputFile::put_in_place() {
  if (truncate_target_ && ftruncate(target_fd_, 0) != 0) return fail(errno);
  std::vector<uint8_t> piece(COPY_STEP);
  for (int64_t at = 0; at < size_;) {
    const ssize_t n = pread(fd_, piece.data(), size_t(std::min<int64_t>(size_ - at, COPY_STEP)), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(n < 0 ? errno : EIO);
    for (ssize_t done = 0; done < n;) {
      if (inject_fault()) return fail(errno);
      const ssize_t w = ::write(target_fd_, piece.data() + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return fail(w < 0 ? errno : ENOSPC);
      done += w;
    }
    at += n;
  }
  return true;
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
  if (ok && in_place_) ok = put_in_place();
  const int closed = ::close(fd_);
  fd_ = -1;
  if (ok && closed != 0) ok = fail(errno);
  if (in_place_ && target_fd_ != STDOUT_FILENO && target_fd_ >= 0) {
    if (::close(target_fd_) != 0 && ok) ok = fail(errno);
    target_fd_ = -1;
  }
  return ok;
}

bool OutputFile::commit() {
  if (committed_) return true;
  if (!finish()) return false;
  if (in_place_) return committed_ = true;
  if (inject_fault() ||
      renameat(folder_fd(), temp_name_.c_str(), folder_fd(), name_.c_str()) != 0) {
    return fail(errno);
  }
  unregister_temporary_file(temp_path_);
  committed_ = true;
  return true;
}

void OutputFile::discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (target_fd_ >= 0 && target_fd_ != STDOUT_FILENO) ::close(target_fd_);
  target_fd_ = -1;
  finished_ = true;
  if (!committed_ && !temp_path_.empty()) {
    if (!keep_temp_) remove_file(folder_fd(), temp_name_);
    unregister_temporary_file(temp_path_);
    temp_path_.clear();
  }
}

namespace {

// The names of one file of a set inside its folder.
struct Names {
  int dir;
  const char* temp;
  const char* final_name;
};

bool rename_in(int dir, const char* from, const char* to) {
  return renameat(dir, from, dir, to) == 0;
}

// Swaps the two names; where the file system cannot swap, moves the final file aside to a third
// name first and the new file in after it, which leaves the same two names behind.
bool exchange(const Names& n, const std::string& final_path) {
  if (inject_fault()) return false;
  if (renameat2(n.dir, n.temp, n.dir, n.final_name, RENAME_EXCHANGE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  const std::string aside = name_in(temporary_name_beside(final_path));
  if (!rename_in(n.dir, n.final_name, aside.c_str())) return false;
  if (!rename_in(n.dir, n.temp, n.final_name)) {
    const int error = errno;
    rename_in(n.dir, aside.c_str(), n.final_name);
    errno = error;
    return false;
  }
  if (rename_in(n.dir, aside.c_str(), n.temp)) return true;
  const int error = errno;  // put things back as they were
  rename_in(n.dir, n.final_name, aside.c_str());
  rename_in(n.dir, n.temp, n.final_name);
  rename_in(n.dir, aside.c_str(), n.temp);
  errno = error;
  return false;
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

PlacedFilesHeld* placed_files_held = nullptr;

}  // namespace

PlacedFilesHeld::PlacedFilesHeld() : previous_(placed_files_held) { placed_files_held = this; }

PlacedFilesHeld::~PlacedFilesHeld() {
  for (const std::string& path : paths_) unregister_temporary_file(path);
  placed_files_held = previous_;
}

bool remove_placed_file(const std::string& path) {
  for (PlacedFilesHeld* held = placed_files_held; held; held = held->previous_) {
    auto at = std::find(held->paths_.begin(), held->paths_.end(), path);
    if (at == held->paths_.end()) continue;
    if (!remove_registered_file(path)) return false;
    held->paths_.erase(at);
    return true;
  }
  return remove_file(AT_FDCWD, path);
}

OutputFile& OutputSet::add(const std::string& path) {
  files_.push_back(std::make_unique<OutputFile>(path));
  // The files of one folder share its handle, so a level is put in place in one folder.
  for (size_t i = files_.size() - 1; i-- > 0;) {
    if (files_[i]->folder_ && files_[i]->folder_->path == folder_of(path)) {
      files_.back()->folder_ = files_[i]->folder_;
      break;
    }
  }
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

// Undoes the placing of one file. A swapped one is swapped back, or else the earlier file is
// renamed back over the new one; when neither works, the earlier file stays where it is, under
// the temporary name, and is never removed. A new file with nothing before it goes back to its
// temporary name, or else is removed.
void OutputSet::roll_back(OutputFile& f, bool swapped) {
  const Names n{f.folder_fd(), f.temp_name_.c_str(), f.name_.c_str()};
  if (swapped) {
    if (exchange(n, f.path()) || rename_in(n.dir, n.temp, n.final_name)) return;
    f.keep_temp_ = true;
    unregister_temporary_file(f.temp_path());  // not even a signal removes it now
    stranded_.push_back({f.path(), f.temp_path()});
  } else if (!rename_in(n.dir, n.final_name, n.temp)) {
    remove_file(n.dir, n.final_name);
  }
}

bool OutputSet::commit(size_t count) {
  count = std::min(count, files_.size());
  stranded_.clear();
  left_behind_.clear();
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
    const Names n{f.folder_fd(), f.temp_name_.c_str(), f.name_.c_str()};
    struct stat st;
    const bool swap = fstatat(n.dir, n.final_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    const bool ok = swap ? exchange(n, f.path()) : !inject_fault() && rename_in(n.dir, n.temp, n.final_name);
    if (!ok) {
      const int error = errno;
      for (auto p = placed.rbegin(); p != placed.rend(); ++p) roll_back(*p->file, p->swapped);
      return fail(f.path(), error);  // every temporary file goes with its owner, but a stranded one
    }
    placed.push_back({&f, swap});
  }
  for (const Placed& p : placed) {
    OutputFile& f = *p.file;
    if (placed_files_held) {
      register_temporary_file(f.folder_fd(), f.name_, f.path());
      placed_files_held->paths_.push_back(f.path());
    }
    // The earlier file, now that the whole level stands.
    if (p.swapped && !remove_file(f.folder_fd(), f.temp_name_)) left_behind_.push_back(f.temp_path());
    unregister_temporary_file(f.temp_path());
    f.committed_ = true;
  }
  return true;
}

}  // namespace kavro
