// The KDAT archive reader over arbitrary bytes, then every entry read through the archive's
// stream: each must deliver exactly its size (read_kdat_archive in kdat_read.h).
#include "kdat_read.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kavro_fuzz::quiet_and_video();
  return kavro_fuzz::read_kdat_archive(data, size);
}
