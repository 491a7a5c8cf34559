// Writing output files so that a file counts as written only when every byte reached the disk:
// each write count matched, the buffers were flushed and the close succeeded.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace kavro {

// Writes `size` bytes to `path` (created or truncated, opened with `mode`). On any failure
// prints perror(path) and returns 1; what was written stays on disk. Returns 0 on success.
int write_file_checked(const std::string& path, const void* data, size_t size,
                       const char* mode = "wb");

// As write_file_checked, for a file made of several pieces written one after another.
struct ByteSpan {
  const void* data;
  size_t size;
};
int write_file_checked(const std::string& path, std::initializer_list<ByteSpan> pieces,
                       const char* mode = "wb");

// The bytes from the file's position: at most `limit` bytes, or up to the end of the file when
// `limit` is 0. Read in 30000-byte steps; running out of memory ends the program after
// perror("malloc") (first step) or perror("realloc") (growing).
std::vector<uint8_t> read_block(unsigned limit, FILE* file);

// Closes a file that was written to; returns 0 only when no error happened on the stream
// (ferror) and the flush and close succeeded. On failure prints perror(path) and returns 1.
int close_written_file(FILE* file, const std::string& path);

// SDL 1.2 seeks and tells with int offsets, so its BMP writer cannot describe a file of 2 GiB
// or more; the 32-bit size fields of the BMP header themselves stop at 4 GiB.
constexpr uint64_t MAX_BMP_FILE_SIZE = 0x7FFFFFFF;

// The size of the BMP file of an 8-bit picture: headers, 256 palette entries, rows padded to 4.
inline uint64_t bmp8_file_size(int width, int height) {
  const uint64_t row = (uint64_t(width) + 3) & ~uint64_t(3);
  return 14 + 40 + 256 * 4 + row * uint64_t(height);
}

// Saves an 8-bit surface as a BMP file with SDL_SaveBMP_RW. When SDL reports a failure, prints
// "%s: %s\n" with the path and SDL's error text on `messages`; a failure that shows only when the
// file is flushed or closed is reported with perror(path). A surface whose file would pass
// MAX_BMP_FILE_SIZE is refused before anything is written. Returns 0 or 1.
int save_bmp_checked(SDL_Surface* surface, const std::string& path, FILE* messages);

// Reads up to `size` bytes from a stream, fewer only where it ends or fails. The buffer grows in
// pieces with what really arrives, so a length taken from a file cannot make it allocate more
// than the data holds.
std::vector<uint8_t> read_available(SDL_RWops* stream, size_t size);

// Reads exactly `size` bytes from a stream; false when it delivers fewer (end of data or error).
// SDL's own SDL_ReadLE16/32 do not tell a short read apart, so untrusted data goes through here.
inline bool read_exact(SDL_RWops* stream, void* data, size_t size) {
  return size == 0 || SDL_RWread(stream, data, 1, int(size)) == int(size);
}

}  // namespace kavro
