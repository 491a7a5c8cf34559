// The file-system calls of the output owner and the input reader, behind one small interface:
// the one in use is the system's own, which makes each call as it is (EINTR tried again), unless
// a test puts another in place (DiskScope) to make chosen calls fail as a full disk, a bad
// sector or a refused permission would (fault_injection.h). Each call returns as the system
// call it stands for does: -1 (or false) with errno set when it failed.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace kavro {

class Disk {
 public:
  virtual ~Disk() = default;
  virtual int open_at(int dir, const char* name, int flags, mode_t mode) = 0;  // openat
  virtual int open_memory() = 0;  // an anonymous file in memory (memfd_create)
  // A file with no name in the folder `dir`, for writing (openat with O_TMPFILE); it vanishes
  // with its last descriptor unless link_at gives it a name.
  virtual int open_unnamed(int dir, mode_t mode) = 0;
  virtual ssize_t read(int fd, void* data, size_t size) = 0;
  virtual ssize_t read_at(int fd, void* data, size_t size, off_t at) = 0;  // pread
  virtual ssize_t write(int fd, const void* data, size_t size) = 0;
  virtual ssize_t write_at(int fd, const void* data, size_t size, off_t at) = 0;  // pwrite
  virtual off_t seek(int fd, off_t offset, int whence) = 0;  // lseek
  // Copies up to `size` bytes from `in` at its offset to `out` at `at` in the kernel
  // (copy_file_range); -1 where it cannot.
  virtual ssize_t copy(int in, int out, off_t at, size_t size) = 0;
  virtual int truncate(int fd) = 0;  // to no bytes
  // Closes `fd` whatever it returns: the descriptor is gone afterwards even when it failed.
  virtual int close(int fd) = 0;
  virtual int rename_at(int dir, const char* from, const char* to) = 0;
  virtual int exchange_at(int dir, const char* a, const char* b) = 0;  // RENAME_EXCHANGE
  virtual int unlink_at(int dir, const char* name) = 0;
  // Gives the file open as `fd` the name `name` in `dir` (linkat through /proc/self/fd); never
  // replaces what stands there (EEXIST).
  virtual int link_at(int fd, int dir, const char* name) = 0;
};

// The disk in use.
Disk& disk();
// The system's own disk.
Disk& system_disk();

// While one lives, `replacement` is the disk in use.
class DiskScope {
 public:
  explicit DiskScope(Disk& replacement);
  ~DiskScope();
  DiskScope(const DiskScope&) = delete;
  DiskScope& operator=(const DiskScope&) = delete;

 private:
  Disk* previous_;
};

// Writes all `size` bytes to `fd` through the disk in use, at `at`, or at the descriptor's
// offset when `at` is negative; false, errno set, when a write failed (ENOSPC when the disk took
// nothing).
bool write_all(int fd, const void* data, size_t size, off_t at = -1);

}  // namespace kavro
