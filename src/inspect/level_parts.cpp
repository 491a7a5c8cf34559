// The parts of a level as kavroinspect examines them, whether they are entries of a compact level
// or the files that a configuration names: artwork, collision map, binary settings.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/paletted_surface.h"
#include "formats/jpeg.h"
#include "formats/png.h"
#include "inspect/collision_map.h"
#include "inspect/editable_map.h"
#include "inspect/examined_file.h"
#include "inspect/inspect_file.h"
#include "inspect/problems.h"
#include "io/folder_lock.h"
#include "levelfile/level_settings.h"

namespace kavro {

namespace {

const uint8_t NOTHING[1] = {0};
constexpr size_t VALUES_NAMED = 8;  // pixel values named in a problem, at most

// Copies each decoded row into `art.picture`, made at the first row with the size libjpeg gives.
JpegRowSink keep_rows(ArtworkFacts* art) {
  return [art](int y, int width, int height, int components, const uint8_t* row) {
    if (y == 0) {
      art->picture.reset(SDL_CreateRGBSurface(SDL_SWSURFACE, width, height, 24, 0x0000FF,
                                              0x00FF00, 0xFF0000, 0));
    }
    if (!art->picture) return;
    SurfaceLock lock(art->picture.get());
    uint8_t* out = static_cast<uint8_t*>(art->picture->pixels) + size_t(y) * art->picture->pitch;
    if (components == 3) {
      memcpy(out, row, size_t(width) * 3);  // the surface's bytes are red, green, blue too
      return;
    }
    for (int x = 0; x < width; ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = row[x];
  };
}

void decode_artwork(const ExaminedFile& file, const JpegInput& input, const std::string& what,
                    FileReport* report) {
  ArtworkFacts& art = *report->artwork;
  art.picture_scale = 1;
  const int min_width = report->limits.artwork_min_width;
  if (report->limits.keep_artwork && min_width > 0 && art.width) {
    for (int scale : {8, 4, 2}) {
      if ((*art.width + scale - 1) / scale >= min_width) {
        art.picture_scale = scale;
        break;
      }
    }
  }
  const JpegDecoding decoding =
      decode_jpeg(input, report->limits.max_pixels,
                  report->limits.keep_artwork ? keep_rows(&art) : JpegRowSink(), art.picture_scale);
  switch (decoding.outcome) {
    case JpegDecoding::Outcome::FAILED:
      art.undecodable = true;
      art.picture.reset();
      report->problems.push_back(what + ": " +
                                 (decoding.read_failed ? file.error_text()
                                                       : "the JPEG picture does not decode (" +
                                                             decoding.message + ")"));
      return;
    case JpegDecoding::Outcome::TOO_LARGE:
      report->problems.push_back(too_many_pixels(what, "JPEG", decoding.width, decoding.height,
                                                 report->limits.max_pixels));
      return;
    case JpegDecoding::Outcome::DECODED: art.decoded = true; break;
  }
  if (decoding.warnings > 0) {
    report->problems.push_back(what + ": the JPEG data is damaged: " + decoding.message + " (" +
                               std::to_string(decoding.warnings) + " warnings of the decoder)");
  }
}

// Row y of a PNG picture as red, green, blue, into `rgb` (width x 3 bytes). An index past the
// palette gives black, an alpha is dropped (read_png_artwork has named both as problems).
void png_row_rgb(const PngPicture& p, int y, uint8_t* rgb) {
  const uint8_t* in = p.row(y);
  for (int x = 0; x < p.width; ++x, rgb += 3) {
    switch (p.layout) {
      case PngPicture::Layout::INDEXED: {
        const SDL_Color c = in[x] < p.palette.size() ? p.palette[in[x]] : SDL_Color{0, 0, 0, 0};
        rgb[0] = c.r, rgb[1] = c.g, rgb[2] = c.b;
        break;
      }
      case PngPicture::Layout::GREY: rgb[0] = rgb[1] = rgb[2] = in[x]; break;
      case PngPicture::Layout::RGB: memcpy(rgb, in + 3 * size_t(x), 3); break;
      case PngPicture::Layout::RGBA: memcpy(rgb, in + 4 * size_t(x), 3); break;
    }
  }
}

// The problems of PNG pixels that artwork cannot show: indices past the palette, and pixels
// that are not opaque (a JPEG picture has no transparency), each kind counted, the first named.
void check_png_pixels(const PngPicture& p, const std::string& what, Problems* problems) {
  uint64_t past_palette = 0, transparent = 0;
  int past_x = 0, past_y = 0, transparent_x = 0, transparent_y = 0;
  for (int y = 0; y < p.height; ++y) {
    const uint8_t* in = p.row(y);
    for (int x = 0; x < p.width; ++x) {
      int alpha = 255;
      if (p.layout == PngPicture::Layout::RGBA) {
        alpha = in[4 * size_t(x) + 3];
      } else if (p.layout == PngPicture::Layout::INDEXED) {
        if (in[x] >= p.palette.size() && past_palette++ == 0) past_x = x, past_y = y;
        if (in[x] < p.palette_alpha.size()) alpha = p.palette_alpha[in[x]];
      }
      if (alpha < 255 && transparent++ == 0) transparent_x = x, transparent_y = y;
    }
  }
  const auto at = [](int x, int y) {
    return "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
  };
  if (past_palette > 0) {
    problems->push_back(what + ": " + std::to_string(past_palette) +
                        " pixels of the PNG picture have a palette index past its " +
                        std::to_string(p.palette.size()) + " colours, the first at " +
                        at(past_x, past_y));
  }
  if (transparent > 0) {
    problems->push_back(what + ": " + std::to_string(transparent) +
                        " pixels of the PNG picture are not opaque, the first at " +
                        at(transparent_x, transparent_y) + "; artwork has no transparency");
  }
}

// Fills report->artwork from a PNG picture.
void read_png_artwork(const ExaminedFile& file, const std::string& what, FileReport* report) {
  ArtworkFacts& art = report->artwork.emplace();
  Problems& problems = report->problems;
  const PngReading reading = read_png(picture_input(file), report->limits.max_pixels);
  art.format = "PNG";
  switch (reading.outcome) {
    case PngReading::Outcome::FAILED:
      if (reading.read_failed) {
        problems.push_back(what + ": " + file.error_text());
      } else if (reading.message == "not a PNG picture") {
        art.format = "unknown";
        problems.push_back(what + ": not a JPEG or PNG picture");
      } else {
        art.undecodable = true;
        problems.push_back(what + ": " + reading.message);
      }
      return;
    case PngReading::Outcome::TOO_LARGE:
      art.width = reading.picture.width;
      art.height = reading.picture.height;
      problems.push_back(too_many_pixels(what, "PNG", uint64_t(reading.picture.width),
                                         uint64_t(reading.picture.height),
                                         report->limits.max_pixels));
      return;
    case PngReading::Outcome::READ: break;
  }
  const PngPicture& p = reading.picture;
  art.width = p.width;
  art.height = p.height;
  art.decoded = true;
  check_png_pixels(p, what, &problems);
  if (p.width > JPEG_MAX_SIDE || p.height > JPEG_MAX_SIDE) {
    // Said by the check too: the packing could not make the ARTWORK entry.
    problems.push_back(what + ": the PNG picture is " + std::to_string(p.width) + " x " +
                       std::to_string(p.height) + " pixels; artwork is packed as a JPEG picture, "
                       "at most " + std::to_string(JPEG_MAX_SIDE) + " pixels each way");
    return;
  }
  if (report->limits.keep_artwork) {
    art.picture.reset(SDL_CreateRGBSurface(SDL_SWSURFACE, p.width, p.height, 24, 0x0000FF,
                                           0x00FF00, 0xFF0000, 0));
    if (art.picture) {
      SurfaceLock lock(art.picture.get());
      for (int y = 0; y < p.height; ++y) {
        png_row_rgb(p, y,
                    static_cast<uint8_t*>(art.picture->pixels) + size_t(y) * art.picture->pitch);
      }
    }
  }
  if (report->limits.artwork_quality > 0) {
    std::vector<uint8_t> row(size_t(p.width) * 3);
    std::string error;
    const bool encoded = encode_jpeg(
        p.width, p.height, report->limits.artwork_quality,
        [&](int y) {
          png_row_rgb(p, y, row.data());
          return row.data();
        },
        &art.encoded, &error);
    if (!encoded) {
      art.encoded.clear();
      problems.push_back(what + ": the PNG picture cannot be encoded as JPEG (" + error + ")");
    }
  }
}

// The file a configuration line names, found from the configuration's folder.
std::string resolve(const std::string& folder, const std::string& name) {
  return name.empty() || name[0] == '/' ? name : folder + name;
}

// Whether the opened file lies in the folder of the configuration at `config` (or below it),
// judged by where both really are, all links and ".." resolved. What cannot be told is outside.
bool lies_in_folder(const ExaminedFile& file, const std::string& config) {
  const std::string where = file.resolved_path();
  char folder[PATH_MAX];
  if (where.empty() || !realpath(folder_of(config).c_str(), folder)) return false;
  std::string prefix = folder;
  if (prefix.back() != '/') prefix += '/';
  return where.size() > prefix.size() && where.compare(0, prefix.size(), prefix) == 0;
}

// Opens the file a configuration line names: found from the configuration's folder, else, when
// no file is there, as the name is written, from the current folder (kavroconv writes the names
// of a level it converts from another folder so). `*path` becomes the path opened (the first
// one tried when neither opens). Null, with a problem, when it cannot be opened, lies outside
// the configuration's folder (unless the limits allow it) or is larger than the limits allow;
// then nothing of it has been read.
std::shared_ptr<ExaminedFile> open_named_file(const std::string& name, FileReport* report,
                                              std::string* path) {
  const std::string folder = folder_prefix_of(report->path);
  *path = resolve(folder, name);
  auto file = std::make_shared<ExaminedFile>();
  Status opened = file->open(*path);
  if (!opened && opened.error() == ENOENT && *path != name && file->open(name)) {
    *path = name;
    opened = Status::ok();
  }
  if (!opened) {
    report->problems.push_back(*path + ": " + opened.text());
    return nullptr;
  }
  if (!report->limits.allow_outside && !lies_in_folder(*file, report->path)) {
    report->problems.push_back(*path + ": outside the configuration's folder (--allow-outside)");
    return nullptr;
  }
  if (file->size() > report->limits.max_bytes) {
    report->problems.push_back(too_many_bytes(*path, file->size(), report->limits.max_bytes));
    return nullptr;
  }
  // A read that fails here fails the examination's reads of those bytes.
  if (report->limits.hold_files) file->hold();
  return file;
}

// Whether the file starts as a PNG picture does; nullopt, after the problem, when its first
// bytes cannot be read.
std::optional<bool> starts_as_png(const ExaminedFile& file, const std::string& what,
                                  Problems* problems) {
  uint8_t head[PNG_SIGNATURE_SIZE];
  if (file.size() < sizeof head) return false;
  if (const Status read = file.read_at(0, head, sizeof head); !read) {
    problems->push_back(what + ": " + read.text());
    return std::nullopt;
  }
  return std::equal(head, head + sizeof head, PNG_SIGNATURE);
}

// A collision map that a configuration names as a PNG picture (an edited map): decoded through
// read_png, a piece at a time from the bytes the examination holds, and made into the map of
// values that kavropack packs (map_from_png); its problems start with `what`.
void examine_png_collision(const ExaminedFile& file, const PaletteMap* palette,
                           const std::string& what, FileReport* report) {
  PictureInput input;
  input.size = file.size();
  input.read_at = [&file](uint64_t offset, void* data, size_t size) {
    return file.read_at(offset, data, size).is_ok();
  };
  input.bytes = file.whole_bytes();
  PngReading reading = read_png(input, report->limits.max_pixels);
  switch (reading.outcome) {
    case PngReading::Outcome::TOO_LARGE:
      report->problems.push_back(too_many_pixels(what, "PNG", uint64_t(reading.picture.width),
                                                 uint64_t(reading.picture.height),
                                                 report->limits.max_pixels));
      return;
    case PngReading::Outcome::FAILED:
      report->problems.push_back(what + ": " +
                                 (reading.read_failed ? file.error_text() : reading.message));
      return;
    case PngReading::Outcome::READ: break;
  }
  auto png = std::make_shared<PngMap>();
  if (!map_from_png(reading.picture, what, report->limits.map_palette.get(), png.get(),
                    &report->problems)) {
    return;
  }
  reading = PngReading();  // the picture's pixels are the map's now
  CollisionFacts facts;
  facts.format = "PNG";
  facts.width = png->map->w;
  facts.height = png->map->h;
  const SDL_Palette* colours = png->map->format->palette;
  facts.palette.assign(colours->colors, colours->colors + colours->ncolors);
  map_terrain(std::move(png->map), palette, &facts);
  report->collision = std::move(facts);
  report->collision_png = std::move(png);
}

}  // namespace

std::string too_many_pixels(const std::string& what, const char* format, uint64_t width,
                            uint64_t height, uint64_t max_pixels) {
  return what + ": the " + format + " picture claims " + std::to_string(width) + " x " +
         std::to_string(height) + " pixels, more than the " + std::to_string(max_pixels) +
         " allowed (--max-pixels)";
}

std::string too_many_bytes(const std::string& what, uint64_t size, uint64_t max_bytes) {
  return (what.empty() ? "" : what + ": ") + std::to_string(size) + " bytes, more than the " +
         std::to_string(max_bytes) + " allowed (--max-bytes)";
}

bool scans_refused(const JpegScanCover& cover, const std::string& what, Problems* problems) {
  if (cover.scan_blocks <= JPEG_MAX_SCAN_COVER * cover.frame_blocks) return false;
  problems->push_back(what + ": the JPEG picture's " + std::to_string(cover.scans) +
                      " scans cover " + std::to_string(cover.scan_blocks) +
                      " blocks, more than " + std::to_string(JPEG_MAX_SCAN_COVER) +
                      " times its " + std::to_string(cover.frame_blocks) +
                      " blocks; not decoded");
  return true;
}

std::string folder_prefix_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void examine_artwork(const ExaminedFile& file, const std::string& what, FileReport* report) {
  ArtworkFacts& art = report->artwork.emplace();
  Problems& problems = report->problems;
  const JpegInput input = picture_input(file);
  if (!jpeg_has_start_marker(input)) {
    art.format = "unknown";
    problems.push_back(what + ": " + (file.error() != 0 ? file.error_text() : "not a JPEG picture"));
    return;
  }
  art.format = "JPEG";
  bool read_failed = false;
  const std::optional<FrameSize> frame = jpeg_frame_size(input, &read_failed);
  if (read_failed) {
    problems.push_back(what + ": " + file.error_text());
    return;
  }
  if (!frame || frame->width == 0 || frame->height == 0) {
    problems.push_back(what + ": no JPEG frame header (" + JPEG_FRAME_KINDS +
                       ") with the picture size");
    return;
  }
  art.width = frame->width;
  art.height = frame->height;
  if (!jpeg_has_end_marker(input)) {
    if (file.error() != 0) {
      problems.push_back(what + ": " + file.error_text());
      return;
    }
    problems.push_back(what + ": the JPEG data does not end with its end-of-image marker");
  }
  if (uint64_t(frame->width) * uint64_t(frame->height) > report->limits.max_pixels) {
    problems.push_back(too_many_pixels(what, "JPEG", uint64_t(frame->width),
                                       uint64_t(frame->height), report->limits.max_pixels));
    return;
  }
  bool scan_read_failed = false;
  const JpegScanCover cover = jpeg_scan_cover(input, &scan_read_failed);
  if (scan_read_failed) {
    problems.push_back(what + ": " + file.error_text());
    return;
  }
  if (scans_refused(cover, what, &problems)) {
    art.too_many_scans = true;
    return;
  }
  decode_artwork(file, input, what, report);
}

void examine_named_artwork(const ExaminedFile& file, const std::string& what,
                           FileReport* report) {
  if (jpeg_has_start_marker(picture_input(file))) {
    examine_artwork(file, what, report);
  } else if (file.error() != 0) {  // the first bytes could not be read: neither kind is known
    report->artwork.emplace().format = "unknown";
    report->problems.push_back(what + ": " + file.error_text());
  } else {
    read_png_artwork(file, what, report);
  }
}

void examine_collision(const ExaminedFile& file, const PaletteMap* palette,
                       const std::string& what, FileReport* report) {
  CollisionFacts facts;
  if (!report->limits.keep_map) {
    if (count_collision_map(file, what, report->limits.max_pixels, palette, &facts,
                            &report->problems)) {
      report->collision = std::move(facts);
    }
    return;
  }
  SurfacePtr map =
      load_collision_map(file, what, report->limits.max_pixels, &facts, &report->problems);
  if (!map) return;
  map_terrain(std::move(map), palette, &facts);
  report->collision = std::move(facts);
}

void check_terrain_pixels(const CollisionFacts& facts, const std::string& what,
                          Problems* problems) {
  if (facts.terrain_pixels[NOT_A_TERRAIN] == 0) return;
  std::string values;
  for (size_t i = 0; i < facts.values_without_terrain.size() && i < VALUES_NAMED; ++i) {
    values += (i ? ", " : "") + std::to_string(facts.values_without_terrain[i]);
  }
  if (facts.values_without_terrain.size() > VALUES_NAMED) values += ", ...";
  problems->push_back(what + ": " + std::to_string(facts.terrain_pixels[NOT_A_TERRAIN]) +
                      " pixels are no terrain type" +
                      (facts.through_palette_map ? " through the palette map" : "") +
                      " (pixel values " + values + ")");
}

void compare_sizes(const FileReport& report, Problems* problems) {
  if (!report.collision || !report.artwork || !report.artwork->width) return;
  if (report.collision->width != *report.artwork->width ||
      report.collision->height != *report.artwork->height) {
    problems->push_back("the collision map is " + std::to_string(report.collision->width) + " x " +
                        std::to_string(report.collision->height) + " pixels but the artwork " +
                        std::to_string(*report.artwork->width) + " x " +
                        std::to_string(*report.artwork->height));
  }
}

std::unique_ptr<LevelSettings> read_settings_bytes(const std::vector<uint8_t>& bytes,
                                                   Problems* problems) {
  // Some SDL 1.2 implementations give no stream over no bytes; an empty entry holds no blocks.
  RWopsPtr stream(bytes.empty() ? SDL_RWFromConstMem(NOTHING, 1)
                                  : SDL_RWFromConstMem(bytes.data(), int(bytes.size())));
  if (!stream) {
    problems->push_back(std::string("SETTINGS: ") + SDL_GetError());
    return nullptr;
  }
  std::unique_ptr<LevelSettings> settings = with_collected_messages("SETTINGS", problems, [&] {
    return load_level_config_rw(stream.get(), int32_t(bytes.size()));
  });
  if (!settings) {
    problems->push_back("SETTINGS: not binary level settings of format version 2");
  } else if (SDL_RWtell(stream.get()) != int(bytes.size())) {
    problems->push_back("SETTINGS: its blocks end after " +
                        std::to_string(SDL_RWtell(stream.get())) + " of the entry's " +
                        std::to_string(bytes.size()) + " bytes");
  }
  return settings;
}

void examine_level_files(FileReport* report) {
  const MainBlock* main = report->source ? report->source->main.get() : nullptr;
  std::string path;
  if (main && main->artwork) {
    report->artwork_opened = open_named_file(*main->artwork, report, &path);
    report->artwork_file = path;
    if (report->artwork_opened) examine_named_artwork(*report->artwork_opened, path, report);
  }
  if (!main || !main->collisionmap) return;  // a fragment of a level; kavropack refuses it
  report->collision_opened = open_named_file(*main->collisionmap, report, &path);
  report->collision_file = path;
  if (!report->collision_opened) return;
  const std::optional<bool> png = starts_as_png(*report->collision_opened, path, &report->problems);
  if (!png) return;
  if (*png) {
    examine_png_collision(*report->collision_opened, report->source->palette.get(), path, report);
  } else {
    examine_collision(*report->collision_opened, report->source->palette.get(), path, report);
  }
  if (report->collision) {
    check_terrain_pixels(*report->collision, path, &report->problems);
  }
  compare_sizes(*report, &report->problems);
}

}  // namespace kavro
