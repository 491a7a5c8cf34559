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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (claims_huge_picture(data, size)) return 0;
  kavro_fuzz::run_importer(tou_format(), data, size);
  return 0;
}
