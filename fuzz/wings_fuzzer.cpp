// The wings importer over arbitrary files: detect, load, save (plain, --kcmap, --compact).
#include "fuzz_support.h"

using namespace kavro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kavro_fuzz::run_importer(wings_format(), data, size);
  return 0;
}
