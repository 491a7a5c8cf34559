// The JPEG frame walk (jpeg_frame_size) and the marker checks over arbitrary bytes, given
// exactly the input's bytes so that AddressSanitizer sees any read past them. A frame size the
// walk returns must be the one of a frame header of a kind it reads (is_jpeg_frame_marker: FF C0,
// C1, C2, C9, CA) that lies whole in the input, progressive exactly for C2 and CA. The scans'
// cover (JpegScanWalk) must come out the same whether the bytes are fed whole or in pieces.
// Reach: the walk examined at least one marker segment (inputs of at least 6 bytes: the start
// marker and one marker with its length).
#include <cstdlib>

#include "common/byte_order.h"
#include "formats/jpeg.h"
#include "fuzz_support.h"

using namespace kavro;

static bool is_frame_header_at_some_offset(const uint8_t* data, size_t size, FrameSize frame) {
  for (size_t i = 2; i + 9 <= size; ++i) {
    const uint16_t marker = load_u16be(data + i);
    if (is_jpeg_frame_marker(marker) && load_u16be(data + i + 5) == frame.height &&
        load_u16be(data + i + 7) == frame.width &&
        frame.progressive == (marker == 0xFFC2 || marker == 0xFFCA)) {
      return true;
    }
  }
  return false;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kavro_fuzz::quiet_and_video();
  kavro_fuzz::count_reach(size >= 6);
  const std::optional<FrameSize> frame = jpeg_frame_size(data, size);
  if (frame && !is_frame_header_at_some_offset(data, size, *frame)) abort();
  const bool start = jpeg_has_start_marker(data, size);
  const bool end = jpeg_has_end_marker(data, size);
  if (start && (size < 4 || data[0] != 0xFF || data[1] != 0xD8)) abort();
  if (end && (size < 2 || data[size - 2] != 0xFF || data[size - 1] != 0xD9)) abort();
  const JpegScanCover whole = jpeg_scan_cover(data, size);
  JpegScanWalk walk;
  const size_t piece = size % 7 + 1;
  for (size_t at = 0; at < size; at += piece) walk.feed(data + at, piece < size - at ? piece : size - at);
  if (walk.cover().frame_blocks != whole.frame_blocks ||
      walk.cover().scan_blocks != whole.scan_blocks || walk.cover().scans != whole.scans) {
    abort();
  }
  return 0;
}
