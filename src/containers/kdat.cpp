// KDAT archive writer and reader; the byte layout is described in kdat.h.
#include "containers/kdat.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/byte_order.h"
#include "common/messages.h"
#include "io/file_io.h"
#include "io/input_file.h"
#include "io/output_file.h"

namespace kavro {

namespace {

constexpr uint8_t MAJOR_VERSION = 1;
constexpr uint8_t MINOR_VERSION = 0;
// Entries that are files are copied into an archive file by the kernel; others (the settings
// made in memory, any stream into a stream) through a buffer of at most this size.
constexpr size_t COPY_BUFFER_SIZE = size_t(1) << 20;

enum class SaveStatus { SAVED, BAD_ENTRY, WRITE_FAILED };

struct SaveOutcome {
  SaveStatus status = SaveStatus::SAVED;
  int write_errno = 0;  // errno right after the failed write
};

bool write_all(SDL_RWops* stream, const void* data, size_t size, SaveOutcome* outcome) {
  errno = 0;
  if (size == 0 || SDL_RWwrite(stream, data, 1, int(size)) == int(size)) return true;
  outcome->status = SaveStatus::WRITE_FAILED;
  outcome->write_errno = errno;
  return false;
}

// Sets every entry's position. Fails, before anything is written, for an entry that has nothing
// to copy from or whose data would start beyond what a 32-bit position can express.
bool place_entries(KdatArchive* archive) {
  uint64_t position = KDAT_HEADER_SIZE + uint64_t(archive->table_size);
  for (KdatEntry* e = archive->entries.get(); e; e = e->next.get()) {
    if (!e->stream && !e->bytes) {
      say("Error! Item with ID \"%s\" and index %d has no data to save\n", e->id.c_str(),
             e->index);
      return false;
    }
    if (position > UINT32_MAX) {
      say("Error! Item with ID \"%s\" and index %d would lie beyond 4 GiB\n", e->id.c_str(),
             e->index);
      return false;
    }
    e->position = uint32_t(position);
    position += e->size;
  }
  return true;
}

bool write_table(const KdatArchive& archive, SDL_RWops* stream, SaveOutcome* outcome) {
  std::vector<uint8_t> bytes(KDAT_MAGIC, KDAT_MAGIC + KDAT_MAGIC_SIZE);
  append_u8(bytes, MAJOR_VERSION);
  append_u8(bytes, MINOR_VERSION);
  append_u16le(bytes, archive.count);
  for (const KdatEntry* e = archive.entries.get(); e; e = e->next.get()) {
    append_u8(bytes, uint8_t(e->id.size()));
    bytes.insert(bytes.end(), e->id.begin(), e->id.end());
    append_u16le(bytes, e->index);
    append_u32le(bytes, e->position);
    append_u32le(bytes, e->size);
  }
  return write_all(stream, bytes.data(), bytes.size(), outcome);
}

void say_entry_ended(const KdatEntry& entry, uint32_t copied, SaveOutcome* outcome) {
  say("Error! Item with ID \"%s\" and index %d ended after %u of %u bytes\n", entry.id.c_str(),
      entry.index, unsigned(copied), unsigned(entry.size));
  outcome->status = SaveStatus::BAD_ENTRY;
}

// Copies exactly `entry.size` bytes from the entry's stream through `buffer`.
bool copy_entry_data(const KdatEntry& entry, SDL_RWops* out, std::vector<uint8_t>& buffer,
                     SaveOutcome* outcome) {
  uint32_t missing = entry.size;
  if (buffer.size() < std::min<size_t>(missing, COPY_BUFFER_SIZE)) {
    buffer.resize(std::min<size_t>(missing, COPY_BUFFER_SIZE));
  }
  while (missing > 0) {
    int want = int(std::min<size_t>(missing, buffer.size()));
    int got = SDL_RWread(entry.stream.get(), buffer.data(), 1, want);
    if (got <= 0) {
      say_entry_ended(entry, entry.size - missing, outcome);
      return false;
    }
    if (!write_all(out, buffer.data(), size_t(got), outcome)) return false;
    missing -= uint32_t(got);
  }
  return true;
}

// Copies exactly `entry.size` bytes from the file beneath the entry's stream into the archive
// file, in the kernel where it can.
bool copy_entry_file(const KdatEntry& entry, int fd, OutputFile& file, SaveOutcome* outcome) {
  const uint64_t copied = file.copy_from(fd, entry.size);
  if (copied == entry.size) return true;
  if (file.error() != 0) {
    outcome->status = SaveStatus::WRITE_FAILED;
    outcome->write_errno = file.error();
  } else {
    say_entry_ended(entry, uint32_t(copied), outcome);
  }
  return false;
}

// Writes the table and the data of an archive whose entries have been placed. With `file`, the
// output owner beneath `out`, entries that are files are copied in the kernel.
SaveOutcome write_archive(const KdatArchive& archive, SDL_RWops* out, OutputFile* file) {
  SaveOutcome outcome;
  if (!write_table(archive, out, &outcome)) return outcome;
  std::vector<uint8_t> buffer;
  for (const KdatEntry* e = archive.entries.get(); e; e = e->next.get()) {
    if (e->bytes) {
      if (!write_all(out, e->bytes, e->size, &outcome)) return outcome;
      continue;
    }
    const int fd = file ? input_stream_fd(e->stream.get()) : -1;
    const bool copied = fd >= 0 ? copy_entry_file(*e, fd, *file, &outcome)
                                : copy_entry_data(*e, out, buffer, &outcome);
    if (!copied) return outcome;
  }
  return outcome;
}

// IDs compare as NUL-terminated texts, so an ID read from a file with a NUL inside is found by
// its text up to that NUL.
bool same_id(const KdatEntry& entry, const char* id) { return strcmp(entry.id.c_str(), id) == 0; }

void print_not_found(const char* id, uint16_t index) {
  say("Error! Item with ID \"%s\" and index %d was not found\n", id, index);
}

// The number of bytes in the stream, which is left at offset 0; -1 when it cannot seek.
int stream_size(SDL_RWops* stream) {
  int size = SDL_RWseek(stream, 0, RW_SEEK_END);
  if (size < 0 || SDL_RWseek(stream, 0, RW_SEEK_SET) != 0) return -1;
  return size;
}

// Where the table reader takes its bytes from, front to back: an SDL stream or a KdatReadAt.
// Through a KdatReadAt the table is read a window of up to TABLE_WINDOW bytes at a time (a
// table of thousands of records would otherwise cost four reads a record); a request that the
// window cannot hold, or whose window cannot be read, is read on its own, so a failure is
// reported at the same field as without the window.
class TableSource {
 public:
  static constexpr size_t TABLE_WINDOW = 64 * 1024;

  explicit TableSource(SDL_RWops* stream) : stream_(stream) {}
  TableSource(const KdatReadAt& read_at, uint64_t file_size)
      : read_at_(&read_at), file_size_(file_size) {}
  bool read(void* data, size_t size) {
    if (stream_) return read_exact(stream_, data, size);
    if (size == 0) return true;
    if (!in_window(size)) fill_window(size);
    if (in_window(size)) {
      memcpy(data, &window_[size_t(offset_ - window_start_)], size);
    } else if (!(*read_at_)(offset_, data, size)) {
      return false;
    }
    offset_ += size;
    return true;
  }

 private:
  bool in_window(size_t size) const {
    return offset_ >= window_start_ && offset_ - window_start_ <= window_.size() &&
           size <= window_.size() - size_t(offset_ - window_start_);
  }
  void fill_window(size_t size) {
    window_.clear();
    window_start_ = offset_;
    if (offset_ >= file_size_ || size > file_size_ - offset_) return;
    const uint64_t rest = file_size_ - offset_;
    window_.resize(size_t(std::max<uint64_t>(size, std::min<uint64_t>(TABLE_WINDOW, rest))));
    if (!(*read_at_)(offset_, window_.data(), window_.size())) window_.clear();
  }

  SDL_RWops* stream_ = nullptr;
  const KdatReadAt* read_at_ = nullptr;
  uint64_t file_size_ = 0;
  uint64_t offset_ = 0;
  std::vector<uint8_t> window_;  // the bytes from window_start_ on
  uint64_t window_start_ = 0;
};

bool read_kdat_header(TableSource& stream, uint16_t* count) {
  uint8_t header[6];
  if (!stream.read(header, sizeof header) || memcmp(header, KDAT_MAGIC, KDAT_MAGIC_SIZE) != 0) {
    say("Error: this is not an KDAT archive !\n");
    return false;
  }
  if (header[4] != MAJOR_VERSION) {
    say("Error: Unsupported version (%d.%d) !\n", int8_t(header[4]), int8_t(header[5]));
    say("Latest supported version is %d.%d\n", MAJOR_VERSION, MINOR_VERSION);
    return false;
  }
  uint8_t field[2];
  if (!stream.read(field, sizeof field)) {
    say("Error occured while reading itemcount!\n");
    return false;
  }
  *count = load_u16le(field);
  return true;
}

// Reads item record `i`. A field cut short by the end of the stream counts as a read error.
std::unique_ptr<KdatEntry> read_record(TableSource& stream, int i) {
  uint8_t length = 0;
  if (!stream.read(&length, 1)) {
    say("(%d) Error occured while reading idlen!\n", i);
    return nullptr;
  }
  auto entry = std::make_unique<KdatEntry>();
  entry->id.resize(length);
  if (length > 0 && !stream.read(&entry->id[0], length)) {
    say("(%d) Error occured while reading ID string!\n", i);
    return nullptr;
  }
  uint8_t field[4];
  if (!stream.read(field, 2)) {
    say("(%d) Error occured while reading index number!\n", i);
    return nullptr;
  }
  entry->index = load_u16le(field);
  if (!stream.read(field, 4)) {
    say("(%d) Error occured while reading position!\n", i);
    return nullptr;
  }
  entry->position = load_u32le(field);
  if (!stream.read(field, 4)) {
    say("(%d) Error occured while reading size!\n", i);
    return nullptr;
  }
  entry->size = load_u32le(field);
  return entry;
}

// Every entry's data must lie inside the archive's `archive_size` bytes.
bool data_inside(const KdatArchive& archive, uint64_t archive_size) {
  int i = 0;
  for (const KdatEntry* e = archive.entries.get(); e; e = e->next.get(), ++i) {
    if (e->position > archive_size || e->size > archive_size - uint64_t(e->position)) {
      say("(%d) Error: data of item \"%s\" lies beyond the end of the archive!\n", i,
             e->id.c_str());
      return false;
    }
  }
  return true;
}

void append_entry(KdatArchive* archive, std::unique_ptr<KdatEntry> entry) {
  KdatEntry* raw = entry.get();
  raw->prev = archive->last;
  if (archive->last) {
    archive->last->next = std::move(entry);
  } else {
    archive->entries = std::move(entry);
  }
  archive->last = raw;
  archive->count++;
  archive->table_size += int32_t(raw->id.size() + KDAT_RECORD_OVERHEAD);
}

// The header and item table of an archive of `file_size` bytes; null after a message when they
// cannot be read or an entry's data lies beyond the end.
KdatArchivePtr read_table(TableSource& source, uint64_t file_size) {
  uint16_t count = 0;
  if (!read_kdat_header(source, &count)) return nullptr;
  KdatArchivePtr archive(kdat_new());
  for (int i = 0; i < count; ++i) {
    std::unique_ptr<KdatEntry> entry = read_record(source, i);
    if (!entry) return nullptr;  // the partial archive goes
    append_entry(archive.get(), std::move(entry));
  }
  if (!data_inside(*archive, file_size)) return nullptr;
  return archive;
}

}  // namespace

KdatArchive::~KdatArchive() { release_list(entries); }

KdatArchive* kdat_new() { return new KdatArchive(); }

int kdat_put_item(KdatArchive* archive, const char* id, uint16_t index, SDL_RWops* stream,
                  uint32_t size) {
  RWopsPtr owned(stream);
  size_t length = strlen(id);
  if (length > KDAT_MAX_ID_LENGTH) {
    say("Error! Item ID \"%s\" is longer than %d bytes, item not added\n", id,
           int(KDAT_MAX_ID_LENGTH));
    return 1;
  }
  if (archive->count >= KDAT_MAX_ITEMS) {
    say("Error! Archive already holds %u items, item with ID \"%s\" and index %d not added\n",
           KDAT_MAX_ITEMS, id, index);
    return 1;
  }
  for (KdatEntry* e = archive->entries.get(); e; e = e->next.get()) {
    if (e->index == index && same_id(*e, id)) {
      say("Warning: Already found an entry with ID \"%s\" and index %d!\n", id, index);
    }
  }
  auto entry = std::make_unique<KdatEntry>();
  entry->id = id;
  entry->index = index;
  entry->size = size;
  entry->stream = std::move(owned);
  append_entry(archive, std::move(entry));
  return 0;
}

int kdat_put_bytes(KdatArchive* archive, const char* id, uint16_t index, const uint8_t* bytes,
                   uint32_t size) {
  if (kdat_put_item(archive, id, index, nullptr, size) != 0) return 1;
  archive->last->bytes = bytes;
  return 0;
}

int kdat_save_rw(KdatArchive* archive, SDL_RWops* stream) {
  if (!stream) {
    say("Error! Could not write the KDAT archive: no stream to write to\n");
    return 1;
  }
  if (!place_entries(archive)) return 1;
  SaveOutcome outcome = write_archive(*archive, stream, nullptr);
  if (outcome.status == SaveStatus::WRITE_FAILED) {
    say("Error! Could not write the KDAT archive: %s\n",
           outcome.write_errno != 0 ? strerror(outcome.write_errno) : SDL_GetError());
  }
  return outcome.status == SaveStatus::SAVED ? 0 : 1;
}

int kdat_save_file(KdatArchive* archive, const char* path) {
  // Placed before the file is opened, so that a refused archive touches nothing.
  if (!place_entries(archive)) return 1;
  OutputFile out(path);
  SDL_RWops* stream = out.open() ? out.stream() : nullptr;
  if (!stream) {
    say("Error! Could not open file \"%s\" for writing\n", path);
    return 1;
  }
  SaveOutcome outcome = write_archive(*archive, stream, &out);
  if (outcome.status == SaveStatus::BAD_ENTRY) return 1;
  if (outcome.status == SaveStatus::SAVED && out.commit()) return 0;
  report_errno(path, out.error() != 0 ? out.error() : outcome.write_errno);
  return 1;
}

KdatArchive* kdat_open_file(const char* path) {
  RWopsPtr stream(SDL_RWFromFile(path, "rb"));
  if (!stream) {
    say("Error! Could not open file \"%s\"\n", path);
    return nullptr;
  }
  KdatArchive* archive = kdat_open_rw(stream.get());
  if (archive) stream.release();  // the archive owns it now
  return archive;
}

KdatArchive* kdat_open_rw(SDL_RWops* stream) {
  if (!stream) {
    say("Error: no KDAT archive stream to read!\n");
    return nullptr;
  }
  int size = stream_size(stream);
  if (size < 0) {
    say("Error: cannot seek in the KDAT archive stream!\n");
    return nullptr;
  }
  TableSource source(stream);
  KdatArchivePtr archive = read_table(source, uint64_t(size));
  if (!archive) return nullptr;  // the stream stays the caller's
  archive->stream.reset(stream);
  return archive.release();
}

KdatArchive* kdat_read_table(const KdatReadAt& read_at, uint64_t file_size) {
  TableSource source(read_at, file_size);
  return read_table(source, file_size).release();
}

KdatEntry* kdat_find_item(KdatArchive* archive, const char* id, uint16_t index) {
  for (KdatEntry* e = archive->entries.get(); e; e = e->next.get()) {
    if (e->index == index && same_id(*e, id)) return e;
  }
  return nullptr;
}

SDL_RWops* kdat_get_item(KdatArchive* archive, const char* id, uint16_t index) {
  KdatEntry* entry = kdat_find_item(archive, id, index);
  if (!entry) {
    print_not_found(id, index);
    return nullptr;
  }
  if (entry->stream) return entry->stream.get();
  if (!archive->stream || SDL_RWseek(archive->stream.get(), int(entry->position), RW_SEEK_SET) !=
                              int(entry->position)) {
    say("Error! Could not seek to item with ID \"%s\" and index %d\n", id, index);
    return nullptr;
  }
  return archive->stream.get();
}

uint32_t kdat_get_item_size(KdatArchive* archive, const char* id, uint16_t index) {
  KdatEntry* entry = kdat_find_item(archive, id, index);
  if (!entry) {
    print_not_found(id, index);
    return 0;
  }
  return entry->size;
}

void kdat_free(KdatArchive* archive) { delete archive; }

}  // namespace kavro
