/*
 * Reads streams and files into byte vectors, and writes files so that an error as late as the
 * final close still counts as a failure. The readers return whatever arrived, which may be less
 * than was asked for, and leave the stream open. Raw pieces and BMP pictures, once written, both
 * end in close_written_file, which closes the FILE and returns 0 for success or 1 after printing
 * the error.
 */
#include "common/file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>

#include "common/handles.h"

namespace kavro {

// Memory grows with the bytes delivered, not with the size claimed: a claim of 3 GiB over a
// 10-byte stream allocates one 1 MiB piece, then shrinks to 10 bytes.
std::vector<uint8_t> read_available(SDL_RWops* stream, size_t size) {
  constexpr size_t kPiece = size_t(1) << 20;
  std::vector<uint8_t> bytes;
  while (bytes.size() < size) {
    const size_t have = bytes.size();
    const size_t want = std::min(kPiece, size - have);
    bytes.resize(have + want);
    const int got = SDL_RWread(stream, bytes.data() + have, 1, int(want));
    // A negative result counts as 0 bytes, so the unfilled tail is dropped before the loop stops.
    bytes.resize(have + size_t(std::max(got, 0)));
    if (got <= 0) break;
  }
  return bytes;
}

int close_written_file(FILE* file, const std::string& path) {
  bool failed = ferror(file) != 0;
  int saved_errno = errno;
  if (fflush(file) != 0 && !failed) {
    failed = true;
    saved_errno = errno;
  }
  // fclose comes first in the condition so that the file is closed even after an earlier failure,
  // whose errno is kept.
  if (fclose(file) != 0 && !failed) {
    failed = true;
    saved_errno = errno;
  }
  if (!failed) return 0;
  // A stream error seen before the flush may have left errno unset; say at least "I/O error".
  errno = saved_errno != 0 ? saved_errno : EIO;
  perror(path.c_str());
  return 1;
}

int write_file_checked(const std::string& path, const void* data, size_t size, const char* mode) {
  return write_file_checked(path, {ByteSpan{data, size}}, mode);
}

int write_file_checked(const std::string& path, std::initializer_list<ByteSpan> pieces,
                       const char* mode) {
  FILE* file = fopen(path.c_str(), mode);
  if (!file) {
    perror(path.c_str());
    return 1;
  }
  for (const ByteSpan& piece : pieces) {
    if (piece.size > 0 && fwrite(piece.data, 1, piece.size, file) != piece.size) {
      int saved_errno = errno;
      fclose(file);
      errno = saved_errno != 0 ? saved_errno : EIO;
      perror(path.c_str());
      return 1;
    }
  }
  return close_written_file(file, path);
}

namespace {

constexpr size_t kReadStep = 30000;

[[noreturn]] void out_of_memory(const char* call) {
  errno = ENOMEM;
  perror(call);
  exit(1);
}

}  // namespace

std::vector<uint8_t> read_block(unsigned limit, FILE* file) {
  std::vector<uint8_t> block;
  try {
    block.resize(kReadStep);
  } catch (const std::bad_alloc&) {
    out_of_memory("malloc");
  }
  size_t count = 0;
  size_t delivered;
  do {
    size_t request = kReadStep;
    // A limit of 0 means no limit. With 70000 the requests are 30000, 30000 and 10000; count never
    // passes the limit, so the subtraction cannot wrap.
    if (limit != 0 && limit - count < kReadStep) request = limit - count;
    delivered = fread(block.data() + count, 1, request, file);
    count += delivered;
    if (delivered == kReadStep) {
      try {
        // Keeps a full step of room behind count for the next fread; the final resize cuts it off.
        block.resize(count + kReadStep);
      } catch (const std::bad_alloc&) {
        out_of_memory("realloc");
      }
    }
  } while (delivered == kReadStep && count != limit);
  block.resize(count);
  return block;
}

int save_bmp_checked(SDL_Surface* surface, const std::string& path, FILE* messages) {
  // Checked before fopen, whose "wb" would empty an existing file.
  if (bmp8_file_size(surface->w, surface->h) > MAX_BMP_FILE_SIZE) {
    fprintf(messages, "%s: a picture of %d x %d pixels is too large for a BMP file\n",
            path.c_str(), surface->w, surface->h);
    return 1;
  }
  // The stream is made over our own FILE so that the final flush and close can be checked:
  // SDL's own file streams ignore the result of fclose.
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) {
    SDL_SetError("Couldn't open %s", path.c_str());
    fprintf(messages, "%s: %s\n", path.c_str(), SDL_GetError());
    return 1;
  }
  SDL_RWops* stream = SDL_RWFromFP(file, 0);
  if (!stream) {
    fclose(file);
    fprintf(messages, "%s: %s\n", path.c_str(), SDL_GetError());
    return 1;
  }
  int saved = SDL_SaveBMP_RW(surface, stream, 1);  // frees the stream record, not the FILE
  if (saved != 0) {
    fprintf(messages, "%s: %s\n", path.c_str(), SDL_GetError());
    fclose(file);
    return 1;
  }
  return close_written_file(file, path);
}

}  // namespace kavro
