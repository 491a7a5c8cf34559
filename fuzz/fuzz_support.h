// Shared set-up for the harnesses: a scratch folder per process, the input written to a file,
// the tool's progress messages silenced, SDL video on the dummy driver.
#pragma once

#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <ftw.h>
#include <unistd.h>

#include <cstdint>
#include <string>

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
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kavro-fuzz-XXXXXX";
    if (!mkdtemp(&pattern[0])) abort();
    return pattern;
  }();
  // Registered once the folder's name exists, so it runs before the name is destroyed.
  static const bool cleanup = (atexit(remove_scratch_dir), true);
  (void)cleanup;
  return dir;
}

// Called once per process: messages would only slow the fuzzer down.
inline void quiet_and_video() {
  static bool done = false;
  if (done) return;
  done = true;
  if (!getenv("KAVRO_FUZZ_VERBOSE")) {
    if (!freopen("/dev/null", "w", stdout)) abort();
  }
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  if (SDL_Init(SDL_INIT_VIDEO) < 0) abort();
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

#include "driver/compact.h"
#include "driver/driver.h"

namespace kavro_fuzz {

using namespace kavro;

// Runs one importer row over the input the way the driver does: detect, load, save, unload, and
// in compact mode the compact step. The mode comes from the input's size, so that each input
// always takes the same path.
inline void run_importer(const ImportFormat& row, const uint8_t* data, size_t size) {
  quiet_and_video();
  const int kcmap = size & 1;
  const int compact = (size >> 1) & 1;
  std::string path = input_file(data, size, "level.in");
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) abort();
  if (!row.detect(file) || row.load(file, path.c_str()) != 0) {
    fclose(file);
    return;
  }
  fclose(file);
  std::string base = scratch_dir() + (compact ? "/level.tmp" : "/level");
  SaveResult result = row.save(base.c_str(), kcmap);
  row.unload();
  if (!result.failed && compact) finish_compact(path.c_str(), result);
}

}  // namespace kavro_fuzz
