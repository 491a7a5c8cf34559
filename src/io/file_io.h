// Reading input files and writing whole output files.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace kavro {

struct ByteSpan {
  const void* data;
  size_t size;
};

class OutputFile;
class OutputSet;

// Puts the first `count` files of a level in place (all by default); 0, or 1 after perror with
// the path that could not be placed. An earlier file that could not be put back is named after
// it ("Error: could not put back PATH; the earlier file is TEMP"); earlier files that could not
// be deleted after a commit, in one warning line. With `unless_any_at`, nothing is placed (0)
// when something stands at one of those paths by then (OutputSet::commit).
int commit_files(OutputSet& files, size_t count = SIZE_MAX,
                 std::initializer_list<std::string> unless_any_at = {});

// Writes pieces one after another into an owner that open() was called on, and finishes it
// (flushed and closed, still under its temporary name). On any failure, a failed open
// included, says perror with the final path and returns 1; 0 on success.
int write_pieces(OutputFile& out, std::initializer_list<ByteSpan> pieces);

// Writes `path` from pieces written one after another, through the output owner: the file is
// complete or not there at all, and an earlier file at `path` stays when writing fails. On any
// failure says perror(path) and returns 1; 0 on success.
int write_file_checked(const std::string& path, std::initializer_list<ByteSpan> pieces);
inline int write_file_checked(const std::string& path, const void* data, size_t size) {
  return write_file_checked(path, {ByteSpan{data, size}});
}

// An importer's seek or tell of its input that failed: a read error of that input, said as
// perror(path) (unless a read of the stream failed already, which its caller says). Returns 1,
// the load's "not loaded".
int input_seek_failed(FILE* file, const char* path);

// The bytes from the file's position: at most `limit` bytes, or up to the end of the file when
// `limit` is 0. Read in 30000-byte steps; running out of memory is fatal after perror("malloc")
// (first step) or perror("realloc") (growing).
std::vector<uint8_t> read_in_steps(unsigned limit, FILE* file);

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
