// JPEG pictures, as far as this system looks inside them: the start- and end-of-image markers
// and the picture size from the frame header, found by walking the marker segments; the check
// that a picture decodes, through libjpeg; and the encoder that makes artwork of other pictures,
// through libjpeg.
//
//   FF D8                      start of image
//   FF xx, u16be length L, L-2 bytes    a marker segment (the length counts itself)
//   FF Cn ...                  frame header: u16be length, u8 precision,
//                              u16be height, u16be width, ...; the kinds read here are
//                              C0 baseline, C1 extended sequential, C2 progressive,
//                              C9 and CA their arithmetic-coded forms (those libjpeg decodes)
//   FF DA ...                  start of scan: entropy-coded data follows, no more segments
//   FF D9                      end of image
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "formats/picture_input.h"

namespace kavro {

struct FrameSize {
  int width;
  int height;
  bool progressive = false;  // SOF2 or SOF10: the decoder keeps the whole picture's coefficients
};

// The names of the frame header kinds jpeg_frame_size reads, for messages.
constexpr char JPEG_FRAME_KINDS[] = "SOF0, SOF1, SOF2, SOF9 or SOF10";

// True for the markers of the frame headers that jpeg_frame_size reads.
bool is_jpeg_frame_marker(uint16_t marker);

// The picture size from the first frame header of a kind in JPEG_FRAME_KINDS, found by walking
// the marker segments from just past the start-of-image marker. nullopt when the walk reaches
// the scan data, the end of the image or the end of the bytes without finding one. Other frame
// kinds (lossless, hierarchical) are stepped over like any segment.
std::optional<FrameSize> jpeg_frame_size(const uint8_t* data, size_t size);
inline std::optional<FrameSize> jpeg_frame_size(const std::vector<uint8_t>& bytes) {
  return jpeg_frame_size(bytes.data(), bytes.size());
}

// A JPEG picture read a piece at a time (picture_input.h).
using JpegInput = PictureInput;
// The input over bytes in memory, which must outlive it.
JpegInput jpeg_memory_input(const uint8_t* data, size_t size);

// jpeg_frame_size over an input; nullopt, with *read_failed set, also when a read fails.
std::optional<FrameSize> jpeg_frame_size(const JpegInput& input, bool* read_failed);
// The start- and end-of-image marker checks over an input; false also when a read fails.
bool jpeg_has_start_marker(const JpegInput& input);
bool jpeg_has_end_marker(const JpegInput& input);

// The bytes begin with the start-of-image marker (and hold at least one more marker's room).
bool jpeg_has_start_marker(const uint8_t* data, size_t size);
// The bytes end with the end-of-image marker.
bool jpeg_has_end_marker(const uint8_t* data, size_t size);

// How much work a picture's scans ask of a decoder, found by walking its markers before
// anything is decoded: a progressive decoder goes over every block of each component a scan
// lists, once per scan, so a few bytes of scan headers can make it work for seconds.
struct JpegScanCover {
  uint64_t frame_blocks = 0;  // the 8 x 8 blocks of all components of the frame
  uint64_t scan_blocks = 0;   // the blocks of the components each scan lists, over all scans
  uint32_t scans = 0;         // start-of-scan headers after the frame header
};

// A picture whose scans cover more than this many times its frame's blocks is refused before
// it is decoded; sound encoders stay far below (libjpeg's progressive script: about 5).
constexpr uint64_t JPEG_MAX_SCAN_COVER = 40;

// The marker walk behind JpegScanCover, fed the picture's bytes in order, in pieces of any
// size, from the start-of-image marker on; it keeps no more than one marker segment (at most
// 64 KiB). The first frame header of a kind in JPEG_FRAME_KINDS gives the components, their
// sampling and the size; each start-of-scan header after it adds the blocks of the components
// it lists. The entropy-coded data between scans is stepped over (stuffed 0xFF 0x00 bytes and
// restart markers are part of it). The walk ends at the end-of-image marker or at a segment
// whose length is impossible.
class JpegScanWalk {
 public:
  void feed(const uint8_t* data, size_t size);
  const JpegScanCover& cover() const { return cover_; }
  // True once the walk has met the end-of-image marker (or a segment it cannot step over):
  // nothing after it counts.
  bool done() const { return state_ == State::DONE; }

 private:
  enum class State { START, SEEK_MARKER, MARKER_CODE, LENGTH, BODY, ENTROPY, ENTROPY_FF, DONE };
  void marker(uint8_t code);
  void segment();

  State state_ = State::START;
  size_t start_seen_ = 0;  // bytes of the start-of-image marker seen
  uint8_t code_ = 0;       // of the segment being read
  uint8_t length_bytes_[2] = {};
  size_t length_seen_ = 0;
  size_t body_left_ = 0;
  bool keep_body_ = false;  // a frame or scan header, read; other segments are stepped over
  std::vector<uint8_t> body_;
  bool have_frame_ = false;
  uint64_t blocks_of_id_[256] = {};  // each component's blocks by its id, from the frame; 0
                                    // for an id the frame does not give
  JpegScanCover cover_;
};

// The walk over bytes held whole.
JpegScanCover jpeg_scan_cover(const uint8_t* data, size_t size);
// The walk over an input read a piece at a time; *read_failed set when a read fails.
JpegScanCover jpeg_scan_cover(const JpegInput& input, bool* read_failed);

// What decoding a JPEG picture found.
struct JpegDecoding {
  enum class Outcome {
    DECODED,    // every row decoded; `warnings` tells whether the data was damaged
    TOO_LARGE,  // the frame header claims more pixels than allowed: nothing was decoded
    FAILED,     // libjpeg gave up (`message` says why)
  };
  Outcome outcome = Outcome::FAILED;
  int width = 0;  // from the frame header as libjpeg read it; 0 when it was not reached
  int height = 0;
  int components = 0;  // of the decoded rows: 1 (grey) or 3 (red, green, blue)
  uint64_t warnings = 0;  // libjpeg's warnings: corrupt or missing data it decoded around
  std::string message;    // libjpeg's text of the fatal error, or of the first warning
  bool read_failed = false;  // FAILED because the input could not be read, not for its data
};

// Called with each decoded row, top to bottom: `width` x `components` bytes.
using JpegRowSink = std::function<void(int y, int width, int height, int components,
                                       const uint8_t* row)>;

// Decodes a JPEG picture held in memory with libjpeg, row by row into one row buffer, counting
// libjpeg's warnings; a fatal error of libjpeg ends the decoding with its message. The frame
// header's size is checked against `max_pixels` before anything of the picture is allocated,
// and a progressive picture of more than JPEG_MAX_SCANS scans is refused (each scan goes over
// the whole picture again). Without a row sink the picture is only checked: every scan is
// decoded as when rows are made, but into libjpeg's raw samples, without upsampling or colour
// conversion (unless those could fail on the picture), so the outcome, the warnings and the
// message are those of a decoding into rows, at a fraction of its time. Never prints.
// With a row sink and a `scale_denom` of 2, 4 or 8, the rows are made at that fraction of the
// picture's size through libjpeg's scaled inverse DCT (each side rounded up), for a picture that
// is only looked at small (with the fast inverse DCT and plain upsampling): the same data is
// read, with the same warnings and errors.
JpegDecoding decode_jpeg(const uint8_t* data, size_t size, uint64_t max_pixels,
                         const JpegRowSink& rows = nullptr, int scale_denom = 1);
// The same for an input read a piece at a time: libjpeg is given the bytes as it asks for them,
// through a buffer of its own, and runs out of them at the input's end just as it does at the
// end of bytes in memory (a warning, and an end-of-image marker put in). An input whose bytes
// are in memory hands libjpeg all of them at once, and so runs out of them the same way.
JpegDecoding decode_jpeg(const JpegInput& input, uint64_t max_pixels,
                         const JpegRowSink& rows = nullptr, int scale_denom = 1);

constexpr int JPEG_MAX_SCANS = 500;

// ---- encoding ----------------------------------------------------------------------------------

// The qualities the encoder takes (libjpeg's scale of its quantization tables), and its default.
constexpr int JPEG_MIN_QUALITY = 1;
constexpr int JPEG_MAX_QUALITY = 100;
constexpr int JPEG_DEFAULT_QUALITY = 90;

// The widest and highest picture the encoder makes (libjpeg's JPEG_MAX_DIMENSION).
constexpr int JPEG_MAX_SIDE = 65500;

// Gives row y (0 at the top) of the picture being encoded: `width` pixels of red, green, blue,
// which stay valid until the next call.
using JpegRowSource = std::function<const uint8_t*(int y)>;

// Encodes a picture of width x height pixels (each 1 to JPEG_MAX_SIDE)
// as a baseline JPEG into `*out`: the rows are asked for top to bottom, once each. The settings,
// chosen for artwork that every decoder shows and that comes out the same on every machine:
//   - baseline sequential (SOF0) with 8-bit quantization tables scaled to `quality` (1 to 100):
//     the kind every JPEG decoder reads; no progressive scans, which a game's loader may not
//     decode and which make a decoder keep the whole picture's coefficients;
//   - YCbCr with 4:2:0 chroma subsampling (luma 2 x 2, each chroma 1 x 1);
//   - Huffman tables optimised for the picture: a tenth or so fewer bytes than the standard
//     tables, still baseline, for a second pass over coefficients the encoder holds anyway;
//   - a JFIF APP0 header of version 1.01, square pixels and no thumbnail, as most readers expect;
//   - no restart markers: the picture travels inside an archive, not over a lossy line;
//   - the accurate integer DCT (JDCT_ISLOW): exact integer arithmetic, so the same bytes wherever
//     the same libjpeg runs (the float one may differ between machines), without the fast one's
//     loss at high qualities.
// False, with libjpeg's reason in `*error`, when the encoding fails (no memory, or a size libjpeg
// refuses); `*out` then holds nothing meaningful.
bool encode_jpeg(int width, int height, int quality, const JpegRowSource& rows,
                 std::vector<uint8_t>* out, std::string* error);

}  // namespace kavro
