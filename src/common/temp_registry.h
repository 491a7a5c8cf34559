// The temporary files being written right now, kept where a signal handler can reach them: when
// a tool is stopped by a signal, it removes them before it dies, so no half-written file stays.
#pragma once

#include <string>

namespace kavro {

void register_temporary_file(const std::string& path);
void unregister_temporary_file(const std::string& path);

// Removes every registered file. Async-signal-safe: only unlink on memory that was prepared
// before, nothing allocated or freed.
void remove_temporary_files_now();

}  // namespace kavro
