/*
 * Checks that a level converted with --compact ends up as one KDAT archive whose entries hold the
 * same bytes as the separate files of a normal run. The two CompactLevel tests run the converter
 * twice for an example, plainly for the reference files and then compactly, each in its own
 * folder, and compare what is left. The FinishCompact tests lay out the separate files themselves,
 * disturb one thing, call finish_compact in this process and look at its result, its messages and
 * the files that remain. The last test does the same one step lower, for add_file_entry.
 */
#include "compact/compact.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "containers/kdat.h"
#include "driver/driver.h"
#include "levelfile/level_settings.h"
#include "support/test_support.h"

using namespace kavro;

using namespace kavro_test;

namespace {

const char* const kExamples[] = {"canyon.vw", "lagoon.wings", "cave.tou"};

// The archive the driver names for a level converted beside its input.
std::string archive_of(const std::string& input) { return output_base(input, "") + ".compact.lev"; }

// Both helpers split at the last dot, so "cave.tou" gives "cave" and ".tou". The name must have a
// dot: without one, extension would call substr with npos, which throws.
std::string stem(const std::string& name) { return name.substr(0, name.rfind('.')); }
std::string extension(const std::string& name) { return name.substr(name.rfind('.')); }

// The separate files of a normal run, in the order the tool lists them: artwork (when there is
// one), collision map, configuration. Paths relative to the run's folder.
struct Separate {
  // Holds two or three names. The artwork, when present, comes first, so the other two are found
  // by counting from the end, and collision() needs at least two names.
  std::vector<std::string> files;
  bool has_artwork() const { return files.size() == 3; }
  const std::string& collision() const { return files[files.size() - 2]; }
  const std::string& config() const { return files.back(); }
};

// Reads the names out of the tool's standard output: after the heading each name stands on a line
// of its own behind a tab, and the first line without a tab ends the list. No heading gives an
// empty list.
std::vector<std::string> saved_files_list(const std::string& out) {
  std::vector<std::string> files;
  size_t at = out.find("Saved files:\n");
  if (at == std::string::npos) return files;
  // The heading is 13 characters long with its newline, so this is the start of the first listed
  // line.
  at += 13;
  while (at < out.size() && out[at] == '\t') {
    size_t end = out.find('\n', at);
    files.push_back(out.substr(at + 1, end - at - 1));
    at = end + 1;
  }
  return files;
}

// Converts the example without --compact, copied as "<stem>.tmp<ext>", so that its files carry
// the very names (and texts) of a compact run's intermediate files.
Separate plain_run(const TempDir& dir, const std::string& example, bool kcmap) {
  std::string name = stem(example) + ".tmp" + extension(example);
  write_file(dir.file(name), read_file(example_path(example)));
  std::vector<std::string> args;
  if (kcmap) args.push_back("--kcmap");
  args.push_back(name);
  RunOptions options;
  options.cwd = dir.path();
  RunResult run = run_kavroconv(args, options);
  EXPECT_EQ(run.status, 0) << example << run.out << run.err;
  Separate s{saved_files_list(run.out)};
  EXPECT_TRUE(s.files.size() == 2 || s.files.size() == 3) << example << ": " << run.out;
  // The EXPECT above notes a failure but does not stop, so a short list is filled up to two names.
  // Otherwise collision() would index before the start of the vector.
  if (s.files.size() < 2) s.files.assign(2, "missing");
  return s;
}

RunResult compact_run(const TempDir& dir, const std::string& example, bool kcmap,
                      long long file_size_limit = -1) {
  // The example keeps its own name here, unlike in plain_run, because the archive is named after
  // it: canyon.vw becomes canyon.compact.lev.
  write_file(dir.file(example), read_file(example_path(example)));
  std::vector<std::string> args = {"--compact"};
  if (kcmap) args.push_back("--kcmap");
  args.push_back(example);
  RunOptions options;
  options.cwd = dir.path();
  options.file_size_limit = file_size_limit;
  return run_kavroconv(args, options);
}

// One archive entry that is looked for. SETTINGS has no separate file with the same bytes, so its
// content is checked by loading it instead.
struct Expected {
  const char* id;
  std::string file;  // empty for SETTINGS
};

// The order matters, since the end-to-end test walks the archive's entries in step with this list.
// Three separate files give SETTINGS, ARTWORK, COLLISION, SOURCE; two give the same without
// ARTWORK.
std::vector<Expected> expected_entries(const Separate& s) {
  std::vector<Expected> want = {{"SETTINGS", ""}};
  if (s.has_artwork()) want.push_back({"ARTWORK", s.files[0]});
  want.push_back({"COLLISION", s.collision()});
  want.push_back({"SOURCE", s.config()});
  return want;
}

// Reads entry 0 of the given id. The buffer gets the size the archive states before anything is
// read, so an entry that cannot be opened comes back as that many zero bytes, not as an empty
// vector.
Bytes read_entry(KdatArchive* archive, const char* id) {
  uint32_t size = kdat_get_item_size(archive, id, 0);
  SDL_RWops* rw = kdat_get_item(archive, id, 0);
  Bytes b(size);
  if (rw && size > 0) {
    // With an item size of 1, SDL_RWread returns the number of bytes read, so a short read shows
    // here.
    EXPECT_EQ(SDL_RWread(rw, b.data(), 1, int(size)), int(size)) << id;
  }
  return b;
}

// The binary settings hold the name, aspect, zoom (in thousandths, cut toward zero), objects,
// palette and icon of the configuration.
void expect_settings_match(const LevelSettings& got, const LevelSettings& want,
                           const std::string& name) {
  // An ASSERT leaves only this helper, which therefore has to return void; the calling test goes
  // on with its next example.
  ASSERT_TRUE(got.main && want.main) << name;
  EXPECT_EQ(got.main->name, want.main->name) << name;
  // Cutting to thousandths loses less than 0.001: 1.2345 would come back as 1.234. The bound is a
  // little wider to leave room for floating-point rounding.
  EXPECT_NEAR(got.main->aspect, want.main->aspect, 0.0011) << name;
  EXPECT_NEAR(got.main->zoom, want.main->zoom, 0.0011) << name;
  ASSERT_EQ(bool(got.palette), bool(want.palette)) << name;
  if (want.palette) {
    EXPECT_EQ(got.palette->terrain, want.palette->terrain) << name;
  }
  // Walks both lists in step, led by the wanted one. The ASSERT stops before a shorter list would
  // be dereferenced, and the check after the loop finds objects left over in a longer one.
  const LevelObject* g = got.objects.get();
  for (const LevelObject* w = want.objects.get(); w; w = w->next.get(), g = g->next.get()) {
    ASSERT_NE(g, nullptr) << name;
    EXPECT_EQ(g->type, w->type) << name;
    EXPECT_EQ(g->x, w->x) << name;
    EXPECT_EQ(g->y, w->y) << name;
  }
  EXPECT_EQ(g, nullptr) << name;
  ASSERT_EQ(bool(got.icon), bool(want.icon)) << name;
  // Only the icon's size is compared, not its pixels.
  if (want.icon) {
    EXPECT_EQ(got.icon->w, want.icon->w) << name;
    EXPECT_EQ(got.icon->h, want.icon->h) << name;
  }
}

// Everything about one example's compact level, with and without --kcmap.
TEST(CompactLevel, EndToEndForEveryFormat) {
  init_test_video();
  for (const char* example : kExamples) {
    for (bool kcmap : {false, true}) {
      std::string name = std::string(example) + (kcmap ? " --kcmap" : "");
      // The plain run's files have the same names as the intermediate files of the compact run, so
      // each run needs a folder of its own.
      TempDir plain_dir, compact_dir;
      Separate separate = plain_run(plain_dir, example, kcmap);
      RunResult run = compact_run(compact_dir, example, kcmap);
      std::string archive_name = stem(example) + ".compact.lev";
      EXPECT_EQ(run.status, 0) << name;
      EXPECT_EQ(run.err, "") << name;
      EXPECT_EQ(run.out.find("Saved files:"), std::string::npos) << name;
      const std::string saved = "Saved file:\n\t" + archive_name + "\n";
      // Has to stop the test when it fails: with a shorter output the subtraction in the next line
      // would wrap around and substr would throw.
      ASSERT_GE(run.out.size(), saved.size()) << name << run.out;
      EXPECT_EQ(run.out.substr(run.out.size() - saved.size()), saved) << name;
      std::vector<std::string> left = {archive_name, example};
      std::sort(left.begin(), left.end());
      EXPECT_EQ(list_dir(compact_dir.path()), left) << name << ": the separate files are gone";

      KdatArchivePtr archive(kdat_open_file(compact_dir.file(archive_name).c_str()));
      ASSERT_TRUE(archive) << name;
      std::vector<Expected> want = expected_entries(separate);
      // An entry takes 11 bytes of the table plus the length of its id: 19 for SETTINGS, 20 for
      // COLLISION and 17 for SOURCE make 56, and 18 for ARTWORK make 74.
      EXPECT_EQ(archive->table_size, separate.has_artwork() ? 74 : 56) << name;
      ASSERT_EQ(archive->count, want.size()) << name;
      // The first entry's data follows 8 bytes of header and the table, so it starts at 64 without
      // artwork and at 82 with it. The entries then lie back to back, and after the loop position
      // must be the length of the whole file.
      uint32_t position = 8 + uint32_t(archive->table_size);
      const KdatEntry* e = archive->entries.get();
      for (const Expected& w : want) {
        ASSERT_NE(e, nullptr) << name;
        EXPECT_EQ(e->id, w.id) << name;
        EXPECT_EQ(e->index, 0) << name << " " << w.id;
        EXPECT_EQ(e->position, position) << name << " " << w.id;
        position += e->size;
        e = e->next.get();
      }
      EXPECT_EQ(read_file(compact_dir.file(archive_name)).size(), position) << name;
      for (const Expected& w : want) {
        if (w.file.empty()) continue;
        EXPECT_EQ(read_entry(archive.get(), w.id), read_file(plain_dir.file(w.file)))
            << name << " " << w.id << " is the file " << w.file;
      }
      Bytes settings_bytes = read_entry(archive.get(), "SETTINGS");
      // SDL_RWFromConstMem reads straight from the vector without copying it, so settings_bytes
      // must stay alive and unchanged until the stream is closed.
      SDL_RWops* rw = SDL_RWFromConstMem(settings_bytes.data(), int(settings_bytes.size()));
      std::unique_ptr<LevelSettings> got = load_level_config_rw(rw, int32_t(settings_bytes.size()));
      SDL_RWclose(rw);
      ASSERT_TRUE(got) << name;
      std::unique_ptr<LevelSettings> config =
          load_level_config(plain_dir.file(separate.config()).c_str());
      expect_settings_match(*got, *config, name);
    }
  }
}

// A file size limit as large as the largest separate file lets the importer write everything
// but stops the archive, which is always larger.
TEST(CompactLevel, FullDiskKeepsTheSeparateFilesAndLeavesNoArchive) {
  for (const char* example : kExamples) {
    for (bool kcmap : {false, true}) {
      std::string name = std::string(example) + (kcmap ? " --kcmap" : "");
      TempDir plain_dir, compact_dir;
      Separate separate = plain_run(plain_dir, example, kcmap);
      // The archive holds the largest separate file whole, plus its header, table and other
      // entries, so a limit of exactly that file's size can stop the archive but none of the
      // separate files.
      long long limit = 0;
      for (const std::string& f : separate.files) {
        limit = std::max(limit, (long long)read_file(plain_dir.file(f)).size());
      }
      RunResult run = compact_run(compact_dir, example, kcmap, limit);
      std::string archive_name = stem(example) + ".compact.lev";
      // A failed archive does not fail the conversion: the separate files are a complete result,
      // so the status is 0 and only the error output names the archive.
      EXPECT_EQ(run.status, 0) << name;
      // The text stops before the colon and the plural s, so it matches both headings, "Saved
      // file:" and "Saved files:". Neither may be printed.
      EXPECT_EQ(run.out.find("Saved file"), std::string::npos) << name << run.out;
      EXPECT_NE(run.err.find(archive_name + ": File too large\n"), std::string::npos)
          << name << ": " << run.err;
      std::vector<std::string> left = separate.files;
      left.push_back(example);
      std::sort(left.begin(), left.end());
      EXPECT_EQ(list_dir(compact_dir.path()), left) << name << ": no partial archive";
      for (const std::string& f : separate.files) {
        EXPECT_EQ(read_file(compact_dir.file(f)), read_file(plain_dir.file(f))) << name << " " << f;
      }
    }
  }
}

// The separate files of canyon.vw as a compact run's save step leaves them, and their SaveResult.
struct SavedLevel {
  TempDir dir;
  Separate separate;
  std::string collision, config;
  // The paths are joined to the folder already, because saved_canyon gets names relative to the
  // run's folder while finish_compact is called from this process.
  SaveResult result() const { return {0, std::nullopt, collision, config, {}}; }
  // No file of this name is written, since plain_run copies the example as canyon.tmp.vw. The path
  // only serves archive_of, which takes the folder and stem from it.
  std::string input() const { return dir.file("canyon.vw"); }
};

std::unique_ptr<SavedLevel> saved_canyon() {
  auto level = std::make_unique<SavedLevel>();
  level->separate = plain_run(level->dir, "canyon.vw", false);
  level->collision = level->dir.file(level->separate.collision());
  level->config = level->dir.file(level->separate.config());
  return level;
}

// A separate file that is gone does not fail the level: it is reported, its entry is left out, and
// the archive is made from the rest.
TEST(FinishCompact, CollisionMapRemovedBeforeTheCompactStep) {
  init_test_video();
  std::unique_ptr<SavedLevel> level = saved_canyon();
  // Read before the call, because a compact step that succeeds removes the configuration.
  Bytes source = read_file(level->config);
  ASSERT_EQ(remove(level->collision.c_str()), 0);
  int result = 1;
  Captured c = capture_output([&] { result = finish_compact(archive_of(level->input()), level->result()); });
  std::string archive_path = level->dir.file("canyon.compact.lev");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(c.err, level->collision + ": No such file or directory\n");
  EXPECT_EQ(c.out, "Saved file:\n\t" + archive_path + "\n");
  EXPECT_FALSE(file_exists(level->config));

  KdatArchivePtr archive(kdat_open_file(archive_path.c_str()));
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->count, 2);
  // The table holds only the entries really added: 8 + 11 bytes for SETTINGS and 6 + 11 for
  // SOURCE.
  EXPECT_EQ(archive->table_size, 19 + 17);
  EXPECT_EQ(archive->entries->id, "SETTINGS");
  ASSERT_NE(archive->entries->next, nullptr);
  EXPECT_EQ(archive->entries->next->id, "SOURCE");
  EXPECT_EQ(kdat_find_item(archive.get(), "COLLISION", 0), nullptr);
  EXPECT_EQ(read_entry(archive.get(), "SOURCE"), source);
}

// A FIFO put in the place of a separate file between its commit and the compact step fails the
// level at once, as any file that is there but cannot be read does: the compact step never
// waits for a writer.
TEST(FinishCompact, AFifoInPlaceOfASeparateFileFailsWithoutWaiting) {
  init_test_video();
  std::unique_ptr<SavedLevel> level = saved_canyon();
  ASSERT_EQ(remove(level->collision.c_str()), 0);
  ASSERT_EQ(mkfifo(level->collision.c_str(), 0600), 0);
  // Should the step wait in open after all, a writer comes after 10 s, so that the test fails
  // instead of hanging.
  std::atomic<bool> done{false};
  // Between this line and join nothing may leave the test early, as a failing ASSERT would:
  // destroying a thread that has not been joined ends the whole process.
  std::thread rescue([&] {
    for (int i = 0; i < 100 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Opening a FIFO for writing with O_NONBLOCK fails at once when nobody reads it, so this
    // thread cannot hang either. If the step is waiting in open, this wakes it, and the close then
    // gives it end of file.
    if (!done) close(open(level->collision.c_str(), O_WRONLY | O_NONBLOCK));
  });
  const auto start = std::chrono::steady_clock::now();
  int result = 0;
  Captured c = capture_output([&] { result = finish_compact(archive_of(level->input()), level->result()); });
  done = true;
  rescue.join();
  // The bound lies below the 10 s after which the rescue comes, so a step that had to be rescued
  // is sure to fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(c.err, level->collision + ": not a regular file\n");
  EXPECT_FALSE(file_exists(level->dir.file("canyon.compact.lev")));
  EXPECT_TRUE(file_exists(level->config));
}

// Only the archive's folder is missing; the separate files lie elsewhere and are intact. The level
// fails with a message on standard output, and they must stay, since they are then the only
// result.
TEST(FinishCompact, OutputFolderThatDoesNotExist) {
  init_test_video();
  std::unique_ptr<SavedLevel> level = saved_canyon();
  std::string input = level->dir.file("gone/canyon.vw");
  int result = 0;
  Captured c = capture_output([&] { result = finish_compact(archive_of(input), level->result()); });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(c.out, "Error! Could not open file \"" + level->dir.file("gone/canyon.compact.lev") +
                       "\" for writing\n");
  EXPECT_EQ(c.err, "");
  EXPECT_TRUE(file_exists(level->collision));
  EXPECT_TRUE(file_exists(level->config));
}

// Settings that do not fit their format (more objects than a 16-bit block length can carry)
// must not make a compact level with incomplete SETTINGS.
TEST(FinishCompact, IncompleteSettingsMakeNoArchive) {
  init_test_video();
  TempDir dir;
  std::string config = dir.file("big.tmp.kavro.lev");
  std::string collision = dir.file("big.tmp.kavro.pcx");
  std::string text = "[main]\ncollisionmap = big.tmp.kavro.pcx\nname = Big\n[end]\n[objects]\n";
  // With 4000 objects, 17 bytes for each would already make 68000, past the 65535 that a 16-bit
  // length can hold.
  for (int i = 0; i < 4000; ++i) text += "[object]\ntype = cow\nx = 1\ny = 2\n[endsub]\n";
  write_text(config, text + "[end]\n");
  write_text(collision, "not really a pcx");
  SaveResult saved = {0, std::nullopt, collision, config, {}};
  std::string input = dir.file("big.vw");
  int result = 0;
  Captured c = capture_output([&] { result = finish_compact(archive_of(input), saved); });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(c.out, "");
  EXPECT_NE(c.err, "") << "the settings writer says why";
  EXPECT_FALSE(file_exists(dir.file("big.compact.lev")));
  EXPECT_TRUE(file_exists(config));
  EXPECT_TRUE(file_exists(collision));
}

// The result is 1 for a file left out and 0 for one added. The flags start with the opposite of
// what is expected, so each call has to set its own.
TEST(AddFileEntry, FilesThatCannotBeUsedAreLeftOut) {
  TempDir dir;
  std::string present = dir.file("present");
  write_text(present, "abc");
  KdatArchivePtr archive(kdat_new());
  std::string missing = dir.file("missing");
  std::string folder = dir.file("folder");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  // A file that is gone is told apart from one that is there but cannot be read.
  bool missing_unreadable = true, folder_unreadable = false, present_unreadable = true;
  Captured c = capture_output([&] {
    EXPECT_EQ(add_file_entry(missing.c_str(), "ARTWORK", 0, archive.get(), &missing_unreadable), 1);
    EXPECT_EQ(add_file_entry(folder.c_str(), "ARTWORK", 0, archive.get(), &folder_unreadable), 1);
    EXPECT_EQ(add_file_entry(present.c_str(), "SOURCE", 3, archive.get(), &present_unreadable), 0);
  });
  EXPECT_FALSE(missing_unreadable);
  EXPECT_TRUE(folder_unreadable);
  EXPECT_FALSE(present_unreadable);
  EXPECT_EQ(c.err, missing + ": No such file or directory\n" + folder + ": Is a directory\n");
  EXPECT_EQ(c.out, "");
  // Neither failed call leaves anything behind, and the index 3 is stored as given although no
  // entries 0 to 2 exist.
  ASSERT_EQ(archive->count, 1);
  EXPECT_EQ(archive->entries->id, "SOURCE");
  EXPECT_EQ(archive->entries->index, 3);
  EXPECT_EQ(archive->entries->size, 3u);
}

}  // namespace
