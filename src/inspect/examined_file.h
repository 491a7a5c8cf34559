// A file as kavroinspect examines it: opened once and without blocking (a FIFO without a writer,
// a device), taken only when it is a regular file, its size from fstat and every read a pread at
// a 64-bit offset of that same descriptor. So the file that was looked at is the one that is
// read, however the name changes meanwhile, and a file of 4 GiB or more is measured rightly.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/status.h"
#include "formats/picture_input.h"

namespace kavro {

class ExaminedFile {
 public:
  ExaminedFile() = default;
  ~ExaminedFile();
  ExaminedFile(const ExaminedFile&) = delete;
  ExaminedFile& operator=(const ExaminedFile&) = delete;

  // Opens `path`; the error, also in error(), when it cannot be opened or is no regular file
  // (EISDIR, "Is a directory", for a folder; NOT_A_REGULAR_FILE, "not a regular file", for
  // anything else).
  Status open(const std::string& path);
  // Takes the bytes of a file that is already in memory (an upload, say) in place of a file on
  // disk; every read is then a copy from them.
  void open_bytes(std::vector<uint8_t> bytes);
  // Takes the `size` bytes at `offset` of `whole` (an entry of an archive), which lie within it,
  // as a file of their own: every read is a read of `whole`, which must outlive this one, so
  // the bytes are read as they are needed, never copied whole.
  void open_part(const ExaminedFile& whole, uint64_t offset, uint64_t size);
  // Reads the opened file whole, once, into memory: every later read is a copy from those bytes,
  // so what is read after (a check, then the packing of what was checked) is the file as it was
  // then, however it is written to meanwhile. A read that fails part of the way keeps what came
  // before it: reads within those bytes still go through, and reads past them fail as that read
  // failed (its errno, or "the file ends early"), as they would have from the file. The
  // descriptor stays open (is(), resolved_path()). So a failure here shows at the reads.
  // A file of more than MAX_HELD bytes is not held (its reads stay reads of the file): a file
  // much larger than its format needs must cost no more memory than the reads it gets.
  void hold();
  static constexpr uint64_t MAX_HELD = uint64_t(16) << 20;
  // The file's bytes, when all of them are in memory (open_bytes, or a hold that read them all);
  // else null.
  const uint8_t* whole_bytes() const;
  uint64_t size() const { return size_; }

  // Reads exactly `size` bytes at `offset`. Fails when the file holds fewer there ("the file
  // ends early", error 0) or a read fails (its errno); error() keeps that error.
  Status read_at(uint64_t offset, void* data, size_t size) const;
  // The bytes from `offset` to `offset + size` in `*bytes`, as read_at fails (ENOMEM when they
  // cannot be held).
  Status read_bytes(uint64_t offset, uint64_t size, std::vector<uint8_t>* bytes) const;
  // The whole file.
  Status read_all(std::vector<uint8_t>* bytes) const { return read_bytes(0, size_, bytes); }
  // The error of the last failed open or read, and its text as the read's Status says it: for a
  // reader that only passes on whether a read went through (a decoder's callback).
  std::string error_text() const;
  int error() const { return error_; }

  // Where the opened file is, all links and "." and ".." resolved, as the system names the
  // descriptor (so a name changed after the open does not change it; without /proc, the name as
  // it resolves now); "" when it cannot be told, and for bytes in memory.
  std::string resolved_path() const;
  // Whether `path` names the opened file itself (the same file, not a copy): through a link at
  // `path` too when `follow_links`, else only the link itself. False for bytes in memory.
  bool is(const std::string& path, bool follow_links) const;

 private:
  int fd_ = -1;
  std::string path_;  // as it was opened
  std::vector<uint8_t> bytes_;  // the file's bytes, when it was opened with open_bytes
  const ExaminedFile* whole_ = nullptr;  // the file this one is a part of (open_part)
  uint64_t offset_ = 0;                  // where in it
  std::unique_ptr<uint8_t[]> held_;  // what hold() read, the first held_size_ bytes of the file
  uint64_t held_size_ = 0;
  bool holding_ = false;  // reads are copies from held_
  int hold_error_ = 0;    // why hold() read fewer than size_ bytes (0: the file ended)
  uint64_t size_ = 0;
  mutable int error_ = 0;
};

// An SDL stream that reads the file from its start, with a position of its own (reads go
// through read_at, so other readers of the file are not disturbed); the file must outlive it.
// Small reads (a picture reader's rows or bytes) are served from a buffer of the stream's own,
// filled a block at a time. Null when no stream can be made.
SDL_RWops* open_examined_stream(const ExaminedFile& file);

// Whether a read of the file failed through a stream that open_examined_stream made: a reader
// that goes on after a failed read (SDL_image's, for parts of a picture) has not read the file.
bool examined_stream_failed(SDL_RWops* stream);

// The file as the picture readers take it (read_png, decode_jpeg): read a piece at a time
// through read_at, or in place when its bytes are all in memory; the file must outlive it. A
// read that fails leaves its error in the file (error_text()) for the caller's problem.
PictureInput picture_input(const ExaminedFile& file);

}  // namespace kavro
