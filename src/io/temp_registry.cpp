#include "io/temp_registry.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstring>

namespace kavro {

namespace {

static_assert(AT_FDCWD == -100, "the header's stand-in for AT_FDCWD");

struct Entry {
  int dir_fd;  // our own descriptor of the folder, or AT_FDCWD
  char* name;  // inside the folder
  char* path;  // as registered
};

// A level has at most a few files in progress at once; a file past the slots simply goes
// unregistered (it is still removed on every ordinary path).
constexpr int SLOTS = 64;
std::atomic<Entry*> slots[SLOTS];

void free_entry(Entry* entry) {
  if (entry->dir_fd >= 0) close(entry->dir_fd);
  free(entry->name);
  free(entry->path);
  delete entry;
}

// The slot that holds `path`, or null.
std::atomic<Entry*>* slot_of(const std::string& path) {
  for (std::atomic<Entry*>& slot : slots) {
    Entry* held = slot.load();
    if (held && strcmp(held->path, path.c_str()) == 0) return &slot;
  }
  return nullptr;
}

}  // namespace

void register_temporary_file(int dir_fd, const std::string& name, const std::string& path) {
  Entry* entry = new (std::nothrow) Entry{AT_FDCWD, strdup(name.c_str()), strdup(path.c_str())};
  if (!entry) return;
  if (dir_fd != AT_FDCWD) entry->dir_fd = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (!entry->name || !entry->path || entry->dir_fd == -1) {
    free_entry(entry);
    return;
  }
  for (std::atomic<Entry*>& slot : slots) {
    Entry* expected = nullptr;
    if (slot.compare_exchange_strong(expected, entry)) return;
  }
  free_entry(entry);
}

void unregister_temporary_file(const std::string& path) {
  std::atomic<Entry*>* slot = slot_of(path);
  if (!slot) return;
  Entry* held = slot->load();
  if (held && slot->compare_exchange_strong(held, nullptr)) free_entry(held);
}

bool remove_registered_file(const std::string& path) {
  std::atomic<Entry*>* slot = slot_of(path);
  Entry* held = slot ? slot->load() : nullptr;
  if (!held) {
    errno = ENOENT;
    return false;
  }
  // A failure that may pass (an interrupted or busy call) is tried again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (unlinkat(held->dir_fd, held->name, 0) == 0 || errno == ENOENT) {
      unregister_temporary_file(path);
      return true;
    }
  }
  return false;
}

namespace {

struct FolderEntry {
  int parent_fd;  // our own descriptors
  int folder_fd;
  char* name;  // inside the parent
  char* path;  // as registered
};

constexpr int FOLDER_SLOTS = 4;
std::atomic<FolderEntry*> folder_slots[FOLDER_SLOTS];

void free_folder(FolderEntry* entry) {
  if (entry->parent_fd >= 0) close(entry->parent_fd);
  if (entry->folder_fd >= 0) close(entry->folder_fd);
  free(entry->name);
  free(entry->path);
  delete entry;
}

std::atomic<FolderEntry*>* folder_slot_of(const std::string& path) {
  for (std::atomic<FolderEntry*>& slot : folder_slots) {
    FolderEntry* held = slot.load();
    if (held && strcmp(held->path, path.c_str()) == 0) return &slot;
  }
  return nullptr;
}

// The directory entries as getdents64 gives them.
struct DirectoryEntry64 {
  uint64_t inode;
  int64_t offset;
  unsigned short length;
  unsigned char type;
  char name[1];
};

// Removes every file in the folder, then the folder; async-signal-safe (getdents64 into a buffer
// on the stack, unlinkat). True when the folder is gone; else errno says why.
bool remove_folder_now(const FolderEntry& entry) {
  alignas(8) char buffer[4096];
  int error = 0;
  // Each pass reads the folder from its start again: removing entries moves the others.
  for (bool removed = true; removed;) {
    removed = false;
    if (lseek(entry.folder_fd, 0, SEEK_SET) != 0) break;
    for (;;) {
      const long got = syscall(SYS_getdents64, entry.folder_fd, buffer, sizeof buffer);
      if (got <= 0) break;
      for (long at = 0; at < got;) {
        const DirectoryEntry64* d = reinterpret_cast<const DirectoryEntry64*>(buffer + at);
        at += d->length;
        if (d->name[0] == '.' && (d->name[1] == '\0' || (d->name[1] == '.' && d->name[2] == '\0'))) {
          continue;
        }
        if (unlinkat(entry.folder_fd, d->name, 0) == 0) removed = true;
        else if (errno != ENOENT) error = errno;
      }
    }
  }
  if (unlinkat(entry.parent_fd, entry.name, AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
  if (error != 0) errno = error;
  return false;
}

}  // namespace

void register_temporary_folder(int parent_fd, int folder_fd, const std::string& name,
                               const std::string& path) {
  FolderEntry* entry = new (std::nothrow)
      FolderEntry{fcntl(parent_fd, F_DUPFD_CLOEXEC, 0), fcntl(folder_fd, F_DUPFD_CLOEXEC, 0),
                  strdup(name.c_str()), strdup(path.c_str())};
  if (!entry) return;
  if (entry->parent_fd < 0 || entry->folder_fd < 0 || !entry->name || !entry->path) {
    free_folder(entry);
    return;
  }
  for (std::atomic<FolderEntry*>& slot : folder_slots) {
    FolderEntry* expected = nullptr;
    if (slot.compare_exchange_strong(expected, entry)) return;
  }
  free_folder(entry);
}

void unregister_temporary_folder(const std::string& path) {
  std::atomic<FolderEntry*>* slot = folder_slot_of(path);
  if (!slot) return;
  FolderEntry* held = slot->load();
  if (held && slot->compare_exchange_strong(held, nullptr)) free_folder(held);
}

bool remove_registered_folder(const std::string& path) {
  std::atomic<FolderEntry*>* slot = folder_slot_of(path);
  FolderEntry* held = slot ? slot->load() : nullptr;
  if (!held) {
    errno = ENOENT;
    return false;
  }
  if (!remove_folder_now(*held)) return false;
  unregister_temporary_folder(path);
  return true;
}

void remove_temporary_files_now() {
  for (std::atomic<Entry*>& slot : slots) {
    Entry* held = slot.load();
    if (held) unlinkat(held->dir_fd, held->name, 0);
  }
  for (std::atomic<FolderEntry*>& slot : folder_slots) {
    FolderEntry* held = slot.load();
    if (held) remove_folder_now(*held);
  }
}

}  // namespace kavro
