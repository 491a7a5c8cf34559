// The TOU importer over arbitrary files: detect, load, save (plain, --kcmap, --compact; the
// mode from the input's size). The picture size in the artwork's frame header, which sizes the
// collision map, is folded when it is above 2^16 pixels or 1024 rows (fold_jpeg_frame in
// fuzz_builders.h): every step of the save costs time in proportion to the pixels.
#include "common/byte_order.h"
#include "fuzz_builders.h"
#include "fuzz_support.h"
#include "importers/tou.h"

using namespace kavro;

// The input with the artwork's picture size folded; the artwork lies where tou_load reads it.
static std::vector<uint8_t> with_folded_artwork(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  if (size < 30) return file;
  const uint32_t start = load_u32le(data + 22);
  const uint32_t end = load_u32le(data + 26);
  if (start >= size || end <= start) return file;
  kavro_fuzz::fold_jpeg_frame(file.data() + start, std::min<size_t>(end, size) - start);
  return file;
}

// Reach: the save step succeeded, so the artwork had a frame header with the picture size and
// the terrain run decoder painted the collision map (a lower bound: a save that fails after
// the decoder is not counted).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> file = with_folded_artwork(data, size);
  const kavro_fuzz::ImportRun run =
      kavro_fuzz::run_importer(tou_format(), file.data(), file.size());
  kavro_fuzz::count_reach(run.saved);
  return 0;
}
