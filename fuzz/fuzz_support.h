// Shared set-up for the harnesses: a scratch folder per process (run_fuzzers.sh puts it on a
// tmpfs), the input as a memory stream or, for readers that want a path, written to a file, the
// readers' messages dropped through the library's null sink, SDL video on the dummy driver
// (started once per process), and the reach counter.
#pragma once

#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <ftw.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "common/messages.h"

namespace kavro_fuzz {

inline const std::string& scratch_dir();

inline int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  return remove(path);
}

// Removes the scratch folder with what the harness left in it, at the end of the process.
inline void remove_scratch_dir() {
  nftw(scratch_dir().c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

inline const std::string& scratch_dir() {
  static const std::string dir = [] {
    // In memory where it can be: the harnesses write files for every input.
    const char* base = getenv("TMPDIR");
    if (!base || !*base) base = access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/kavro-fuzz-XXXXXX";
    if (!mkdtemp(&pattern[0])) abort();
    return pattern;
  }();
  // Registered once the folder's name exists, so it runs before the name is destroyed.
  static const bool cleanup = (atexit(remove_scratch_dir), true);
  (void)cleanup;
  return dir;
}

// Called once per process. The readers' messages go to the library's null sink: written out they
// would only slow the fuzzer down and fill its log. Standard output and standard error stay
// open, so the sanitizers' and libFuzzer's own reports are seen. KAVRO_FUZZ_VERBOSE keeps the
// library's default sink (the messages on standard output and standard error).
inline void quiet_and_video() {
  static bool done = false;
  if (done) return;
  done = true;
  static kavro::NullSink null_sink;
  if (!getenv("KAVRO_FUZZ_VERBOSE")) {
    static kavro::SinkScope scope(null_sink);  // for the whole process
  }
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  if (SDL_Init(SDL_INIT_VIDEO) < 0) abort();
}

// Reach: how many inputs got past the header checks into the decoder of the harness's reader.
// Each harness says for every input whether it did (and, where inputs take different paths, which
// path it took); with KAVRO_FUZZ_REACH set in the environment the shares are printed to standard
// error when the process exits, as
//   kavro-fuzz reach: R of N inputs (P %) reached the decoder [path: r of n, ...]
// Counting costs two increments per input, so the same build is measured and fuzzed.
struct ReachCounter {
  static constexpr int kPaths = 8;
  const char* names[kPaths] = {};
  uint64_t inputs[kPaths] = {};
  uint64_t reached[kPaths] = {};
  int paths = 0;
};

inline ReachCounter& reach_counter() {
  static ReachCounter counter;
  return counter;
}

inline void print_reach() {
  const ReachCounter& c = reach_counter();
  uint64_t inputs = 0, reached = 0;
  for (int i = 0; i < ReachCounter::kPaths; ++i) {
    inputs += c.inputs[i];
    reached += c.reached[i];
  }
  fprintf(stderr, "kavro-fuzz reach: %llu of %llu inputs (%.1f %%) reached the decoder",
          (unsigned long long)reached, (unsigned long long)inputs,
          inputs ? 100.0 * double(reached) / double(inputs) : 0.0);
  if (c.paths > 1) {
    for (int i = 0; i < c.paths; ++i) {
      fprintf(stderr, "%s%s: %llu of %llu", i ? ", " : " [", c.names[i] ? c.names[i] : "?",
              (unsigned long long)c.reached[i], (unsigned long long)c.inputs[i]);
    }
    fputs("]", stderr);
  }
  fputs("\n", stderr);
}

// Counts one input on path `path` (0 to 7; a harness with one path uses 0), named `name`.
inline void count_reach(bool reached, int path = 0, const char* name = nullptr) {
  static const bool report = [] {
    if (getenv("KAVRO_FUZZ_REACH")) atexit(print_reach);
    return true;
  }();
  (void)report;
  ReachCounter& c = reach_counter();
  if (path < 0 || path >= ReachCounter::kPaths) abort();
  if (path >= c.paths) c.paths = path + 1;
  if (name) c.names[path] = name;
  ++c.inputs[path];
  if (reached) ++c.reached[path];
}

// Writes the input to a file in the scratch folder and returns its path.
inline std::string input_file(const uint8_t* data, size_t size, const char* name = "input") {
  std::string path = scratch_dir() + "/" + name;
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) abort();
  if (size && fwrite(data, 1, size, f) != size) abort();
  if (fclose(f) != 0) abort();
  return path;
}

}  // namespace kavro_fuzz

#include "compact/compact.h"
#include "driver/driver.h"

namespace kavro_fuzz {

using namespace kavro;

// How far one importer run got.
struct ImportRun {
  bool detected = false;
  bool loaded = false;
  long position = 0;  // the file position the load step left, as far as the reader read
  bool saved = false;
};

// Runs one importer row over the input's bytes the way the driver does: detect, load, save
// (kcmap: a KCMAP collision map), unload, and in compact mode the compact step. The importers
// read through any C stream (the driver gives them its checked file stream), so the bytes are
// read from memory; the files of the save step go to the scratch folder, named as if the input
// were the file scratch/level.in.
inline ImportRun run_importer_bytes(const ImportFormat& row, const uint8_t* data, size_t size,
                                    int kcmap, int compact) {
  quiet_and_video();
  static const std::string path = scratch_dir() + "/level.in";
  ImportRun run;
  // fmemopen takes no empty buffer on every C library; a one-byte buffer of which no byte is
  // the stream's content stands for the empty input.
  static char empty[1];
  FILE* file = fmemopen(size ? const_cast<uint8_t*>(data) : static_cast<void*>(empty), size, "rb");
  if (!file) abort();
  run.detected = row.detect(file) > 0;
  if (run.detected) {
    run.loaded = row.load(file, path.c_str()) == 0;
    run.position = ftell(file);
  }
  fclose(file);
  if (!run.loaded) return run;
  const std::string base = scratch_dir() + (compact ? "/level.tmp" : "/level");
  SaveResult result = row.save(base.c_str(), kcmap);
  row.unload();
  run.saved = !result.failed;
  if (!result.failed && compact) finish_compact(output_base(path, "") + ".compact.lev", result);
  return run;
}

// The same with the mode from the input's size, so that each input always takes the same path.
inline ImportRun run_importer(const ImportFormat& row, const uint8_t* data, size_t size) {
  const int kcmap = size & 1;
  const int compact = (size >> 1) & 1;
  return run_importer_bytes(row, data, size, kcmap, compact);
}

}  // namespace kavro_fuzz
