#include "formats/jpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>  // before jpeglib.h, which uses FILE and size_t
#include <cstring>
#include <memory>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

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
  bool read_failed;  // bytes in memory are always there
  return jpeg_frame_size(jpeg_memory_input(data, size), &read_failed);
}

bool jpeg_has_start_marker(const uint8_t* data, size_t size) {
  return size >= MINIMUM_SIZE && data[0] == 0xFF && data[1] == 0xD8;
}

bool jpeg_has_end_marker(const uint8_t* data, size_t size) {
  return size >= 2 && data[size - 2] == 0xFF && data[size - 1] == 0xD9;
}

// ---- the scans' cover ---------------------------------------------------------------------

void JpegScanWalk::feed(const uint8_t* data, size_t size) {
  const uint8_t* const end = data + size;
  while (data < end) {
    switch (state_) {
      case State::START:
        // FF D8; examine_artwork has checked them, so the walk only steps over them.
        ++data;
        if (++start_seen_ == 2) state_ = State::SEEK_MARKER;
        break;
      case State::SEEK_MARKER:
        // Bytes between segments that are not a marker are skipped, as libjpeg skips them.
        if (*data++ == 0xFF) state_ = State::MARKER_CODE;
        break;
      case State::MARKER_CODE: {
        const uint8_t code = *data++;
        if (code == 0xFF) break;  // fill byte
        if (code == 0x00) {
          state_ = State::SEEK_MARKER;
        } else {
          marker(code);
        }
        break;
      }
      case State::LENGTH:
        length_bytes_[length_seen_++] = *data++;
        if (length_seen_ < 2) break;
        {
          const size_t length = load_u16be(length_bytes_);
          if (length < 2) {
            state_ = State::DONE;
            break;
          }
          body_left_ = length - 2;
          body_.clear();
          state_ = State::BODY;
          if (body_left_ == 0) segment();
        }
        break;
      case State::BODY: {
        const size_t take = std::min(body_left_, size_t(end - data));
        if (keep_body_) body_.insert(body_.end(), data, data + take);
        data += take;
        body_left_ -= take;
        if (body_left_ == 0) segment();
        break;
      }
      case State::ENTROPY: {
        const void* ff = memchr(data, 0xFF, size_t(end - data));
        if (!ff) return;
        data = static_cast<const uint8_t*>(ff) + 1;
        state_ = State::ENTROPY_FF;
        break;
      }
      case State::ENTROPY_FF: {
        const uint8_t code = *data++;
        if (code == 0xFF) break;
        if (code == 0x00 || (code >= 0xD0 && code <= 0xD7)) {
          state_ = State::ENTROPY;  // a stuffed 0xFF byte or a restart marker: still the scan
        } else {
          marker(code);
        }
        break;
      }
      case State::DONE:
        return;
    }
  }
}

void JpegScanWalk::marker(uint8_t code) {
  if (code == 0xD9) {  // end of image
    state_ = State::DONE;
  } else if (code == 0xD8 || code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {
    state_ = State::SEEK_MARKER;  // markers without a segment
  } else {
    code_ = code;
    const uint16_t marker = uint16_t(0xFF00 | code);
    keep_body_ = marker == MARKER_SOS || (is_jpeg_frame_marker(marker) && !have_frame_);
    length_seen_ = 0;
    state_ = State::LENGTH;
  }
}

void JpegScanWalk::segment() {
  state_ = State::SEEK_MARKER;
  const uint16_t marker = uint16_t(0xFF00 | code_);
  const std::vector<uint8_t>& b = body_;
  if (marker == MARKER_SOS) {
    state_ = State::ENTROPY;
    if (!have_frame_ || b.empty()) return;
    ++cover_.scans;
    const size_t listed = std::min<size_t>(b[0], (b.size() - 1) / 2);
    for (size_t i = 0; i < listed; ++i) cover_.scan_blocks += blocks_of_id_[b[1 + 2 * i]];
  } else if (is_jpeg_frame_marker(marker) && !have_frame_) {
    // u8 precision, u16be height, u16be width, u8 count, then per component: u8 id, u8
    // sampling (horizontal in the high nibble, vertical in the low one), u8 table.
    have_frame_ = true;
    if (b.size() < 6) return;
    const uint64_t height = load_u16be(&b[1]), width = load_u16be(&b[3]);
    const size_t count = std::min<size_t>(b[5], (b.size() - 6) / 3);
    uint64_t h_max = 1, v_max = 1;
    for (size_t i = 0; i < count; ++i) {
      h_max = std::max<uint64_t>(h_max, b[7 + 3 * i] >> 4);
      v_max = std::max<uint64_t>(v_max, b[7 + 3 * i] & 15);
    }
    for (size_t i = 0; i < count; ++i) {
      const uint64_t h = b[7 + 3 * i] >> 4, v = b[7 + 3 * i] & 15;
      // A component's samples: the frame's size scaled by its sampling, rounded up; its
      // blocks: those samples in 8 x 8 blocks, rounded up.
      const uint64_t samples_x = (width * h + h_max - 1) / h_max;
      const uint64_t samples_y = (height * v + v_max - 1) / v_max;
      const uint64_t blocks = ((samples_x + 7) / 8) * ((samples_y + 7) / 8);
      if (blocks_of_id_[b[6 + 3 * i]] == 0) blocks_of_id_[b[6 + 3 * i]] = blocks;  // the first
      cover_.frame_blocks += blocks;
    }
  }
}

JpegScanCover jpeg_scan_cover(const uint8_t* data, size_t size) {
  JpegScanWalk walk;
  walk.feed(data, size);
  return walk.cover();
}

}  // namespace kavro

// ---- pictures read a piece at a time ------------------------------------------------------------

namespace kavro {

namespace {

// The walk's reads through a small window: a walk over many short segments reads the input a
// window at a time, and one that steps over long segments reads little more than their heads.
class WindowReader {
 public:
  explicit WindowReader(const JpegInput& input) : input_(input) {}
  // `n` (at most WINDOW) bytes at `offset`; false past the input's end, or when a read fails.
  bool get(uint64_t offset, uint8_t* out, size_t n) {
    if (offset > input_.size || n > input_.size - offset) return false;
    if (offset < start_ || offset - start_ > length_ || n > length_ - (offset - start_)) {
      start_ = offset;
      length_ = size_t(std::min<uint64_t>(WINDOW, input_.size - offset));
      if (!input_.read_at(start_, window_, length_)) {
        failed_ = true;
        length_ = 0;
        return false;
      }
    }
    memcpy(out, window_ + (offset - start_), n);
    return true;
  }
  bool failed() const { return failed_; }

 private:
  static constexpr size_t WINDOW = 4096;
  const JpegInput& input_;
  uint8_t window_[WINDOW];
  uint64_t start_ = 0;
  size_t length_ = 0;
  bool failed_ = false;
};

}  // namespace

JpegInput jpeg_memory_input(const uint8_t* data, size_t size) {
  return picture_memory_input(data, size);
}

std::optional<FrameSize> jpeg_frame_size(const JpegInput& input, bool* read_failed) {
  if (input.bytes) {
    *read_failed = false;
    return jpeg_frame_size(input.bytes, size_t(input.size));
  }
  WindowReader reader(input);
  const uint64_t size = input.size;
  uint64_t pos = 2;
  uint8_t head[9];
  *read_failed = false;
  while (pos <= size && size - pos >= 4) {
    if (!reader.get(pos, head, 4)) break;
    const uint16_t marker = load_u16be(head);
    if (is_jpeg_frame_marker(marker)) {
      if (size - pos < 9 || !reader.get(pos, head, 9)) break;
      return FrameSize{load_u16be(head + 7), load_u16be(head + 5),
                       marker == MARKER_SOF2 || marker == MARKER_SOF10};
    }
    // The frame header always comes before the scan; past it are entropy-coded bytes, not
    // segments, so a walk that gets there has missed its chance.
    if (marker == MARKER_SOS || marker == MARKER_EOI) break;
    pos += uint64_t(load_u16be(head + 2)) + 2;
  }
  *read_failed = reader.failed();
  return std::nullopt;
}

bool jpeg_has_start_marker(const JpegInput& input) {
  if (input.bytes) return jpeg_has_start_marker(input.bytes, size_t(input.size));
  uint8_t head[MINIMUM_SIZE];
  return input.size >= MINIMUM_SIZE && input.read_at(0, head, MINIMUM_SIZE) &&
         jpeg_has_start_marker(head, MINIMUM_SIZE);
}

bool jpeg_has_end_marker(const JpegInput& input) {
  if (input.bytes) return jpeg_has_end_marker(input.bytes, size_t(input.size));
  uint8_t tail[2];
  return input.size >= 2 && input.read_at(input.size - 2, tail, 2) &&
         jpeg_has_end_marker(tail, sizeof tail);
}

JpegScanCover jpeg_scan_cover(const JpegInput& input, bool* read_failed) {
  *read_failed = false;
  if (input.bytes) return jpeg_scan_cover(input.bytes, size_t(input.size));
  JpegScanWalk walk;
  std::vector<uint8_t> piece(64 * 1024);
  // Read only as far as the walk goes: the bytes after the end-of-image marker are not read.
  for (uint64_t offset = 0; offset < input.size && !walk.done();) {
    const size_t length = size_t(std::min<uint64_t>(piece.size(), input.size - offset));
    if (!input.read_at(offset, piece.data(), length)) {
      *read_failed = true;
      break;
    }
    walk.feed(piece.data(), length);
    offset += length;
  }
  return walk.cover();
}

}  // namespace kavro

// ---- decoding through libjpeg -----------------------------------------------------------------
//
// libjpeg reports a fatal error through the error manager's error_exit, which must not return:
// it jumps back to the one setjmp below. The frame that calls setjmp holds nothing that needs a
// destructor (the row buffer comes from libjpeg's own pool, which jpeg_destroy_decompress
// frees), so the jump skips no C++ clean-up; the decompressor itself is owned by Decompressor,
// outside that frame.


namespace kavro {

namespace {

struct ErrorManager {
  jpeg_error_mgr pub;  // first, so that libjpeg's pointer to it is a pointer to this
  jmp_buf jump;
  uint64_t warnings;
  char first_warning[JMSG_LENGTH_MAX];
  char fatal[JMSG_LENGTH_MAX];
};

ErrorManager& manager_of(j_common_ptr cinfo) {
  return *reinterpret_cast<ErrorManager*>(cinfo->err);
}

[[noreturn]] void on_fatal(j_common_ptr cinfo) {
  ErrorManager& m = manager_of(cinfo);
  m.pub.format_message(cinfo, m.fatal);
  longjmp(m.jump, 1);
}

// Level -1 is a warning (damaged data decoded around); higher levels are trace messages.
void on_message(j_common_ptr cinfo, int level) {
  if (level != -1) return;
  ErrorManager& m = manager_of(cinfo);
  if (m.warnings++ == 0) m.pub.format_message(cinfo, m.first_warning);
}

struct ScanLimit {
  jpeg_progress_mgr pub;
  ErrorManager* errors;
};

void on_progress(j_common_ptr cinfo) {
  ScanLimit* limit = reinterpret_cast<ScanLimit*>(cinfo->progress);
  const int scan = reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number;
  if (scan > JPEG_MAX_SCANS) {
    snprintf(limit->errors->fatal, sizeof limit->errors->fatal,
             "more than %d scans", JPEG_MAX_SCANS);
    longjmp(limit->errors->jump, 1);
  }
}

struct Decompressor {
  jpeg_decompress_struct cinfo;
  ErrorManager errors;
  ScanLimit scans;
  Decompressor() {
    memset(&cinfo, 0, sizeof cinfo);
    memset(&errors, 0, sizeof errors);
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = on_fatal;
    errors.pub.emit_message = on_message;
    jpeg_create_decompress(&cinfo);
    scans.pub.progress_monitor = on_progress;
    scans.errors = &errors;
    cinfo.progress = &scans.pub;
  }
  ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;
};

// libjpeg's source of an input read a piece at a time, a buffer at a time; of an input whose
// bytes are in memory, all of them at once, in place. At the input's end it does what
// jpeg_mem_src does at the end of its bytes: warns and puts in an end-of-image marker.
struct InputSource {
  jpeg_source_mgr pub;  // first, so that libjpeg's pointer to it is a pointer to this
  const JpegInput* input;
  uint64_t offset;       // of the input's next byte not yet handed to libjpeg
  bool read_failed;
  std::unique_ptr<JOCTET[]> buffer;  // of buffer_size bytes; none for bytes in memory
  size_t buffer_size;
  JOCTET end_marker[2];
};

constexpr size_t INPUT_BUFFER_SIZE = 65536;

InputSource& source_of(j_decompress_ptr cinfo) { return *reinterpret_cast<InputSource*>(cinfo->src); }

void init_input(j_decompress_ptr) {}
void term_input(j_decompress_ptr) {}

boolean fill_input(j_decompress_ptr cinfo) {
  InputSource& s = source_of(cinfo);
  const uint64_t left = s.input->size - s.offset;
  if (left == 0) {
    WARNMS(cinfo, JWRN_JPEG_EOF);
    s.end_marker[0] = 0xFF;
    s.end_marker[1] = JPEG_EOI;
    s.pub.next_input_byte = s.end_marker;
    s.pub.bytes_in_buffer = 2;
    return TRUE;
  }
  if (s.input->bytes) {
    s.pub.next_input_byte = s.input->bytes + s.offset;
    s.pub.bytes_in_buffer = size_t(left);
    s.offset = s.input->size;
    return TRUE;
  }
  const size_t length = size_t(std::min<uint64_t>(s.buffer_size, left));
  if (!s.input->read_at(s.offset, s.buffer.get(), length)) {
    s.read_failed = true;
    ERREXIT(cinfo, JERR_FILE_READ);
  }
  s.offset += length;
  s.pub.next_input_byte = s.buffer.get();
  s.pub.bytes_in_buffer = length;
  return TRUE;
}

void skip_input(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  InputSource& s = source_of(cinfo);
  if (size_t(count) <= s.pub.bytes_in_buffer) {
    s.pub.next_input_byte += count;
    s.pub.bytes_in_buffer -= size_t(count);
    return;
  }
  // Past the buffer: skipped bytes are not read at all.
  const uint64_t beyond = uint64_t(count) - s.pub.bytes_in_buffer;
  s.offset += std::min(beyond, s.input->size - s.offset);
  s.pub.bytes_in_buffer = 0;
}

void use_input(j_decompress_ptr cinfo, InputSource* source) {
  if (source->input->size == 0) ERREXIT(cinfo, JERR_INPUT_EMPTY);  // as jpeg_mem_src says
  source->pub.init_source = init_input;
  source->pub.fill_input_buffer = fill_input;
  source->pub.skip_input_data = skip_input;
  source->pub.resync_to_restart = jpeg_resync_to_restart;
  source->pub.term_source = term_input;
  source->pub.bytes_in_buffer = 0;
  source->pub.next_input_byte = nullptr;
  cinfo->src = &source->pub;
}

// The rows as red, green, blue (or grey) pixels, a few at a time, each given to `rows`.
void read_rows(j_decompress_ptr cinfo, const JpegRowSink& rows, int scale_denom,
               JpegDecoding* out) {
  if (rows && (scale_denom == 2 || scale_denom == 4 || scale_denom == 8)) {
    // A picture only looked at small: the fast integer transform and plain upsampling, whose
    // difference no one sees at that size.
    cinfo->scale_num = 1;
    cinfo->scale_denom = unsigned(scale_denom);
    cinfo->dct_method = JDCT_IFAST;
    cinfo->do_fancy_upsampling = FALSE;
  }
  jpeg_start_decompress(cinfo);
  out->components = cinfo->output_components;
  const JDIMENSION stride = cinfo->output_width * JDIMENSION(cinfo->output_components);
  // As many rows as the decoder makes in one go at most (a row group of the upsampler or of
  // the merged upsampling), so that one call of jpeg_read_scanlines hands over all it has.
  const JDIMENSION group = JDIMENSION(std::max(cinfo->rec_outbuf_height, cinfo->max_v_samp_factor));
  JSAMPARRAY buffer = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo),
                                                  JPOOL_IMAGE, stride, group);
  while (cinfo->output_scanline < cinfo->output_height) {
    const int y = int(cinfo->output_scanline);
    const JDIMENSION got = jpeg_read_scanlines(cinfo, buffer, group);
    if (got == 0) break;
    if (!rows) continue;
    for (JDIMENSION i = 0; i < got; ++i) {
      rows(y + int(i), int(cinfo->output_width), int(cinfo->output_height), out->components,
           buffer[i]);
    }
  }
}

// Whether the picture's samples come as rows of pixels without a fatal error of the colour
// conversion or the upsampling: a colour space and a component count that convert to the
// output, and whole ratios between the components' sampling. Only then does reading the samples
// alone find what reading the rows would; other pictures are read as rows.
bool samples_convert(j_decompress_ptr cinfo) {
  switch (cinfo->jpeg_color_space) {
    case JCS_GRAYSCALE: if (cinfo->num_components != 1) return false; break;
    case JCS_YCbCr:
    case JCS_RGB: if (cinfo->num_components != 3) return false; break;
    default: return false;
  }
  for (int ci = 0; ci < cinfo->num_components; ++ci) {
    const jpeg_component_info& c = cinfo->comp_info[ci];
    if (c.h_samp_factor <= 0 || c.v_samp_factor <= 0 ||
        cinfo->max_h_samp_factor % c.h_samp_factor != 0 ||
        cinfo->max_v_samp_factor % c.v_samp_factor != 0) {
      return false;
    }
  }
  return true;
}

// The picture decoded as far as a check needs: every scan through the entropy decoder, one row
// of MCUs at a time, scaled to an eighth, so that the inverse DCT of a block is its DC term
// alone, with neither upsampling nor colour conversion. A YCbCr picture is asked for as grey
// rows: libjpeg then needs only the luma component past the entropy decoder, so it neither keeps
// the chroma blocks' DC values nor transforms those blocks (a fifth of the work of a 4:2:0
// picture), and its grey rows are the luma samples as they are. Other pictures come as raw
// sample planes. The entropy decoder still reads every coefficient of every block of every
// component (it steps over the values it does not need, code by code), so it reads the same
// bytes in the same order as when it makes rows, and meets the same damage with the same
// warnings and errors; its memory stays at one row of MCUs (a progressive picture's
// coefficients, as ever, aside).
void read_samples(j_decompress_ptr cinfo, JpegDecoding* out) {
  cinfo->do_fancy_upsampling = FALSE;
  cinfo->dct_method = JDCT_IFAST;
  cinfo->scale_num = 1;
  cinfo->scale_denom = 8;
  if (cinfo->jpeg_color_space == JCS_YCbCr) {
    cinfo->out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(cinfo);
    out->components = 3;  // what the rows of the picture are: red, green, blue
    const JDIMENSION group =
        JDIMENSION(std::max(cinfo->rec_outbuf_height, cinfo->max_v_samp_factor));
    JSAMPARRAY buffer = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo),
                                                    JPOOL_IMAGE, cinfo->output_width, group);
    while (cinfo->output_scanline < cinfo->output_height) {
      if (jpeg_read_scanlines(cinfo, buffer, group) == 0) break;
    }
    return;
  }
  cinfo->raw_data_out = TRUE;
  jpeg_start_decompress(cinfo);
  out->components = cinfo->output_components;
  JSAMPARRAY planes[MAX_COMPONENTS];
  for (int ci = 0; ci < cinfo->num_components; ++ci) {
    const jpeg_component_info& c = cinfo->comp_info[ci];
#if JPEG_LIB_VERSION >= 70
    const JDIMENSION block_width = JDIMENSION(c.DCT_h_scaled_size);
    const JDIMENSION block_height = JDIMENSION(c.DCT_v_scaled_size);
#else
    const JDIMENSION block_width = JDIMENSION(c.DCT_scaled_size);
    const JDIMENSION block_height = JDIMENSION(c.DCT_scaled_size);
#endif
    planes[ci] = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                             c.width_in_blocks * block_width,
                                             JDIMENSION(c.v_samp_factor) * block_height);
  }
#if JPEG_LIB_VERSION >= 70
  const JDIMENSION lines = JDIMENSION(cinfo->max_v_samp_factor * cinfo->min_DCT_v_scaled_size);
#else
  const JDIMENSION lines = JDIMENSION(cinfo->max_v_samp_factor * cinfo->min_DCT_scaled_size);
#endif
  while (cinfo->output_scanline < cinfo->output_height) {
    if (jpeg_read_raw_data(cinfo, planes, lines) == 0) break;
  }
}

// Everything that may end in a jump to the setjmp. Returns the outcome; `out` gets the sizes.
// The bytes come from `data` and `size`, or from `source` when it is given.
JpegDecoding::Outcome run_decoder(Decompressor& d, const uint8_t* data, size_t size,
                                  InputSource* source, uint64_t max_pixels,
                                  const JpegRowSink& rows, int scale_denom, JpegDecoding* out) {
  j_decompress_ptr cinfo = &d.cinfo;
  if (setjmp(d.errors.jump)) return JpegDecoding::Outcome::FAILED;
  if (source) use_input(cinfo, source);
  else jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(cinfo, TRUE);
  out->width = int(cinfo->image_width);
  out->height = int(cinfo->image_height);
  if (uint64_t(cinfo->image_width) * cinfo->image_height > max_pixels) {
    return JpegDecoding::Outcome::TOO_LARGE;
  }
  // Grey stays grey; every colour picture comes as red, green, blue.
  if (cinfo->jpeg_color_space != JCS_GRAYSCALE) cinfo->out_color_space = JCS_RGB;
  if (rows || !samples_convert(cinfo)) {
    read_rows(cinfo, rows, scale_denom, out);
  } else {
    read_samples(cinfo, out);
  }
  jpeg_finish_decompress(cinfo);
  return JpegDecoding::Outcome::DECODED;
}

}  // namespace

namespace {

JpegDecoding decode(const uint8_t* data, size_t size, InputSource* source, uint64_t max_pixels,
                    const JpegRowSink& rows, int scale_denom) {
  JpegDecoding result;
  Decompressor decompressor;
  result.outcome = run_decoder(decompressor, data, size, source, max_pixels, rows, scale_denom,
                               &result);
  result.read_failed = source && source->read_failed;
  result.warnings = decompressor.errors.warnings;
  if (result.outcome == JpegDecoding::Outcome::FAILED) {
    result.message = decompressor.errors.fatal;
  } else if (result.warnings > 0) {
    result.message = decompressor.errors.first_warning;
  }
  return result;
}

}  // namespace

JpegDecoding decode_jpeg(const uint8_t* data, size_t size, uint64_t max_pixels,
                         const JpegRowSink& rows, int scale_denom) {
  return decode(data, size, nullptr, max_pixels, rows, scale_denom);
}

JpegDecoding decode_jpeg(const JpegInput& input, uint64_t max_pixels, const JpegRowSink& rows,
                         int scale_denom) {
  InputSource source{};
  source.input = &input;
  if (!input.bytes) {
    source.buffer_size = size_t(std::min<uint64_t>(INPUT_BUFFER_SIZE, input.size));
    source.buffer.reset(new JOCTET[std::max<size_t>(source.buffer_size, 1)]);
  }
  return decode(nullptr, 0, &source, max_pixels, rows, scale_denom);
}

}  // namespace kavro

// ---- encoding through libjpeg -----------------------------------------------------------------
//
// As for decoding: a fatal error of libjpeg jumps back to the setjmp in run_encoder, whose frame
// holds nothing with a destructor; the compressor is owned by Compressor, outside it, and the
// bytes go into a vector the caller owns.

namespace kavro {

namespace {

// libjpeg's destination: a buffer of its own, appended to the vector each time it is full.
struct VectorDestination {
  jpeg_destination_mgr pub;  // first, so that libjpeg's pointer to it is a pointer to this
  std::vector<uint8_t>* out;
  JOCTET buffer[65536];
  bool out_of_memory;
};

VectorDestination& destination_of(j_compress_ptr cinfo) {
  return *reinterpret_cast<VectorDestination*>(cinfo->dest);
}

// False when the vector cannot grow (no exception may pass through libjpeg's frames).
bool append_buffer(VectorDestination& d, size_t length) {
  try {
    d.out->insert(d.out->end(), d.buffer, d.buffer + length);
    return true;
  } catch (const std::bad_alloc&) {
    d.out_of_memory = true;
    return false;
  }
}

void init_destination(j_compress_ptr cinfo) {
  VectorDestination& d = destination_of(cinfo);
  d.pub.next_output_byte = d.buffer;
  d.pub.free_in_buffer = sizeof d.buffer;
}

boolean empty_destination(j_compress_ptr cinfo) {
  VectorDestination& d = destination_of(cinfo);
  // libjpeg calls this with the whole buffer full, whatever free_in_buffer says.
  if (!append_buffer(d, sizeof d.buffer)) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
  d.pub.next_output_byte = d.buffer;
  d.pub.free_in_buffer = sizeof d.buffer;
  return TRUE;
}

void term_destination(j_compress_ptr cinfo) {
  VectorDestination& d = destination_of(cinfo);
  if (!append_buffer(d, sizeof d.buffer - d.pub.free_in_buffer)) {
    ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
  }
}

struct Compressor {
  jpeg_compress_struct cinfo;
  ErrorManager errors;
  Compressor() {
    memset(&cinfo, 0, sizeof cinfo);
    memset(&errors, 0, sizeof errors);
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = on_fatal;
    errors.pub.emit_message = on_message;
    jpeg_create_compress(&cinfo);
  }
  ~Compressor() { jpeg_destroy_compress(&cinfo); }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
};

// Everything that may end in a jump to the setjmp; true when the picture was encoded.
bool run_encoder(Compressor& c, VectorDestination* destination, int width, int height,
                 int quality, const JpegRowSource& rows) {
  j_compress_ptr cinfo = &c.cinfo;
  if (setjmp(c.errors.jump)) return false;
  destination->pub.init_destination = init_destination;
  destination->pub.empty_output_buffer = empty_destination;
  destination->pub.term_destination = term_destination;
  cinfo->dest = &destination->pub;
  cinfo->image_width = JDIMENSION(width);
  cinfo->image_height = JDIMENSION(height);
  cinfo->input_components = 3;
  cinfo->in_color_space = JCS_RGB;
  jpeg_set_defaults(cinfo);  // YCbCr, a JFIF header, sequential, no restart markers
  jpeg_set_quality(cinfo, quality, /*force_baseline=*/TRUE);
  cinfo->comp_info[0].h_samp_factor = 2;  // 4:2:0
  cinfo->comp_info[0].v_samp_factor = 2;
  for (int ci = 1; ci < 3; ++ci) {
    cinfo->comp_info[ci].h_samp_factor = 1;
    cinfo->comp_info[ci].v_samp_factor = 1;
  }
  cinfo->optimize_coding = TRUE;
  cinfo->dct_method = JDCT_ISLOW;
  cinfo->restart_interval = 0;
  cinfo->restart_in_rows = 0;
  cinfo->write_JFIF_header = TRUE;
  cinfo->density_unit = 0;  // the density fields give the pixels' aspect: square
  cinfo->X_density = 1;
  cinfo->Y_density = 1;
  jpeg_start_compress(cinfo, TRUE);
  while (cinfo->next_scanline < cinfo->image_height) {
    // libjpeg only reads the row; its interface is older than const.
    JSAMPROW row = const_cast<JSAMPROW>(rows(int(cinfo->next_scanline)));
    jpeg_write_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_compress(cinfo);
  return true;
}

}  // namespace

bool encode_jpeg(int width, int height, int quality, const JpegRowSource& rows,
                 std::vector<uint8_t>* out, std::string* error) {
  out->clear();
  static_assert(JPEG_MAX_SIDE == JPEG_MAX_DIMENSION, "libjpeg's largest side");
  if (width < 1 || height < 1 || width > JPEG_MAX_SIDE || height > JPEG_MAX_SIDE) {
    *error = "a picture of " + std::to_string(width) + " x " + std::to_string(height) +
             " pixels; a JPEG picture is 1 to " + std::to_string(JPEG_MAX_SIDE) +
             " pixels each way";
    return false;
  }
  if (quality < JPEG_MIN_QUALITY || quality > JPEG_MAX_QUALITY) {
    *error = "quality " + std::to_string(quality) + " is not 1 to 100";
    return false;
  }
  Compressor compressor;
  // Its 64 KiB buffer off the stack.
  std::unique_ptr<VectorDestination> destination(new VectorDestination());
  destination->out = out;
  if (run_encoder(compressor, destination.get(), width, height, quality, rows)) return true;
  *error = destination->out_of_memory ? std::string("out of memory")
                                      : std::string(compressor.errors.fatal);
  out->clear();
  return false;
}

}  // namespace kavro
