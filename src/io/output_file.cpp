#include "io/output_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iterator>
#include <optional>

#include "common/messages.h"
#include "io/disk.h"
#include "io/folder_lock.h"
#include "io/signals.h"
#include "io/temp_registry.h"

namespace kavro {

namespace {

// Bytes gathered before they go to the file in one write; larger pieces go straight to it. SDL's
// BMP writer ends with seeks that patch its header, so a failure anywhere in a BMP is one of
// SDL's write or seek failures.
constexpr size_t BUFFER_SIZE = 65536;
constexpr int NAME_ATTEMPTS = 100;
// Bytes copied by one step of copy_from and put_in_place.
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
Status remove_file(int dir_fd, const std::string& name) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (disk().unlink_at(dir_fd, name.c_str()) == 0 || errno == ENOENT) return Status::ok();
  }
  return Status::from_errno(errno);
}

// Whether an unnamed file can be given a name: through /proc/self/fd, looked at once, before
// anything is written.
bool names_open_files() {
  static const bool works = ::access("/proc/self/fd", X_OK) == 0;
  return works;
}

// The file name in a path: what follows its last '/'.
std::string name_in(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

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
    // Open for reading, so that the folder's lock is taken on it (CommitLockHeld); a folder
    // that may not be read is held by its path alone.
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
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

namespace {

CommitsDeferred* commits_deferred = nullptr;

}  // namespace

CommitsDeferred::CommitsDeferred() : previous_(commits_deferred) { commits_deferred = this; }

CommitsDeferred::~CommitsDeferred() { commits_deferred = previous_; }

void CommitsDeferred::discard() { files_.files_.clear(); }

HeldLocation held_location(const std::string& path) {
  // A file whose commit waits is read under its temporary name.
  for (CommitsDeferred* deferred = commits_deferred; deferred; deferred = deferred->previous_) {
    for (const std::unique_ptr<OutputFile>& f : deferred->files_.files_) {
      if (f->path() == path) return {f->folder_fd(), f->temp_name_};
    }
  }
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

namespace {

CommitLockHeld* commit_locks_held = nullptr;

}  // namespace

CommitLockHeld::CommitLockHeld(const std::string& folder, bool every_set)
    : folder_(folder), every_set_(every_set), previous_(commit_locks_held) {
  commit_locks_held = this;
}

CommitLockHeld::~CommitLockHeld() {
  commit_locks_held = previous_;
  lock_.reset();
}

bool CommitLockHeld::every_set_for(const OutputFolder& folder) {
  for (CommitLockHeld* held = commit_locks_held; held; held = held->previous_) {
    if (held->folder_ == folder.path) return held->every_set_;
  }
  return false;
}

void CommitLockHeld::lock_for(const OutputFolder& folder) {
  for (CommitLockHeld* held = commit_locks_held; held; held = held->previous_) {
    if (held->folder_ != folder.path) continue;
    // The folder the files go into, though its path may name another one by now.
    if (!held->lock_) held->lock_ = std::make_unique<FolderLock>(folder.fd);
    return;
  }
}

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
  free_at_open_ = !something;
  const bool earlier_file = something && S_ISREG(st.st_mode);
  if (something && refusal_of(st) != 0) return fail(refusal_of(st));
  if (earlier_file && faccessat(folder_->fd, name_.c_str(), W_OK, 0) != 0) return fail(errno);
  // A file that replaces an earlier one keeps its permission bits, and, for root, its owner
  // and group (first: a change of owner clears the set-ID bits); best effort, as sed -i.
  auto keep_modes = [&] {
    if (!earlier_file) return;
    if (geteuid() == 0 && fchown(fd_, st.st_uid, st.st_gid) != 0) { /* the new owner stays */ }
    if (fchmod(fd_, st.st_mode & 07777) != 0) { /* the usual mode stays */ }
  };
  // No name to remove on a signal: the file vanishes with its descriptor. A file system that
  // makes no unnamed files has the file made under a temporary name.
  if (names_open_files()) {
    fd_ = disk().open_unnamed(folder_->fd, 0666);
    if (fd_ >= 0) {
      unnamed_ = true;
      keep_modes();
      return true;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return fail(errno);
  }
  for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    std::string candidate = temporary_name_beside(path_);
    std::string candidate_name = name_in(candidate);
    // Made and registered in one step, so that a signal handler never misses the file.
    SignalsHeld held;
    fd_ = disk().open_at(folder_->fd, candidate_name.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd_ < 0) {
      if (errno != EEXIST) return fail(errno);
      continue;
    }
    temp_path_ = std::move(candidate);
    temp_name_ = std::move(candidate_name);
    keep_modes();
    register_temporary_file(folder_->fd, temp_name_, temp_path_);
    return true;
  }
  return fail(EEXIST);
}

bool OutputFile::open_named() {
  if (path_ == "-") {
    const Status status = open_in_memory(STDOUT_FILENO, false);
    return status || fail(status);
  }
  struct stat st;
  if (lstat(path_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (stat(path_.c_str(), &st) != 0) return fail(errno);  // a dangling link
    // A device or a FIFO is opened through the link, as the kernel follows it: /dev/stdout leads
    // to /proc/self/fd/1, whose pipe no path names. A regular file is replaced where it is;
    // one whose path cannot be told (a file that is deleted already) is written in place.
    if (S_ISREG(st.st_mode)) {
      char* target = realpath(path_.c_str(), nullptr);
      if (target) path_ = target;
      else through_link_ = true;
      free(target);
    }
  }
  if (stat(path_.c_str(), &st) != 0) return errno == ENOENT ? open() : fail(errno);
  const bool device = S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode);
  if (!device && !S_ISREG(st.st_mode)) return fail(NOT_A_REGULAR_FILE);
  // A regular file is replaced, unless its folder takes no new file but it may be written.
  if (!device && !through_link_ &&
      (access(folder_of(path_).c_str(), W_OK) == 0 || access(path_.c_str(), W_OK) != 0)) {
    return open();
  }
  const int target = disk().open_at(AT_FDCWD, path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC, 0);
  if (target < 0) return fail(errno);
  const Status status = open_in_memory(target, !device);
  return status || fail(status);
}

// The bytes are gathered in memory (fd_) and go to `target` at finish().
Status OutputFile::open_in_memory(int target, bool truncate) {
  in_place_ = true;
  target_fd_ = target;
  truncate_target_ = truncate;
  fd_ = disk().open_memory();
  return fd_ >= 0 ? Status::ok() : Status::from_errno(errno);
}

// Copies the gathered bytes to the target, from its start.
Status OutputFile::put_in_place() {
  if (truncate_target_ && disk().truncate(target_fd_) != 0) return Status::from_errno(errno);
  std::vector<uint8_t> piece(COPY_STEP);
  for (int64_t at = 0; at < size_;) {
    const size_t want = size_t(std::min<int64_t>(size_ - at, COPY_STEP));
    const ssize_t n = disk().read_at(fd_, piece.data(), want, at);
    if (n <= 0) return Status::from_errno(n < 0 ? errno : EIO);
    if (!write_all(target_fd_, piece.data(), size_t(n))) return Status::from_errno(errno);
    at += n;
  }
  return Status::ok();
}

// Sends the gathered bytes to the file; they count as written even when the write failed.
Status OutputFile::flush() {
  if (buffered_ == 0) return Status::ok();
  const bool written = write_all(fd_, buffer_.get(), buffered_, offset_);
  const int error = errno;
  offset_ += int64_t(buffered_);
  size_ = std::max(size_, offset_);
  buffered_ = 0;
  return written ? Status::ok() : Status::from_errno(error);
}

bool OutputFile::write(const void* data, size_t size) {
  if (failed_ || fd_ < 0 || finished_) return fail(failed_ ? error_ : EBADF);
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (buffered_ + size > BUFFER_SIZE) {
    const Status flushed = flush();
    if (!flushed) return fail(flushed);
  }
  if (size >= BUFFER_SIZE) {
    if (!write_all(fd_, bytes, size, offset_)) return fail(errno);
    offset_ += int64_t(size);
    size_ = std::max(size_, offset_);
    return true;
  }
  // Most writes are a few bytes (header fields, palette entries) or a row: one copy each.
  if (!buffer_) buffer_.reset(new uint8_t[BUFFER_SIZE]);
  if (size > 0) memcpy(buffer_.get() + buffered_, bytes, size);
  buffered_ += size;
  return true;
}

uint64_t OutputFile::copy_from(int in, uint64_t size) {
  if (failed_ || fd_ < 0 || finished_) {
    fail(failed_ ? error_ : EBADF);
    return 0;
  }
  const Status flushed = flush();  // the bytes written before go first
  if (!flushed) {
    fail(flushed);
    return 0;
  }
  std::vector<uint8_t> piece;  // only when the kernel cannot copy
  uint64_t copied = 0;
  while (copied < size) {
    const size_t want = size_t(std::min<uint64_t>(size - copied, COPY_STEP));
    // Where the kernel cannot copy (another file system, an old kernel) or the copy failed, the
    // copy goes on by reading and writing, which tells a failed read from a failed write.
    ssize_t n = piece.empty() ? disk().copy(in, fd_, offset_, want) : -1;
    if (n < 0) {
      piece.resize(COPY_STEP);
      n = disk().read(in, piece.data(), want);
      if (n > 0 && !write_all(fd_, piece.data(), size_t(n), offset_)) {
        fail(errno);
        break;
      }
    }
    if (n <= 0) break;  // the source ended or failed to read
    offset_ += n;
    size_ = std::max(size_, offset_);
    copied += uint64_t(n);
  }
  return copied;
}

bool OutputFile::seek(int64_t offset, int whence) {
  if (fd_ < 0 || finished_) return fail(failed_ ? error_ : EBADF);
  // Buffered bytes go out first, as a seek of a C stream flushes them. A file that has failed
  // already is lost anyway; the position still moves, so a writer goes on to its own end.
  const Status flushed = failed_ ? Status::ok() : flush();
  buffered_ = 0;
  if (!flushed) return fail(flushed);
  const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? offset_ : size_;
  if ((offset < 0 && base < -offset) || (offset > 0 && base > INT64_MAX - offset)) {
    return fail(EINVAL);
  }
  offset_ = base + offset;
  return true;
}

bool OutputFile::finish() {
  if (finished_) return !failed_;
  if (fd_ < 0) return fail(failed_ ? error_ : EBADF);
  finished_ = true;
  Status status = failed_ ? Status::from_errno(error_) : flush();
  if (status && in_place_) status = put_in_place();
  // Closed in any case, but an unnamed file that is complete; a close that fails fails the file.
  if (!status || !unnamed_) {
    if (disk().close(fd_) != 0 && status) status = Status::from_errno(errno);
    fd_ = -1;
    unnamed_ = false;
  }
  if (in_place_ && target_fd_ != STDOUT_FILENO && target_fd_ >= 0) {
    if (disk().close(target_fd_) != 0 && status) status = Status::from_errno(errno);
    target_fd_ = -1;
  }
  return status || fail(status);
}

bool OutputFile::commit() {
  if (committed_) return true;
  if (!finish()) return false;
  // One file is put in place in one step. Linked where nothing stands, it takes no lock, as a
  // level linked so does (OutputSet::commit); renamed over what stands, it takes the lock, as
  // every replacing of a file does.
  if (!in_place_) {
    if (unnamed_) {
      if (disk().link_at(fd_, folder_fd(), name_.c_str()) == 0) {
        const int closed = close_unnamed();
        if (closed == 0) return committed_ = true;
        (void)remove_file(folder_fd(), name_);
        return fail(closed);
      }
      if (errno != EEXIST) return fail(errno);
      const Status named = name_unnamed();  // and renamed over what stands there
      if (!named) return fail(named);
    }
    if (folder_) CommitLockHeld::lock_for(*folder_);
    if (disk().rename_at(folder_fd(), temp_name_.c_str(), name_.c_str()) != 0) return fail(errno);
    unregister_temporary_file(temp_path_);
  }
  return committed_ = true;
}

int OutputFile::close_unnamed() {
  const int closed = disk().close(fd_) == 0 ? 0 : errno != 0 ? errno : EIO;
  fd_ = -1;
  unnamed_ = false;
  return closed;
}

int OutputFile::link_unnamed() {
  struct stat st;
  if (fstat(fd_, &st) != 0) return errno != 0 ? errno : EIO;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  if (disk().link_at(fd_, folder_fd(), name_.c_str()) == 0) return 0;
  return errno != 0 ? errno : EIO;
}

bool OutputFile::stands_at_name() const {
  struct stat st;
  return fstatat(folder_fd(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == dev_ &&
         st.st_ino == ino_;
}

Status OutputFile::renew_unnamed() {
  struct stat st;
  if (fstat(fd_, &st) != 0) return Status::from_errno(errno);
  if (st.st_nlink > 0) return Status::ok();  // still named somewhere, so it can be linked again
  const int fresh = disk().open_unnamed(folder_fd(), 0666);
  if (fresh < 0) return Status::from_errno(errno);
  std::vector<uint8_t> piece(COPY_STEP);
  for (int64_t at = 0; at < size_;) {
    const size_t want = size_t(std::min<int64_t>(size_ - at, COPY_STEP));
    const ssize_t n = disk().read_at(fd_, piece.data(), want, at);
    if (n <= 0 || !write_all(fresh, piece.data(), size_t(n), at)) {
      const Status failed = Status::from_errno(n != 0 ? errno : EIO);
      disk().close(fresh);
      return failed;
    }
    at += n;
  }
  disk().close(fd_);
  fd_ = fresh;
  return Status::ok();
}

Status OutputFile::name_unnamed() {
  for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    std::string candidate = temporary_name_beside(path_);
    std::string candidate_name = name_in(candidate);
    // Named and registered in one step, so that a signal handler never misses the file.
    SignalsHeld held;
    if (disk().link_at(fd_, folder_fd(), candidate_name.c_str()) != 0) {
      if (errno == EEXIST) continue;
      return Status::from_errno(errno);
    }
    temp_path_ = std::move(candidate);
    temp_name_ = std::move(candidate_name);
    register_temporary_file(folder_fd(), temp_name_, temp_path_);
    const int closed = close_unnamed();
    if (closed == 0) return Status::ok();
    (void)remove_file(folder_fd(), temp_name_);
    unregister_temporary_file(temp_path_);
    temp_path_.clear();
    temp_name_.clear();
    return Status::from_errno(closed);
  }
  return Status::from_errno(EEXIST);
}

void OutputFile::discard() {
  if (fd_ >= 0) disk().close(fd_);
  fd_ = -1;
  unnamed_ = false;
  if (target_fd_ >= 0 && target_fd_ != STDOUT_FILENO) disk().close(target_fd_);
  target_fd_ = -1;
  finished_ = true;
  if (!committed_ && !temp_path_.empty()) {
    if (!keep_temp_) (void)remove_file(folder_fd(), temp_name_);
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
  return disk().rename_at(dir, from, to) == 0;
}

// Swaps the two names; where the file system cannot swap, moves the final file aside to a third
// name first and the new file in after it, which leaves the same two names behind.
Status exchange(const Names& n, const std::string& final_path) {
  if (disk().exchange_at(n.dir, n.temp, n.final_name) == 0) return Status::ok();
  if (errno != EINVAL && errno != ENOSYS) return Status::from_errno(errno);
  const std::string aside = name_in(temporary_name_beside(final_path));
  if (!rename_in(n.dir, n.final_name, aside.c_str())) return Status::from_errno(errno);
  if (!rename_in(n.dir, n.temp, n.final_name)) {
    const Status failed = Status::from_errno(errno);
    rename_in(n.dir, aside.c_str(), n.final_name);
    return failed;
  }
  if (rename_in(n.dir, aside.c_str(), n.temp)) return Status::ok();
  const Status failed = Status::from_errno(errno);  // put things back as they were
  rename_in(n.dir, n.final_name, aside.c_str());
  rename_in(n.dir, n.temp, n.final_name);
  rename_in(n.dir, aside.c_str(), n.temp);
  return failed;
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
  const Status removed = remove_file(AT_FDCWD, path);
  if (!removed) errno = removed.error();
  return removed.is_ok();
}

void remove_left_files(const std::vector<std::string>& paths) {
  if (std::none_of(paths.begin(), paths.end(), exists)) return;
  for (const std::string& path : paths) {
    const std::shared_ptr<OutputFolder> folder = FolderHeld::folder_for(folder_of(path));
    if (folder->fd >= 0) CommitLockHeld::lock_for(*folder);
  }
  for (const std::string& path : paths) remove_placed_file(path);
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
// temporary name, or else is removed; one that was linked there from no name is removed while
// its name still holds it (the lock is held: no run replaces a file then, and one without the
// lock only links where nothing stands, so what the name holds stays so until it is removed).
void OutputSet::roll_back(OutputFile& f, bool swapped, bool linked) {
  const Names n{f.folder_fd(), f.temp_name_.c_str(), f.name_.c_str()};
  if (linked) {
    if (f.stands_at_name()) (void)remove_file(n.dir, n.final_name);
  } else if (swapped) {
    if (exchange(n, f.path()) || rename_in(n.dir, n.temp, n.final_name)) return;
    f.keep_temp_ = true;
    unregister_temporary_file(f.temp_path());  // not even a signal removes it now
    stranded_.push_back({f.path(), f.temp_path()});
  } else if (!rename_in(n.dir, n.final_name, n.temp)) {
    (void)remove_file(n.dir, n.final_name);
  }
}

// Where a level's files may be put in place without the folder's lock, and why that is sound.
//
// Runs into one folder change its names in three ways only: a run without the lock links a file
// at a name where nothing stands (a link never replaces anything); a run that holds the lock
// also swaps or renames its files over what stands (a set's or a single file's), and removes
// what it placed when its commit fails; and a compact run removes the separate files an earlier
// run left, under the lock too.
// A set goes without the lock when all its files are unnamed and every name was free when they
// were opened (a set that replaces an earlier level takes the lock, as before, and so does one
// whose names a compact run may remove: CommitLockHeld's every_set). It links its
// files in order, each where nothing stands:
// - All linked: its whole set stands, and as no other run linked a name of it meanwhile, every
//   run that placed a file at one of them did so over ours, under the lock, after our link; that
//   run places its whole set (or puts ours back), so the folder holds what would stand had we run
//   first. Two runs without the lock never both link one name, and every level's set names the
//   configuration, so two sets of one level (or of one base name: cave.tou, cave.wings) never
//   both stand in part this way.
// - A name taken (EEXIST): another run placed a file there since the files were opened. The run
//   takes the lock (signals held back while a file of ours stands, so that none is left in place
//   alone) and places its whole set as a run with the lock does: a file it linked that its name
//   still holds stays, one that another run replaced meanwhile (and removed) is placed again
//   from its bytes. So the folder ends with the whole set, as had it run last.
// - Any other failure: the files linked so far are removed under the lock, each only while its
//   name holds it (a run with the lock may have replaced it meanwhile, and its file stays).
// Whoever reads a level under the lock (kavropack) sees whole sets: without the lock, names are
// only added to where nothing stood, and a level's configuration comes last.
bool OutputSet::commit(size_t count, std::initializer_list<std::string> unless_any_at) {
  count = std::min(count, files_.size());
  stranded_.clear();
  left_behind_.clear();
  for (size_t i = 0; i < count; ++i) {
    const OutputFile& f = *files_[i];
    if (f.failed_ || !f.finished_ || (f.fd_ >= 0 && !f.unnamed_)) {
      return fail(f.path(), f.failed_ ? f.error_ : EBADF);
    }
  }
  if (commits_deferred && this != &commits_deferred->files_ && unless_any_at.size() == 0) {
    // Read back and packed through their temporary names.
    for (size_t i = 0; i < count; ++i) {
      OutputFile& f = *files_[i];
      const Status named = f.unnamed_ ? f.name_unnamed() : Status::ok();
      if (!named) return fail(f.path(), named.error());
    }
    std::vector<std::unique_ptr<OutputFile>>& waiting = commits_deferred->files_.files_;
    waiting.insert(waiting.end(), std::make_move_iterator(files_.begin()),
                   std::make_move_iterator(files_.begin() + ptrdiff_t(count)));
    files_.erase(files_.begin(), files_.begin() + ptrdiff_t(count));
    return true;
  }
  std::vector<Placed> placed;
  // A signal in the midst would leave part of the level in place.
  std::optional<SignalsHeld> held;
  const auto lock_folders = [&] {
    for (size_t i = 0; i < count; ++i) {
      if (files_[i]->folder_) CommitLockHeld::lock_for(*files_[i]->folder_);
    }
  };
  bool unlocked = unless_any_at.size() == 0;
  for (size_t i = 0; i < count && unlocked; ++i) {
    const OutputFile& f = *files_[i];
    unlocked = f.unnamed_ && f.free_at_open_ && !(f.folder_ && CommitLockHeld::every_set_for(*f.folder_));
  }
  size_t linked_unlocked = 0;  // files linked before the lock was taken
  if (unlocked) {
    held.emplace();
    int error = 0;
    bool raced = false;  // another run took a name of ours
    while (linked_unlocked < count) {
      error = files_[linked_unlocked]->link_unnamed();
      if (error != 0) {
        raced = error == EEXIST;
        break;
      }
      placed.push_back({files_[linked_unlocked].get(), false, true});
      ++linked_unlocked;
    }
    size_t failed = linked_unlocked;
    if (error == 0) {
      for (size_t i = 0; i < count; ++i) {
        const int closed = files_[i]->close_unnamed();
        if (closed != 0 && error == 0) {
          error = closed;
          failed = i;
        }
      }
    }
    if (error == 0) return placed_now(placed);
    if (!raced) {
      lock_folders();
      for (auto p = placed.rbegin(); p != placed.rend(); ++p) roll_back(*p->file, false, true);
      return fail(files_[failed]->path(), error);
    }
    placed.clear();  // looked at again under the lock
    // Nothing of ours stands: the lock is waited for as any run waits, a signal ending the wait.
    if (linked_unlocked == 0) held.reset();
  }
  // Waited for before the signals are held, so that a signal ends a run that waits.
  lock_folders();
  if (anything_at(unless_any_at)) return true;
  if (!held) held.emplace();
  for (size_t i = 0; i < count; ++i) {
    OutputFile& f = *files_[i];
    const int dir = f.folder_fd();
    Status status = Status::ok();
    if (i < linked_unlocked) {
      if (f.stands_at_name()) {
        placed.push_back({&f, false, true});
        continue;
      }
      // Another run put its file there since, and may have removed ours: placed again.
      status = f.renew_unnamed();
    }
    // An unnamed file is linked and learns from the link whether something stands there.
    struct stat st;
    bool swap = !f.unnamed_ && fstatat(dir, f.name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    bool linked = false;
    // An unnamed file is linked where nothing stands (never over what appeared meanwhile);
    // else it is given a temporary name and goes on as a named one.
    if (status && f.unnamed_) {
      const int error = f.link_unnamed();
      if (error == 0) {
        linked = true;
      } else if (error == EEXIST) {
        swap = true;
      } else {
        status = Status::from_errno(error);
      }
    }
    if (status && !linked && f.unnamed_) status = f.name_unnamed();
    if (status && !linked) {
      const Names n{dir, f.temp_name_.c_str(), f.name_.c_str()};
      status = swap ? exchange(n, f.path())
                    : rename_in(n.dir, n.temp, n.final_name) ? Status::ok()
                                                             : Status::from_errno(errno);
    }
    if (!status) {
      for (auto p = placed.rbegin(); p != placed.rend(); ++p) {
        roll_back(*p->file, p->swapped, p->linked);
      }
      // Every temporary file goes with its owner, but a stranded one.
      return fail(f.path(), status.error());
    }
    placed.push_back({&f, swap && !linked, linked});
  }
  // The linked files are closed once all stand, a close that fails taking the level back.
  for (const Placed& p : placed) {
    if (!p.linked || !p.file->unnamed_) continue;
    const int closed = p.file->close_unnamed();
    if (closed != 0) {
      for (auto q = placed.rbegin(); q != placed.rend(); ++q) {
        if (q->file->unnamed_) q->file->close_unnamed();
        roll_back(*q->file, q->swapped, q->linked);
      }
      return fail(p.file->path(), closed);
    }
  }
  return placed_now(placed);
}

bool OutputSet::placed_now(const std::vector<Placed>& placed) {
  for (const Placed& p : placed) {
    OutputFile& f = *p.file;
    if (placed_files_held) {
      register_temporary_file(f.folder_fd(), f.name_, f.path());
      placed_files_held->paths_.push_back(f.path());
    }
    // The earlier file, now that the whole level stands.
    if (p.swapped && !remove_file(f.folder_fd(), f.temp_name_)) left_behind_.push_back(f.temp_path());
    if (!p.linked) unregister_temporary_file(f.temp_path());
    f.committed_ = true;
  }
  return true;
}

}  // namespace kavro
