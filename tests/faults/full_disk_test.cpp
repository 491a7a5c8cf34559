// Converts every example level in every mode with the output file size limited (RLIMIT_FSIZE,
// SIGXFSZ ignored) at offsets across the whole range of output sizes. Whatever the limit, the
// tool must report the file it could not write, never list a file as saved that is not
// complete, never leave a partial compact level, keep the separate files of a compact run unless
// the archive is complete, and never change its input.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "containers/kdat.h"
#include "support/test_support.h"

using namespace kavro;

using namespace kavro_test;

namespace {

struct Mode {
  const char* name;
  bool compact;
  bool kcmap;
};
const Mode kModes[] = {
    {"plain", false, false}, {"kcmap", false, true}, {"compact", true, false}, {"compact_kcmap", true, true}};
void PrintTo(const Mode& mode, std::ostream* os) { *os << mode.name; }
const char* const kExamples[] = {"canyon.vw", "lagoon.wings", "cave.tou"};

std::string stem(const std::string& name) { return name.substr(0, name.rfind('.')); }

using Files = std::map<std::string, Bytes>;

// Every file in the folder but the input.
Files outputs(const TempDir& dir, const std::string& input) {
  Files files;
  for (const std::string& name : list_dir(dir.path())) {
    if (name != input) files[name] = read_file(dir.file(name));
  }
  return files;
}

RunResult convert(const TempDir& dir, const std::string& example, const Mode& mode, long long limit) {
  write_file(dir.file(example), read_file(example_path(example)));
  std::vector<std::string> args;
  if (mode.compact) args.push_back("--compact");
  if (mode.kcmap) args.push_back("--kcmap");
  args.push_back(example);
  RunOptions options;
  options.cwd = dir.path();
  options.file_size_limit = limit;
  return run_kavroconv(args, options);
}

// The paths listed after "Saved files:" or "Saved file:".
std::vector<std::string> saved_paths(const std::string& out) {
  std::vector<std::string> paths;
  for (const char* head : {"Saved files:\n", "Saved file:\n"}) {
    size_t at = out.find(head);
    if (at == std::string::npos) continue;
    at += strlen(head);
    while (at < out.size() && out[at] == '\t') {
      size_t end = out.find('\n', at);
      if (end == std::string::npos) end = out.size();
      paths.push_back(out.substr(at + 1, end - at - 1));
      at = end + 1;
    }
  }
  return paths;
}

// The entries of a compact level, by ID.
Files archive_entries(const std::string& path) {
  Files entries;
  KdatArchive* archive = kdat_open_file(path.c_str());
  if (!archive) {
    ADD_FAILURE() << "cannot open " << path;
    return entries;
  }
  for (KdatEntry* e = archive->entries.get(); e; e = e->next.get()) {
    SDL_RWops* stream = kdat_get_item(archive, e->id.c_str(), e->index);
    Bytes data(e->size);
    if (e->size) {
      EXPECT_EQ(SDL_RWread(stream, data.data(), 1, int(e->size)), int(e->size));
    }
    entries[e->id] = data;
  }
  kdat_free(archive);
  return entries;
}

// Limits: the edges of every file the run writes, and evenly spread points up to past the largest.
std::vector<long long> limits_for(const std::vector<size_t>& sizes) {
  std::set<long long> limits = {0, 1, 2, 64, 127, 128, 129};
  size_t largest = *std::max_element(sizes.begin(), sizes.end());
  for (size_t s : sizes) {
    for (long long d = -1; d <= 1; ++d) limits.insert(std::max(0LL, (long long)s + d));
  }
  for (int k = 1; k <= 24; ++k) limits.insert((long long)(largest * k / 24));
  limits.insert((long long)largest + 4096);
  return {limits.begin(), limits.end()};
}

class FullDisk : public ::testing::TestWithParam<std::tuple<const char*, Mode>> {};

TEST_P(FullDisk, NoFileIsReportedSavedUnlessComplete) {
  const std::string example = std::get<0>(GetParam());
  const Mode mode = std::get<1>(GetParam());
  const Bytes input = read_file(example_path(example));

  TempDir ref_dir;
  RunResult ref = convert(ref_dir, example, mode, -1);
  ASSERT_EQ(ref.status, 0);
  ASSERT_FALSE(saved_paths(ref.out).empty()) << ref.out << ref.err;
  const Files reference = outputs(ref_dir, example);

  // Sizes of everything the run writes; in compact mode also the separate files and the
  // binary settings, which are the archive's entries.
  std::vector<size_t> sizes;
  for (const auto& f : reference) sizes.push_back(f.second.size());
  Files entries;
  const std::string archive = stem(example) + ".compact.lev";
  if (mode.compact) {
    entries = archive_entries(ref_dir.file(archive));
    for (const auto& e : entries) sizes.push_back(e.second.size());
  }
  const size_t largest = *std::max_element(sizes.begin(), sizes.end());

  for (long long limit : limits_for(sizes)) {
    SCOPED_TRACE(example + " " + mode.name + " limit " + std::to_string(limit));
    TempDir dir;
    RunResult run = convert(dir, example, mode, limit);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(read_file(dir.file(example)), input) << "the input was changed";

    const std::vector<std::string> saved = saved_paths(run.out);
    const Files got = outputs(dir, example);
    for (const std::string& path : saved) {
      auto it = reference.find(path);
      ASSERT_NE(it, reference.end()) << "listed as saved but unknown: " << path;
      ASSERT_TRUE(got.count(path)) << "listed as saved but missing: " << path;
      EXPECT_TRUE(got.at(path) == it->second) << "listed as saved but not complete: " << path;
    }
    if ((size_t)limit >= largest) {
      EXPECT_FALSE(saved.empty()) << "every file fits, the level must convert\n" << run.out << run.err;
      EXPECT_TRUE(got == reference) << "outputs differ from an unlimited run";
      continue;
    }
    if (saved.empty()) {
      // Something could not be written: it must have been said.
      EXPECT_TRUE(!run.err.empty() || run.out.find("Error") != std::string::npos)
          << "a failure without a message\n" << run.out;
    }
    if (!mode.compact) continue;

    const std::string tmp = stem(example) + ".tmp.kavro.";
    if (got.count(archive)) {
      EXPECT_TRUE(got.at(archive) == reference.at(archive)) << "a partial compact level was left";
      for (const auto& f : got) EXPECT_EQ(f.first.find(tmp), std::string::npos) << f.first << " kept";
      continue;
    }
    EXPECT_TRUE(saved.empty()) << run.out;
    // No archive: once the importer had written all its separate files, they must all still be
    // there, complete.
    const std::string config = tmp + "lev";
    if (got.count(config) && got.at(config) == entries.at("SOURCE")) {
      for (const auto& f : got) {
        if (f.first.find(tmp) != 0) continue;
        const bool artwork = f.first.find(".jpg") != std::string::npos;
        const Bytes& want = f.first == config ? entries.at("SOURCE")
                            : artwork         ? entries.at("ARTWORK")
                                              : entries.at("COLLISION");
        EXPECT_TRUE(f.second == want) << f.first << " is not complete";
      }
      EXPECT_EQ(got.size(), entries.size() - 1) << "a separate file is missing";
    }
  }
}

std::string case_name(const ::testing::TestParamInfo<FullDisk::ParamType>& info) {
  std::string name = stem(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
  return name;
}

INSTANTIATE_TEST_SUITE_P(EveryExampleEveryMode, FullDisk,
                         ::testing::Combine(::testing::ValuesIn(kExamples), ::testing::ValuesIn(kModes)),
                         case_name);

}  // namespace
