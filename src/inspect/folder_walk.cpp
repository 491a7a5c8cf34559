#include "inspect/folder_walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "common/handles.h"
#include "inspect/examined_file.h"
#include "inspect/inspect_file.h"

namespace kavro {

namespace {

constexpr size_t HEAD_SIZE = 4096;

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// Opened as the examination opens it, so that a file swapped for a FIFO meanwhile cannot block.
bool is_level(const std::string& path) {
  ExaminedFile file;
  std::string error;
  if (!file.open(path, &error)) return false;
  uint8_t head[HEAD_SIZE];
  const size_t got = size_t(std::min<uint64_t>(file.size(), sizeof head));
  if (!file.read_at(0, head, got)) return false;
  const FileKind kind = file_kind(head, got);
  return kind == FileKind::COMPACT_LEVEL || kind == FileKind::LEVEL_CONFIG;
}

// The entries of one folder, without "." and "..".
std::vector<std::string> entries_of(const std::string& dir, std::vector<std::string>* errors) {
  std::vector<std::string> names;
  DirPtr handle(opendir(dir.c_str()));
  if (!handle) {
    errors->push_back(dir + ": " + strerror(errno));
    return names;
  }
  while (const dirent* e = readdir(handle.get())) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  }
  return names;
}

}  // namespace

std::vector<std::string> levels_in_folder(const std::string& dir, std::vector<std::string>* errors) {
  std::vector<std::string> levels;
  std::vector<std::string> folders = {dir};
  while (!folders.empty()) {
    const std::string folder = folders.back();
    folders.pop_back();
    for (const std::string& name : entries_of(folder, errors)) {
      const std::string path = folder + (folder.back() == '/' ? "" : "/") + name;
      struct stat st;
      if (lstat(path.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) folders.push_back(path);
      else if (S_ISREG(st.st_mode) && is_level(path)) levels.push_back(path);
    }
  }
  std::sort(levels.begin(), levels.end());
  return levels;
}

}  // namespace kavro
