// KCMAP collision maps: an 8-bit picture of small values (terrain types) stored as a run code
// stream compressed with zlib. The byte layout is described at the top of kcmap.cpp.
#pragma once

#include <SDL.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/handles.h"

namespace kavro {

constexpr char KCMAP_MAGIC[] = "KCMAP";  // the first five bytes, without the terminator
constexpr size_t KCMAP_MAGIC_SIZE = 5;
constexpr int KCMAP_MAX_VALUE = 63;  // a run code holds six bits of value

// Packs an 8-bit surface into a KCMAP block. On failure says why on the output and returns
// nullopt. The surface is only read.
std::optional<std::vector<uint8_t>> pack_kcmap(SDL_Surface* surface);

// Reads a KCMAP from the stream's position into a new 8-bit surface; on success the stream is
// left just past the packed data and `palette_count`, when given, receives the number of palette
// entries the map holds (the surface always has room for 256). On failure says why on the output
// and returns null.
SurfacePtr load_kcmap_rw(SDL_RWops* stream, int* palette_count = nullptr);

// load_kcmap_rw over a block of memory.
SurfacePtr load_kcmap(const void* data, int size);

// A KCMAP as count_kcmap_rw reads it: what load_kcmap_rw's surface would show, without the
// surface.
struct KcmapCounts {
  int width = 0;
  int height = 0;
  std::vector<SDL_Color> palette;  // the entries the map holds
  std::array<uint64_t, 256> values{};  // the pixels of each value
};

// Reads a KCMAP from the stream's position with load_kcmap_rw's checks, messages and result, but
// counts the pixels of each value in place of painting them: the codes are inflated a piece at a
// time and their runs counted as they come (the pixels they do not reach count as 0, as
// load_kcmap_rw sets them), so nothing of the picture's size is made. On success the stream is
// left just past the packed data; on failure says why on the output and returns false.
bool count_kcmap_rw(SDL_RWops* stream, KcmapCounts* counts);

// The run coding without zlib, shared by the writer and the reader and used by the benchmarks.
//
// The scans that find where runs end: PORTABLE compares 8-byte words in plain C++, SSE2 and AVX2
// compare 64 bytes at a time with the processor's vector instructions; the decoder paints with
// vector stores of the same widths (PORTABLE and SSE2 share the baseline target's). All give the
// same results; the best one the processor has (asked on first use) is used, and the tests
// compare them.
enum class RunScan { PORTABLE, SSE2, AVX2 };
constexpr size_t KCMAP_CODE_SLACK = 4;
bool kcmap_run_scan_available(RunScan scan);
RunScan kcmap_best_run_scan();

// Writes the run codes of the surface's pixels (scan order, rows through the pitch) to `out`,
// which must hold width x height + KCMAP_CODE_SLACK bytes (no stream is longer than the pixels it
// covers, and the coder may write that many bytes past the stream's end), and returns the stream
// length. The surface must be 8 bits deep and its pixels accessible.
size_t kcmap_encode_runs(const SDL_Surface* surface, uint8_t* out);
// The same with a chosen scan, which must be available.
size_t kcmap_encode_runs(const SDL_Surface* surface, uint8_t* out, RunScan scan);

// Paints the runs of a code stream into the surface in scan order, row by row through the
// pitch; stops when the picture is full or the stream ends (a code cut short is dropped).
// Pixels the stream does not reach keep their value, and so does the padding of the rows.
void kcmap_decode_runs(const uint8_t* codes, size_t size, SDL_Surface* surface);
// The same with the stores of a chosen scan (PORTABLE and SSE2 are one on x86-64), which must be
// available.
void kcmap_decode_runs(const uint8_t* codes, size_t size, SDL_Surface* surface, RunScan scan);

// Builds a run code stream from runs that are already known, in scan order (a format whose
// picture is stored as runs need not paint it first). Neighbouring runs of one value become one.
class KcmapRunWriter {
 public:
  // Appends `length` pixels (0 or more) of `value` (0 to 63).
  void add(uint8_t value, uint64_t length) {
    if (length == 0) return;
    if (value != value_ && length_ > 0) flush();
    value_ = value;
    length_ += length;
  }
  // The code stream of everything added; the writer is empty afterwards.
  std::vector<uint8_t> finish();

 private:
  void flush();
  std::vector<uint8_t> codes_;  // codes_[0, used_) hold codes, the rest is room
  size_t used_ = 0;
  uint8_t value_ = 0;
  uint64_t length_ = 0;
};

// Packs the code stream of a width x height map into a KCMAP block whose palette holds the first
// 18 of `colours` (entries past `colour_count` are black), as pack_kcmap does for a surface.
// On failure says why on the output and returns nullopt.
std::optional<std::vector<uint8_t>> pack_kcmap_codes(int width, int height, const SDL_Color* colours,
                                                     int colour_count, const uint8_t* codes,
                                                     size_t code_length);

}  // namespace kavro
