#include "io/temp_registry.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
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

void remove_temporary_files_now() {
  for (std::atomic<Entry*>& slot : slots) {
    Entry* held = slot.load();
    if (held) unlinkat(held->dir_fd, held->name, 0);
  }
}

}  // namespace kavro
