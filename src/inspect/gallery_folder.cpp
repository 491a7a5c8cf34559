#include "inspect/gallery_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "inspect/report_format.h"
#include "io/disk.h"
#include "io/output_file.h"
#include "io/signals.h"
#include "io/temp_registry.h"

namespace kavro {

namespace {

// The most a marker may hold: the names of 10 000 cards' pictures fit many times over.
constexpr off_t MARKER_MAX_BYTES = off_t(16) << 20;

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

// The names in the folder open as `fd`, "." and ".." aside; false, errno set, when it cannot
// be read.
bool folder_names(int fd, std::vector<std::string>* names) {
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return false;
  std::unique_ptr<DIR, DirCloser> d(fdopendir(copy));
  if (!d) {
    const int error = errno;
    close(copy);
    errno = error;
    return false;
  }
  rewinddir(d.get());
  errno = 0;
  while (const dirent* e = readdir(d.get())) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names->push_back(e->d_name);
    errno = 0;
  }
  return errno == 0;
}

bool is_regular_at(int fd, const std::string& name) {
  struct stat st;
  return fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The files an earlier gallery's marker names; false when the marker is missing, no regular
// file, too large, or not a marker (its first line, and each name in it).
bool read_marker(int folder_fd, std::unordered_set<std::string>* files) {
  const int fd = openat(folder_fd, GALLERY_MARKER, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  std::string text;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= MARKER_MAX_BYTES;
  if (ok) {
    text.resize(size_t(st.st_size));
    size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = read(fd, &text[got], text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += size_t(n);
    }
    ok = got == text.size();
  }
  close(fd);
  if (!ok) return false;
  size_t at = 0;
  bool first = true;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) return false;  // every line ends
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (first) {
      if (line != GALLERY_MARKER_LINE) return false;
      first = false;
    } else if (!is_gallery_file_name(line)) {
      return false;
    } else {
      files->insert(line);
    }
  }
  return !first;
}

// Why the folder open as `fd` cannot be replaced by a gallery; ok when it is empty or an
// earlier gallery (whose files, as its marker names them, go into `files`).
Status check_earlier(int fd, const std::string& dir, std::unordered_set<std::string>* files) {
  std::vector<std::string> names;
  if (!folder_names(fd, &names)) return Status::failure(dir + ": " + error_text(errno), errno);
  if (names.empty()) return Status::ok();
  if (!read_marker(fd, files)) {
    return Status::failure(dir + ": not empty and not a gallery of kavroinspect (no " +
                           GALLERY_MARKER + " marker); nothing is written there");
  }
  for (const std::string& name : names) {
    if (name == GALLERY_MARKER) continue;
    if (!files->count(name) || !is_regular_at(fd, name)) {
      return Status::failure(dir + ": holds " + printable(name) +
                             ", which is none of its gallery's files; nothing is written there");
    }
  }
  return Status::ok();
}

// Removes every file in the folder `fd` (a temporary folder of ours, which holds no folders)
// and then the folder, `name` in `parent_fd`.
void remove_folder(int parent_fd, int fd, const std::string& name) {
  std::vector<std::string> names;
  folder_names(fd, &names);
  for (const std::string& n : names) unlinkat(fd, n.c_str(), 0);
  unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR);
}

}  // namespace

bool is_gallery_file_name(const std::string& name) {
  if (name.empty() || name.size() > 255 || name == "." || name == ".." || name == GALLERY_MARKER) {
    return false;
  }
  for (const char ch : name) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
          c == '.' || c == '_' || c == '-')) {
      return false;
    }
  }
  return true;
}

GalleryFolder::~GalleryFolder() {
  if (!placed_) remove_building();
  for (int fd : {parent_fd_, earlier_fd_, building_fd_}) {
    if (fd >= 0) close(fd);
  }
}

void GalleryFolder::remove_building() {
  if (building_fd_ < 0) return;
  if (!remove_registered_folder(building_)) {
    remove_folder(parent_fd_, building_fd_, building_name_);
  }
}

Status GalleryFolder::open(const std::string& dir) {
  std::string path = dir;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  dir_name_ = slash == std::string::npos ? path : path.substr(slash + 1);
  dir_ = printable(dir);
  if (dir_name_.empty() || dir_name_ == "." || dir_name_ == ".." || dir_name_ == "/") {
    return Status::failure(dir_ + ": name the gallery's folder itself (not . or .. or /)");
  }
  parent_fd_ = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd_ < 0) return Status::failure(printable(parent) + ": " + error_text(errno), errno);
  struct stat st;
  if (fstatat(parent_fd_, dir_name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) {
      return Status::failure(dir_ + ": a link; a gallery is written into a folder itself, "
                             "never through a link");
    }
    if (!S_ISDIR(st.st_mode)) return Status::failure(dir_ + ": not a folder");
    earlier_fd_ = openat(parent_fd_, dir_name_.c_str(),
                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (earlier_fd_ < 0) return Status::failure(dir_ + ": " + error_text(errno), errno);
    std::unordered_set<std::string> files;
    if (Status checked = check_earlier(earlier_fd_, dir_, &files); !checked) return checked;
  } else if (errno != ENOENT) {
    return Status::failure(dir_ + ": " + error_text(errno), errno);
  }
  // The temporary folder: beside the gallery's, so that the two can be exchanged.
  for (int attempt = 0; attempt < 10 && building_fd_ < 0; ++attempt) {
    const std::string candidate = temporary_name_beside(dir_name_);
    if (mkdirat(parent_fd_, candidate.c_str(), 0777) != 0) {
      if (errno == EEXIST) continue;
      return Status::failure(printable(parent) + ": cannot make the gallery's temporary folder (" +
                             error_text(errno) + ")", errno);
    }
    building_fd_ = openat(parent_fd_, candidate.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (building_fd_ < 0) {
      const int error = errno;
      unlinkat(parent_fd_, candidate.c_str(), AT_REMOVEDIR);
      return Status::failure(printable(parent) + ": " + error_text(error), error);
    }
    building_name_ = candidate;
    building_ = (slash == std::string::npos ? "" : path.substr(0, slash + 1)) + candidate;
    register_temporary_folder(parent_fd_, building_fd_, building_name_, building_);
  }
  if (building_fd_ < 0) return Status::failure(dir_ + ": no free name for a temporary folder", EEXIST);
  return Status::ok();
}

Status GalleryFolder::place() {
  {
    OutputFile marker(building_ + "/" + GALLERY_MARKER);
    std::string text = std::string(GALLERY_MARKER_LINE) + "\n";
    for (const std::string& name : files_) text += name + "\n";
    if (!marker.open() || !marker.write(text.data(), text.size()) || !marker.commit()) {
      return Status::failure(printable(marker.path()) + ": " + error_text(marker.error()),
                             marker.error());
    }
  }
  SignalsHeld held;  // the exchange and the registry must agree on where each folder is
  if (earlier_fd_ < 0) {
    if (renameat2(parent_fd_, building_name_.c_str(), parent_fd_, dir_name_.c_str(),
                  RENAME_NOREPLACE) != 0) {
      const int error = errno;
      return Status::failure(dir_ + ": " + (error == EEXIST ? std::string("made meanwhile by another; nothing is written there")
                                                             : error_text(error)), error);
    }
    unregister_temporary_folder(building_);
    placed_ = true;
    return Status::ok();
  }
  if (disk().exchange_at(parent_fd_, building_name_.c_str(), dir_name_.c_str()) != 0) {
    const int error = errno;
    return Status::failure(dir_ + ": the gallery cannot be put in place (" + error_text(error) + ")",
                           error);
  }
  // Each folder must now stand where the other stood: else the gallery's folder was replaced
  // after it was looked at, and the exchange is undone.
  struct stat earlier, building, at_dir, at_building;
  if (fstat(earlier_fd_, &earlier) != 0 || fstat(building_fd_, &building) != 0 ||
      fstatat(parent_fd_, dir_name_.c_str(), &at_dir, AT_SYMLINK_NOFOLLOW) != 0 ||
      fstatat(parent_fd_, building_name_.c_str(), &at_building, AT_SYMLINK_NOFOLLOW) != 0 ||
      !same_file(earlier, at_building) || !same_file(building, at_dir)) {
    disk().exchange_at(parent_fd_, building_name_.c_str(), dir_name_.c_str());
    return Status::failure(dir_ + ": replaced while the gallery was made; nothing is written there");
  }
  unregister_temporary_folder(building_);
  placed_ = true;
  // The earlier gallery, now under the temporary name: looked at again, since it may have
  // changed since, and only its own regular files removed, the marker last.
  std::unordered_set<std::string> files;
  read_marker(earlier_fd_, &files);
  std::vector<std::string> names;
  folder_names(earlier_fd_, &names);
  std::string kept;
  bool has_marker = false;
  for (const std::string& name : names) {
    if (name == GALLERY_MARKER) {
      has_marker = true;
    } else if (files.count(name) && is_regular_at(earlier_fd_, name)) {
      if (unlinkat(earlier_fd_, name.c_str(), 0) != 0 && errno != ENOENT && kept.empty()) kept = name;
    } else if (kept.empty()) {
      kept = name;
    }
  }
  if (has_marker && is_regular_at(earlier_fd_, GALLERY_MARKER)) {
    unlinkat(earlier_fd_, GALLERY_MARKER, 0);
  }
  if (unlinkat(parent_fd_, building_name_.c_str(), AT_REMOVEDIR) != 0) {
    left_behind_ = printable(building_) + ": the earlier gallery stays here" +
                   (kept.empty() ? " (" + error_text(errno) + ")"
                                 : ": it holds " + printable(kept) + ", which is none of its files");
  }
  return Status::ok();
}

}  // namespace kavro
