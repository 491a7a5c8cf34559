#include "inspect/extract.h"

#include <cctype>
#include <cstring>

#include "common/file_io.h"
#include "inspect/collision_map.h"

namespace kavro {

namespace {

const char* extension_for(const std::string& id, const std::vector<uint8_t>& bytes) {
  if (id == "SETTINGS") return "settings";
  if (id == "SOURCE") return "lev";
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) return "jpg";
  if (const char* format = collision_format(bytes.data(), bytes.size())) {
    if (strcmp(format, "KCMAP") == 0) return "kcmap";
    return strcmp(format, "BMP") == 0 ? "bmp" : "pcx";
  }
  return "bin";
}

std::string safe_id(const std::string& id) {
  std::string name = id.empty() ? "_" : id;
  for (char& c : name) {
    if (!isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') c = '_';
  }
  return name;
}

std::string unused_name(const std::string& name, std::set<std::string>* used) {
  std::string candidate = name;
  const size_t dot = name.rfind('.');
  for (int n = 2; !used->insert(candidate).second; ++n) {
    candidate = name.substr(0, dot) + "-" + std::to_string(n) + name.substr(dot);
  }
  return candidate;
}

}  // namespace

std::string archive_stem(const std::string& path) {
  const size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  static const std::string kSuffix = ".compact.lev";
  if (name.size() > kSuffix.size() && name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0) {
    return name.substr(0, name.size() - kSuffix.size());
  }
  const size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string entry_file_name(const std::string& stem, const std::string& id, uint16_t index,
                            const std::vector<uint8_t>& bytes) {
  std::string name = stem + "." + safe_id(id);
  if (index != 0) name += "-" + std::to_string(index);
  return name + "." + extension_for(id, bytes);
}

void extract_entries(FileReport* report, const std::string& dir, std::set<std::string>* used) {
  const std::string stem = archive_stem(report->path);
  for (const EntryData& e : report->entry_data) {
    const std::string file =
        dir + "/" + unused_name(entry_file_name(stem, e.facts.id, e.facts.index, e.bytes), used);
    if (write_file_checked(file, e.bytes.data(), e.bytes.size()) != 0) {
      report->problems.push_back("could not extract " + e.facts.id + " to " + file);
    }
  }
}

}  // namespace kavro
