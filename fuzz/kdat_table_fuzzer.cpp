// The KDAT archive reader over archives whose table the harness mends (mend_kdat in
// fuzz_builders.h: magic and version set, the item count cut to the records the input holds,
// every position and size brought inside the input), so that nearly every input gets past the
// table checks; then, as in kdat_fuzzer, every entry is read through the archive's stream and
// must deliver exactly its size (read_kdat_archive in kdat_read.h). Reach: the reader accepted
// the table.
#include <vector>

#include "fuzz_builders.h"
#include "kdat_read.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kavro_fuzz::quiet_and_video();
  std::vector<uint8_t> bytes(data, data + size);
  kavro_fuzz::mend_kdat(&bytes);
  return kavro_fuzz::read_kdat_archive(bytes.data(), bytes.size());
}
