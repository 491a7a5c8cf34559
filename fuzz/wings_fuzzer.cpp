// The wings importer over arbitrary files: detect, load, save (plain, --kcmap, --compact).
// Reach: wings_decode read packed bytes, i.e. the load step left the file past the 776-byte
// header (wings_packed_fuzzer builds the header itself, for a higher share).
#include "fuzz_support.h"

using namespace kavro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const kavro_fuzz::ImportRun run = kavro_fuzz::run_importer(wings_format(), data, size);
  kavro_fuzz::count_reach(run.detected && run.position > 776);
  return 0;
}
