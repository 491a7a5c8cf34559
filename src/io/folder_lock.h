// An advisory lock on a folder: conversions that write into the same folder take turns at
// replacing files there (CommitLockHeld, output_file.h), and kavropack reads a level and writes
// its archive under it, so two runs on the same level (or on two inputs that share a base name)
// never mix their files. The folder is opened read-only, so no lock file appears in it.
#pragma once

#include <string>

namespace kavro {

class FolderLock {
 public:
  // Waits for the lock on `folder`. A folder that cannot be opened is not locked; writing into
  // it fails later with its own message.
  explicit FolderLock(const std::string& folder);
  // The same for the folder open at `folder_fd` (an O_PATH descriptor too), whatever its path
  // names now. A descriptor open for reading is locked as it is, with no new open.
  explicit FolderLock(int folder_fd);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  void wait_for_lock();
  int fd_ = -1;
  bool shared_ = false;  // fd_ copies the caller's descriptor: unlocked before it is closed
};

// The folder part of a path: what comes before its last '/' ("/" for a file in the root), or
// "." when there is none.
std::string folder_of(const std::string& path);

}  // namespace kavro
