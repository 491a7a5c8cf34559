// Examining one file: recognising its kind by content and gathering its facts and problems.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "containers/kdat.h"
#include "inspect/file_report.h"

namespace kavro {

// Never fails: what cannot be read becomes a problem of the report. The readers' own messages
// are passed on to standard error and also become problems.
FileReport inspect_file(const std::string& path);

// Opens a KDAT archive with its reader's messages captured; null, with those messages and
// "not a readable KDAT archive" added to `problems`, when it cannot be read.
KdatArchivePtr open_archive(const std::string& path, std::vector<std::string>* problems);

// The kind of a file from its first bytes.
FileKind file_kind(const uint8_t* head, size_t size);

}  // namespace kavro
