/*
 * Writes SDL surfaces as BMP files or into memory, and judges BMP headers before the picture is
 * read. save_bmp opens the output, lets write_bmp stream the surface through SDL's writer and
 * finish it, and commits only once that has succeeded. encode_bmp runs the same SDL writer over a
 * memory buffer instead. On the reading side, bmp8_layout checks nothing itself, so it needs a
 * head that bmp_head_is_loadable has accepted.
 */
#include "formats/bmp.h"

#include <algorithm>
#include <cerrno>

#include "common/byte_order.h"
#include "common/handles.h"

namespace kavro {

namespace {

constexpr size_t FILE_HEADER = 14;
constexpr uint32_t INFO_HEADER = 40;
constexpr size_t BMP_HEADER_SLACK = 124;  // the largest info header, BITMAPV5HEADER

bool refuse(const char* reason) {
  say_error("%s\n", reason);
  return false;
}

void say_on(Channel channel, const std::string& text) {
  message_sink().write(channel, text, 0);
}

}  // namespace

int write_bmp(SDL_Surface* surface, OutputFile& out, Channel channel) {
  const std::string& path = out.path();
  // save_bmp leaves `out` unopened for a surface this large, so the size has to be settled before
  // the error and stream of `out` are looked at.
  if (bmp8_file_size(surface->w, surface->h) > MAX_BMP_FILE_SIZE) {
    say_on(channel, path + ": a picture of " + std::to_string(surface->w) + " x " +
                        std::to_string(surface->h) + " pixels is too large for a BMP file\n");
    return 1;
  }
  // This open error is told with its own reason; the other ones get the fixed "Couldn't open" text
  // below.
  if (out.error() == NOT_A_REGULAR_FILE) {
    report_errno(path, out.error());
    return 1;
  }
  if (out.error() != 0) {
    say_on(channel, path + ": Couldn't open " + path + "\n");
    return 1;
  }
  SDL_RWops* stream = out.stream();
  if (!stream) {
    say_on(channel, out.path() + ": " + SDL_GetError() + "\n");
    return 1;
  }
  // The 0 tells SDL not to close the stream, which finish() still needs.
  if (SDL_SaveBMP_RW(surface, stream, 0) != 0) {
    say_on(channel, out.path() + ": " + SDL_GetError() + "\n");
    return 1;
  }
  // A write SDL does not check (a header field) may have failed, or the flush and close.
  if (out.error() != 0 || !out.finish()) {
    report_errno(out.path(), out.error());
    return 1;
  }
  return 0;
}

int save_bmp(SDL_Surface* surface, const std::string& path, Channel channel) {
  OutputFile out(path);
  // Refused sizes are refused before anything is made.
  if (bmp8_file_size(surface->w, surface->h) <= MAX_BMP_FILE_SIZE) out.open();
  // Leaving here skips commit(), so a half-written picture never appears under `path`.
  if (write_bmp(surface, out, channel) != 0) return 1;
  if (!out.commit()) {
    report_errno(path, out.error());
    return 1;
  }
  return 0;
}

std::optional<std::vector<uint8_t>> encode_bmp(SDL_Surface* surface) {
  const SDL_Palette* palette = surface->format->palette;
  // Rows are rounded up to 4 bytes: at 1 byte per pixel a width of 5 gives (5 + 3) & ~3 = 8, and a
  // width of 4 stays 4.
  const uint64_t row = (uint64_t(surface->w) * surface->format->BytesPerPixel + 3) & ~uint64_t(3);
  const uint64_t room = FILE_HEADER + INFO_HEADER + 4 * uint64_t(palette ? palette->ncolors : 0) +
                        row * uint64_t(surface->h);
  if (room > MAX_BMP_FILE_SIZE) {
    SDL_SetError("a picture of %d x %d pixels is too large for a BMP file", surface->w, surface->h);
    return std::nullopt;
  }
  // Room for a longer info header too, should a build's writer give one; the size written is
  // what is kept.
  std::vector<uint8_t> bytes(
      static_cast<size_t>(std::min<uint64_t>(room + BMP_HEADER_SLACK, uint64_t(INT32_MAX))));
  // The size was capped at INT32_MAX above, so the cast to int loses nothing.
  RWopsPtr stream(SDL_RWFromMem(bytes.data(), int(bytes.size())));
  if (!stream || SDL_SaveBMP_RW(surface, stream.get(), 0) != 0) return std::nullopt;
  // The position after the write is taken as the file's length, and the buffer is cut to it.
  const int written = SDL_RWtell(stream.get());
  if (written <= 0 || uint64_t(written) > bytes.size()) {
    SDL_SetError("the BMP writer wrote %d bytes", written);
    return std::nullopt;
  }
  bytes.resize(size_t(written));
  return bytes;
}

// File header: "BM", file size, reserved, data offset. Info header: size, width, height, planes,
// bits per pixel, compression, image size, resolution x 2, colours used, colours important.
bool bmp_is_loadable(const uint8_t* data, size_t size) { return bmp_head_is_loadable(data, size); }

bool bmp_head_is_loadable(const uint8_t* data, uint64_t size) {
  static_assert(BMP_CHECKED_HEAD == FILE_HEADER + INFO_HEADER, "the headers checked");
  // This comes first because the field reads below go as far as byte 49 of the data.
  if (size < FILE_HEADER + INFO_HEADER) return refuse("the BMP header is cut short");
  if (data[0] != 'B' || data[1] != 'M') return refuse("the data is no BMP picture");
  const uint32_t offset = load_u32le(data + 10);
  const uint8_t* info = data + FILE_HEADER;
  const uint32_t info_size = load_u32le(info);
  const int32_t width = int32_t(load_u32le(info + 4)), height = int32_t(load_u32le(info + 8));
  if (info_size != INFO_HEADER || load_u16le(info + 12) != 1 || load_u16le(info + 14) != 8 ||
      load_u32le(info + 16) != 0 || load_u32le(info + 32) > 256) {
    return refuse("the BMP picture is not an uncompressed 8-bit picture");
  }
  // A top-down picture has a negative height and is caught here. The upper limits also keep row *
  // height below 2^32, so the 64-bit product cannot overflow.
  if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) {
    return refuse("the BMP picture has no valid size (or is stored top-down)");
  }
  const uint64_t row = (uint64_t(width) + 3) & ~uint64_t(3);
  // `offset > size` must be tested before `size - offset`, which would wrap around. A 5 x 2
  // picture at offset 1078 needs 8 * 2 = 16 bytes, so the data must hold at least 1094.
  if (offset < FILE_HEADER + info_size || offset > size ||
      row * uint64_t(height) > size - offset) {
    return refuse("the BMP data is too short for the picture size");
  }
  return true;
}

Bmp8Layout bmp8_layout(const uint8_t* head) {
  const uint8_t* info = head + FILE_HEADER;
  Bmp8Layout layout;
  layout.width = int(int32_t(load_u32le(info + 4)));
  layout.height = int(int32_t(load_u32le(info + 8)));
  layout.offset = load_u32le(head + 10);
  layout.row_size = (size_t(layout.width) + 3) & ~size_t(3);
  return layout;
}

}  // namespace kavro
