#include "common/temp_registry.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace kavro {

namespace {

// A level has at most a few files in progress at once; a file past the slots simply goes
// unregistered (it is still removed on every ordinary path).
constexpr int SLOTS = 64;
std::atomic<char*> slots[SLOTS];

}  // namespace

void register_temporary_file(const std::string& path) {
  char* copy = strdup(path.c_str());
  if (!copy) return;
  for (std::atomic<char*>& slot : slots) {
    char* expected = nullptr;
    if (slot.compare_exchange_strong(expected, copy)) return;
  }
  free(copy);
}

void unregister_temporary_file(const std::string& path) {
  for (std::atomic<char*>& slot : slots) {
    char* held = slot.load();
    if (held && strcmp(held, path.c_str()) == 0 && slot.compare_exchange_strong(held, nullptr)) {
      free(held);
      return;
    }
  }
}

void remove_temporary_files_now() {
  for (std::atomic<char*>& slot : slots) {
    char* held = slot.load();
    if (held) unlink(held);
  }
}

}  // namespace kavro
