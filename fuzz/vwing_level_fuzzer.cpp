// The vwing importer (detect, load, save) over level files that the harness builds around the
// input, so that every input gets past detection. Input:
//   0  1   mode: bit 0 a KCMAP collision map (--kcmap), bit 1 --compact
//   1  19  the level name field (its first byte made an ASCII letter when it is no letter or
//          digit, as detect wants; missing bytes are blanks)
//   20     the picture's PCX run-length data (the file from offset 128 on)
// The file: 'v', 0x07, the name field, 107 zero bytes, the picture data. Reach: the reader read a
// picture body past the 128-byte header (the file position after the load step).
#include <cctype>

#include "fuzz_support.h"

using namespace kavro;

namespace {

constexpr size_t kNameLength = 19;
constexpr size_t kBodyOffset = 128;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kavro_fuzz::quiet_and_video();
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  std::vector<uint8_t> file(kBodyOffset, 0);
  file[0] = 'v';
  file[1] = 0x07;
  for (size_t i = 0; i < kNameLength; ++i) file[2 + i] = 1 + i < size ? data[1 + i] : ' ';
  if (!isalnum(file[2]) || file[2] > 127) file[2] = uint8_t('A' + file[2] % 26);
  if (size > 1 + kNameLength) file.insert(file.end(), data + 1 + kNameLength, data + size);
  const kavro_fuzz::ImportRun run = kavro_fuzz::run_importer_bytes(
      vwing_format(), file.data(), file.size(), mode & 1, (mode >> 1) & 1);
  kavro_fuzz::count_reach(run.loaded && run.position > long(kBodyOffset));
  return 0;
}
