// JPEG pictures, as far as this system looks inside them: the start- and end-of-image markers
// and the picture size from the frame header, found by walking the marker segments.
//
//   FF D8                      start of image
//   FF xx, u16be length L, L-2 bytes    a marker segment (the length counts itself)
//   FF C0 ...                  baseline frame header: u16be length, u8 precision,
//                              u16be height, u16be width, ...
//   FF DA ...                  start of scan: entropy-coded data follows, no more segments
//   FF D9                      end of image
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kavro {

struct FrameSize {
  int width;
  int height;
};

// The picture size from the baseline frame header (SOF0), found by walking the marker segments
// from just past the start-of-image marker. nullopt when the walk reaches the scan data, the end
// of the image or the end of the bytes without finding one.
std::optional<FrameSize> jpeg_frame_size(const uint8_t* data, size_t size);
inline std::optional<FrameSize> jpeg_frame_size(const std::vector<uint8_t>& bytes) {
  return jpeg_frame_size(bytes.data(), bytes.size());
}

// The bytes begin with the start-of-image marker (and hold at least one more marker's room).
bool jpeg_has_start_marker(const uint8_t* data, size_t size);
// The bytes end with the end-of-image marker.
bool jpeg_has_end_marker(const uint8_t* data, size_t size);

}  // namespace kavro
