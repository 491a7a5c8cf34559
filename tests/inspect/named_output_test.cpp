// A path the user names for an output (kavroinspect's --preview FILE) is written where it leads:
// standard output, a character device or a FIFO in place, a regular file replaced; a node that is
// no place for a file is refused and stays as it was, and nothing waits for ever.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

using namespace kavro_test;

namespace {

const std::string kBmp = "BM";
const std::string kPng = "\x89PNG\r\n\x1a\n";

// A folder holding the TOU example converted: cave.kavro.lev and its files.
struct LevelFolder {
  LevelFolder() {
    write_file(dir.file("cave.tou"), read_file(example_path("cave.tou")));
    RunOptions o;
    o.cwd = dir.path();
    EXPECT_EQ(run_kavroconv({"cave.tou"}, o).status, 0);
  }
  RunResult inspect(const std::vector<std::string>& args, bool as_nobody = false) const {
    RunOptions o;
    o.cwd = dir.path();
    o.as_nobody = as_nobody;
    std::vector<std::string> all = args;
    all.push_back("cave.kavro.lev");
    return run_kavroinspect(all, o);
  }
  TempDir dir;
};

bool starts_with(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

TEST(NamedOutput, DashIsStandardOutputWithNoListing) {
  LevelFolder level;
  const RunResult bmp = level.inspect({"--preview", "-"});
  EXPECT_EQ(bmp.status, 0) << bmp.err;
  EXPECT_TRUE(starts_with(bmp.out, kBmp));
  EXPECT_EQ(bmp.out.find("level configuration"), std::string::npos) << "a listing in the picture";
  const RunResult png = level.inspect({"--preview", "-", "--preview-format", "png"});
  EXPECT_EQ(png.status, 0) << png.err;
  EXPECT_TRUE(starts_with(png.out, kPng));
  // The option chooses whatever the name says.
  const RunResult chosen = level.inspect({"--preview-format", "bmp", "--preview", "-"});
  EXPECT_TRUE(starts_with(chosen.out, kBmp));
  EXPECT_FALSE(file_exists(level.dir.file("-")));

  struct Case {
    std::vector<std::string> args;
    const char* err;
  };
  const Case kUsage[] = {
      {{"--json", "--preview", "-"}, "kavroinspect: --json and --preview -: the report and the picture would both go to standard output\n"},
      {{"--preview", "-", "--preview-format", "gif"}, "kavroinspect: --preview-format: bmp or png, not 'gif'\n"},
      {{"--preview-format", "png"}, "kavroinspect: --preview-format needs --preview\n"},
  };
  for (const Case& c : kUsage) {
    const RunResult r = level.inspect(c.args);
    EXPECT_EQ(r.status, 2) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

// Each node is made in the test's own folder; afterwards it is still what it was.
TEST(NamedOutput, NodesAreWrittenInPlaceOrRefused) {
  struct Case {
    const char* name;
    mode_t type;  // 0: a dangling link
    const char* refused;  // the reason, or null when the picture is written in place
  };
  const Case kCases[] = {
      {"character device", S_IFCHR, nullptr},
      {"block device", S_IFBLK, "not a regular file"},
      {"socket", S_IFSOCK, "not a regular file"},
      {"folder", S_IFDIR, "not a regular file"},
      {"dangling link", 0, "No such file or directory"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LevelFolder level;
    const std::string node = level.dir.file("node");
    int made = 0;
    if (c.type == S_IFDIR) {
      made = mkdir(node.c_str(), 0755);
    } else if (c.type == 0) {
      made = symlink("nowhere", node.c_str());
    } else {
      made = make_node(node, c.type);
      if (made != 0 && errno == EPERM) continue;  // no devices for this user
    }
    ASSERT_EQ(made, 0) << strerror(errno);
    const std::vector<std::string> before = list_dir(level.dir.path());
    const RunResult r = level.inspect({"--preview", "node"});
    if (c.refused) {
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find("cave.kavro.lev: preview: node: " + std::string(c.refused) + "\n"), std::string::npos)
          << r.err;
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(list_dir(level.dir.path()), before) << "a file was left or made";
    struct stat st;
    ASSERT_EQ(lstat(node.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, c.type == 0 ? S_IFLNK : c.type);
    if (c.type == S_IFCHR || c.type == S_IFBLK) {
      EXPECT_EQ(st.st_rdev, makedev(1, 3));
    }
  }
}

TEST(NamedOutput, AFifoIsWrittenForItsReader) {
  LevelFolder level;
  const std::string fifo = level.dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // The reader is there first, so the tool's open does not wait; it reads until the tool closes
  // its end, for 20 s at most.
  const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  std::string got;
  std::thread reader([&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p = {fd, POLLIN, 0};
      poll(&p, 1, 100);
      char buffer[65536];
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) got.append(buffer, size_t(n));
      if (n == 0 && !got.empty()) break;  // the writer closed
    }
  });
  const RunResult r = level.inspect({"--preview", "fifo", "--preview-format", "png"});
  reader.join();
  close(fd);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(starts_with(got, kPng)) << got.size() << " bytes";
  struct stat st;
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(NamedOutput, ALinkIsFollowedAndStays) {
  LevelFolder level;
  ASSERT_EQ(mkdir(level.dir.file("pictures").c_str(), 0755), 0);
  write_text(level.dir.file("pictures/cave.bmp"), "earlier");
  ASSERT_EQ(chmod(level.dir.file("pictures/cave.bmp").c_str(), 0600), 0);
  ASSERT_EQ(symlink("pictures/cave.bmp", level.dir.file("link").c_str()), 0);
  const RunResult r = level.inspect({"--preview", "link"});
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat st;
  ASSERT_EQ(lstat(level.dir.file("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(level.dir.file("pictures/cave.bmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "the replaced file keeps its permission bits";
  EXPECT_TRUE(starts_with(read_text(level.dir.file("pictures/cave.bmp")), kBmp));
  EXPECT_EQ(list_dir(level.dir.file("pictures")), std::vector<std::string>{"cave.bmp"});
}

// A link that only the kernel can follow (as /dev/stdout leads to /proc/self/fd/1, a pipe that
// no path names) is written through, as a shell's '>' does.
TEST(NamedOutput, ALinkToAPipeIsWrittenThrough) {
  LevelFolder level;
  ASSERT_EQ(symlink("/proc/self/fd/1", level.dir.file("out").c_str()), 0);
  RunOptions o;
  o.cwd = level.dir.path();
  o.file_size_limit = 1 << 30;  // standard output through a pipe
  ASSERT_EQ(level.inspect({"--preview", "picture.bmp"}).status, 0);
  const std::string picture = read_text(level.dir.file("picture.bmp"));
  const RunResult r = run_kavroinspect({"--preview", "out", "cave.kavro.lev"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find(picture), std::string::npos) << "the picture, whole, on standard output";
  struct stat st;
  ASSERT_EQ(lstat(level.dir.file("out").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(NamedOutput, AFileWhoseFolderTakesNoNewFileIsWrittenInPlace) {
  LevelFolder level;
  write_text(level.dir.file("cave.bmp"), "earlier");
  ASSERT_EQ(chmod(level.dir.file("cave.bmp").c_str(), 0666), 0);
  struct stat before;
  ASSERT_EQ(stat(level.dir.file("cave.bmp").c_str(), &before), 0);
  ASSERT_EQ(chmod(level.dir.path().c_str(), 0555), 0);
  const RunResult r = level.inspect({"--preview", "cave.bmp"}, geteuid() == 0);
  chmod(level.dir.path().c_str(), 0755);
  if (r.status == 125) GTEST_SKIP() << "cannot run as another user";
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "kavroinspect: cave.bmp: written in place (its folder is not writable)\n");
  struct stat after;
  ASSERT_EQ(stat(level.dir.file("cave.bmp").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_TRUE(starts_with(read_text(level.dir.file("cave.bmp")), kBmp));
}

// Paths the tool derives (--extract and --preview-dir entries) are never followed or written in
// place: a FIFO there is refused and stays a FIFO.
TEST(NamedOutput, ANodeAtADerivedPathIsRefused) {
  TempDir dir;
  write_file(dir.file("cave.tou"), read_file(example_path("cave.tou")));
  RunOptions o;
  o.cwd = dir.path();
  ASSERT_EQ(run_kavroconv({"--compact", "cave.tou"}, o).status, 0);
  struct Case {
    const char* option;
    const char* fifo;  // in the folder "out"
    const char* problem;
  };
  const Case kCases[] = {
      {"--extract", "cave.COLLISION.bmp", "cave.compact.lev: could not extract COLLISION: out/cave.COLLISION.bmp: not a regular file\n"},
      {"--preview-dir", "cave.png", "cave.compact.lev: preview: out/cave.png: not a regular file\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.option);
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    const std::string fifo = dir.file("out/") + c.fifo;
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const RunResult r = run_kavroinspect({"--check", c.option, "out", "cave.compact.lev"}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.problem), std::string::npos) << r.err;
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    for (const std::string& name : list_dir(dir.file("out"))) {
      EXPECT_EQ(name.find(".~"), std::string::npos) << name;
      unlink(dir.file("out/" + name).c_str());
    }
    rmdir(dir.file("out").c_str());
  }
}

// No output, named or derived, takes the place of the file being examined: a compact level named
// as its own unpacked configuration or preview, or named as the preview, stays as it was.
TEST(NamedOutput, NoOutputReplacesTheFileBeingExamined) {
  TempDir dir;
  write_file(dir.file("cave.tou"), read_file(example_path("cave.tou")));
  RunOptions o;
  o.cwd = dir.path();
  ASSERT_EQ(run_kavroconv({"--compact", "cave.tou"}, o).status, 0);
  const Bytes level = read_file(dir.file("cave.compact.lev"));
  write_file(dir.file("cave.kavro.lev"), level);
  write_file(dir.file("cave.png"), level);
  struct Case {
    std::vector<std::string> args;
    std::string problem;
  } cases[] = {
      {{"--unpack", ".", "cave.kavro.lev"}, "cave.kavro.lev: not unpacked: ./cave.kavro.lev is the file being examined\n"},
      {{"--preview-dir", ".", "cave.png"}, "cave.png: no preview: ./cave.png is the file being examined\n"},
      {{"--preview", "cave.compact.lev", "cave.compact.lev"}, "cave.compact.lev: no preview: cave.compact.lev is the file being examined\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const RunResult r = run_kavroinspect(c.args, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.problem), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir.file(c.args.back())), level);
  }
}

// cave.compact.lev and canyon.compact.lev in `dir`, made from the example levels there.
void make_compact_examples(const TempDir& dir, const RunOptions& o) {
  for (const char* name : {"cave.tou", "canyon.vw"}) {
    write_file(dir.file(name), read_file(example_path(name)));
    ASSERT_EQ(run_kavroconv({"--compact", name}, o).status, 0);
  }
}

// Two levels of one stem are not unpacked into one folder as one: the second is refused, and
// the folder holds the first whole.
TEST(NamedOutput, TwoLevelsOfOneStemAreNotUnpackedIntoOne) {
  TempDir dir;
  RunOptions o;
  o.cwd = dir.path();
  ASSERT_NO_FATAL_FAILURE(make_compact_examples(dir, o));
  for (const char* folder : {"a", "b", "out"}) ASSERT_EQ(mkdir(dir.file(folder).c_str(), 0755), 0);
  ASSERT_EQ(rename(dir.file("cave.compact.lev").c_str(), dir.file("a/x.compact.lev").c_str()), 0);
  ASSERT_EQ(rename(dir.file("canyon.compact.lev").c_str(), dir.file("b/x.compact.lev").c_str()), 0);
  const RunResult r = run_kavroinspect({"--unpack", "out", "a/x.compact.lev", "b/x.compact.lev"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "b/x.compact.lev: not unpacked: out/x.kavro.lev was unpacked from another file already\n");
  EXPECT_EQ(list_dir(dir.file("out")),
            (std::vector<std::string>{"x.kavro.bmp", "x.kavro.jpg", "x.kavro.lev"}));
  EXPECT_EQ(run_kavroinspect({"--check", "out/x.kavro.lev"}, o).status, 0);
}

// Levels unpacked in one run, one level's files written while the next file is examined, come
// to what one run a level gives: the same files, report and messages, a file lying where the
// files go examined once they are there (out/a.kavro.lev), and a configuration elsewhere that
// names them examined once they are there too. A file that cannot be written fails its level
// alone, with its own message.
TEST(NamedOutput, LevelsUnpackedInOneRunComeToOneRunALevel) {
  TempDir dir;
  RunOptions o;
  o.cwd = dir.path();
  ASSERT_NO_FATAL_FAILURE(make_compact_examples(dir, o));
  const Bytes cave = read_file(dir.file("cave.compact.lev"));
  write_file(dir.file("a.compact.lev"), cave);
  write_file(dir.file("b.compact.lev"), read_file(dir.file("canyon.compact.lev")));
  write_file(dir.file("c.compact.lev"), cave);
  // A configuration outside the folder unpacked into, naming the files a's unpacking puts there.
  ASSERT_EQ(mkdir(dir.file("first").c_str(), 0755), 0);
  ASSERT_EQ(run_kavroinspect({"--unpack", "first", "a.compact.lev"}, o).status, 0);
  std::string config = read_text(dir.file("first/a.kavro.lev"));
  for (const std::string name : {"a.kavro.jpg", "a.kavro.bmp"}) {
    const size_t at = config.find(name);
    ASSERT_NE(at, std::string::npos) << config;
    config.replace(at, name.size(), "../out/" + name);
  }
  ASSERT_EQ(mkdir(dir.file("cfg").c_str(), 0755), 0);
  write_text(dir.file("cfg/a.kavro.lev"), config);

  struct Case {
    const char* what;
    std::vector<std::string> files;
    long long file_size_limit;
    bool level_where_they_go;  // out/a.kavro.lev a compact level before the run
  } cases[] = {
      {"three levels", {"a.compact.lev", "b.compact.lev", "c.compact.lev"}, -1, false},
      {"a file where they go", {"a.compact.lev", "out/a.kavro.lev", "b.compact.lev"}, -1, false},
      {"a level where they go", {"a.compact.lev", "out/a.kavro.lev", "b.compact.lev"}, -1, true},
      {"a configuration naming them", {"a.compact.lev", "cfg/a.kavro.lev"}, -1, false},
      {"files that cannot be written", {"a.compact.lev", "b.compact.lev"}, 4096, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunOptions limited = o;
    limited.file_size_limit = c.file_size_limit;
    for (const char* folder : {"out"}) {
      const std::string path = dir.file(folder);
      for (const std::string& name : list_dir(path)) unlink((path + "/" + name).c_str());
      rmdir(path.c_str());
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    }
    if (c.level_where_they_go) write_file(dir.file("out/a.kavro.lev"), cave);
    std::vector<std::string> args = {"--allow-outside", "--unpack", "out"};
    args.insert(args.end(), c.files.begin(), c.files.end());
    const RunResult together = run_kavroinspect(args, limited);
    const Files unpacked = files_in(dir.file("out"));
    // One run a file, into a folder of the same name.
    RunResult apart;
    apart.status = 0;
    for (const std::string& name : list_dir(dir.file("out"))) unlink(dir.file("out/" + name).c_str());
    if (c.level_where_they_go) write_file(dir.file("out/a.kavro.lev"), cave);
    for (const std::string& file : c.files) {
      const RunResult r = run_kavroinspect({"--allow-outside", "--unpack", "out", file}, limited);
      apart.status = std::max(apart.status, r.status);
      apart.out += r.out;
      apart.err += r.err;
    }
    EXPECT_EQ(together.status, apart.status);
    EXPECT_EQ(together.out, apart.out);
    EXPECT_EQ(together.err, apart.err);
    EXPECT_EQ(unpacked, files_in(dir.file("out")));
    if (c.file_size_limit > 0) {
      EXPECT_TRUE(unpacked.empty());
      EXPECT_NE(together.err.find("a.compact.lev: unpack: out/a.kavro.jpg: File too large\n"
                                  "a.compact.lev: not unpacked: none of its files was put in place\n"),
                std::string::npos)
          << together.err;
    } else {
      // Sound levels: what is no compact level is said to be so, and nothing else.
      std::istringstream lines(together.err);
      for (std::string line; std::getline(lines, line);) {
        EXPECT_NE(line.find(".kavro.lev: not a compact level, so there is nothing to unpack"),
                  std::string::npos)
            << line;
      }
      EXPECT_FALSE(unpacked.empty());
    }
  }
}

// A check writes nothing on standard output, so it does not need it; a picture sent to a
// standard output that cannot take it is trouble (2), as a report that cannot be written is.
TEST(NamedOutput, StandardOutputOnlyWhereItIsWritten) {
  LevelFolder level;
  RunOptions shell;
  shell.cwd = level.dir.path();
  shell.program = "/bin/sh";
  const std::string tool = KAVROINSPECT_PATH;
  const RunResult closed = run_kavroinspect({"-c", "exec " + tool + " --check cave.kavro.lev >&-"}, shell);
  EXPECT_EQ(closed.status, 0) << closed.err;
  EXPECT_EQ(closed.err, "");
  const RunResult full = run_kavroinspect({"-c", "exec " + tool + " --preview - cave.kavro.lev > /dev/full"}, shell);
  EXPECT_EQ(full.status, 2) << full.err;
  EXPECT_NE(full.err.find("No space left on device"), std::string::npos) << full.err;
}

}  // namespace
