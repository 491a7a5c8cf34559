#include "formats/jpeg.h"

#include "common/byte_order.h"

namespace kavro {

namespace {

constexpr uint16_t MARKER_SOF0 = 0xFFC0;   // baseline
constexpr uint16_t MARKER_SOF1 = 0xFFC1;   // extended sequential, Huffman coded
constexpr uint16_t MARKER_SOF2 = 0xFFC2;   // progressive, Huffman coded
constexpr uint16_t MARKER_SOF9 = 0xFFC9;   // extended sequential, arithmetic coded
constexpr uint16_t MARKER_SOF10 = 0xFFCA;  // progressive, arithmetic coded
constexpr uint16_t MARKER_SOS = 0xFFDA;
constexpr uint16_t MARKER_EOI = 0xFFD9;
constexpr size_t MINIMUM_SIZE = 4;

}  // namespace

bool is_jpeg_frame_marker(uint16_t marker) {
  return marker == MARKER_SOF0 || marker == MARKER_SOF1 || marker == MARKER_SOF2 ||
         marker == MARKER_SOF9 || marker == MARKER_SOF10;
}

std::optional<FrameSize> jpeg_frame_size(const uint8_t* data, size_t size) {
  size_t pos = 2;  // past the start-of-image marker
  while (pos <= size && size - pos >= 4) {
    const uint16_t marker = load_u16be(data + pos);
    if (is_jpeg_frame_marker(marker)) {
      if (size - pos < 9) return std::nullopt;
      return FrameSize{load_u16be(data + pos + 7), load_u16be(data + pos + 5),
                       marker == MARKER_SOF2 || marker == MARKER_SOF10};
    }
    // The frame header always comes before the scan; past it are entropy-coded bytes, not
    // segments, so a walk that gets there has missed its chance.
    if (marker == MARKER_SOS || marker == MARKER_EOI) return std::nullopt;
    const size_t length = load_u16be(data + pos + 2);
    pos += length + 2;
  }
  return std::nullopt;
}

bool jpeg_has_start_marker(const uint8_t* data, size_t size) {
  return size >= MINIMUM_SIZE && data[0] == 0xFF && data[1] == 0xD8;
}

bool jpeg_has_end_marker(const uint8_t* data, size_t size) {
  return size >= 2 && data[size - 2] == 0xFF && data[size - 1] == 0xD9;
}

}  // namespace kavro
