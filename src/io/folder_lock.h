// An advisory lock on a folder: conversions that write into the same folder take turns, so two
// runs on the same level (or on two inputs that share a base name) never mix their files. The
// folder is opened read-only, so no lock file appears in it.
#pragma once

#include <string>

namespace kavro {

class FolderLock {
 public:
  // Waits for the lock on `folder`. A folder that cannot be opened is not locked; writing into
  // it fails later with its own message.
  explicit FolderLock(const std::string& folder);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_ = -1;
};

// The folder part of a path: what comes before its last '/' ("/" for a file in the root), or
// "." when there is none.
std::string folder_of(const std::string& path);

}  // namespace kavro
