#include "inspect/folder_walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace kavro {

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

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

std::vector<std::string> files_in_folder(const std::string& dir, std::vector<std::string>* errors) {
  std::vector<std::string> files;
  std::vector<std::string> folders = {dir};
  while (!folders.empty()) {
    const std::string folder = folders.back();
    folders.pop_back();
    for (const std::string& name : entries_of(folder, errors)) {
      const std::string path = folder + (folder.back() == '/' ? "" : "/") + name;
      struct stat st;
      if (lstat(path.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) folders.push_back(path);
      else if (S_ISREG(st.st_mode)) files.push_back(path);
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace kavro
