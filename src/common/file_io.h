// Writing output files so that a file counts as written only when every byte reached the disk:
// each write count matched, the buffers were flushed and the close succeeded.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdio>
#include <string>

namespace kavro {

// Writes `size` bytes to `path` (created or truncated, opened with `mode`). On any failure
// prints perror(path) and returns 1; what was written stays on disk. Returns 0 on success.
int write_file_checked(const std::string& path, const void* data, size_t size,
                       const char* mode = "wb");

// Closes a file that was written to; returns 0 only when no error happened on the stream
// (ferror) and the flush and close succeeded. On failure prints perror(path) and returns 1.
int close_written_file(FILE* file, const std::string& path);

// Saves an 8-bit surface as a BMP file with SDL_SaveBMP_RW. When SDL reports a failure, prints
// "%s: %s\n" with the path and SDL's error text on `messages`; a failure that shows only when the
// file is flushed or closed is reported with perror(path). Returns 0 or 1.
int save_bmp_checked(SDL_Surface* surface, const std::string& path, FILE* messages);

// Reads exactly `size` bytes from a stream; false when it delivers fewer (end of data or error).
// SDL's own SDL_ReadLE16/32 do not tell a short read apart, so untrusted data goes through here.
inline bool read_exact(SDL_RWops* stream, void* data, size_t size) {
  return size == 0 || SDL_RWread(stream, data, 1, int(size)) == int(size);
}

}  // namespace kavro
