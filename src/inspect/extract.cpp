/*
 * Copies the entries of an archive out, each into a file of its own, through an EntryFiles that
 * decides where the bytes land. extract_entries walks the entries in order and applies the count
 * cap and the size budget; extract_entry then reads a first piece, names the file from it, and
 * opens, writes and commits. The UsedNames is passed in by the caller, so names stay distinct
 * across archives extracted with the same one. An entry that fails becomes a problem in the
 * report, and the loop goes on to the next.
 */
#include "inspect/extract.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "inspect/collision_map.h"
#include "inspect/examined_file.h"
#include "inspect/inspect_file.h"
#include "io/output_file.h"

namespace kavro {

namespace {

constexpr uint32_t PIECE = 1 << 20;

}  // namespace

// The ID decides before the bytes do, so a SOURCE entry that starts like a picture is still "lev".
// FF D8 is JPEG's start-of-image marker; the size is tested first so that an entry of fewer than 2
// bytes is not read past its end.
const char* entry_extension(const std::string& id, const uint8_t* bytes, size_t size) {
  if (id == "SETTINGS") return "settings";
  if (id == "SOURCE") return "lev";
  if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) return "jpg";
  if (const char* format = collision_format(bytes, size)) {
    if (strcmp(format, "KCMAP") == 0) return "kcmap";
    return strcmp(format, "BMP") == 0 ? "bmp" : "pcx";
  }
  return "bin";
}

namespace {

std::string safe_id(const std::string& id) {
  std::string name = id.empty() ? "_" : id;
  for (char& c : name) {
    // isalnum is undefined for negative values other than EOF, which a plain char of 0x80 or more
    // can be, hence the cast. "../A" becomes "___A".
    if (!isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') c = '_';
  }
  return name;
}


// Copies an entry's bytes from the file into its own file in pieces, so that no entry is held in
// memory whole; the first piece decides the extension. The failure's text is the problem's end.
Status extract_entry(const ExaminedFile& file, const EntryFacts& entry, const std::string& stem,
                     const std::string& dir, UsedNames* used, EntryFiles* out) {
  std::vector<uint8_t> piece(std::min<uint32_t>(entry.size, PIECE));
  // The first piece is read before a name is claimed or a file opened, so an entry that cannot be
  // read leaves neither behind.
  if (const Status read = file.read_at(entry.position, piece.data(), piece.size()); !read) {
    return Status::failure("its data cannot be read", read.error());
  }
  const std::string path =
      dir + "/" + unused_name(entry_file_name(stem, entry.id, entry.index, piece), used);
  if (const Status opened = out->open(path); !opened) {
    return Status::failure(path + ": " + opened.text(), opened.error());
  }
  // An entry of 2.5 MiB goes through in pieces of 1, 1 and 0.5 MiB. An empty entry skips the
  // write, leaves the loop at once because done already equals its size, and is still committed as
  // an empty file.
  for (uint32_t done = 0;;) {
    // A write that fails is told by the commit, which fails with the write's error.
    if (!piece.empty() && !out->write(piece.data(), piece.size())) break;
    done += uint32_t(piece.size());
    if (done == entry.size) break;
    piece.resize(std::min<uint32_t>(entry.size - done, PIECE));
    if (const Status read = file.read_at(uint64_t(entry.position) + done, piece.data(),
                                         piece.size());
        !read) {
      out->discard();
      return Status::failure("its data ends early", read.error());
    }
  }
  if (const Status committed = out->commit(); !committed) {
    // strerror's text, as this problem has always said it.
    return Status::failure("writing " + path + " failed (" + strerror(committed.error()) + ")",
                           committed.error());
  }
  return Status::ok();
}

}  // namespace

std::string UsedNames::claim(const std::string& name) {
  if (used_.insert(name).second) return name;
  const size_t dot = name.rfind('.');
  // emplace keeps a number that is there already, so the search goes on from where it last
  // stopped. With "a.pcx" used, the next call gives "a-2.pcx" and stores 3; a candidate that is
  // already taken is skipped.
  int& n = next_.emplace(name, 2).first->second;
  for (;; ++n) {
    std::string candidate = name.substr(0, dot) + "-" + std::to_string(n) +
                            (dot == std::string::npos ? "" : name.substr(dot));
    if (used_.insert(candidate).second) {
      ++n;
      return candidate;
    }
  }
}

std::string unused_name(const std::string& name, UsedNames* used) { return used->claim(name); }

std::string level_stem(const std::string& path) {
  static const char* const SUFFIXES[] = {".compact.lev", ".kavro.lev", ".kavro.kcmap",
                                         ".kavro.pcx", ".kavro.bmp"};
  const size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  for (const std::string suffix : SUFFIXES) {
    // Strictly longer, so that a name that is nothing but the suffix does not give an empty stem.
    if (name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return name.substr(0, name.size() - suffix.size());
    }
  }
  const size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string entry_file_name(const std::string& stem, const std::string& id, uint16_t index,
                            const std::vector<uint8_t>& bytes) {
  std::string name = stem + "." + safe_id(id);
  if (index != 0) name += "-" + std::to_string(index);
  return name + "." + entry_extension(id, bytes);
}

std::string overlap_problem(const char* what, uint64_t file_size) {
  return std::string(what) + ": the entries' data add up to more than the archive's " +
         std::to_string(file_size) + " bytes (entries overlap; --allow-overlap writes them all)";
}

namespace {

// The Status of the step of `file` that returned `done`.
Status step_status(bool done, const OutputFile& file) {
  return done ? Status::ok() : Status::from_errno(file.error());
}

}  // namespace

Status FolderFiles::open(const std::string& path) {
  file_ = std::make_unique<OutputFile>(path);
  return step_status(file_->open(), *file_);
}

Status FolderFiles::write(const void* data, size_t size) {
  return step_status(file_->write(data, size), *file_);
}

Status FolderFiles::commit() {
  // The status is taken while file_ still exists, since the error is read from it.
  const Status committed = step_status(file_->commit(), *file_);
  file_.reset();  // removes the temporary file of one that failed
  return committed;
}

Status MemoryFiles::open(const std::string& path) {
  // With dir_ "out/", the path "out/a.pcx" is kept as "a.pcx", while "out/", "other/a.pcx" and
  // "out/b/a.pcx" are refused.
  if (path.size() <= dir_.size() || path.compare(0, dir_.size(), dir_) != 0 ||
      path.find('/', dir_.size()) != std::string::npos) {
    return Status::from_errno(EINVAL);
  }
  name_ = path.substr(dir_.size());
  bytes_.clear();
  return Status::ok();
}

Status MemoryFiles::write(const void* data, size_t size) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  bytes_.insert(bytes_.end(), bytes, bytes + size);
  return Status::ok();
}

Status MemoryFiles::commit() {
  files_[name_] = std::move(bytes_);
  bytes_.clear();
  return Status::ok();
}

void extract_entries(FileReport* report, const std::string& dir, UsedNames* used,
                     bool allow_overlap) {
  FolderFiles files;
  extract_entries(report, dir, used, allow_overlap, &files);
}

void extract_entries(FileReport* report, const std::string& dir, UsedNames* used,
                     bool allow_overlap, EntryFiles* files) {
  if (!report->archive || !report->file) return;
  const std::string stem = level_stem(report->path);
  const uint64_t budget = report->archive->file_size;
  uint64_t written = 0;
  size_t refused = 0, extracted = 0, beyond_cap = 0;
  const EntryFacts* first_refused = nullptr;
  for (const EntryFacts& e : report->archive->entries) {
    // An attempt counts whether or not it succeeds, and entries past the cap are not weighed
    // against the budget.
    if (extracted == MAX_EXTRACTED_ENTRIES) {
      ++beyond_cap;
      continue;
    }
    // Without allow_overlap, written never exceeds budget, so the subtraction cannot wrap. With a
    // budget of 100 and entries of 60, 50 and 30 bytes, the first is taken, the second is refused
    // as only 40 remain, and the third still fits.
    if (!allow_overlap && e.size > budget - written) {
      if (refused++ == 0) first_refused = &e;
      continue;
    }
    written += e.size;
    ++extracted;
    if (const Status extracted_entry = extract_entry(*report->file, e, stem, dir, used, files);
        !extracted_entry) {
      report->problems.push_back("could not extract " + e.id + ": " + extracted_entry.text());
    }
  }
  if (beyond_cap > 0) {
    report->problems.push_back(std::to_string(beyond_cap) + " entries not extracted (at most " +
                               std::to_string(MAX_EXTRACTED_ENTRIES) + ")");
  }
  if (refused == 0) return;
  const std::string what = refused == 1 ? first_refused->id
                                        : std::to_string(refused) + " entries, from " +
                                              first_refused->id + " " +
                                              std::to_string(first_refused->index) + " on";
  report->problems.push_back(overlap_problem(("could not extract " + what).c_str(), budget));
}

}  // namespace kavro
