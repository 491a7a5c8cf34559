#include "inspect/unpack.h"

#include <thread>
#include <vector>

#include "formats/png.h"
#include "inspect/editable_map.h"
#include "inspect/extract.h"
#include "inspect/inspect_file.h"
#include "inspect/problems.h"
#include "inspect/side_work.h"
#include "io/disk.h"
#include "io/file_io.h"
#include "io/output_file.h"
#include "levelfile/level_config.h"

namespace kavro {

namespace {

using Bytes = std::vector<uint8_t>;

// The line without its line end ("\n" or "\r\n"), trimmed as the configuration reader trims it.
std::string_view trimmed(std::string_view line) {
  size_t start = 0, end = line.size();
  while (start < end && is_config_space(static_cast<unsigned char>(line[start]))) ++start;
  while (end > start && is_config_space(static_cast<unsigned char>(line[end - 1]))) --end;
  return line.substr(start, end - start);
}

// The key of a "key = value" line, trimmed; empty for a line without "=".
std::string_view key_of(std::string_view line) {
  const size_t at = line.find('=');
  return at == std::string_view::npos ? std::string_view() : trimmed(line.substr(0, at));
}

// The line with its value replaced: what stands up to the value (the key, "=" and the blanks
// after it) and the line end stay.
std::string with_value(std::string_view line, const std::string& value) {
  const size_t at = line.find('=');
  size_t start = at + 1;
  while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
  size_t end = line.size();
  if (end > 0 && line[end - 1] == '\n') --end;
  if (end > 0 && line[end - 1] == '\r') --end;
  return std::string(line.substr(0, start)) + one_line(value) + std::string(line.substr(end));
}

// The sizes of the entries unpacked, added up.
uint64_t unpacked_size(const ArchiveFacts& archive) {
  uint64_t total = 0;
  for (const char* id : {"SOURCE", "COLLISION", "ARTWORK"}) {
    if (const EntryFacts* e = find_entry(archive, id)) total += e->size;
  }
  return total;
}

// The editable map of the level's collision map, as the PNG's bytes and the .gpl's text; false
// with the problem when there is none.
bool make_editable_files(const FileReport& report, const std::string& stem, Bytes* png,
                         std::string* gpl, Problems* problems) {
  const CollisionFacts* facts = report.collision ? &*report.collision : nullptr;
  if (!facts || !facts->map) {
    problems->push_back("not unpacked: its COLLISION entry was not read as a map, so there is "
                        "no editable one");
    return false;
  }
  const PaletteMap* palette_map = report.settings ? report.settings->palette.get() : nullptr;
  const std::optional<EditableMap> editable = make_editable_map(*facts, palette_map, stem);
  if (!editable) {
    problems->push_back("not unpacked: its COLLISION entry is no map of a known format");
    return false;
  }
  // Each value is its own index in the editing palette, which has an entry for every value
  // the map uses.
  uint8_t indices[256];
  const int count = int(editable->palette.size());
  for (int v = 0; v < 256; ++v) indices[v] = uint8_t(v < count ? v : 0);
  const PngIndices indexed{indices, editable->palette.data(), count};
  const Status made = encode_png(facts->map.get(), &indexed, png, &editable->texts);
  if (!made) {
    problems->push_back("not unpacked: the editable map cannot be made: " + made.text());
    return false;
  }
  *gpl = write_gpl(editable->gpl);
  return true;
}

}  // namespace

std::string rename_level_files(std::string_view text, const std::optional<std::string>& artwork,
                               const std::string& collision, bool* named_artwork,
                               bool* named_collision) {
  *named_artwork = *named_collision = false;
  enum class Section { NONE, MAIN, OTHER } section = Section::NONE;
  std::string out;
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size() - 1) + 1;
    const std::string_view line = text.substr(start, end - start);
    start = end;
    const std::string_view bare = trimmed(line);
    const std::string_view key = key_of(line);
    if (section == Section::NONE) {
      // Only the four sections with key lines end at "[end]"; the icon's image is read by the
      // image loader and what follows it again by the top level.
      if (bare == "[main]") section = Section::MAIN;
      else if (bare == "[override]" || bare == "[objects]" || bare == "[palette]") section = Section::OTHER;
    } else if (bare == "[end]") {
      section = Section::NONE;
    } else if (section == Section::MAIN && key == "artwork" && artwork) {
      *named_artwork = true;
      out += with_value(line, *artwork);
      continue;
    } else if (section == Section::MAIN && key == "collisionmap") {
      *named_collision = true;
      out += with_value(line, collision);
      continue;
    }
    out += line;
  }
  return out;
}

struct UnpackJob::State {
  // A file of the set and the bytes it gets; `finished` once they are all written and flushed.
  struct Piece {
    OutputFile* file;
    ByteSpan bytes;
    bool finished = false;
  };
  Bytes read_collision, read_artwork;  // entries read from the file (one not held in memory)
  std::string text;                    // the configuration
  Bytes map_png;                       // the editable map and its palette file (--editable)
  std::string gpl;
  OutputSet files;
  std::vector<Piece> pieces;
  std::thread writer;

  ~State() {
    if (writer.joinable()) writer.join();
  }
  // Writes every piece whose file opened. Only these files and bytes are touched, so it may run
  // beside the caller's own work.
  void write() {
    for (Piece& p : pieces) {
      if (p.file->error() != 0) continue;
      p.finished = (p.bytes.size == 0 || p.file->write(p.bytes.data, p.bytes.size)) && p.file->finish();
    }
  }
  // On a thread of its own, which no signal is delivered to (the main thread's handlers stay
  // the ones that run); written here when no thread can be made.
  void start_writing() {
    if (&disk() != &system_disk()) {
      write();
      return;
    }
    writer = thread_without_signals([this] { write(); });
    if (!writer.joinable()) write();
  }
};

UnpackJob::UnpackJob() = default;
UnpackJob::~UnpackJob() = default;
UnpackJob::UnpackJob(UnpackJob&&) noexcept = default;
UnpackJob& UnpackJob::operator=(UnpackJob&&) noexcept = default;

UnpackJob start_unpack(FileReport* report, const std::string& dir, bool allow_overlap,
                       std::unordered_set<std::string>* unpacked, bool editable) {
  UnpackJob job;
  Problems* problems = &report->problems;
  if (!report->archive || !report->file) return job;  // its problems are there already
  if (!allow_overlap && unpacked_size(*report->archive) > report->archive->file_size) {
    problems->push_back(overlap_problem("not unpacked", report->archive->file_size));
    return job;
  }
  auto state = std::make_unique<UnpackJob::State>();
  // Each entry where it lies when the examination held the file in memory, else read from it.
  Bytes read_source;
  const std::optional<ByteSpan> source = entry_span(*report, "SOURCE", problems, &read_source);
  const std::optional<ByteSpan> collision =
      entry_span(*report, "COLLISION", problems, &state->read_collision);
  const std::optional<ByteSpan> artwork =
      entry_span(*report, "ARTWORK", problems, &state->read_artwork);
  if (!source || !collision) {
    problems->push_back("not unpacked: the level has no readable SOURCE and COLLISION entries");
    return job;
  }
  if (!artwork && find_entry(*report->archive, "ARTWORK")) {
    // Its read error is a problem already; the level without it would name a missing file.
    problems->push_back("not unpacked: its ARTWORK entry cannot be read");
    return job;
  }
  const std::string stem = level_stem(report->path);
  std::optional<std::string> artwork_name;
  if (artwork) artwork_name = stem + ".kavro.jpg";
  const std::string collision_name =
      editable ? stem + EDITABLE_MAP_SUFFIX
               : stem + ".kavro." +
                     entry_extension("COLLISION", static_cast<const uint8_t*>(collision->data),
                                     collision->size);
  const std::string gpl_name = stem + EDITABLE_GPL_SUFFIX;
  if (editable && !make_editable_files(*report, stem, &state->map_png, &state->gpl, problems)) {
    return job;
  }
  bool named_artwork = false, named_collision = false;
  state->text =
      rename_level_files(std::string_view(static_cast<const char*>(source->data), source->size),
                         artwork_name, collision_name, &named_artwork, &named_collision);
  if (artwork && !named_artwork) {
    problems->push_back("SOURCE names no artwork; the unpacked configuration does not name " +
                        *artwork_name);
  }
  if (!named_collision) {
    problems->push_back("SOURCE names no collision map; the unpacked configuration does not "
                        "name " + collision_name);
  }
  const std::string config = dir + "/" + stem + ".kavro.lev";
  std::vector<std::string> paths = {dir + "/" + collision_name, config};
  if (artwork) paths.push_back(dir + "/" + *artwork_name);
  if (editable) paths.push_back(dir + "/" + gpl_name);
  for (const std::string& path : paths) {
    if (report->file->is(path, false)) {
      problems->push_back("not unpacked: " + path + " is the file being examined");
      return job;
    }
  }
  // Two levels of one stem (a/x.compact.lev, b/x.compact.lev) would mix their files.
  if (unpacked && !unpacked->insert(config).second) {
    problems->push_back("not unpacked: " + config + " was unpacked from another file already");
    return job;
  }
  // One set, put in place together once every file is complete (the configuration last, so it
  // never names a file that is not there): the folder holds the whole new level or whatever
  // stood there before.
  const auto add = [&](const std::string& name, ByteSpan bytes) {
    state->pieces.push_back({&state->files.add(dir + "/" + name), bytes});
  };
  if (artwork) add(*artwork_name, *artwork);
  if (editable) {
    add(collision_name, {state->map_png.data(), state->map_png.size()});
    add(gpl_name, {state->gpl.data(), state->gpl.size()});
  } else {
    add(collision_name, *collision);
  }
  add(stem + ".kavro.lev", {state->text.data(), state->text.size()});
  state->start_writing();
  job.state_ = std::move(state);
  return job;
}

void finish_unpack(UnpackJob job, FileReport* report) {
  if (!job.state_) return;
  UnpackJob::State& state = *job.state_;
  if (state.writer.joinable()) state.writer.join();
  Problems* problems = &report->problems;
  // The first file that could not be opened or written, as a write of the files one after the
  // other would have stopped at it.
  const int failed = with_collected_messages("unpack", problems, [&] {
    for (const UnpackJob::State::Piece& p : state.pieces) {
      if (!p.finished) {
        report_errno(p.file->path(), p.file->error());
        return 1;
      }
    }
    return commit_files(state.files);
  });
  if (failed) problems->push_back("not unpacked: none of its files was put in place");
}

void unpack_level(FileReport* report, const std::string& dir, bool allow_overlap,
                  std::unordered_set<std::string>* unpacked, bool editable) {
  finish_unpack(start_unpack(report, dir, allow_overlap, unpacked, editable), report);
}

}  // namespace kavro
