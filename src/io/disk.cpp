#include "io/disk.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace kavro {

namespace {

// Repeats a call that a signal interrupted.
template <typename Call>
auto again(Call call) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

class SystemDisk : public Disk {
 public:
  int open_at(int dir, const char* name, int flags, mode_t mode) override {
    return again([&] { return ::openat(dir, name, flags, mode); });
  }
  int open_memory() override { return memfd_create("kavro output", MFD_CLOEXEC); }
  // Open for reading too, so that its bytes can be copied into a new file should it lose its
  // name before its level stands (OutputSet::commit).
  int open_unnamed(int dir, mode_t mode) override {
    return again([&] { return ::openat(dir, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, mode); });
  }
  ssize_t read(int fd, void* data, size_t size) override {
    return again([&] { return ::read(fd, data, size); });
  }
  ssize_t read_at(int fd, void* data, size_t size, off_t at) override {
    return again([&] { return ::pread(fd, data, size, at); });
  }
  ssize_t write(int fd, const void* data, size_t size) override {
    return again([&] { return ::write(fd, data, size); });
  }
  ssize_t write_at(int fd, const void* data, size_t size, off_t at) override {
    return again([&] { return ::pwrite(fd, data, size, at); });
  }
  off_t seek(int fd, off_t offset, int whence) override { return ::lseek(fd, offset, whence); }
  ssize_t copy(int in, int out, off_t at, size_t size) override {
    loff_t to = at;
    return again([&] { return copy_file_range(in, nullptr, out, &to, size, 0); });
  }
  int truncate(int fd) override { return again([&] { return ::ftruncate(fd, 0); }); }
  int close(int fd) override { return ::close(fd); }  // never again: the descriptor is gone
  int rename_at(int dir, const char* from, const char* to) override {
    return ::renameat(dir, from, dir, to);
  }
  int exchange_at(int dir, const char* a, const char* b) override {
    return renameat2(dir, a, dir, b, RENAME_EXCHANGE);
  }
  int unlink_at(int dir, const char* name) override { return ::unlinkat(dir, name, 0); }
  // Through the descriptor itself (AT_EMPTY_PATH) where the kernel lets the file's opener do
  // that, which spares the walk through /proc and its locks; else through /proc/self/fd. A
  // kernel that refuses the empty path says ENOENT, as for a file that may not be linked at all,
  // so the empty path is given up on only once the /proc path has linked a file it refused.
  int link_at(int fd, int dir, const char* name) override {
    static bool empty_path_refused = false;
    if (!empty_path_refused) {
      if (::linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) return 0;
      if (errno != ENOENT && errno != EPERM) return -1;
    }
    char open_file[32];
    snprintf(open_file, sizeof open_file, "/proc/self/fd/%d", fd);
    const int linked = ::linkat(AT_FDCWD, open_file, dir, name, AT_SYMLINK_FOLLOW);
    if (linked == 0) empty_path_refused = true;
    return linked;
  }
};

Disk* current = nullptr;

}  // namespace

Disk& system_disk() {
  static SystemDisk disk;
  return disk;
}

Disk& disk() { return current ? *current : system_disk(); }

DiskScope::DiskScope(Disk& replacement) : previous_(current) { current = &replacement; }

DiskScope::~DiskScope() { current = previous_; }

bool write_all(int fd, const void* data, size_t size, off_t at) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = at < 0 ? disk().write(fd, bytes, size) : disk().write_at(fd, bytes, size, at);
    if (n < 0) return false;
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    bytes += n;
    size -= size_t(n);
    if (at >= 0) at += n;
  }
  return true;
}

}  // namespace kavro
