#include "pack/pack_level.h"

#include <cstdint>
#include <optional>
#include <string>

#include "common/messages.h"
#include "compact/compact.h"
#include "containers/kdat.h"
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

// The entries in the order kavroconv's compact step gives them: SETTINGS, (ARTWORK), COLLISION,
// SOURCE, each from the descriptor the examination read. 0 when the archive was written.
int write_archive(FileReport& report, const std::string& output) {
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
  if (!add_examined_entry(*report.collision_opened, *report.collision_file, "COLLISION",
                          archive.get()) ||
      !add_examined_entry(*report.file, report.path, "SOURCE", archive.get())) {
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
  // Said before the compact step says anything, so that its messages come after them.
  if (!problems->empty()) {
    say_error("%s", as_warnings(problems_text(config, *problems, options.charset)).c_str());
  }
  return write_archive(report, output) == 0 ? PackResult::PACKED : PackResult::FAILED;
}

InspectLimits packing_limits(const PackOptions& options) {
  InspectLimits limits = options.limits;
  limits.hold_files = true;  // each file is read once: what is checked is what is packed
  limits.keep_map = false;   // the map's values are counted as it is read; no picture is drawn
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
