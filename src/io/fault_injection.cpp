#include "io/fault_injection.h"

#include <unistd.h>

namespace kavro {

namespace {

// Counts one call; true, errno set, when it must fail.
bool fails_now() {
  FaultPlan& plan = fault_plan();
  ++plan.operations;
  if (plan.before_operation) plan.before_operation(plan.context);
  if (plan.fail_operation == 0 || plan.operations != plan.fail_operation) return false;
  ++plan.fired;
  errno = plan.error;
  return true;
}

// True, errno ENOSPC, when `size` more bytes at `at` pass the plan's limit.
bool past_limit(off_t at, size_t size) {
  FaultPlan& plan = fault_plan();
  if (plan.fail_after_bytes < 0 || at + (long long)size <= plan.fail_after_bytes) return false;
  ++plan.fired;
  errno = ENOSPC;
  return true;
}

class FaultyDisk : public Disk {
 public:
  int open_at(int dir, const char* name, int flags, mode_t mode) override {
    return fails_now() ? -1 : real().open_at(dir, name, flags, mode);
  }
  int open_memory() override { return fails_now() ? -1 : real().open_memory(); }
  int open_unnamed(int dir, mode_t mode) override {
    return fails_now() ? -1 : real().open_unnamed(dir, mode);
  }
  ssize_t read(int fd, void* data, size_t size) override {
    return fails_now() ? -1 : real().read(fd, data, size);
  }
  ssize_t read_at(int fd, void* data, size_t size, off_t at) override {
    return fails_now() ? -1 : real().read_at(fd, data, size, at);
  }
  ssize_t write(int fd, const void* data, size_t size) override {
    const off_t at = real().seek(fd, 0, SEEK_CUR);
    return fails_now() || past_limit(at < 0 ? 0 : at, size) ? -1 : real().write(fd, data, size);
  }
  ssize_t write_at(int fd, const void* data, size_t size, off_t at) override {
    return fails_now() || past_limit(at, size) ? -1 : real().write_at(fd, data, size, at);
  }
  off_t seek(int fd, off_t offset, int whence) override {
    return fails_now() ? -1 : real().seek(fd, offset, whence);
  }
  // Declines the kernel's copy, so that a copy goes by a read and a write, each a call of its
  // own that can fail (a failing copy_file_range itself is the preloaded shim's).
  ssize_t copy(int, int, off_t, size_t) override {
    errno = ENOSYS;
    return -1;
  }
  int truncate(int fd) override { return fails_now() ? -1 : real().truncate(fd); }
  int close(int fd) override {
    bool fail = fails_now();
    if (!fail && fault_plan().fail_close) {
      ++fault_plan().fired;
      fail = true;
    }
    const int result = real().close(fd);  // closed in any case
    if (!fail) return result;
    errno = fault_plan().error;
    return -1;
  }
  int rename_at(int dir, const char* from, const char* to) override {
    return fails_now() ? -1 : real().rename_at(dir, from, to);
  }
  int exchange_at(int dir, const char* a, const char* b) override {
    return fails_now() ? -1 : real().exchange_at(dir, a, b);
  }
  // Never fails: a removal that fails leaves a file behind (named to the user), never a wrong
  // one; the preloaded shim fails the real unlinkat.
  int unlink_at(int dir, const char* name) override { return real().unlink_at(dir, name); }
  int link_at(int fd, int dir, const char* name) override {
    return fails_now() ? -1 : real().link_at(fd, dir, name);
  }

 private:
  static Disk& real() { return system_disk(); }
};

}  // namespace

FaultPlan& fault_plan() {
  static FaultPlan plan;
  return plan;
}

Disk& faulty_disk() {
  static FaultyDisk disk;
  return disk;
}

}  // namespace kavro
