/*
 * Reads input into vectors that grow with what arrives, and writes output through OutputFile and
 * OutputSet, whose stored errors become messages and a result of 0 or 1. A checked write opens an
 * owner, has write_pieces write and finish it, and commits last, so a failure before the commit
 * leaves an earlier file as it was. The result of open() is not looked at there, because
 * write_pieces asks the owner for its error first.
 */
#include "io/file_io.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include "common/messages.h"
#include "io/output_file.h"

namespace kavro {

namespace {

constexpr size_t READ_STEP = 30000;

void grow(std::vector<uint8_t>& block, size_t size, const char* call) {
  try {
    block.resize(size);
  } catch (const std::bad_alloc&) {
    fatal_errno(call, ENOMEM);
  }
}

}  // namespace

std::vector<uint8_t> read_available(SDL_RWops* stream, size_t size) {
  // The pieces grow with what came in, so a length that claims more than the stream holds
  // costs at most about twice what is really there.
  constexpr size_t FIRST_PIECE = size_t(64) << 10;
  constexpr size_t PIECE = size_t(1) << 20;
  std::vector<uint8_t> bytes;
  while (bytes.size() < size) {
    const size_t have = bytes.size();
    // A piece is as large as what has arrived, but at least 64 KiB, at most 1 MiB and no more than
    // is still wanted: 200 KiB comes as 64, 64 and 72.
    const size_t want = std::min({PIECE, std::max(FIRST_PIECE, have), size - have});
    bytes.resize(have + want);
    const int got = SDL_RWread(stream, bytes.data() + have, 1, int(want));
    // Drops the room that was not filled, a negative result counting as no bytes. A short piece
    // does not end the loop, only an empty or failed one.
    bytes.resize(have + size_t(std::max(got, 0)));
    if (got <= 0) break;
  }
  return bytes;
}

int write_pieces(OutputFile& out, std::initializer_list<ByteSpan> pieces) {
  bool ok = out.error() == 0;
  for (const ByteSpan& piece : pieces) {
    if (ok && piece.size > 0) ok = out.write(piece.data, piece.size);
  }
  if (ok && out.finish()) return 0;
  report_errno(out.path(), out.error());
  return 1;
}

int commit_files(OutputSet& files, size_t count, std::initializer_list<std::string> unless_any_at) {
  if (files.commit(count, unless_any_at)) {
    const std::vector<std::string>& left = files.left_behind();
    if (!left.empty()) {
      std::string names;
      for (const std::string& name : left) names += (names.empty() ? "" : ", ") + name;
      say_error("Warning: could not remove the earlier file%s %s\n", left.size() > 1 ? "s" : "",
                names.c_str());
    }
    return 0;
  }
  report_errno(files.failed_path(), files.error());
  for (const OutputSet::Stranded& s : files.stranded()) {
    say_error("Error: could not put back %s; the earlier file is %s\n", s.path.c_str(), s.earlier.c_str());
  }
  return 1;
}

int write_file_checked(const std::string& path, std::initializer_list<ByteSpan> pieces) {
  OutputFile out(path);
  out.open();
  if (write_pieces(out, pieces) != 0) return 1;
  if (out.commit()) return 0;
  report_errno(path, out.error());
  return 1;
}

int input_seek_failed(FILE* file, const char* path) {
  if (!ferror(file)) report_errno(path);
  return 1;
}

std::vector<uint8_t> read_in_steps(unsigned limit, FILE* file) {
  std::vector<uint8_t> block;
  grow(block, READ_STEP, "malloc");
  size_t count = 0;
  size_t delivered;
  do {
    size_t request = READ_STEP;
    // A limit of 70000 is asked for as 30000, 30000 and 10000; count never passes the limit, so
    // the subtraction cannot wrap.
    if (limit != 0 && limit - count < READ_STEP) request = limit - count;
    delivered = fread(block.data() + count, 1, request, file);
    count += delivered;
    // Keeps a whole step of room behind count for the next fread; the last resize cuts it off.
    if (delivered == READ_STEP) grow(block, count + READ_STEP, "realloc");
  } while (delivered == READ_STEP && count != limit);
  block.resize(count);
  return block;
}

}  // namespace kavro
