// What kavroinspect finds in one file: the facts it lists and the problems it names.
#pragma once

#include <SDL.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/handles.h"
#include "formats/gpl.h"
#include "inspect/examined_file.h"
#include "inspect/problems.h"
#include "levelfile/level_settings.h"
#include "levelfile/terrain.h"

namespace kavro {

enum class FileKind {
  UNKNOWN,
  COMPACT_LEVEL,
  KCMAP,
  PCX,  // a collision map picture alone: its pixels may be palette indices or terrain types
  BMP,
  LEVEL_CONFIG,
  SETTINGS,  // binary level settings, as --extract writes the SETTINGS entry
};

// Preview and count slot for pixels whose value is no terrain type.
constexpr int NOT_A_TERRAIN = TERRAIN_TYPE_COUNT;

struct CollisionFacts {
  std::string format;  // "PCX", "BMP" or "KCMAP"; "PNG" for an edited map a configuration names
  int width = 0;
  int height = 0;
  std::vector<SDL_Color> palette;
  bool through_palette_map = false;  // pixels are palette indices that the level's map turns
                                     // into terrain types; else they are terrain types
  std::array<uint64_t, TERRAIN_TYPE_COUNT + 1> terrain_pixels{};  // last: NOT_A_TERRAIN
  std::array<uint64_t, 256> value_pixels{};  // the pixels of each value, before any palette map
  std::vector<int> values_without_terrain;    // pixel values that are (or map to) no terrain type
  SurfacePtr map;  // the map as it was read: one byte per pixel, its value
  std::array<uint8_t, 256> terrain_of{};  // each value's terrain type, or NOT_A_TERRAIN
};

struct ArtworkFacts {
  std::string format;  // "JPEG", "PNG" (a configuration's working file), or "unknown"
  std::optional<int> width;  // from the frame header (JPEG) or the IHDR chunk (PNG)
  std::optional<int> height;
  SurfacePtr picture;  // the decoded picture; null when it does not decode or was not decoded
  int picture_scale = 1;  // the picture is this fraction of the artwork's size (each side
                          // rounded up): 1, 2, 4 or 8
  bool undecodable = false;  // the decoder was tried and failed
  bool decoded = false;  // every row decoded (damaged data perhaps decoded around)
  bool too_many_scans = false;  // refused before decoding: its scans ask too much work
  // PNG artwork encoded as the JPEG picture that is packed for it (InspectLimits::
  // artwork_quality); empty otherwise.
  std::vector<uint8_t> encoded;
};

struct EntryFacts {
  std::string id;
  uint16_t index = 0;
  uint32_t position = 0;
  uint32_t size = 0;
};

struct ArchiveFacts {
  uint64_t file_size = 0;
  std::vector<EntryFacts> entries;
};

// What the examination of one file may take.
struct InspectLimits {
  // Pictures (collision maps, artwork) whose header claims more pixels are refused before
  // anything of them is allocated or decoded.
  uint64_t max_pixels = uint64_t(8192) * 8192;
  // The artwork is kept as a picture (for the overlay); otherwise it is only checked, without
  // making its rows of pixels (decode_jpeg without a row sink).
  bool keep_artwork = false;
  // With keep_artwork, the artwork may be kept smaller, at a half, a quarter or an eighth of its
  // size as libjpeg's scaled inverse DCT makes it, the smallest that is still at least this many
  // pixels wide (or its full size when none is): for a picture that is only shown small, at a
  // fraction of the work. 0: always its full size.
  int artwork_min_width = 0;
  // The collision map is kept as a picture (CollisionFacts::map, for the previews); otherwise its
  // values are counted as it is read (count_collision_map), without a picture of its size.
  bool keep_map = true;
  // Files that are read whole, or that a configuration names, are refused when larger, before
  // any of them is read. 256 MiB: a plain BMP map of 16000 x 16000 pixels fits.
  uint64_t max_bytes = uint64_t(256) << 20;
  // A file that a configuration names may lie outside the configuration's folder.
  bool allow_outside = false;
  // PNG artwork that a configuration names is encoded as a baseline JPEG picture of this
  // quality (1 to 100) into ArtworkFacts::encoded, as kavropack packs it; 0: it is only read.
  int artwork_quality = 0;
  // A configuration, and each file it names, is read whole into memory once it is opened and
  // measured, and examined from those bytes (ExaminedFile::hold): kavropack packs the very bytes
  // that were checked, without reading the files again (up to ExaminedFile::MAX_HELD bytes a
  // file; a larger one is read from its descriptor again when it is packed).
  bool hold_files = false;
  // A compact level is read whole into memory once it is opened (up to ExaminedFile::MAX_HELD
  // bytes; a larger one is read a piece at a time), and examined, extracted and unpacked from
  // those bytes: it is read once, and what is written from it is what was checked.
  bool hold_levels = false;
  // The GIMP palette (kavropack --palette) by which a PNG collision map's colours are read when
  // an editor dropped its text chunks (map_from_png); null for none.
  std::shared_ptr<const GplPalette> map_palette;
};

struct PngMap;

struct FileReport {
  std::string path;
  FileKind kind = FileKind::UNKNOWN;
  Problems problems;
  InspectLimits limits;
  // The file as it was opened for the examination; extraction and unpacking read from it too,
  // so the file is opened once.
  std::shared_ptr<ExaminedFile> file;

  std::optional<ArchiveFacts> archive;
  std::unique_ptr<LevelSettings> settings;  // the SETTINGS entry
  std::optional<CollisionFacts> collision;  // the COLLISION entry, or the KCMAP file
  std::optional<ArtworkFacts> artwork;
  std::unique_ptr<LevelSettings> source;  // the SOURCE entry, or the configuration file

  // The files a configuration file names, as found (from its own folder, else from the current
  // one), and each as it was opened for the examination: kavropack packs what was examined.
  std::optional<std::string> artwork_file;
  std::optional<std::string> collision_file;
  std::shared_ptr<ExaminedFile> artwork_opened;
  std::shared_ptr<ExaminedFile> collision_opened;
  // When the collision map the configuration names is a PNG picture: how it is to be stored
  // and where its own colours came from. Its values are in collision->map, which is kept for
  // such a map whatever limits.keep_map says (the map is made anew when it is packed).
  std::shared_ptr<const PngMap> collision_png;
};

}  // namespace kavro
