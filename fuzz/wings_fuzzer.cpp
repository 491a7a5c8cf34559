// The wings importer over arbitrary files: detect, load, save (plain, --kcmap, --compact; the
// mode from the input's size). A picture size (offsets 768 and 770, each at most 999 for
// detect) of more than 2^16 pixels is folded (fold_map_size in fuzz_builders.h): every step of
// the save costs time in proportion to the pixels.
// Reach: wings_decode read packed bytes, i.e. the load step left the file past the 776-byte
// header (wings_packed_fuzzer builds the header itself, for a higher share).
#include "common/byte_order.h"
#include "fuzz_builders.h"
#include "fuzz_support.h"

using namespace kavro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  if (size >= 772) {
    uint16_t width = load_u16le(data + 768), height = load_u16le(data + 770);
    if (width <= 999 && height <= 999) {
      kavro_fuzz::fold_map_size(&width, &height);
      store_u16le(&file[768], width);
      store_u16le(&file[770], height);
    }
  }
  const kavro_fuzz::ImportRun run =
      kavro_fuzz::run_importer(wings_format(), file.data(), file.size());
  kavro_fuzz::count_reach(run.detected && run.position > 776);
  return 0;
}
