// Hostile files against kavroinspect: each is refused, or examined, within its time and within
// the memory bound of one file's examination, 2 x its size + 8 bytes x the pixels of its largest
// allowed picture + 16 MB (the peak resident size of the whole tool, measured by wait4). The
// small files are kept in tests/data/bombs/; the large and sparse ones are made here.
//
// Under the sanitizers the memory figures mean nothing (shadow memory, quarantine), so only the
// behaviour and the time are checked there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common/byte_order.h"
#include "jpeg_scan_bomb.h"
#include "support/test_support.h"

using namespace kavro_test;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMeasuresMemory = false;
constexpr double kSlowdown = 8;  // the sanitizers' runtime is that much slower at most
#else
constexpr bool kMeasuresMemory = true;
constexpr double kSlowdown = 1;
#endif

constexpr uint64_t MB = uint64_t(1) << 20;
constexpr uint64_t kDefaultMaxPixels = uint64_t(8192) * 8192;

uint64_t memory_bound(uint64_t file_size, uint64_t pixels) {
  return 2 * file_size + 8 * pixels + 16 * MB;
}

struct Measured {
  int status = -1;  // exit status, 128 + signal when killed
  std::string err;
  std::string out;
  double seconds = 0;
  uint64_t peak_bytes = 0;  // ru_maxrss of the child
  bool killed = false;      // it ran past its time and was killed
};

// Runs `program` (the built kavroinspect by default) with the arguments, its output into files,
// and kills it after `limit` seconds.
Measured run_measured(const std::vector<std::string>& args, double limit,
                      const std::string& program = KAVROINSPECT_PATH) {
  TempDir logs;
  const std::string out_path = logs.file("out"), err_path = logs.file("err");
  Measured m;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    setsid();
    unsetenv("DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
    setenv("LC_ALL", "C.UTF-8", 1);  // "…" in the lines that count problems
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  for (;;) {
    const pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (done < 0 || elapsed > limit) {
      m.killed = true;
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &usage);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  m.peak_bytes = uint64_t(usage.ru_maxrss) * 1024;
  m.out = read_text(out_path);
  m.err = read_text(err_path);
  return m;
}

// Checks the time and memory of a run against its bounds, and says what they were.
void expect_within(const char* name, const Measured& m, double seconds, uint64_t bound) {
  printf("[ bomb     ] %s: %.2f s of %.0f, peak %llu kB of %llu kB\n", name, m.seconds,
         seconds * kSlowdown, (unsigned long long)(m.peak_bytes / 1024),
         (unsigned long long)(bound / 1024));
  EXPECT_FALSE(m.killed) << name << ": still running after " << seconds * kSlowdown << " s";
  EXPECT_LE(m.seconds, seconds * kSlowdown) << name;
  if (kMeasuresMemory) {
    EXPECT_LE(m.peak_bytes, bound) << name;
  }
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool has_line(const std::string& text, const std::string& line) {
  const std::vector<std::string> all = lines(text);
  return std::find(all.begin(), all.end(), line) != all.end();
}

uint64_t file_size(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

struct Entry {
  std::string id;
  uint16_t index;
  uint32_t position;  // from the start of the data, after the table
  uint32_t size;
};

// An archive whose table is written as given, followed by `data`.
Bytes make_archive(const std::vector<Entry>& entries, const Bytes& data) {
  size_t table = 0;
  for (const Entry& e : entries) table += e.id.size() + 11;
  Bytes out = {'K', 'D', 'A', 'T', 1, 0};
  kavro::append_u16le(out, uint16_t(entries.size()));
  for (const Entry& e : entries) {
    out.push_back(uint8_t(e.id.size()));
    out.insert(out.end(), e.id.begin(), e.id.end());
    kavro::append_u16le(out, e.index);
    kavro::append_u32le(out, uint32_t(8 + table + e.position));
    kavro::append_u32le(out, e.size);
  }
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// The cave example as a compact level, in `dir`.
std::string compact_cave(const TempDir& dir) {
  write_file(dir.file("cave.tou"), read_file(example_path("cave.tou")));
  RunOptions in_dir;
  in_dir.cwd = dir.path();
  EXPECT_EQ(run_kavroconv({"--compact", "cave.tou"}, in_dir).status, 0);
  return dir.file("cave.compact.lev");
}

// The kept bombs: small files that claim huge pictures. Each is refused, or decoded a row at a
// time, within its bound.
TEST(Bombs, PicturesThatClaimMoreThanTheyHold) {
  struct Case {
    const char* name;
    const char* file;  // in tests/data/bombs/
    std::vector<std::string> options;
    uint64_t pixels;  // of the largest picture that is allowed, and so decoded
    std::string problem;  // a line of standard error, after "PATH: "
  } cases[] = {
      {"91-byte KCMAP of 16383 x 65535", "huge.kcmap", {}, 0,
       "KCMAP: the KCMAP picture claims 16383 x 65535 pixels, more than the 67108864 allowed "
       "(--max-pixels)"},
      {"4 KB archive, artwork of 65500 x 65500", "huge-artwork.compact.lev", {}, 0,
       "ARTWORK: the JPEG picture claims 65500 x 65500 pixels, more than the 67108864 allowed "
       "(--max-pixels)"},
      {"4 KB archive, baseline artwork of 8000 x 8000", "large-artwork.compact.lev", {},
       8000 * 8000, "ARTWORK: the JPEG data is damaged: Premature end of JPEG file (2 warnings of the decoder)"},
      {"4 KB archive, progressive artwork of 8000 x 8000", "large-progressive-artwork.compact.lev",
       {}, 8000 * 8000,
       "ARTWORK: the JPEG data is damaged: Corrupt JPEG data: premature end of data segment (3 "
       "warnings of the decoder)"},
      {"the same under --max-pixels 1000000", "large-progressive-artwork.compact.lev",
       {"--max-pixels", "1000000"}, 0,
       "ARTWORK: the JPEG picture claims 8000 x 8000 pixels, more than the 1000000 allowed "
       "(--max-pixels)"},
  };
  const std::string sound = source_path("fuzz/corpus/kcmap_fuzzer/cave.kavro.kcmap");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = data_path(std::string("bombs/") + c.file);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--check", path, sound});
    const Measured m = run_measured(args, 10 * kSlowdown);
    EXPECT_EQ(m.status, 1);
    EXPECT_TRUE(has_line(m.err, path + ": " + c.problem)) << m.err;
    EXPECT_EQ(m.err.find(sound), std::string::npos) << "the sound file after it: " << m.err;
    expect_within(c.name, m, 5, memory_bound(file_size(path), c.pixels));
  }
}

// Progressive artwork of many scans and almost no data: each scan would be a pass over the whole
// picture's coefficients. Artwork whose scans cover more than 40 times the frame's blocks is
// refused before libjpeg sees it, so nothing of the picture is allocated; up to 40 it is decoded.
TEST(Bombs, ProgressiveArtworkOfManyScans) {
  struct Case {
    const char* name;
    uint16_t width, height;
    int scans;
    bool refused;
  } cases[] = {
      {"8000 x 8000, 500 scans", 8000, 8000, 500, true},
      {"64 x 8, 41 scans", 64, 8, 41, true},
      {"64 x 8, 40 scans", 64, 8, 40, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const Bytes jpeg = kavro_tools::grey_scan_bomb(c.width, c.height, c.scans);
    const std::string path = dir.file("scans.compact.lev");
    write_file(path, make_archive({{"ARTWORK", 0, 0, uint32_t(jpeg.size())}}, jpeg));
    const Measured m = run_measured({"--check", path}, 20 * kSlowdown);
    EXPECT_EQ(m.status, 1);
    const uint64_t blocks = uint64_t((c.width + 7) / 8) * ((c.height + 7) / 8);
    const std::string refusal = path + ": ARTWORK: the JPEG picture's " + std::to_string(c.scans) +
                                " scans cover " + std::to_string(blocks * c.scans) +
                                " blocks, more than 40 times its " + std::to_string(blocks) +
                                " blocks; not decoded";
    EXPECT_EQ(has_line(m.err, refusal), c.refused) << m.err;
    EXPECT_EQ(m.err.find("ARTWORK: the JPEG data is damaged") != std::string::npos, !c.refused)
        << "decoded when allowed: " << m.err;
    if (c.refused) {
      expect_within(c.name, m, 5, memory_bound(file_size(path), 0));
    }
  }
}

// 20 MB of malformed lines: at most 100 problems are kept and shown, the rest counted.
TEST(Bombs, ConfigurationOfMalformedLines) {
  TempDir dir;
  std::string text = "[main]\n";
  int count = 0;
  while (text.size() < 20 * MB) text += "broken line " + std::to_string(count++) + "\n";
  const std::string path = dir.file("broken.kavro.lev");
  write_text(path, text);
  const Measured m = run_measured({"--check", path}, 60 * kSlowdown);
  EXPECT_EQ(m.status, 1);
  const std::vector<std::string> err = lines(m.err);
  ASSERT_EQ(err.size(), 101u) << m.err.substr(0, 2000);
  EXPECT_EQ(err[0], path + ":2: Malformed line: \"broken line 0\"");
  EXPECT_EQ(err[99], path + ":101: Malformed line: \"broken line 99\"");
  EXPECT_EQ(err[100], path + ": \u2026 and " + std::to_string(count - 100) + " more problems");
  expect_within("20 MB configuration of malformed lines", m, 20, memory_bound(text.size(), 0));
  // The JSON report keeps the same first problems and counts the others.
  const Measured json = run_measured({"--json", path}, 60 * kSlowdown);
  EXPECT_NE(json.out.find("\"more_problems\": " + std::to_string(count - 100)), std::string::npos)
      << json.out.substr(0, 500);
  EXPECT_LT(json.out.size(), 100000u);
}

// A configuration of 80000 [icon] sections: each icon is read from the text that follows it,
// which is read from the file once, so the time grows with the size and not with its square
// (one copy of the rest of the file per section took minutes).
TEST(Bombs, ConfigurationOfManyIcons) {
  TempDir dir;
  constexpr int kIcons = 80000;
  std::string text = "[main]\n[end]\n";
  for (int i = 0; i < kIcons; ++i) text += "[icon]\n[end]\n";
  const std::string path = dir.file("icons.kavro.lev");
  write_text(path, text);
  const Measured m = run_measured({"--check", path}, 60 * kSlowdown);
  EXPECT_EQ(m.status, 1);
  const std::vector<std::string> err = lines(m.err);
  ASSERT_EQ(err.size(), 101u) << m.err.substr(0, 2000);
  EXPECT_EQ(err[0], path + ":3: Error occured while tried to read level icon: Unsupported image format");
  EXPECT_EQ(err[99], path + ":201: Error occured while tried to read level icon: Unsupported image format");
  EXPECT_EQ(err[100], path + ": \u2026 and " + std::to_string(kIcons - 100) + " more problems");
  expect_within("configuration of 80000 icons", m, 5, memory_bound(text.size(), 0));
}

// 2000 entries over the same 100 KB: the extraction writes at most the archive's size, and the
// overlaps are problems. --allow-overlap writes what the table says.
TEST(Bombs, OverlappingEntriesExtractAtMostTheArchive) {
  TempDir dir;
  Bytes data(100 * 1024);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
  std::vector<Entry> entries;
  for (uint16_t i = 0; i < 2000; ++i) entries.push_back({"DATA", i, 0, uint32_t(data.size())});
  const Bytes archive = make_archive(entries, data);
  const std::string path = dir.file("overlap.compact.lev");
  write_file(path, archive);
  const std::string out = dir.file("out");
  const Measured m = run_measured({"--extract", out, path}, 20 * kSlowdown);
  EXPECT_EQ(m.status, 1);
  uint64_t written = 0;
  for (const std::string& name : list_dir(out)) written += file_size(out + "/" + name);
  EXPECT_LE(written, archive.size());
  EXPECT_EQ(list_dir(out), std::vector<std::string>{"overlap.DATA.bin"});
  EXPECT_EQ(read_file(out + "/overlap.DATA.bin"), data);
  EXPECT_TRUE(has_line(m.err, path + ": the data of DATA overlaps the data of DATA")) << m.err;
  // 1999 overlaps, no SETTINGS, SOURCE and COLLISION, the entries not extracted: the last line
  // counts the problems not shown.
  EXPECT_TRUE(has_line(m.err, path + ": \u2026 and 1903 more problems")) << m.err;
  expect_within("131 KB archive of 2000 entries over the same 100 KB", m, 5,
                memory_bound(archive.size(), 0));

  // A few overlapping entries: what does not fit is one problem; --allow-overlap writes all.
  const Bytes few = make_archive({{"A", 0, 0, 60000}, {"B", 0, 0, 60000}, {"C", 0, 40000, 60000}}, data);
  write_file(dir.file("few.compact.lev"), few);
  const std::string some = dir.file("some");
  RunResult refused = run_kavroinspect({"--extract", some, dir.file("few.compact.lev")});
  EXPECT_EQ(list_dir(some), (std::vector<std::string>{"few.A.bin"}));
  EXPECT_TRUE(has_line(refused.err, dir.file("few.compact.lev") +
                                        ": could not extract 2 entries, from B 0 on: the entries' "
                                        "data add up to more than the archive's " +
                                        std::to_string(few.size()) +
                                        " bytes (entries overlap; --allow-overlap writes them all)"))
      << refused.err;
  const std::string all = dir.file("all");
  RunResult allowed = run_kavroinspect({"--allow-overlap", "--extract", all, dir.file("few.compact.lev")});
  EXPECT_EQ(list_dir(all), (std::vector<std::string>{"few.A.bin", "few.B.bin", "few.C.bin"}));
  EXPECT_EQ(read_file(all + "/few.C.bin"), Bytes(data.begin() + 40000, data.begin() + 100000));
  EXPECT_EQ(allowed.err.find("could not extract"), std::string::npos) << allowed.err;
}

// Empty entries cost no bytes but a file each: at most 4096 entries of an archive are written,
// --allow-overlap or not, and the others are one problem. 65535 of them are a 786 KB archive.
TEST(Bombs, ManyEmptyEntriesExtractAtMost4096) {
  struct Case {
    int count;
    std::vector<std::string> options;
  } cases[] = {{4096, {}}, {4097, {}}, {4097, {"--allow-overlap"}}, {65535, {"--allow-overlap"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + (c.options.empty() ? "" : " " + c.options[0]));
    TempDir dir;
    std::vector<Entry> entries;
    for (int i = 1; i <= c.count; ++i) entries.push_back({"E", uint16_t(i), 0, 0});
    const Bytes archive = make_archive(entries, {});
    const std::string path = dir.file("empty.compact.lev");
    write_file(path, archive);
    const std::string out = dir.file("out");
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--check", "--extract", out, path});
    const Measured m = run_measured(args, 60 * kSlowdown);
    const std::vector<std::string> names = list_dir(out);
    EXPECT_EQ(names.size(), size_t(std::min(c.count, 4096)));
    EXPECT_TRUE(file_exists(out + "/empty.E-4096.bin"));
    EXPECT_FALSE(file_exists(out + "/empty.E-4097.bin"));
    const std::string cap_line = path + ": " + std::to_string(c.count - 4096) +
                                 " entries not extracted (at most 4096)";
    EXPECT_EQ(has_line(m.err, cap_line), c.count > 4096) << m.err;
    EXPECT_EQ(m.err.find("not extracted", m.err.find("not extracted") + 1), std::string::npos)
        << "one problem: " << m.err;
    if (c.count == 65535) {
      // The table of 65535 entries is what costs memory: writing them out adds little to it.
      const Measured examined = run_measured({"--check", path}, 60 * kSlowdown);
      expect_within("786 KB archive of 65535 empty entries, --check --extract", m, 10,
                    examined.peak_bytes + 4 * MB);
    }
  }
}

// A level whose SOURCE, COLLISION and ARTWORK all cover its whole data is not unpacked: that
// would write three times its size.
TEST(Bombs, OverlappingLevelIsNotUnpacked) {
  TempDir dir;
  const std::string cave = compact_cave(dir);
  Bytes level = read_file(cave);
  // Every entry of the cave's table made to cover all data from the first entry's position on.
  size_t pos = 8;
  const uint32_t first = kavro::load_u32le(&level[pos + 1 + level[pos] + 2]);
  for (int i = 0; i < kavro::load_u16le(&level[6]); ++i) {
    const size_t n = level[pos];
    kavro::store_u32le(&level[pos + 3 + n], first);
    kavro::store_u32le(&level[pos + 7 + n], uint32_t(level.size() - first));
    pos += n + 11;
  }
  const std::string path = dir.file("over.compact.lev");
  write_file(path, level);
  RunResult run = run_kavroinspect({"--unpack", dir.file("plain"), path});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(has_line(run.err, path + ": not unpacked: the entries' data add up to more than the "
                                       "archive's " + std::to_string(level.size()) +
                                       " bytes (entries overlap; --allow-overlap writes them all)"))
      << run.err;
  EXPECT_TRUE(list_dir(dir.file("plain")).empty());
  run = run_kavroinspect({"--allow-overlap", "--unpack", dir.file("plain"), path});
  EXPECT_EQ(list_dir(dir.file("plain")).size(), 3u) << run.err;
}

// 16000 entries with one ID: each gets a name of its own, in time linear in the count, up to the
// 4096 entries one archive may write.
TEST(Bombs, ManyEntriesWithOneId) {
  TempDir dir;
  constexpr int kCount = 16000;
  std::vector<Entry> entries;
  Bytes data;
  for (int i = 0; i < kCount; ++i) {
    entries.push_back({"DATA", 0, uint32_t(i), 1});
    data.push_back(uint8_t('a' + i % 26));  // letters: each entry's name ends in .bin
  }
  const Bytes archive = make_archive(entries, data);
  const std::string path = dir.file("same.compact.lev");
  write_file(path, archive);
  const std::string out = dir.file("out");
  const Measured m = run_measured({"--extract", out, path}, 60 * kSlowdown);
  // The first 4096 are written; the others are one problem.
  const std::vector<std::string> names = list_dir(out);
  EXPECT_EQ(names.size(), size_t(4096));
  EXPECT_EQ(read_file(out + "/same.DATA.bin"), Bytes{'a'});
  EXPECT_EQ(read_file(out + "/same.DATA-2.bin"), Bytes{'b'});
  EXPECT_EQ(read_file(out + "/same.DATA-4096.bin"), Bytes{uint8_t('a' + (4096 - 1) % 26)});
  EXPECT_FALSE(file_exists(out + "/same.DATA-4097.bin"));
  const std::vector<std::string> err = lines(m.err);
  EXPECT_TRUE(has_line(m.err, path + ": " + std::to_string(kCount - 4096) +
                                  " entries not extracted (at most 4096)"))
      << m.err;
  EXPECT_EQ(std::count(err.begin(), err.end(), path + ": the entry DATA 0 appears more than once"), 1)
      << m.err;
  expect_within("16000 entries with one ID, extracted", m, 10, memory_bound(archive.size(), 0));
}

// A FIFO, a device and a folder among the arguments: each is a problem of its own, opened once
// without waiting for a writer, never read; the walk goes on with the next file.
TEST(Bombs, OnlyRegularFilesAreExamined) {
  TempDir dir;
  const std::string fifo = dir.file("level.compact.lev");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string sound = source_path("fuzz/corpus/kcmap_fuzzer/cave.kavro.kcmap");
  Measured m = run_measured({fifo, "/dev/zero", dir.path(), sound}, 5);
  EXPECT_EQ(m.status, 1);
  EXPECT_EQ(m.err, fifo + ": not a regular file\n/dev/zero: not a regular file\n" + dir.path() +
                       ": Is a directory\n");
  EXPECT_NE(m.out.find(sound + ": KCMAP collision map\n"), std::string::npos) << m.out;
  expect_within("a FIFO without a writer, a device, a folder", m, 2, memory_bound(0, 600 * 400));

  // With a writer there, the bytes it wrote stay in the FIFO: the tool did not read them.
  const int both = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(both, 0);
  ASSERT_EQ(write(both, "KDAT\1\0\0\0", 8), 8);
  m = run_measured({"--check", fifo}, 5);
  EXPECT_EQ(m.err, fifo + ": not a regular file\n");
  char back[16];
  EXPECT_EQ(read(both, back, sizeof back), 8);
  close(both);
}

// Entries extracted or unpacked into a folder where a link stands at their name replace the
// link; the file it points to stays as it was.
TEST(Bombs, LinksInTheOutputFolderAreReplacedNotFollowed) {
  TempDir dir;
  const std::string cave = compact_cave(dir);
  const std::string victim = dir.file("victim");
  write_text(victim, "precious");
  struct Case {
    const char* option;
    const char* name;  // the output that a link is planted at
  } cases[] = {{"--extract", "cave.ARTWORK.jpg"}, {"--unpack", "cave.kavro.jpg"},
               {"--unpack", "cave.kavro.lev"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.name);
    const std::string out = dir.file(std::string("out") + c.option);
    mkdir(out.c_str(), 0755);
    const std::string link = out + "/" + c.name;
    remove(link.c_str());
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    RunResult run = run_kavroinspect({c.option, out, cave});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_text(victim), "precious");
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link is still there";
    EXPECT_GT(st.st_size, 8);
  }
}

// 4 GiB of bytes after the last entry, in a sparse file that costs no disk: the table is read
// and the tail is measured with 64-bit sizes, and never read.
TEST(Bombs, FourGibibytesAfterTheLastEntry) {
  TempDir dir;
  const std::string cave = compact_cave(dir);
  const uint64_t level_size = file_size(cave);
  constexpr uint64_t kTail = uint64_t(4) << 30;
  ASSERT_EQ(truncate(cave.c_str(), off_t(level_size + kTail)), 0);
  const Measured check = run_measured({"--check", cave}, 10 * kSlowdown);
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.err, cave + ": 4294967296 bytes follow the last entry's data\n");
  // Bounded as if the tail were not there: it is never read.
  expect_within("4 GiB after the last entry", check, 2, memory_bound(level_size, 600 * 400));
  const Measured listing = run_measured({cave}, 10 * kSlowdown);
  EXPECT_NE(listing.out.find("  " + std::to_string(level_size + kTail) + " bytes, 4 entries\n"),
            std::string::npos)
      << listing.out;
}

// A small configuration naming huge files (sparse, so they cost no disk): over --max-bytes they
// are refused before anything of them is read; allowed, each is read only as far as its format
// needs (the JPEG up to its end-of-image marker, the KCMAP as far as its header says), so the
// examination costs what the level's pictures cost, whatever the files' sizes.
TEST(Bombs, NamedFilesAreReadNoFurtherThanTheirFormatNeeds) {
  TempDir dir;
  write_file(dir.file("cave.tou"), read_file(example_path("cave.tou")));
  RunOptions in_dir;
  in_dir.cwd = dir.path();
  ASSERT_EQ(run_kavroconv({"--compact", "--kcmap", "cave.tou"}, in_dir).status, 0);
  ASSERT_EQ(run_kavroinspect({"--unpack", dir.file("plain"), dir.file("cave.compact.lev")}, in_dir).status, 0);
  const std::string lev = dir.file("plain/cave.kavro.lev");
  const std::string jpg = dir.file("plain/cave.kavro.jpg"), kcmap = dir.file("plain/cave.kavro.kcmap");
  const uint64_t kcmap_size = file_size(kcmap);
  constexpr uint64_t kHuge = uint64_t(512) << 20;
  ASSERT_EQ(truncate(jpg.c_str(), off_t(kHuge)), 0);
  ASSERT_EQ(truncate(kcmap.c_str(), off_t(kHuge)), 0);
  const std::string huge = std::to_string(kHuge);
  const std::string over = " bytes, more than the 268435456 allowed (--max-bytes)";
  Measured m = run_measured({"--check", lev, kcmap}, 10 * kSlowdown);
  EXPECT_EQ(m.status, 1);
  EXPECT_EQ(m.err, lev + ": " + jpg + ": " + huge + over + "\n" + lev + ": " + kcmap + ": " + huge + over +
                       "\n" + kcmap + ": " + huge + over + "\n");
  expect_within("files over --max-bytes", m, 2, 16 * MB);
  m = run_measured({"--check", "--max-bytes", "1073741824", lev}, 10 * kSlowdown);
  EXPECT_EQ(m.status, 1);
  EXPECT_EQ(m.err, lev + ": " + jpg + ": the JPEG data does not end with its end-of-image marker\n" + lev +
                       ": " + kcmap + ": " + std::to_string(kHuge - kcmap_size) + " bytes follow the KCMAP data\n");
  expect_within("huge files allowed", m, 2, memory_bound(0, 600 * 400));
  m = run_measured({"--max-bytes", "1073741824", lev}, 10 * kSlowdown, KAVROPACK_PATH);
  EXPECT_EQ(m.status, 1);
  EXPECT_EQ(m.err, lev + ": " + jpg + ": the JPEG data does not end with its end-of-image marker\n" + lev +
                       ": " + kcmap + ": " + std::to_string(kHuge - kcmap_size) + " bytes follow the KCMAP data\n"
                       "kavropack: " + lev + ": not packed\n");
  expect_within("kavropack on huge files", m, 2, memory_bound(0, 600 * 400));

  // The default bound at its edge: a map of 256 MiB is read (its first bytes show it is no
  // map), one byte more is not.
  write_text(dir.file("edge.kavro.lev"), "[main]\ncollisionmap = edge.bmp\n[end]\n");
  write_file(dir.file("edge.bmp"), {});
  for (const uint64_t size : {uint64_t(256) << 20, (uint64_t(256) << 20) + 1}) {
    ASSERT_EQ(truncate(dir.file("edge.bmp").c_str(), off_t(size)), 0);
    m = run_measured({"--check", dir.file("edge.kavro.lev")}, 10 * kSlowdown);
    EXPECT_EQ(m.status, 1);
    EXPECT_EQ(m.err, dir.file("edge.kavro.lev") + ": " + dir.file("edge.bmp") + ": " +
                         (size == uint64_t(256) << 20 ? "not a PCX, BMP or KCMAP collision map"
                                                      : std::to_string(size) + over) + "\n");
  }
}

// SIGTERM from timeout ends a long examination at once.
TEST(Bombs, TimeoutEndsALongExamination) {
  TempDir dir;
  const std::string cave = compact_cave(dir);
  std::vector<std::string> args = {"5", KAVROINSPECT_PATH, "--check"};
  for (int i = 0; i < 20000; ++i) args.push_back(cave);  // far more than 5 seconds of work
  const Measured m = run_measured(args, 30, "/usr/bin/timeout");
  EXPECT_EQ(m.status, 124) << m.err.substr(0, 500);
  EXPECT_LT(m.seconds, 6.5);
  EXPECT_EQ(m.err, "");
}

}  // namespace
