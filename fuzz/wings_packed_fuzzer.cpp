// The wings importer (detect, load, save) over level files that the harness builds around the
// packed pixels, so that nearly every input reaches wings_decode. Input:
//   0  1  mode: bit 0 a KCMAP collision map (--kcmap), bit 1 --compact, bit 2 the packed length
//         field from bytes 5 to 8 as it is (else the length of the packed data that follows)
//   1  2  width (u16le), 3  2  height: each taken as 1 + value % 999, and a picture of more
//         than 2^16 pixels then folded (fold_map_size in fuzz_builders.h: every step of the
//         save costs time in proportion to the pixels)
//   5  4  packed length (used with mode bit 2)
//   9     the packed pixels
// The file: a fixed 256-colour palette (entry 0 black, as detect wants), width, height, packed
// length, packed pixels. Reach: wings_decode read packed bytes (the load step left the file past
// the 776-byte header).
#include "common/byte_order.h"
#include "fuzz_builders.h"
#include "fuzz_support.h"

using namespace kavro;

namespace {

constexpr size_t kPalette = 768;
constexpr size_t kFields = 9;  // mode, width, height, packed length

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kavro_fuzz::quiet_and_video();
  if (size < kFields) {
    kavro_fuzz::count_reach(false);
    return 0;
  }
  const uint8_t mode = data[0];
  uint16_t width = uint16_t(1 + load_u16le(data + 1) % 999);
  uint16_t height = uint16_t(1 + load_u16le(data + 3) % 999);
  kavro_fuzz::fold_map_size(&width, &height);
  const uint32_t packed = (mode & 4) ? load_u32le(data + 5) : uint32_t(size - kFields);
  std::vector<uint8_t> file(kPalette + 8);
  for (size_t i = 3; i < kPalette; ++i) file[i] = uint8_t((i * 7 + i / 3) % 64);
  store_u16le(&file[kPalette], width);
  store_u16le(&file[kPalette + 2], height);
  store_u32le(&file[kPalette + 4], packed);
  file.insert(file.end(), data + kFields, data + size);
  const kavro_fuzz::ImportRun run = kavro_fuzz::run_importer_bytes(
      wings_format(), file.data(), file.size(), mode & 1, (mode >> 1) & 1);
  kavro_fuzz::count_reach(run.detected && run.position > long(kPalette + 8));
  return 0;
}
