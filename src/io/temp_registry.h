// The temporary files being written right now, kept where a signal handler can reach them: when
// a tool is stopped by a signal, it removes them before it dies, so no half-written file stays.
// Each is held by its folder (a descriptor of its own) and its name in it, so that it is removed
// from the folder it was made in even when the folder's path names another folder meanwhile.
#pragma once

#include <string>

namespace kavro {

// `path` is how the file is named to the user and to unregister_temporary_file; `name` is its
// name inside the folder `dir_fd` (AT_FDCWD: `path` itself).
void register_temporary_file(int dir_fd, const std::string& name, const std::string& path);
inline void register_temporary_file(const std::string& path) {
  register_temporary_file(-100 /* AT_FDCWD */, path, path);
}
void unregister_temporary_file(const std::string& path);

// Removes a registered file now, through its folder, and unregisters it. True when it is gone;
// false (errno set) when it could not be removed or is not registered (ENOENT), and then it
// stays registered.
bool remove_registered_file(const std::string& path);

// A folder being filled right now (a gallery built before it is put in place), removed on a
// signal with every file in it (it holds no folders): `name` inside the folder `parent_fd`,
// `folder_fd` the folder itself, both descriptors duplicated here.
void register_temporary_folder(int parent_fd, int folder_fd, const std::string& name,
                               const std::string& path);
void unregister_temporary_folder(const std::string& path);
// Removes a registered folder now, its files first, and unregisters it: true when it is gone,
// false (errno set) when something in it or the folder itself could not be removed (it then
// stays registered).
bool remove_registered_folder(const std::string& path);

// Removes every registered file, and every registered folder with its files. Async-signal-safe: only unlinkat on memory that was prepared
// before, nothing allocated or freed.
void remove_temporary_files_now();

}  // namespace kavro
