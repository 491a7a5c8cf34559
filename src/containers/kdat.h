// KDAT archives: one file holding named pieces of data, each found by an ID and an index.
//
// File layout (little-endian, no padding):
//   0  4  magic "KDAT"
//   4  1  major version (1)        5  1  minor version (0)
//   6  2  item count N
//   8     N item records: ID length n (1), ID bytes (n), index (2), position (4), size (4)
//         then the entries' data, back to back in table order; position counts from offset 0.
//
// An archive never holds entry data in memory: an entry added for writing names a stream that is
// copied when the archive is saved, and an entry of an opened archive is read from the archive's
// own stream. All messages go to the output.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/handles.h"

namespace kavro {

constexpr char KDAT_MAGIC[] = "KDAT";  // the first four bytes, without the terminator
constexpr size_t KDAT_MAGIC_SIZE = 4;
constexpr size_t KDAT_HEADER_SIZE = 8;  // magic, version, item count: the table starts here
constexpr size_t KDAT_RECORD_OVERHEAD = 11;  // ID length, index, position, size

struct KdatEntry {
  std::string id;
  uint16_t index = 0;
  uint32_t size = 0;
  uint32_t position = 0;      // read from the table, or computed when the archive is saved
  RWopsPtr stream;            // the data to copy, for an entry added with kdat_put_item
  const uint8_t* bytes = nullptr;  // or the data itself, for one added with kdat_put_bytes
  KdatEntry* prev = nullptr;  // null for the first entry
  std::unique_ptr<KdatEntry> next;
};

// Owns its entries (a doubly linked list in file order) and every stream in it; destroying the
// archive is kdat_free. The list is taken apart one entry at a time, so any length is safe.
struct KdatArchive {
  std::unique_ptr<KdatEntry> entries;
  KdatEntry* last = nullptr;  // where kdat_put_item appends
  uint16_t count = 0;
  int32_t table_size = 0;  // sum of (ID length + 11) over the entries
  RWopsPtr stream;  // an opened archive's stream; null for one built in memory

  KdatArchive() = default;
  KdatArchive(const KdatArchive&) = delete;
  KdatArchive& operator=(const KdatArchive&) = delete;
  ~KdatArchive();
};

using KdatArchivePtr = std::unique_ptr<KdatArchive>;  // deleting is kdat_free

constexpr size_t KDAT_MAX_ID_LENGTH = 255;
constexpr unsigned KDAT_MAX_ITEMS = 65535;

KdatArchive* kdat_new();

// Appends an entry; the archive takes over `stream` (which may be null: such an entry cannot be
// saved). Warns once per existing entry with the same ID and index. An ID longer than 255 bytes,
// or a 65536th entry, cannot be written to the table: it is refused with a message, the stream is
// closed and 1 is returned. 0 when the entry was added.
int kdat_put_item(KdatArchive* archive, const char* id, uint16_t index, SDL_RWops* stream,
                  uint32_t size);

// kdat_put_item for data in memory, written straight from `bytes` when the archive is saved: the
// caller keeps them until then.
int kdat_put_bytes(KdatArchive* archive, const char* id, uint16_t index, const uint8_t* bytes,
                   uint32_t size);

// Writes the archive to `path` through the output owner. Every write and the final close are
// checked; on any failure the reason is reported, nothing of the new file stays (an earlier file
// at `path` is kept) and 1 is returned. 0 when the file is complete.
int kdat_save_file(KdatArchive* archive, const char* path);

// Writes the archive from front to back at the stream's position, without seeking. Returns 1,
// after a message, when an entry cannot be written (no stream, its stream ends early, positions
// past 4 GiB) or a write fails; nothing is written for the first and last of these cases.
int kdat_save_rw(KdatArchive* archive, SDL_RWops* stream);

// Opens an archive file; null, after a message, when it cannot be opened or read.
KdatArchive* kdat_open_file(const char* path);

// Reads the header and item table from a seekable stream standing at the archive's start. On
// success the archive owns the stream. On failure (a null stream included) it returns null after
// a message, having released what it read; the stream is then not closed and stays the caller's.
KdatArchive* kdat_open_rw(SDL_RWops* stream);

// Reads `size` bytes at `offset` of an archive; false when they cannot all be read.
using KdatReadAt = std::function<bool(uint64_t offset, void* data, size_t size)>;

// Reads the header and item table of an archive of `file_size` bytes through `read_at`, with the
// messages and checks of kdat_open_rw, positions and sizes compared in 64 bits; the archive has
// no stream (its entries are read through `read_at` by the caller). Null after a message.
KdatArchive* kdat_read_table(const KdatReadAt& read_at, uint64_t file_size);

KdatEntry* kdat_find_item(KdatArchive* archive, const char* id, uint16_t index);

// The stream to read the entry's data from (owned by the archive), positioned at its first byte;
// null, after a message, when there is no such entry.
SDL_RWops* kdat_get_item(KdatArchive* archive, const char* id, uint16_t index);

// The entry's size; 0, after the not-found message, when there is no such entry.
uint32_t kdat_get_item_size(KdatArchive* archive, const char* id, uint16_t index);

void kdat_free(KdatArchive* archive);

}  // namespace kavro
