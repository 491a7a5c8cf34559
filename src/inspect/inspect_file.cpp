#include "inspect/inspect_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_set>
#include <string_view>

#include "containers/kcmap.h"
#include "containers/kdat.h"
#include "formats/pcx.h"
#include "inspect/collision_map.h"
#include "inspect/problems.h"
#include "inspect/settings_compare.h"
#include "inspect/side_work.h"
#include "io/file_io.h"
#include "levelfile/level_config.h"
#include "levelfile/level_settings_rw.h"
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

// The values of a configuration text that the game reads cut short, as problems about their
// lines.
void check_cut_values(const std::vector<uint8_t>& bytes, const std::string& what,
                      Problems* problems) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  for (const CutValue& value : cut_values(text)) {
    add_config_message(what, cut_value_text(value), value.line, problems);
  }
}

// The configuration text of `bytes` through the text reader.
std::unique_ptr<LevelSettings> read_config_bytes(const std::vector<uint8_t>& bytes,
                                                 const std::string& what, Problems* problems) {
  // The text is read from memory, so that no file descriptor or folder is needed for it.
  if (bytes.empty()) return std::make_unique<LevelSettings>();
  FilePtr file(fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "r"));
  if (!file) {
    problems->push_back(what + ": the text cannot be read (" + std::string(strerror(errno)) + ")");
    return nullptr;
  }
  check_cut_values(bytes, what, problems);
  int error = 0;
  std::unique_ptr<LevelSettings> settings = with_config_messages(what, problems, [&] {
    std::unique_ptr<LevelSettings> read = read_level_config(file.get(), what.c_str());
    if (!read) error = errno;
    return read;
  });
  if (!settings) problems->push_back(what + ": the text cannot be read (" + strerror(error) + ")");
  return settings;
}

struct EntryKey {
  std::string id;
  uint16_t index;
  bool operator==(const EntryKey& other) const { return index == other.index && id == other.id; }
};
struct EntryKeyHash {
  size_t operator()(const EntryKey& key) const {
    return std::hash<std::string>()(key.id) * 31 + key.index;
  }
};

// An entry whose ID and index came before is a problem once, however often it comes again.
void check_repeated_entries(const ArchiveFacts& archive, Problems* problems) {
  std::unordered_set<EntryKey, EntryKeyHash> seen, named;
  for (const EntryFacts& e : archive.entries) {
    EntryKey key{e.id, e.index};
    if (!seen.insert(key).second && named.insert(std::move(key)).second) {
      problems->push_back("the entry " + e.id + " " + std::to_string(e.index) +
                          " appears more than once");
    }
  }
}

// Where the table and the entries lie in the file.
void check_table(const ArchiveFacts& archive, uint64_t table_end, Problems* problems) {
  check_repeated_entries(archive, problems);
  std::vector<const EntryFacts*> by_position;
  for (const EntryFacts& e : archive.entries) {
    by_position.push_back(&e);
    if (e.size > 0 && e.position < table_end) {
      problems->push_back("the data of " + e.id + " starts inside the item table");
    }
  }
  std::stable_sort(by_position.begin(), by_position.end(),
                   [](const EntryFacts* a, const EntryFacts* b) { return a->position < b->position; });
  uint64_t end = table_end;
  const EntryFacts* previous = nullptr;
  for (const EntryFacts* e : by_position) {
    if (e->size == 0) continue;
    if (previous && e->position < end) {
      problems->push_back("the data of " + e->id + " overlaps the data of " + previous->id);
    }
    if (uint64_t(e->position) + e->size > end) {
      end = uint64_t(e->position) + e->size;
      previous = e;
    }
  }
  if (end < archive.file_size) {
    const uint64_t after = archive.file_size - end;
    problems->push_back(after == 1 ? std::string("1 byte follows the last entry's data")
                                   : std::to_string(after) + " bytes follow the last entry's data");
  }
}

// The bytes of the first entry with the ID and index 0; nullopt when there is none, or (as a
// problem) when it cannot be read. Each entry is read when it is examined and let go after, so
// that entries which overlap cannot multiply the memory used.
std::optional<std::vector<uint8_t>> read_entry_bytes(const FileReport& report, const char* id,
                                                     Problems* problems) {
  const EntryFacts* entry = report.archive ? find_entry(*report.archive, id) : nullptr;
  if (!entry || !report.file) return std::nullopt;
  if (entry->size > uint32_t(INT32_MAX)) {  // the readers take SDL streams, which count in int
    problems->push_back(std::string(id) + ": too large to examine (" +
                        std::to_string(entry->size) + " bytes)");
    return std::nullopt;
  }
  std::vector<uint8_t> bytes;
  if (const Status read = report.file->read_bytes(entry->position, entry->size, &bytes); !read) {
    problems->push_back(std::string("the data of ") + id + " cannot be read (" + read.text() +
                        ")");
    return std::nullopt;
  }
  return bytes;
}

// The first entry with the ID and index 0 as a part of report.file, each byte read from there
// when a reader needs it; false when there is none, or (as a problem, as read_entry_bytes says
// it) when the file does not hold it.
bool open_entry_part(const FileReport& report, const char* id, Problems* problems,
                     ExaminedFile* part) {
  const EntryFacts* entry = report.archive ? find_entry(*report.archive, id) : nullptr;
  if (!entry || !report.file) return false;
  if (entry->size > uint32_t(INT32_MAX)) {  // the readers take SDL streams, which count in int
    problems->push_back(std::string(id) + ": too large to examine (" +
                        std::to_string(entry->size) + " bytes)");
    return false;
  }
  // Its last byte, read as a reader would: a file cut short or unreadable there fails as a read
  // of the whole entry does.
  uint8_t last;
  const uint64_t end = uint64_t(entry->position) + entry->size;
  if (const Status read = entry->size > 0 ? report.file->read_at(end - 1, &last, 1)
                                          : report.file->read_at(entry->position, &last, 0);
      !read) {
    problems->push_back(std::string("the data of ") + id + " cannot be read (" + read.text() +
                        ")");
    return false;
  }
  part->open_part(*report.file, entry->position, entry->size);
  return true;
}

// Icons are small by their formats (an sbmp icon at most 255 x 255, an XPM one at most 4096 x
// 4096, as their readers take them), so they are measured once read.
void check_icon(const LevelSettings* settings, const std::string& prefix,
                const InspectLimits& limits, Problems* problems) {
  if (!settings || !settings->icon) return;
  const SDL_Surface* icon = settings->icon.get();
  if (uint64_t(icon->w) * uint64_t(icon->h) <= limits.max_pixels) return;
  problems->push_back(prefix + "the icon of " + std::to_string(icon->w) + " x " +
                      std::to_string(icon->h) + " pixels is more than the " +
                      std::to_string(limits.max_pixels) + " allowed (--max-pixels)");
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

bool has_entry(const FileReport& report, const char* id) {
  return find_entry(*report.archive, id) != nullptr;
}

void examine_settings_entry(FileReport* report) {
  Problems* problems = &report->problems;
  if (const auto settings = read_entry_bytes(*report, "SETTINGS", problems)) {
    report->settings = read_settings_bytes(*settings, problems);
    check_icon(report->settings.get(), "SETTINGS: ", report->limits, problems);
  } else if (!has_entry(*report, "SETTINGS")) {
    problems->push_back("no SETTINGS entry");
  }
  if (const auto source = read_entry_bytes(*report, "SOURCE", problems)) {
    report->source = read_config_bytes(*source, "SOURCE", problems);
    check_icon(report->source.get(), "SOURCE: ", report->limits, problems);
  } else if (!has_entry(*report, "SOURCE")) {
    problems->push_back("no SOURCE entry");
  }
}

// The entries of a compact level whose map is only counted: what examine_entries does, with the
// count of the map's pixels (when count_collision_map leaves it to a PendingCount) made on a
// thread of its own while the artwork decodes. The artwork's bytes are read first, or looked at
// where they lie in a file held in memory, so the decode reads no file while the map's rows are
// read; the map's problems are gathered on their own and follow the artwork's, so the report is
// the same as when each is examined in turn.
void examine_counted_entries(FileReport* report, const PaletteMap* palette, bool in_memory) {
  Problems* problems = &report->problems;
  ExaminedFile artwork;
  bool have_artwork = false;
  if (in_memory) {
    have_artwork = open_entry_part(*report, "ARTWORK", problems, &artwork);
  } else if (auto bytes = read_entry_bytes(*report, "ARTWORK", problems)) {
    artwork.open_bytes(std::move(*bytes));
    have_artwork = true;
  }
  Problems map_problems;
  CollisionFacts facts;
  PendingCount count;
  ExaminedFile map;
  const bool map_opened = open_entry_part(*report, "COLLISION", &map_problems, &map);
  bool counted =
      map_opened && count_collision_map(map, "COLLISION", report->limits.max_pixels, palette,
                                        &facts, &map_problems, &count);
  {
    SideWork counting(count.pending() ? std::function<void()>([&count] { count.run(); })
                                      : std::function<void()>());
    if (have_artwork) examine_artwork(artwork, "ARTWORK", report);
  }
  counted = count.finish(palette, &facts, &map_problems) && counted;
  if (report->settings) check_palette_values(palette, problems);
  problems->append(std::move(map_problems));
  if (counted) {
    report->collision = std::move(facts);
    check_terrain_pixels(*report->collision, "COLLISION", problems);
  } else if (!map_opened && !has_entry(*report, "COLLISION")) {
    problems->push_back("no COLLISION entry");
  }
}

void examine_entries(FileReport* report) {
  Problems* problems = &report->problems;
  examine_settings_entry(report);
  const PaletteMap* palette = report->settings ? report->settings->palette.get() : nullptr;
  const bool in_memory = report->file && report->file->whole_bytes();
  if (!report->limits.keep_map) {
    examine_counted_entries(report, palette, in_memory);
  } else {
    if (in_memory) {
      // The file is in memory whole: the entry is examined where it lies there, and the
      // problems of an entry that the file does not hold are those of reading it.
      if (ExaminedFile entry; open_entry_part(*report, "ARTWORK", problems, &entry)) {
        examine_artwork(entry, "ARTWORK", report);
      }
    } else if (auto artwork = read_entry_bytes(*report, "ARTWORK", problems)) {
      ExaminedFile entry;
      entry.open_bytes(std::move(*artwork));
      examine_artwork(entry, "ARTWORK", report);
    }
    if (report->settings) check_palette_values(palette, problems);
    if (ExaminedFile entry; open_entry_part(*report, "COLLISION", problems, &entry)) {
      examine_collision(entry, palette, "COLLISION", report);
      if (report->collision) check_terrain_pixels(*report->collision, "COLLISION", problems);
    } else if (!has_entry(*report, "COLLISION")) {
      problems->push_back("no COLLISION entry");
    }
  }
  compare_sizes(*report, problems);
  if (report->source) {
    const MainBlock* main = report->source->main.get();
    const bool names_artwork = main && main->artwork;
    const bool has_artwork = has_entry(*report, "ARTWORK");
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

// The item table, read from the file at 64-bit offsets, with the reader's messages as problems.
void inspect_archive(FileReport* report) {
  // A failure shows at the reads, as the file's own reads would fail.
  if (report->limits.hold_files || report->limits.hold_levels) report->file->hold();
  const ExaminedFile& file = *report->file;
  const KdatReadAt read_at = [&file](uint64_t offset, void* data, size_t size) {
    return file.read_at(offset, data, size).is_ok();
  };
  KdatArchivePtr archive(with_collected_messages(
      "archive", &report->problems, [&] { return kdat_read_table(read_at, file.size()); }));
  if (!archive) {
    report->problems.push_back("not a readable KDAT archive");
    return;
  }
  ArchiveFacts& facts = report->archive.emplace();
  facts.file_size = file.size();
  for (const KdatEntry* e = archive->entries.get(); e; e = e->next.get()) {
    facts.entries.push_back({e->id, e->index, e->position, e->size});
  }
  check_table(facts, KDAT_HEADER_SIZE + uint64_t(archive->table_size), &report->problems);
  archive.reset();
  examine_entries(report);
}

// A collision map file alone: a KCMAP's pixels are terrain types; those of a PCX or BMP picture
// may be palette indices, whose meaning only a configuration gives.
void inspect_collision_file(FileReport* report) {
  const char* what = report->kind == FileKind::KCMAP ? "KCMAP"
                     : report->kind == FileKind::PCX ? "PCX"
                                                     : "BMP";
  examine_collision(*report->file, nullptr, what, report);
  if (report->collision && report->kind == FileKind::KCMAP) {
    check_terrain_pixels(*report->collision, what, &report->problems);
  }
}

// The text is read from memory: the file is read once, and no other descriptor is needed.
void inspect_config_file(const std::vector<uint8_t>& bytes, FileReport* report) {
  FilePtr file(fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "r"));
  if (!file) {
    report->problems.push_back("the text cannot be read (" + std::string(strerror(errno)) + ")");
    return;
  }
  check_cut_values(bytes, "", &report->problems);
  int error = 0;
  report->source = with_config_messages("", &report->problems, [&] {
    std::unique_ptr<LevelSettings> read = read_level_config(file.get(), report->path.c_str());
    if (!read) error = errno;
    return read;
  });
  if (!report->source) {
    report->problems.push_back("the text cannot be read (" + std::string(strerror(error)) + ")");
  }
  check_icon(report->source.get(), "", report->limits, &report->problems);
  examine_level_files(report);
}

void inspect_settings_file(const std::vector<uint8_t>& bytes, FileReport* report) {
  report->settings = read_settings_bytes(bytes, &report->problems);
  check_icon(report->settings.get(), "", report->limits, &report->problems);
  if (report->settings) check_palette_values(report->settings->palette.get(), &report->problems);
}

// A PCX picture: the manufacturer byte, a known version and run-length coding.
bool looks_like_pcx(const uint8_t* head, size_t size) {
  return size >= PCX_HEADER_SIZE && head[0] == 0x0A && head[1] <= 5 && head[2] == 1;
}

}  // namespace

const EntryFacts* find_entry(const ArchiveFacts& archive, const char* id) {
  for (const EntryFacts& e : archive.entries) {
    if (e.index == 0 && strcmp(e.id.c_str(), id) == 0) return &e;
  }
  return nullptr;
}

std::optional<std::vector<uint8_t>> entry_bytes(const FileReport& report, const char* id,
                                                Problems* problems) {
  return read_entry_bytes(report, id, problems);
}

std::optional<ByteSpan> entry_span(const FileReport& report, const char* id, Problems* problems,
                                   std::vector<uint8_t>* read) {
  read->clear();
  const uint8_t* all = report.file ? report.file->whole_bytes() : nullptr;
  if (!all) {
    std::optional<std::vector<uint8_t>> bytes = read_entry_bytes(report, id, problems);
    if (!bytes) return std::nullopt;
    *read = std::move(*bytes);
    return ByteSpan{read->data(), read->size()};
  }
  // In memory: the entry's problems are those of reading it (open_entry_part says them).
  ExaminedFile part;
  if (!open_entry_part(report, id, problems, &part)) return std::nullopt;
  return ByteSpan{part.whole_bytes(), size_t(part.size())};
}

FileKind file_kind(const uint8_t* head, size_t size) {
  if (size >= KDAT_MAGIC_SIZE && memcmp(head, KDAT_MAGIC, KDAT_MAGIC_SIZE) == 0) {
    return FileKind::COMPACT_LEVEL;
  }
  if (size >= KCMAP_MAGIC_SIZE && memcmp(head, KCMAP_MAGIC, KCMAP_MAGIC_SIZE) == 0) {
    return FileKind::KCMAP;
  }
  if (starts_with_settings_header(head, size)) return FileKind::SETTINGS;
  if (size >= 2 && head[0] == 'B' && head[1] == 'M') return FileKind::BMP;
  if (looks_like_pcx(head, size)) return FileKind::PCX;
  if (looks_like_config(head, size)) return FileKind::LEVEL_CONFIG;
  return FileKind::UNKNOWN;
}

namespace {

// The kinds that are read whole (a collision map as far as its format needs); a compact level is
// read a piece at a time.
void inspect_whole_file(FileReport* report) {
  if (report->file->size() > report->limits.max_bytes) {
    report->problems.push_back(too_many_bytes("", report->file->size(), report->limits.max_bytes));
    return;
  }
  if (report->kind != FileKind::LEVEL_CONFIG && report->kind != FileKind::SETTINGS) {
    inspect_collision_file(report);
    return;
  }
  if (report->limits.hold_files) report->file->hold();  // a failure shows at read_all
  std::vector<uint8_t> bytes;
  if (const Status read = report->file->read_all(&bytes); !read) {
    report->problems.push_back(read.text());
    return;
  }
  if (report->kind == FileKind::LEVEL_CONFIG) inspect_config_file(bytes, report);
  else inspect_settings_file(bytes, report);
}

// Recognises the kind of the opened file from its first bytes; false, with a problem, when they
// cannot be read.
bool recognise(std::shared_ptr<ExaminedFile> file, FileReport* report) {
  uint8_t head[HEAD_SIZE];
  const size_t got = size_t(std::min<uint64_t>(file->size(), sizeof head));
  if (const Status read = file->read_at(0, head, got); !read) {
    report->problems.push_back(read.text());
    return false;
  }
  report->file = std::move(file);
  report->kind = file_kind(head, got);
  return true;
}

// Opens the file and recognises its kind; false, with a problem, when it cannot be opened or
// read.
bool open_and_recognise(FileReport* report) {
  auto file = std::make_shared<ExaminedFile>();
  if (const Status opened = file->open(report->path); !opened) {
    report->problems.push_back(opened.text());
    return false;
  }
  return recognise(std::move(file), report);
}

void examine_opened_file(FileReport* report) {
  if (report->kind == FileKind::COMPACT_LEVEL) {
    inspect_archive(report);
  } else if (report->kind == FileKind::UNKNOWN) {
    report->problems.push_back("not a compact level, KCMAP collision map or level configuration");
  } else {
    inspect_whole_file(report);
  }
}

// Runs `examine` on a report of `path`. Messages that no step collected itself (a fatal
// condition's, say) are problems of the file.
template <typename Examine>
FileReport examined(const std::string& path, const InspectLimits& limits, Examine examine) {
  FileReport report;
  report.path = path;
  report.limits = limits;
  try {
    with_collected_messages("", &report.problems, [&] { examine(&report); });
  } catch (const FatalError&) {
    // Its messages are among the problems already; the next file is examined all the same.
    report.problems.push_back("the examination of this file could not go on");
  }
  return report;
}

}  // namespace

FileReport inspect_file(const std::string& path, const InspectLimits& limits) {
  return examined(path, limits, [](FileReport* report) {
    if (open_and_recognise(report)) examine_opened_file(report);
  });
}

FileReport inspect_bytes(const std::string& path, std::vector<uint8_t> bytes,
                         const InspectLimits& limits) {
  auto file = std::make_shared<ExaminedFile>();
  file->open_bytes(std::move(bytes));
  return examined(path, limits, [&](FileReport* report) {
    if (recognise(std::move(file), report)) examine_opened_file(report);
  });
}

}  // namespace kavro
