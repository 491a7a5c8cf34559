// The vwing importer over arbitrary files: detect, load, save (plain, --kcmap, --compact).
// Reach: the reader detected the file and read a picture body past the 128-byte header (the
// file position after the load step), which the save step turns into the PCX collision map.
#include "fuzz_support.h"

using namespace kavro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const kavro_fuzz::ImportRun run = kavro_fuzz::run_importer(vwing_format(), data, size);
  kavro_fuzz::count_reach(run.loaded && run.position > 128);
  return 0;
}
