// The parts of a level as kavroinspect examines them, whether they are entries of a compact level
// or the files that a configuration names: artwork, collision map, binary settings.
#include <SDL_image.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "common/file_io.h"
#include "formats/jpeg.h"
#include "inspect/collision_map.h"
#include "inspect/inspect_file.h"
#include "inspect/problems.h"
#include "levelfile/level_settings.h"

namespace kavro {

namespace {

const uint8_t NOTHING[1] = {0};
// Artwork is decoded in full only up to these sizes. A progressive decoder keeps the
// coefficients of the whole picture besides the picture itself.
constexpr uint64_t MAX_ARTWORK_PIXELS = uint64_t(1) << 28;
constexpr uint64_t MAX_PROGRESSIVE_ARTWORK_PIXELS = uint64_t(1) << 26;
constexpr size_t VALUES_NAMED = 8;  // pixel values named in a problem, at most

SurfacePtr decode_jpeg(const std::vector<uint8_t>& bytes) {
  RWopsPtr stream(SDL_RWFromConstMem(bytes.data(), int(bytes.size())));
  SurfacePtr picture;
  if (stream) picture.reset(IMG_LoadTyped_RW(stream.get(), 0, const_cast<char*>("JPG")));
  return picture;
}

// The whole file, or nullopt with the reason (as strerror says it) in `error`.
std::optional<std::vector<uint8_t>> read_named_file(const std::string& path, std::string* error) {
  FilePtr file(fopen(path.c_str(), "rb"));
  if (!file) {
    *error = strerror(errno);
    return std::nullopt;
  }
  // A configuration may name a folder, a device or a pipe, which hold no picture and may never
  // end; only regular files are read.
  struct stat st;
  if (fstat(fileno(file.get()), &st) != 0) {
    *error = strerror(errno);
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = S_ISDIR(st.st_mode) ? strerror(EISDIR) : "not a regular file";
    return std::nullopt;
  }
  std::vector<uint8_t> bytes = read_in_steps(0, file.get());
  if (ferror(file.get())) {
    *error = strerror(errno != 0 ? errno : EIO);
    return std::nullopt;
  }
  return bytes;
}

// The file a configuration line names, found from the configuration's folder.
std::string resolve(const std::string& folder, const std::string& name) {
  return name.empty() || name[0] == '/' ? name : folder + name;
}

}  // namespace

std::string folder_prefix_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void examine_artwork(const std::vector<uint8_t>& bytes, const std::string& what,
                     FileReport* report) {
  ArtworkFacts& art = report->artwork.emplace();
  Problems& problems = report->problems;
  if (!jpeg_has_start_marker(bytes.data(), bytes.size())) {
    art.format = "unknown";
    problems.push_back(what + ": not a JPEG picture");
    return;
  }
  art.format = "JPEG";
  const std::optional<FrameSize> frame = jpeg_frame_size(bytes);
  if (!frame || frame->width == 0 || frame->height == 0) {
    problems.push_back(what + ": no JPEG frame header (" + JPEG_FRAME_KINDS +
                       ") with the picture size");
    return;
  }
  art.width = frame->width;
  art.height = frame->height;
  if (!jpeg_has_end_marker(bytes.data(), bytes.size())) {
    problems.push_back(what + ": the JPEG data does not end with its end-of-image marker");
  }
  const uint64_t pixels = uint64_t(frame->width) * uint64_t(frame->height);
  if (pixels > (frame->progressive ? MAX_PROGRESSIVE_ARTWORK_PIXELS : MAX_ARTWORK_PIXELS)) return;
  art.picture = decode_jpeg(bytes);
  art.undecodable = !art.picture;
  if (!art.picture) {
    problems.push_back(what + ": the JPEG picture does not decode (" + SDL_GetError() + ")");
  }
}

void examine_collision(const std::vector<uint8_t>& bytes, const PaletteMap* palette,
                       const std::string& what, FileReport* report) {
  CollisionFacts facts;
  SurfacePtr map = load_collision_map(bytes, what, &facts, &report->problems);
  if (!map) return;
  if (!map_terrain(map.get(), palette, &facts)) {
    report->problems.push_back(what + ": no memory for the terrain map (" + SDL_GetError() + ")");
  }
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
  const std::string folder = folder_prefix_of(report->path);
  std::string error;
  if (main && main->artwork) {
    report->artwork_file = resolve(folder, *main->artwork);
    if (auto bytes = read_named_file(*report->artwork_file, &error)) {
      examine_artwork(*bytes, *report->artwork_file, report);
    } else {
      report->problems.push_back(*report->artwork_file + ": " + error);
    }
  }
  if (!main || !main->collisionmap) return;  // a fragment of a level; kavropack refuses it
  report->collision_file = resolve(folder, *main->collisionmap);
  const std::optional<std::vector<uint8_t>> bytes =
      read_named_file(*report->collision_file, &error);
  if (!bytes) {
    report->problems.push_back(*report->collision_file + ": " + error);
    return;
  }
  examine_collision(*bytes, report->source->palette.get(), *report->collision_file, report);
  if (report->collision) {
    check_terrain_pixels(*report->collision, *report->collision_file, &report->problems);
  }
  compare_sizes(*report, &report->problems);
}

}  // namespace kavro
