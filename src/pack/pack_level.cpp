#include "pack/pack_level.h"

#include <cstdint>
#include <optional>
#include <string>

#include "common/messages.h"
#include "compact/compact.h"
#include "containers/kcmap.h"
#include "containers/kdat.h"
#include "formats/bmp.h"
#include "formats/pcx.h"
#include "inspect/extract.h"
#include "inspect/inspect_file.h"
#include "inspect/report_format.h"
#include "io/folder_lock.h"

namespace kavro {

namespace {

// Every part the compact step needs was examined whole: the configuration was read, and each
// file it names was opened, read and decoded (a file that was refused before it was decoded, for
// its size, place or pictures, leaves nothing sound to pack).
bool parts_examined_whole(const FileReport& report) {
  if (report.kind != FileKind::LEVEL_CONFIG || !report.file || !report.source) return false;
  if (!report.collision_opened || !report.collision) return false;
  if (!report.artwork_file) return true;
  if (!report.artwork_opened || !report.artwork || !report.artwork->decoded) return false;
  // PNG artwork goes into the archive as the JPEG picture made of it.
  return report.artwork->format != "PNG" || !report.artwork->encoded.empty();
}

// The archive's entry `id` from an examined file; false after a message when it cannot be added.
bool add_examined_entry(const ExaminedFile& file, const std::string& path, const char* id,
                        KdatArchive* archive) {
  // The entry streams count in int, as SDL's do.
  if (file.size() > uint64_t(INT32_MAX)) {
    say_error("Error! File \"%s\" is too large for an archive entry\n", path.c_str());
    return false;
  }
  // A file held whole is packed from the bytes the check read; one that is not (a read failed)
  // from its stream, which fails where that read did.
  if (const uint8_t* bytes = file.whole_bytes()) {
    return kdat_put_bytes(archive, id, 0, bytes, uint32_t(file.size())) == 0;
  }
  SDL_RWops* stream = open_examined_stream(file);
  if (!stream) {
    say_error("Error! %s: %s\n", path.c_str(), SDL_GetError());
    return false;
  }
  return kdat_put_item(archive, id, 0, stream, uint32_t(file.size())) == 0;
}

// The format the COLLISION entry is made anew in; nullopt when the named map's own bytes are
// packed.
std::optional<MapFormat> format_to_make(const FileReport& report, const PackOptions& options) {
  if (report.collision_png) {
    if (options.map_format) return options.map_format;
    return report.collision_png->format ? report.collision_png->format : MapFormat::BMP;
  }
  if (!options.map_format || map_format_of(report.collision->format) == options.map_format) {
    return std::nullopt;
  }
  return options.map_format;
}

std::string too_large_for(const SDL_Surface* map, const char* format) {
  return "a picture of " + std::to_string(map->w) + " x " + std::to_string(map->h) +
         " pixels is too large for a " + format + " file";
}

// The map's values and own colours in `format`, through the writers kavroconv writes maps with
// (KCMAP, BMP) and the PCX writer; nullopt, after a problem of `what`, when the format cannot
// hold the map.
std::optional<std::vector<uint8_t>> encode_map(const CollisionFacts& facts, MapFormat format,
                                               const std::string& what, Problems* problems) {
  SDL_Surface* map = facts.map.get();
  if (!map) {  // the examination keeps the map whenever it may be made anew
    problems->push_back(what + ": the map's values were not kept");
    return std::nullopt;
  }
  std::optional<std::vector<uint8_t>> bytes;
  switch (format) {
    case MapFormat::KCMAP:
      for (int value = KCMAP_MAX_VALUE + 1; value < 256; ++value) {
        if (facts.value_pixels[size_t(value)] == 0) continue;
        problems->push_back(what + ": " + std::to_string(facts.value_pixels[size_t(value)]) +
                            " pixels have the value " + std::to_string(value) +
                            ", more than the " + std::to_string(KCMAP_MAX_VALUE) +
                            " a KCMAP holds (--bmp and --pcx hold it)");
        return std::nullopt;
      }
      bytes = with_collected_messages(what, problems, [&] { return pack_kcmap(map); });
      break;
    case MapFormat::BMP:
      if (bmp8_file_size(map->w, map->h) > MAX_BMP_FILE_SIZE) {
        problems->push_back(what + ": " + too_large_for(map, "BMP"));
        return std::nullopt;
      }
      bytes = encode_bmp(map);
      if (!bytes) problems->push_back(what + ": " + SDL_GetError());
      break;
    case MapFormat::PCX:
      if (map->w > PCX_MAX_SIDE || map->h > PCX_MAX_SIDE) {
        problems->push_back(what + ": " + too_large_for(map, "PCX"));
        return std::nullopt;
      }
      bytes = encode_pcx(map);
      break;
  }
  // The entry streams count in int, as SDL's do.
  if (bytes && bytes->size() > size_t(INT32_MAX)) {
    problems->push_back(what + ": the " + map_format_text(format) + " file of " +
                        std::to_string(bytes->size()) + " bytes is too large for an archive entry");
    return std::nullopt;
  }
  return bytes;
}

// Where the own colours of a PNG map came from.
const char* own_colours_note(PngMap::OwnColours own) {
  switch (own) {
    case PngMap::OwnColours::TEXT_CHUNK: return "the map's own colours are its kavro:palette text's";
    case PngMap::OwnColours::GPL: return "the map's own colours are the --palette file's";
    case PngMap::OwnColours::DEFAULT: break;
  }
  return "the map's own colours are the default terrain colours, with TOU's default water colour "
         "(the picture records none; --palette names a .gpl that does)";
}

// The entries in the order kavroconv's compact step gives them: SETTINGS, (ARTWORK), COLLISION,
// SOURCE, each from the descriptor the examination read (COLLISION from `made_map` when the map
// was made anew). 0 when the archive was written.
int write_archive(FileReport& report, const std::string& output,
                  const std::optional<std::vector<uint8_t>>& made_map) {
  KdatArchivePtr archive(kdat_new());
  if (add_settings_entry(*report.source, archive.get()) != 0) return 1;
  if (report.artwork && !report.artwork->encoded.empty()) {
    const std::vector<uint8_t>& jpeg = report.artwork->encoded;
    if (jpeg.size() > uint64_t(INT32_MAX)) {
      say_error("Error! File \"%s\" is too large for an archive entry\n",
                report.artwork_file->c_str());
      return 1;
    }
    if (kdat_put_bytes(archive.get(), "ARTWORK", 0, jpeg.data(), uint32_t(jpeg.size())) != 0) {
      return 1;
    }
  } else if (report.artwork_opened &&
             !add_examined_entry(*report.artwork_opened, *report.artwork_file, "ARTWORK",
                                 archive.get())) {
    return 1;
  }
  if (made_map) {
    if (kdat_put_bytes(archive.get(), "COLLISION", 0, made_map->data(),
                       uint32_t(made_map->size())) != 0) {
      return 1;
    }
  } else if (!add_examined_entry(*report.collision_opened, *report.collision_file, "COLLISION",
                                 archive.get())) {
    return 1;
  }
  if (!add_examined_entry(*report.file, report.path, "SOURCE", archive.get())) {
    return 1;
  }
  return kdat_save_file(archive.get(), output.c_str());
}

// Each line of `text` after "Warning: ".
std::string as_warnings(const std::string& text) {
  std::string warnings;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    const size_t next = end == std::string::npos ? text.size() : end + 1;
    warnings += "Warning: " + text.substr(start, next - start);
    start = next;
  }
  return warnings;
}

// The file of the level (configuration, artwork or collision map) that stands at `output`, as
// its own name or another: the archive must not be put in its place.
std::optional<std::string> part_at(const FileReport& report, const std::string& output) {
  if (report.file && report.file->is(output, false)) return report.path;
  if (report.artwork_opened && report.artwork_opened->is(output, false)) return *report.artwork_file;
  if (report.collision_opened && report.collision_opened->is(output, false)) {
    return *report.collision_file;
  }
  return std::nullopt;
}

}  // namespace

std::string packed_path(const std::string& config) {
  return folder_prefix_of(config) + level_stem(config) + ".compact.lev";
}

PackResult pack_report(FileReport report, const std::string& config, const std::string& output,
                       Problems* problems, const PackOptions& options) {
  if (!report.file) {  // it could not be opened (or its first bytes read)
    *problems = std::move(report.problems);
    return PackResult::NOT_OPENED;
  }
  if (const std::optional<std::string> part = part_at(report, output)) {
    // Never forced: the archive would replace the level's own file before it is read.
    *problems = std::move(report.problems);
    problems->push_back("the compact level " + output + " would replace " + *part +
                        ", a file of the level");
    return PackResult::REFUSED;
  }
  const bool whole = parts_examined_whole(report);
  if (!whole || (!report.problems.empty() && !options.force)) {
    *problems = std::move(report.problems);
    if (report.kind != FileKind::LEVEL_CONFIG) problems->push_back("not a level configuration");
    else if (report.source && !report.collision_file) {
      problems->push_back("the configuration names no collision map");
    }
    return PackResult::REFUSED;
  }
  *problems = std::move(report.problems);
  std::optional<std::vector<uint8_t>> made_map;
  if (const std::optional<MapFormat> format = format_to_make(report, options)) {
    // Never forced: the format cannot hold the map, so there is nothing sound to pack.
    made_map = encode_map(*report.collision, *format, *report.collision_file, problems);
    if (!made_map) return PackResult::REFUSED;
  }
  // Said before the compact step says anything, so that its messages come after them.
  if (!problems->empty()) {
    say_error("%s", as_warnings(problems_text(config, *problems, options.charset)).c_str());
  }
  if (report.collision_png) {
    if (report.collision_png->read_by_colour) {
      say("Note: %s: its palette is not the editing palette it records (an editor reordered it): "
          "its pixels were read by their colours\n",
          printable(*report.collision_file).c_str());
    }
    say("Note: %s: %s\n", printable(*report.collision_file).c_str(),
        own_colours_note(report.collision_png->own_colours));
  }
  return write_archive(report, output, made_map) == 0 ? PackResult::PACKED : PackResult::FAILED;
}

InspectLimits packing_limits(const PackOptions& options) {
  InspectLimits limits = options.limits;
  limits.hold_files = true;  // each file is read once: what is checked is what is packed
  // The map's values are counted as it is read, and no picture is kept, unless a map in another
  // format may have to be made anew from it.
  limits.keep_map = options.map_format.has_value();
  limits.artwork_quality = options.quality;
  return limits;
}

PackResult pack_level(const std::string& config, const std::string& output, Problems* problems,
                      const PackOptions& options) {
  // kavroconv writes a level's files under this lock: the files read here, and the archive
  // written, are of one level, never half of an earlier one and half of a new one.
  FolderLock lock(folder_of(config));
  return pack_report(inspect_file(config, packing_limits(options)), config, output, problems,
                     options);
}

}  // namespace kavro
