// The TOU importer over arbitrary files: detect, load, save (plain, --kcmap, --compact).
// Inputs whose artwork claims a picture of more than 64 million pixels are skipped: converting
// them is legitimate but needs more memory than the fuzzer allows, which would hide real findings.
#include "fuzz_support.h"
#include "common/byte_order.h"
#include "importers/tou.h"

using namespace kavro;

static bool claims_huge_picture(const uint8_t* data, size_t size) {
  if (size < 30) return false;
  uint32_t start = kavro::load_u32le(data + 22);
  uint32_t end = kavro::load_u32le(data + 26);
  if (start >= size || end <= start) return false;
  std::vector<uint8_t> artwork(data + start, data + std::min<size_t>(end, size));
  std::optional<FrameSize> frame = jpeg_frame_size(artwork);
  return frame && uint64_t(frame->width) * uint64_t(frame->height) > (64u << 20);
}

// Reach: the save step succeeded, so the artwork had a frame header with the picture size and
// the terrain run decoder painted the collision map (a lower bound: a save that fails after
// the decoder is not counted).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (claims_huge_picture(data, size)) {
    kavro_fuzz::count_reach(false);
    return 0;
  }
  const kavro_fuzz::ImportRun run = kavro_fuzz::run_importer(tou_format(), data, size);
  kavro_fuzz::count_reach(run.saved);
  return 0;
}
