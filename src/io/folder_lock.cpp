#include "io/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace kavro {

FolderLock::FolderLock(const std::string& folder) {
  fd_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  wait_for_lock();
}

namespace {

// Waits for the lock on the open folder `fd`; false, errno set, when it cannot be taken.
bool lock(int fd) {
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

FolderLock::FolderLock(int folder_fd) {
  // A folder open for reading is locked through a copy of its descriptor, with no new open;
  // the lock is released by hand then, as the caller's descriptor keeps the open file.
  fd_ = fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
  if (fd_ >= 0 && lock(fd_)) {
    shared_ = true;
    return;
  }
  if (fd_ >= 0) close(fd_);
  // An O_PATH descriptor takes no lock: the folder is opened through it.
  fd_ = openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  wait_for_lock();
}

void FolderLock::wait_for_lock() {
  if (fd_ < 0) return;
  if (!lock(fd_)) {
    close(fd_);
    fd_ = -1;
  }
}

FolderLock::~FolderLock() {
  if (fd_ < 0) return;
  if (shared_) flock(fd_, LOCK_UN);
  close(fd_);  // closing the folder's only open releases the lock
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace kavro
