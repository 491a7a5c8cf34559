#include "inspect/inspect_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>

#include "common/file_io.h"
#include "containers/kcmap.h"
#include "containers/kdat.h"
#include "formats/pcx.h"
#include "inspect/collision_map.h"
#include "inspect/problems.h"
#include "inspect/settings_compare.h"
#include "levelfile/level_config.h"
#include "levelfile/terrain.h"

namespace kavro {

namespace {

constexpr size_t HEAD_SIZE = 4096;

// A configuration text starts, after blank lines and comments, with a section header.
bool looks_like_config(const uint8_t* head, size_t size) {
  static const char* const SECTIONS[] = {"[main]", "[override]", "[objects]", "[palette]",
                                          "[icon]"};
  const std::string_view text(reinterpret_cast<const char*>(head), size);
  for (size_t pos = 0; pos < text.size();) {
    const size_t end = std::min(text.find('\n', pos), text.size());
    const std::optional<std::string> line = strip_white_space(text.substr(pos, end - pos));
    if (line && (*line)[0] != '#') {
      return std::find(std::begin(SECTIONS), std::end(SECTIONS), *line) != std::end(SECTIONS);
    }
    pos = end + 1;
  }
  return false;
}

// The configuration text of `bytes` through the text reader, from a temporary file.
std::unique_ptr<LevelSettings> read_config_bytes(const std::vector<uint8_t>& bytes,
                                                 const std::string& what, Problems* problems) {
  // The text is read from memory, so that no file descriptor or folder is needed for it.
  if (bytes.empty()) return std::make_unique<LevelSettings>();
  FilePtr file(fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "r"));
  if (!file) {
    problems->push_back(what + ": the text cannot be read (" + std::string(strerror(errno)) + ")");
    return nullptr;
  }
  return with_config_messages(what, problems,
                              [&] { return read_level_config(file.get(), what.c_str()); });
}

// Where the table and the entries lie in the file.
void check_table(const KdatArchive& archive, uint64_t file_size, Problems* problems) {
  uint64_t table_end = KDAT_HEADER_SIZE + uint64_t(archive.table_size);
  std::vector<const KdatEntry*> by_position;
  std::map<std::pair<std::string, uint16_t>, int> seen;
  for (const KdatEntry* e = archive.entries.get(); e; e = e->next.get()) {
    by_position.push_back(e);
    if (++seen[{e->id, e->index}] == 2) {
      problems->push_back("the entry " + e->id + " " + std::to_string(e->index) +
                          " appears more than once");
    }
    if (e->size > 0 && e->position < table_end) {
      problems->push_back("the data of " + e->id + " starts inside the item table");
    }
  }
  std::stable_sort(by_position.begin(), by_position.end(),
                   [](const KdatEntry* a, const KdatEntry* b) { return a->position < b->position; });
  uint64_t end = table_end;
  const KdatEntry* previous = nullptr;
  for (const KdatEntry* e : by_position) {
    if (e->size == 0) continue;
    if (previous && e->position < end) {
      problems->push_back("the data of " + e->id + " overlaps the data of " + previous->id);
    }
    if (uint64_t(e->position) + e->size > end) {
      end = uint64_t(e->position) + e->size;
      previous = e;
    }
  }
  if (end < file_size) {
    problems->push_back(std::to_string(file_size - end) + " bytes follow the last entry's data");
  }
}

bool read_entry(KdatArchive* archive, const KdatEntry& entry, std::vector<uint8_t>* bytes) {
  bytes->resize(entry.size);
  return SDL_RWseek(archive->stream.get(), int(entry.position), RW_SEEK_SET) ==
             int(entry.position) &&
         read_exact(archive->stream.get(), bytes->data(), bytes->size());
}

// The bytes of the first entry with the ID and index 0, as the game looks it up; nullopt when
// there is none, or (as a problem) when it cannot be read. Only the four entries that are
// examined are read, each at most once, so overlapping entries cannot multiply the memory used.
std::optional<std::vector<uint8_t>> read_entry_bytes(KdatArchive* archive, const char* id,
                                                     Problems* problems) {
  const KdatEntry* entry = kdat_find_item(archive, id, 0);
  if (!entry) return std::nullopt;
  if (entry->size > uint32_t(INT32_MAX)) {  // SDL streams count in int
    problems->push_back(std::string(id) + ": too large to examine (" +
                        std::to_string(entry->size) + " bytes)");
    return std::nullopt;
  }
  std::vector<uint8_t> bytes;
  if (!read_entry(archive, *entry, &bytes)) {
    problems->push_back(std::string("the data of ") + id + " cannot be read");
    return std::nullopt;
  }
  return bytes;
}

void check_palette_values(const PaletteMap* palette, Problems* problems) {
  if (!palette) return;
  for (int i = 0; i < 256; ++i) {
    if (palette->terrain[i] >= TERRAIN_TYPE_COUNT) {
      problems->push_back("SETTINGS: the palette map gives index " + std::to_string(i) +
                          " the value " + std::to_string(palette->terrain[i]) +
                          ", which is no terrain type");
      return;
    }
  }
}

void examine_entries(KdatArchive* archive, FileReport* report) {
  Problems* problems = &report->problems;
  const std::optional<std::vector<uint8_t>> settings = read_entry_bytes(archive, "SETTINGS", problems);
  const std::optional<std::vector<uint8_t>> source = read_entry_bytes(archive, "SOURCE", problems);
  const std::optional<std::vector<uint8_t>> artwork = read_entry_bytes(archive, "ARTWORK", problems);
  if (settings) report->settings = read_settings_bytes(*settings, problems);
  else if (!kdat_find_item(archive, "SETTINGS", 0)) problems->push_back("no SETTINGS entry");
  if (source) report->source = read_config_bytes(*source, "SOURCE", problems);
  else if (!kdat_find_item(archive, "SOURCE", 0)) problems->push_back("no SOURCE entry");
  if (artwork) examine_artwork(*artwork, "ARTWORK", report);
  const PaletteMap* palette = report->settings ? report->settings->palette.get() : nullptr;
  if (report->settings) check_palette_values(palette, problems);
  if (const auto collision = read_entry_bytes(archive, "COLLISION", problems)) {
    examine_collision(*collision, palette, "COLLISION", report);
    if (report->collision) check_terrain_pixels(*report->collision, "COLLISION", problems);
  } else if (!kdat_find_item(archive, "COLLISION", 0)) {
    problems->push_back("no COLLISION entry");
  }
  compare_sizes(*report, problems);
  if (report->source) {
    const MainBlock* main = report->source->main.get();
    const bool names_artwork = main && main->artwork;
    const bool has_artwork = kdat_find_item(archive, "ARTWORK", 0) != nullptr;
    if (names_artwork && !has_artwork) {
      problems->push_back("SOURCE names an artwork but there is no ARTWORK entry");
    }
    if (!names_artwork && has_artwork) {
      problems->push_back("there is an ARTWORK entry but SOURCE names no artwork");
    }
  }
  if (report->settings && report->source) {
    for (const std::string& d : settings_differences(*report->settings, *report->source)) {
      problems->push_back("SETTINGS and SOURCE disagree: " + d);
    }
  }
}

void inspect_archive(FileReport* report) {
  KdatArchivePtr archive = open_archive(report->path, &report->problems);
  if (!archive) return;
  ArchiveFacts& facts = report->archive.emplace();
  const int size = SDL_RWseek(archive->stream.get(), 0, RW_SEEK_END);
  facts.file_size = size < 0 ? 0 : uint64_t(size);
  for (const KdatEntry* e = archive->entries.get(); e; e = e->next.get()) {
    facts.entries.push_back({e->id, e->index, e->position, e->size});
  }
  check_table(*archive, facts.file_size, &report->problems);
  examine_entries(archive.get(), report);
}

// A collision map file alone: a KCMAP's pixels are terrain types; those of a PCX or BMP picture
// may be palette indices, whose meaning only a configuration gives.
void inspect_collision_file(FILE* file, FileReport* report) {
  const char* what = report->kind == FileKind::KCMAP ? "KCMAP"
                     : report->kind == FileKind::PCX ? "PCX"
                                                     : "BMP";
  examine_collision(read_in_steps(0, file), nullptr, what, report);
  if (report->collision && report->kind == FileKind::KCMAP) {
    check_terrain_pixels(*report->collision, what, &report->problems);
  }
}

void inspect_config_file(FILE* file, FileReport* report) {
  report->source = with_config_messages("", &report->problems, [&] {
    return read_level_config(file, report->path.c_str());
  });
  examine_level_files(report);
}

void inspect_settings_file(FILE* file, FileReport* report) {
  report->settings = read_settings_bytes(read_in_steps(0, file), &report->problems);
  if (report->settings) check_palette_values(report->settings->palette.get(), &report->problems);
}

// Binary settings begin with their header block: length 1, type 1, format version 2.
bool looks_like_settings(const uint8_t* head, size_t size) {
  return size >= 4 && head[0] == 1 && head[1] == 0 && head[2] == 1 && head[3] == 2;
}

// A PCX picture: the manufacturer byte, a known version and run-length coding.
bool looks_like_pcx(const uint8_t* head, size_t size) {
  return size >= PCX_HEADER_SIZE && head[0] == 0x0A && head[1] <= 5 && head[2] == 1;
}

}  // namespace

std::optional<std::vector<uint8_t>> entry_bytes(KdatArchive* archive, const char* id,
                                                Problems* problems) {
  return read_entry_bytes(archive, id, problems);
}

KdatArchivePtr open_archive(const std::string& path, Problems* problems) {
  CollectingSink messages;
  KdatArchivePtr archive;
  {
    SinkScope scope(messages);
    archive.reset(kdat_open_file(path.c_str()));
  }
  if (!archive) {
    add_message_lines("archive", messages.all_text(), problems);
    problems->push_back("not a readable KDAT archive");
  }
  return archive;
}

FileKind file_kind(const uint8_t* head, size_t size) {
  if (size >= KDAT_MAGIC_SIZE && memcmp(head, KDAT_MAGIC, KDAT_MAGIC_SIZE) == 0) {
    return FileKind::COMPACT_LEVEL;
  }
  if (size >= KCMAP_MAGIC_SIZE && memcmp(head, KCMAP_MAGIC, KCMAP_MAGIC_SIZE) == 0) {
    return FileKind::KCMAP;
  }
  if (looks_like_settings(head, size)) return FileKind::SETTINGS;
  if (size >= 2 && head[0] == 'B' && head[1] == 'M') return FileKind::BMP;
  if (looks_like_pcx(head, size)) return FileKind::PCX;
  if (looks_like_config(head, size)) return FileKind::LEVEL_CONFIG;
  return FileKind::UNKNOWN;
}

static void examine_file(FileReport* report_ptr) {
  FileReport& report = *report_ptr;
  const std::string& path = report.path;
  FilePtr file(fopen(path.c_str(), "rb"));
  uint8_t head[HEAD_SIZE];
  const size_t got = file ? fread(head, 1, sizeof head, file.get()) : 0;
  if (!file || ferror(file.get())) {
    report.problems.push_back(strerror(errno));
    return;
  }
  report.kind = file_kind(head, got);
  rewind(file.get());
  switch (report.kind) {
    case FileKind::COMPACT_LEVEL:
      file.reset();
      inspect_archive(&report);
      break;
    case FileKind::KCMAP:
    case FileKind::PCX:
    case FileKind::BMP:
      inspect_collision_file(file.get(), &report);
      break;
    case FileKind::LEVEL_CONFIG:
      inspect_config_file(file.get(), &report);
      break;
    case FileKind::SETTINGS:
      inspect_settings_file(file.get(), &report);
      break;
    case FileKind::UNKNOWN:
      report.problems.push_back("not a compact level, KCMAP collision map or level configuration");
      break;
  }
}

FileReport inspect_file(const std::string& path) {
  FileReport report;
  report.path = path;
  // Messages that no step collected itself (a fatal condition's, say) are problems of the file.
  try {
    with_collected_messages("", &report.problems, [&] { examine_file(&report); });
  } catch (const FatalError&) {
    // Its messages are among the problems already; the next file is examined all the same.
    report.problems.push_back("the examination of this file could not go on");
  }
  return report;
}

}  // namespace kavro
