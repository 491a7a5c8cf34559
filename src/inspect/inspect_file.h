// Examining one file: recognising its kind by content and gathering its facts and problems.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "containers/kdat.h"
#include "formats/jpeg.h"
#include "inspect/file_report.h"
#include "io/file_io.h"

namespace kavro {

// Never fails: what cannot be read becomes a problem of the report, and so do the readers' own
// messages. Only a regular file is examined; it is opened once, and stays open in report.file.
FileReport inspect_file(const std::string& path, const InspectLimits& limits = {});

// The same for a file whose bytes are in memory, examined as if it stood at `path` (the files
// that a level configuration names are looked for from there).
FileReport inspect_bytes(const std::string& path, std::vector<uint8_t> bytes,
                         const InspectLimits& limits = {});
// The first entry of a compact level's table with the ID and index 0, as the game looks it up;
// null when there is none. IDs compare as texts up to a NUL, as the archive reader compares them.
const EntryFacts* find_entry(const ArchiveFacts& archive, const char* id);

// The bytes of that entry, read from report.file; nullopt when there is none, or (with a problem
// added) when it cannot be read.
std::optional<std::vector<uint8_t>> entry_bytes(const FileReport& report, const char* id,
                                                Problems* problems);

// The same bytes, in place when all of report.file is in memory (ExaminedFile::hold read it
// whole), so that nothing is copied; else read into `*read`, which the span then points into.
std::optional<ByteSpan> entry_span(const FileReport& report, const char* id, Problems* problems,
                                   std::vector<uint8_t>* read);

// The kind of a file from its first bytes.
FileKind file_kind(const uint8_t* head, size_t size);

// ---- the parts of a level, wherever they come from (level_parts.cpp) --------------------------

// Whether a picture's scans ask too much work to decode (more than JPEG_MAX_SCAN_COVER times its
// frame's blocks); when they do, the problem "WHAT: the JPEG picture's N scans cover B blocks,
// more than 40 times its F blocks; not decoded" is added.
bool scans_refused(const JpegScanCover& cover, const std::string& what, Problems* problems);

// Fills report->artwork from a JPEG file or entry, read a piece at a time: the size from the
// frame header, checked against the limit, the end marker, and the picture decoded through
// libjpeg (kept as a picture only when report->limits asks for it). Problems start with `what`.
void examine_artwork(const ExaminedFile& file, const std::string& what, FileReport* report);

// The same for artwork that a configuration names, which may also be a PNG picture (a level
// maker's working file): read through libpng within the limits, every pixel opaque, kept as a
// picture when report->limits asks for it, and encoded as JPEG when report->limits asks for that.
// Bytes of neither kind: "WHAT: not a JPEG or PNG picture".
void examine_named_artwork(const ExaminedFile& file, const std::string& what,
                           FileReport* report);

// Fills report->collision from a collision map file or entry, each pixel's terrain type through
// `palette` when there is one. Problems start with `what`.
void examine_collision(const ExaminedFile& file, const PaletteMap* palette,
                       const std::string& what, FileReport* report);

// A problem when pixels of the map are no terrain type (through its palette map, if any).
void check_terrain_pixels(const CollisionFacts& facts, const std::string& what,
                          Problems* problems);

// A problem when both the collision map and the artwork are known and their sizes differ.
void compare_sizes(const FileReport& report, Problems* problems);

// Binary level settings from their bytes; problems start with "SETTINGS: ".
std::unique_ptr<LevelSettings> read_settings_bytes(const std::vector<uint8_t>& bytes,
                                                   Problems* problems);

// The files that the configuration report->source names, found from the folder of
// report->path as the game finds them (else from the current folder, as kavroconv writes them),
// each opened once (and kept open in the report), and examined like the entries of a compact
// level. A file that lies outside that folder, all links resolved, is a problem and is not read
// (unless report->limits allows it), and so is one larger than report->limits allows. A
// collision map may be a PNG picture there (an edited map, read by read_png and map_from_png
// within report->limits, its problems those of map_from_png); a compact level's may not.
void examine_level_files(FileReport* report);

// The problem of a file larger than `max_bytes`; "N bytes, ..." alone when `what` is empty.
std::string too_many_bytes(const std::string& what, uint64_t size, uint64_t max_bytes);

// The problem of a picture whose header claims more than `max_pixels` pixels.
std::string too_many_pixels(const std::string& what, const char* format, uint64_t width,
                            uint64_t height, uint64_t max_pixels);

// The folder part of a path with its '/', "" for a bare name; a file named in a configuration
// is found from there unless it starts with '/'.
std::string folder_prefix_of(const std::string& path);

}  // namespace kavro
