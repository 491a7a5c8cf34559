#include "inspect/examined_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "common/input_file.h"

namespace kavro {

ExaminedFile::~ExaminedFile() {
  if (fd_ >= 0) close(fd_);
}

bool ExaminedFile::open(const std::string& path, std::string* error) {
  struct stat st;
  fd_ = open_regular_file(path, &st, error);
  if (fd_ < 0) return false;
  size_ = uint64_t(st.st_size);
  return true;
}

void ExaminedFile::open_bytes(std::vector<uint8_t> bytes) {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  bytes_ = std::move(bytes);
  size_ = bytes_.size();
}

bool ExaminedFile::read_at(uint64_t offset, void* data, size_t size) const {
  if (fd_ < 0) {
    if (offset > size_ || size > size_ - offset) {
      error_ = 0;
      return false;
    }
    if (size > 0) memcpy(data, bytes_.data() + offset, size);
    return true;
  }
  uint8_t* out = static_cast<uint8_t*>(data);
  while (size > 0) {
    const ssize_t got = pread(fd_, out, size, off_t(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      error_ = got < 0 ? errno : 0;
      return false;
    }
    out += got;
    size -= size_t(got);
    offset += uint64_t(got);
  }
  return true;
}

std::optional<std::vector<uint8_t>> ExaminedFile::read_bytes(uint64_t offset,
                                                             uint64_t size) const {
  if (offset > size_ || size > size_ - offset) {
    error_ = 0;
    return std::nullopt;
  }
  std::vector<uint8_t> bytes;
  try {
    bytes.resize(size_t(size));
  } catch (const std::bad_alloc&) {
    error_ = ENOMEM;
    return std::nullopt;
  }
  if (!read_at(offset, bytes.data(), bytes.size())) return std::nullopt;
  return bytes;
}

std::string ExaminedFile::error_text() const {
  return error_ != 0 ? strerror(error_) : "the file ends early";
}

std::optional<std::vector<uint8_t>> read_regular_file(const std::string& path,
                                                      std::string* error) {
  ExaminedFile file;
  if (!file.open(path, error)) return std::nullopt;
  std::optional<std::vector<uint8_t>> bytes = file.read_all();
  if (!bytes) *error = file.error_text();
  return bytes;
}

}  // namespace kavro
