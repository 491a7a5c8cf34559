// The examination of a file needs no descriptor besides the file's own, and no temporary file:
// with the descriptors used up but for one, every level is examined whole, the settings
// comparison included, whatever TMPDIR says. A file that cannot be opened at all is a problem of
// that file, and the walk goes on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>

#include "containers/kdat.h"
#include "inspect/extract.h"
#include "inspect/inspect_file.h"
#include "inspect/report_output.h"
#include "support/test_support.h"

using namespace kavro_test;

namespace {

TEST(InspectFile, NeedsNoDescriptorButTheFilesOwnAndNoTemporaryFile) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' runtime needs descriptors of its own (a pipe for every check of an object's
  // type), so with the descriptors used up it reports false errors; the plain build runs this.
  GTEST_SKIP() << "not with the sanitizers' runtime";
#endif
  TempDir dir;
  for (const char* example : {"canyon.vw", "cave.tou"}) {
    write_file(dir.file(example), read_file(example_path(example)));
  }
  RunOptions in_dir;
  in_dir.cwd = dir.path();
  ASSERT_EQ(run_kavroconv({"--compact", "canyon.vw", "cave.tou"}, in_dir).status, 0);

  // The lowest limit at which the archives can be opened at all; it depends on what the runtime
  // keeps open, so it is searched. Below it, each file's open fails and the walk goes on.
  bool opened = false, refused = false;
  for (int limit = 3; limit <= 16 && !opened; ++limit) {
    RunOptions options = in_dir;
    options.open_files_limit = limit;
    options.env = {"TMPDIR=" + dir.file("no-such-folder")};
    RunResult r = run_kavroinspect({"canyon.compact.lev", "cave.compact.lev"}, options);
    if (r.err == "canyon.compact.lev: Too many open files\ncave.compact.lev: Too many open files\n") {
      refused = true;
      EXPECT_EQ(r.status, 1);
      continue;
    }
    // Below that, the loader, SDL or the report stream is the first to fail.
    if (r.out.find("canyon.compact.lev: compact level\n") == std::string::npos) continue;
    opened = true;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("  ARTWORK: JPEG, 600 x 400 pixels\n"), std::string::npos) << r.out;
  }
  EXPECT_TRUE(opened) << "no descriptor limit let the archives be examined";
  EXPECT_TRUE(refused) << "no descriptor limit let the tool start but not open the files";
}

// The listing and the JSON report of a report, as kavroinspect prints them.
std::string report_text(const kavro::FileReport& report) {
  std::string text;
  kavro::append_listing(&text, report);
  std::string document;
  kavro::JsonReport json(&document);
  json.add(report);
  json.finish();
  EXPECT_EQ(report_schema_errors(document), "") << document.substr(0, 2000);
  return text + document;
}

// A file's bytes examined in memory give the report that the file gives, and the entries
// extracted into memory are the files extracted into the folder.
TEST(InspectBytes, SameReportAndEntriesAsTheFile) {
  TempDir dir;
  for (const char* example : {"canyon.vw", "cave.tou"}) {
    write_file(dir.file(example), read_file(example_path(example)));
  }
  RunOptions in_dir;
  in_dir.cwd = dir.path();
  ASSERT_EQ(run_kavroconv({"--compact", "canyon.vw"}, in_dir).status, 0);
  ASSERT_EQ(run_kavroconv({"cave.tou"}, in_dir).status, 0);
  const Bytes canyon = read_file(dir.file("canyon.compact.lev"));
  write_file(dir.file("cut.compact.lev"),
             Bytes(canyon.begin(), canyon.begin() + long(canyon.size() / 2)));
  write_file(dir.file("junk.bin"), Bytes{'n', 'o', 't', 0, 'a', 'l', 'e', 'v', 'e', 'l'});
  for (const char* name : {"canyon.compact.lev", "cut.compact.lev", "cave.kavro.lev",
                           "cave.kavro.bmp", "junk.bin"}) {
    const std::string path = dir.file(name);
    kavro::FileReport from_file = kavro::inspect_file(path);
    kavro::FileReport from_bytes = kavro::inspect_bytes(path, read_file(path));
    EXPECT_EQ(report_text(from_bytes), report_text(from_file)) << name;
    EXPECT_EQ(from_bytes.problems, from_file.problems) << name;
    if (!from_file.archive) continue;
    const std::string out = dir.file(std::string(name) + ".out");
    ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
    kavro::UsedNames names_file, names_bytes;
    kavro::extract_entries(&from_file, out, &names_file, false);
    kavro::MemoryFiles kept(out);
    kavro::extract_entries(&from_bytes, out, &names_bytes, false, &kept);
    std::map<std::string, Bytes> written;
    for (const std::string& f : list_dir(out)) written[f] = read_file(out + "/" + f);
    EXPECT_FALSE(written.empty()) << name;
    EXPECT_EQ(kept.files(), written) << name;
    EXPECT_EQ(from_bytes.problems, from_file.problems) << name;
  }
}

// An entry whose data is cut short while it is copied (the file shrank after it was examined)
// is a problem, and nothing of it stays in the folder, not even while the files are still open.
TEST(ExtractEntries, EntryCutWhileCopiedLeavesNothing) {
  TempDir dir;
  const std::string path = dir.file("big.compact.lev");
  {
    const Bytes big(3 << 20, 'x');  // copied in three pieces
    kavro::KdatArchivePtr archive(kavro::kdat_new());
    ASSERT_EQ(kavro::kdat_put_item(archive.get(), "BIG", 0,
                                   SDL_RWFromConstMem(big.data(), int(big.size())),
                                   uint32_t(big.size())),
              0);
    ASSERT_EQ(kavro::kdat_save_file(archive.get(), path.c_str()), 0);
  }
  kavro::FileReport report = kavro::inspect_file(path);
  ASSERT_TRUE(report.archive);
  ASSERT_EQ(truncate(path.c_str(), off_t(3 << 19)), 0);  // within the second piece
  const std::string out = dir.file("out");
  ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
  kavro::UsedNames used;
  kavro::FolderFiles files;
  kavro::extract_entries(&report, out, &used, false, &files);
  EXPECT_TRUE(list_dir(out).empty());
  ASSERT_FALSE(report.problems.empty());
  EXPECT_EQ(report.problems[report.problems.kept().size() - 1].text,
            "could not extract BIG: its data ends early");
}

// Files that fail at the step a case names, with its error; a write that failed fails the
// commit too, as the output owner's does.
class FailingFiles : public kavro::EntryFiles {
 public:
  FailingFiles(int open_error, int write_error, int commit_error)
      : open_error_(open_error), write_error_(write_error), commit_error_(commit_error) {}
  kavro::Status open(const std::string&) override { return step(open_error_); }
  kavro::Status write(const void*, size_t) override {
    written_error_ = write_error_;
    return step(write_error_);
  }
  kavro::Status commit() override { return step(written_error_ ? written_error_ : commit_error_); }
  void discard() override {}

 private:
  static kavro::Status step(int error) {
    return error ? kavro::Status::from_errno(error) : kavro::Status::ok();
  }
  int open_error_, write_error_, commit_error_;
  int written_error_ = 0;
};

// Each way that writing an entry out fails is one problem line, worded as it always was.
TEST(ExtractEntries, EachFailureIsOneProblemLine) {
  TempDir dir;
  const std::string path = dir.file("small.compact.lev");
  const Bytes data = {'d', 'a', 't', 'a'};
  {
    kavro::KdatArchivePtr archive(kavro::kdat_new());
    ASSERT_EQ(kavro::kdat_put_item(archive.get(), "A", 0,
                                   SDL_RWFromConstMem(data.data(), int(data.size())),
                                   uint32_t(data.size())),
              0);
    ASSERT_EQ(kavro::kdat_save_file(archive.get(), path.c_str()), 0);
  }
  const std::string out = dir.file("out");
  struct Case {
    const char* name;
    int open_error, write_error, commit_error;
    bool cut;  // the file loses the entry's data after the examination
    std::string problem;
  };
  const Case cases[] = {
      {"open refused", EACCES, 0, 0, false,
       "could not extract A: " + out + "/small.A.bin: Permission denied"},
      {"not a regular file", kavro::NOT_A_REGULAR_FILE, 0, 0, false,
       "could not extract A: " + out + "/small.A.bin: not a regular file"},
      {"write fails", 0, ENOSPC, 0, false,
       "could not extract A: writing " + out + "/small.A.bin failed (No space left on device)"},
      {"commit fails", 0, 0, EIO, false,
       "could not extract A: writing " + out + "/small.A.bin failed (Input/output error)"},
      {"data gone", 0, 0, 0, true, "could not extract A: its data cannot be read"},
  };
  for (const Case& c : cases) {
    const std::string copy = dir.file("copy.compact.lev");
    write_file(copy, read_file(path));
    kavro::FileReport report = kavro::inspect_file(copy);
    ASSERT_TRUE(report.archive) << c.name;
    ASSERT_EQ(report.archive->entries.size(), 1u) << c.name;
    if (c.cut) {
      ASSERT_EQ(truncate(copy.c_str(), off_t(report.archive->entries[0].position)), 0);
    }
    report.path = path;  // the entries' names are of the level's
    const size_t before = report.problems.kept().size();
    kavro::UsedNames used;
    FailingFiles files(c.open_error, c.write_error, c.commit_error);
    kavro::extract_entries(&report, out, &used, false, &files);
    ASSERT_EQ(report.problems.kept().size(), before + 1) << c.name;
    EXPECT_EQ(report.problems[before].text, c.problem) << c.name;
  }
}

TEST(MemoryFiles, KeepsOnlyNamesWithinTheFolder) {
  kavro::MemoryFiles files("out/dir");
  for (const char* path : {"out/dir", "out/dir/", "out/dirx/a", "out/a", "out/dir/sub/a", "a"}) {
    const kavro::Status opened = files.open(path);
    EXPECT_FALSE(opened) << path;
    EXPECT_EQ(opened.error(), EINVAL) << path;
  }
  ASSERT_TRUE(files.open("out/dir/a.bin"));
  EXPECT_TRUE(files.write("xy", 2));
  EXPECT_TRUE(files.write("z", 1));
  EXPECT_TRUE(files.commit());
  ASSERT_TRUE(files.open("out/dir/b.bin"));
  EXPECT_TRUE(files.commit());
  const std::map<std::string, Bytes> want = {{"a.bin", {'x', 'y', 'z'}}, {"b.bin", {}}};
  EXPECT_EQ(files.files(), want);
}

// The map of a compact level held in memory is counted beside the artwork's decode; the report
// is the one of examining each in turn: the artwork's problems, then the map's, then the two
// compared, the same when no thread can be had (the preloaded shim refuses every one).
TEST(InspectFile, MapAndArtworkProblemsInTheOrderOfTheLevel) {
  TempDir dir;
  write_file(dir.file("cave.tou"), read_file(example_path("cave.tou")));
  RunOptions in_dir;
  in_dir.cwd = dir.path();
  ASSERT_EQ(run_kavroconv({"--compact", "cave.tou"}, in_dir).status, 0);
  const Bytes level = read_file(dir.file("cave.compact.lev"));
  kavro::FileReport sound = kavro::inspect_file(dir.file("cave.compact.lev"));
  ASSERT_TRUE(sound.archive);
  size_t artwork = 0, map = 0, artwork_size = 0;
  for (const kavro::EntryFacts& e : sound.archive->entries) {
    if (e.id == "ARTWORK") artwork = e.position, artwork_size = e.size;
    if (e.id == "COLLISION") map = e.position;
  }
  ASSERT_GT(artwork, 0u);
  ASSERT_GT(map, 0u);
  const std::string text(level.begin() + long(artwork), level.begin() + long(artwork + artwork_size));
  const size_t scan = text.find("\xFF\xDA");
  ASSERT_NE(scan, std::string::npos);
  const std::string damaged =
      "ARTWORK: the JPEG data is damaged: Corrupt JPEG data: premature end of data segment (2 "
      "warnings of the decoder)\n";
  struct Case {
    const char* name;
    std::vector<std::pair<size_t, uint8_t>> map_bytes;  // offset in the BMP, value
    std::string problems;
    bool counted_beside;  // the map's pixels are counted (on a thread when one can be had)
  };
  const Case cases[] = {
      {"a pixel of no terrain", {{1078, 200}},
       damaged + "COLLISION: 1 pixels are no terrain type (pixel values 200)\n", true},
      {"a map of 4 bits a pixel", {{28, 4}},
       damaged + "COLLISION: the BMP picture is not an uncompressed 8-bit picture\n", false},
      {"a narrower map with a pixel of no terrain", {{1078, 200}, {18, 0x57}},
       damaged + "COLLISION: 1 pixels are no terrain type (pixel values 200)\n" +
           "the collision map is 599 x 400 pixels but the artwork 600 x 400\n",
       true},
  };
  for (const Case& c : cases) {
    Bytes broken = level;
    // Restart markers where the scan's data should be: the decoder warns and goes on.
    for (size_t i = 0; i < 40; i += 2) {
      broken[artwork + scan + 20000 + i] = 0xFF;
      broken[artwork + scan + 20000 + i + 1] = 0xD3;
    }
    for (const auto& [at, value] : c.map_bytes) broken[map + at] = value;
    write_file(dir.file("broken.compact.lev"), broken);
    std::string want;
    for (size_t from = 0; from < c.problems.size();) {
      const size_t end = c.problems.find('\n', from) + 1;
      want += "broken.compact.lev: " + c.problems.substr(from, end - from);
      from = end;
    }
    const RunResult run = run_kavroinspect({"--check", "broken.compact.lev"}, in_dir);
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.err, want) << c.name;
    RunOptions no_threads = in_dir;
    const std::string report = dir.file("shim-report");
    no_threads.env = {"LD_PRELOAD=" KAVRO_FAULT_SHIM, "KAVRO_SHIM_NO_THREADS=1",
                      "KAVRO_SHIM_REPORT=" + report, "ASAN_OPTIONS=verify_asan_link_order=0"};
    const RunResult alone = run_kavroinspect({"--check", "broken.compact.lev"}, no_threads);
    EXPECT_EQ(alone.status, 1) << c.name;
    EXPECT_EQ(alone.err, want) << c.name;
    EXPECT_EQ(alone.out, run.out) << c.name;
    const std::string counts = read_text(report);  // "CALLS FIRED"
    EXPECT_EQ(counts.substr(counts.find(' ') + 1) != "0\n", c.counted_beside)
        << c.name << ": threads refused: " << counts;
  }
}

}  // namespace
