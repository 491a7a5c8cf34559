/*
 * Lists a folder tree without recursion: folders still to be read wait on a stack, and each is
 * read to its end and closed before its entries are examined. A folder or entry that fails adds a
 * line to the errors and the walk goes on. Files and notes are sorted at the end, while errors
 * stay in the order they were met.
 */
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
  // readdir returns null both at the end and on failure, and only errno tells them apart, so it is
  // zeroed before each call.
  errno = 0;
  while (const dirent* e = readdir(handle.get())) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    errno = 0;
  }
  // A folder that stops part way would leave files unexamined without a word.
  if (errno != 0) errors->push_back(dir + ": " + strerror(errno));
  return names;
}

bool ends_with(std::string_view text, std::string_view end) {
  // The size test comes first because the subtraction would wrap for a shorter text. For "a.kcmap"
  // and ".kcmap" the comparison starts at 7 - 6 = 1.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

bool has_level_suffix(std::string_view name) {
  for (const char* suffix : {".compact.lev", ".kavro.lev", ".kcmap", ".settings"}) {
    if (ends_with(name, suffix)) return true;
  }
  return false;
}

FolderWalk walk_folder(const std::string& dir) {
  FolderWalk walk;
  std::vector<std::string> folders = {dir};
  while (!folders.empty()) {
    // A copy, since pop_back destroys the element.
    const std::string folder = folders.back();
    folders.pop_back();
    for (const std::string& name : entries_of(folder, &walk.errors)) {
      const std::string path = folder + (folder.back() == '/' ? "" : "/") + name;
      struct stat st;
      // lstat describes a link itself, so a link to a folder never reaches the stack.
      if (lstat(path.c_str(), &st) != 0) {
        walk.errors.push_back(path + ": " + strerror(errno));  // gone meanwhile, say
        continue;
      }
      if (S_ISDIR(st.st_mode)) {
        folders.push_back(path);
        continue;
      }
      WalkEntry entry;
      entry.path = path;
      entry.level = has_level_suffix(name);
      if (S_ISLNK(st.st_mode)) {
        // Overwrites st with the target's facts, so device and inode below are the target's.
        if (stat(path.c_str(), &st) != 0) {
          entry.kind = WalkEntry::Kind::DANGLING;
          entry.reason = strerror(errno);
          walk.files.push_back(std::move(entry));
          continue;
        }
        if (S_ISDIR(st.st_mode)) {
          walk.notes.push_back(path + ": a link to a folder, not followed");
          continue;
        }
      }
      entry.kind = S_ISREG(st.st_mode) ? WalkEntry::Kind::REGULAR : WalkEntry::Kind::NOT_REGULAR;
      entry.device = st.st_dev;
      entry.inode = st.st_ino;
      walk.files.push_back(std::move(entry));
    }
  }
  std::sort(walk.files.begin(), walk.files.end(),
            [](const WalkEntry& a, const WalkEntry& b) { return a.path < b.path; });
  std::sort(walk.notes.begin(), walk.notes.end());
  return walk;
}

}  // namespace kavro
