// How long kavroconv holds its folder's lock: a level's files are written while other runs go
// on, and only their putting in place (with the read back, or the compact step's packing and
// removal) waits for the lock, so runs of different levels in one folder work side by side while
// runs of one level never mix their files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "containers/kdat.h"
#include "io/disk.h"
#include "io/folder_lock.h"
#include "support/test_support.h"

using namespace kavro;
using namespace kavro_test;

namespace {

// Whether someone holds the lock of `folder`: another open of it cannot take the lock now (an
// flock of another open file conflicts, in this process too).
bool locked(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);  // releases it when it was taken here
  return held;
}

// The system's disk, noting for each call on the level's folder whether the folder was locked.
class WatchingDisk : public Disk {
 public:
  explicit WatchingDisk(std::string folder) : folder_(std::move(folder)) {}
  // What each kind of call on each file was seen with: "write jpg: unlocked".
  std::map<std::string, std::string> seen;

  // The files made under a temporary name.
  std::vector<std::string> temporaries;

  int open_at(int dir, const char* name, int flags, mode_t mode) override {
    const int fd = system_disk().open_at(dir, name, flags, mode);
    if (fd >= 0) names_[fd] = name;
    if (fd >= 0 && (flags & O_CREAT) && std::string(name).find(".~") != std::string::npos) {
      temporaries.push_back(name);
    }
    return fd;
  }
  int open_memory() override { return system_disk().open_memory(); }
  // An unnamed file's writes are told by the name it is linked at.
  int open_unnamed(int dir, mode_t mode) override {
    const int fd = system_disk().open_unnamed(dir, mode);
    if (fd >= 0) {
      names_.erase(fd);  // a descriptor's number is used again
      unnamed_[fd].clear();
    }
    return fd;
  }
  int link_at(int fd, int dir, const char* name) override {
    const auto writes = unnamed_.find(fd);
    if (writes != unnamed_.end()) {
      for (const std::string& state : writes->second) record("write", name, state);
      unnamed_.erase(writes);
    }
    if (std::string(name).find(".~") != std::string::npos) temporaries.push_back(name);
    else note("link", name);
    names_[fd] = name;
    return system_disk().link_at(fd, dir, name);
  }
  ssize_t read(int fd, void* data, size_t size) override { return system_disk().read(fd, data, size); }
  ssize_t read_at(int fd, void* data, size_t size, off_t at) override {
    return system_disk().read_at(fd, data, size, at);
  }
  ssize_t write(int fd, const void* data, size_t size) override {
    note("write", fd);
    return system_disk().write(fd, data, size);
  }
  ssize_t write_at(int fd, const void* data, size_t size, off_t at) override {
    note("write", fd);
    return system_disk().write_at(fd, data, size, at);
  }
  off_t seek(int fd, off_t offset, int whence) override { return system_disk().seek(fd, offset, whence); }
  ssize_t copy(int in, int out, off_t at, size_t size) override {
    note("write", out);
    return system_disk().copy(in, out, at, size);
  }
  int truncate(int fd) override { return system_disk().truncate(fd); }
  int close(int fd) override {
    names_.erase(fd);
    unnamed_.erase(fd);
    return system_disk().close(fd);
  }
  int rename_at(int dir, const char* from, const char* to) override {
    note("rename", to);
    return system_disk().rename_at(dir, from, to);
  }
  int exchange_at(int dir, const char* a, const char* b) override {
    note("rename", b);
    return system_disk().exchange_at(dir, a, b);
  }
  int unlink_at(int dir, const char* name) override {
    note("unlink", name);
    return system_disk().unlink_at(dir, name);
  }

 private:
  // The kind of file: its final name's last extension ("jpg", "lev"; "compact.lev" for the
  // archive), a temporary name's suffix left out.
  static std::string kind_of(std::string name) {
    const size_t temp = name.find(".~");
    if (temp != std::string::npos) name.erase(temp);
    if (name.size() > 12 && name.compare(name.size() - 12, 12, ".compact.lev") == 0) return "compact.lev";
    return name.substr(name.rfind('.') + 1);
  }
  void note(const char* call, int fd) {
    if (names_.count(fd)) note(call, names_[fd].c_str());
    else if (unnamed_.count(fd)) unnamed_[fd].push_back(locked(folder_) ? "locked" : "unlocked");
  }
  void note(const char* call, const char* name) {
    record(call, name, locked(folder_) ? "locked" : "unlocked");
  }
  void record(const char* call, const char* name, const std::string& state) {
    const std::string key = std::string(call) + " " + kind_of(name);
    std::string& was = seen[key];
    if (was.empty()) was = state;
    else if (was != state) was = "both";
  }
  std::string folder_;
  std::map<int, std::string> names_;
  std::map<int, std::vector<std::string>> unnamed_;  // the states of its writes so far
};

// Every file is written before the lock is taken, and every file put in place, every file of
// the compact step's archive written and every separate file removed under it. A fresh level's
// files are written with no name and linked at their own (never under a temporary name, never
// renamed); only a compact level's separate files, packed from their temporary names, get one.
TEST(FolderLock, HeldFromTheCommitOnly) {
  init_test_video();
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> want;
    std::string out = "";  // the -o folder, whose lock it is then
  } cases[] = {
      {{"cave.tou"},
       {{"write jpg", "unlocked"}, {"write bmp", "unlocked"}, {"write lev", "unlocked"},
        {"link jpg", "locked"}, {"link bmp", "locked"}, {"link lev", "locked"}}},
      {{"--kcmap", "cave.tou"},
       {{"write jpg", "unlocked"}, {"write kcmap", "unlocked"}, {"write lev", "unlocked"},
        {"link jpg", "locked"}, {"link kcmap", "locked"}, {"link lev", "locked"}}},
      // The separate files and the archive packed from them are written unlocked; the separate
      // files are never put in place (no rename of them), only the archive is, under the lock,
      // and they are removed under it.
      {{"--compact", "cave.tou"},
       {{"write jpg", "unlocked"}, {"write bmp", "unlocked"}, {"write lev", "unlocked"},
        {"write compact.lev", "unlocked"}, {"link compact.lev", "locked"},
        {"unlink jpg", "locked"}, {"unlink bmp", "locked"}, {"unlink lev", "locked"}}},
      {{"-o", "out", "cave.tou"},
       {{"write jpg", "unlocked"}, {"write bmp", "unlocked"}, {"write lev", "unlocked"},
        {"link jpg", "locked"}, {"link bmp", "locked"}, {"link lev", "locked"}},
       "out"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir.file("cave.tou"), read_file(example_path("cave.tou")));
    const std::string folder = c.out.empty() ? dir.path() : dir.file(c.out);
    if (!c.out.empty()) {
      ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    }
    WatchingDisk watching(folder);
    RunResult run;
    {
      DiskScope scope(watching);
      run = run_kavroconv_here(dir.path(), c.args);
    }
    EXPECT_EQ(run.status, 0) << c.args[0] << run.err;
    EXPECT_NE(run.out.find("Saved"), std::string::npos) << c.args[0] << run.out;
    EXPECT_EQ(watching.seen, c.want) << c.args[0];
    for (const std::string& name : watching.temporaries) {
      EXPECT_EQ(name.rfind("cave.tmp.kavro.", 0), 0u) << c.args[0] << ": " << name;
    }
    EXPECT_FALSE(locked(folder)) << c.args[0] << ": still locked after the run";
  }
}

// Whether `pid` waits for an flock now, as /proc/locks tells (a "->" line).
bool waits_for_a_lock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream words(line);
    std::string number, arrow, kind, advisory, mode;
    pid_t who = 0;
    if (words >> number >> arrow >> kind >> advisory >> mode >> who && arrow == "->" &&
        kind == "FLOCK" && who == pid) {
      return true;
    }
  }
  return false;
}

// A run of kavroconv against a lock held by another process: it writes its files while it
// waits, waits only to put them in place, and then leaves the whole level.
TEST(FolderLock, ARunWaitsForTheLockOnlyToPutItsFilesInPlace) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"cave.tou"},
                                              std::vector<std::string>{"--compact", "cave.tou"}}) {
    const bool compact = args.size() == 2;
    TempDir dir, logs;
    write_file(dir.file("cave.tou"), read_file(example_path("cave.tou")));
    std::optional<FolderLock> lock;
    lock.emplace(dir.path());
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
      if (!freopen(logs.file("out").c_str(), "w", stdout) || dup2(1, 2) < 0 ||
          chdir(dir.path().c_str()) != 0) {
        _exit(126);
      }
      unsetenv("DISPLAY");
      std::vector<char*> argv = {const_cast<char*>(KAVROCONV_PATH)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(KAVROCONV_PATH, argv.data());
      _exit(127);
    }
    ASSERT_GT(pid, 0);
    // Until it waits, or ends: a run that never waits for the lock fails below.
    int status = 0;
    bool ended = false;
    for (int tries = 0; tries < 60000 && !waits_for_a_lock(pid); ++tries) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        ended = true;
        break;
      }
      const timespec step{0, 1000000};
      nanosleep(&step, nullptr);
    }
    ASSERT_FALSE(ended) << "ended without waiting for the lock: " << read_text(logs.file("out"));
    ASSERT_TRUE(waits_for_a_lock(pid)) << "never waited for the lock";
    // It waits with every file of the level written whole and nothing under a final name: the
    // files have no name yet, but the separate files of a compact level, packed from their
    // temporary names.
    std::vector<std::string> temporaries;
    for (const std::string& name : list_dir(dir.path())) {
      if (name == "cave.tou") continue;
      EXPECT_NE(name.find(".~"), std::string::npos) << name << " is in place while the lock is held";
      temporaries.push_back(name.substr(0, name.find(".~")));
    }
    // A compact level waits with its archive written too (unnamed), packed from the separate
    // files' temporary names.
    std::vector<std::string> want_temporaries;
    if (compact) {
      want_temporaries = {"cave.tmp.kavro.bmp", "cave.tmp.kavro.jpg", "cave.tmp.kavro.lev"};
    }
    EXPECT_EQ(temporaries, want_temporaries);
    lock.reset();
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_text(logs.file("out"));
    std::vector<std::string> want = {"cave.kavro.bmp", "cave.kavro.jpg", "cave.kavro.lev", "cave.tou"};
    if (compact) want = {"cave.compact.lev", "cave.tou"};
    EXPECT_EQ(list_dir(dir.path()), want);
  }
}

// The system's disk on a file system that makes no unnamed files (so each file is made under a
// temporary name, which tells which it is), but the collision map finds the disk full, and as
// its writing begins another run puts its level in place.
class RacedDisk : public WatchingDisk {
 public:
  explicit RacedDisk(std::string folder) : WatchingDisk(folder), folder_(std::move(folder)) {}
  int open_unnamed(int, mode_t) override { return errno = EOPNOTSUPP, -1; }
  int open_at(int dir, const char* name, int flags, mode_t mode) override {
    const int fd = WatchingDisk::open_at(dir, name, flags, mode);
    if (fd >= 0 && std::string(name).rfind("x.kavro.bmp.~", 0) == 0) {
      map_ = fd;
      write_text(folder_ + "/x.kavro.lev", "another run's level\n");
    }
    return fd;
  }
  ssize_t write(int fd, const void* data, size_t size) override {
    if (fd == map_) return errno = ENOSPC, -1;
    return WatchingDisk::write(fd, data, size);
  }
  ssize_t write_at(int fd, const void* data, size_t size, off_t at) override {
    if (fd == map_) return errno = ENOSPC, -1;
    return WatchingDisk::write_at(fd, data, size, at);
  }

 private:
  std::string folder_;
  int map_ = -1;
};

// A TOU level whose collision map fails keeps its artwork only where no level stands: looked at
// as the artwork is put in place, under the lock, not before the files were written.
TEST(FolderLock, TheArtworkAloneIsKeptOnlyWhereNoLevelStandsAsItIsPlaced) {
  init_test_video();
  TempDir dir;
  write_file(dir.file("x.tou"), read_file(example_path("cave.tou")));
  RacedDisk raced(dir.path());
  RunResult run;
  {
    DiskScope scope(raced);
    run = run_kavroconv_here(dir.path(), {"x.tou"});
  }
  EXPECT_EQ(run.err, "x.kavro.bmp: Error writing to datastream\n");
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"x.kavro.lev", "x.tou"}));
  EXPECT_EQ(read_text(dir.file("x.kavro.lev")), "another run's level\n");
}

// The system's disk on a file system that makes no unnamed files, but the archive of a compact
// level finds the disk full.
class FullArchiveDisk : public WatchingDisk {
 public:
  using WatchingDisk::WatchingDisk;
  int open_unnamed(int, mode_t) override { return errno = EOPNOTSUPP, -1; }
  int open_at(int dir, const char* name, int flags, mode_t mode) override {
    const int fd = WatchingDisk::open_at(dir, name, flags, mode);
    if (fd >= 0 && std::string(name).find(".compact.lev.~") != std::string::npos) archive_ = fd;
    return fd;
  }
  ssize_t write(int fd, const void* data, size_t size) override {
    if (fd == archive_) return errno = ENOSPC, -1;
    return WatchingDisk::write(fd, data, size);
  }
  ssize_t write_at(int fd, const void* data, size_t size, off_t at) override {
    if (fd == archive_) return errno = ENOSPC, -1;
    return WatchingDisk::write_at(fd, data, size, at);
  }
  ssize_t copy(int in, int out, off_t at, size_t size) override {
    if (out == archive_) return errno = ENOSPC, -1;
    return WatchingDisk::copy(in, out, at, size);
  }

 private:
  int archive_ = -1;
};

// The entry ID of `archive` read whole.
std::string entry_of(const std::string& archive, const char* id) {
  KdatArchivePtr opened(kdat_open_file(archive.c_str()));
  if (!opened) return "(no archive)";
  SDL_RWops* item = kdat_get_item(opened.get(), id, 0);
  if (!item) return "(no entry)";
  std::string bytes(kdat_get_item_size(opened.get(), id, 0), '\0');
  const size_t got = bytes.empty() ? 0 : SDL_RWread(item, &bytes[0], 1, bytes.size());
  return got == bytes.size() ? bytes : "(short entry)";
}

// Packed from their temporary names, the separate files of a compact level appear under their
// names only when its archive fails: then all of them, complete, as the archive would hold them.
TEST(FolderLock, TheSeparateFilesArePlacedOnlyWhenTheArchiveFails) {
  init_test_video();
  TempDir packed, failed;
  write_file(packed.file("cave.tou"), read_file(example_path("cave.tou")));
  write_file(failed.file("cave.tou"), read_file(example_path("cave.tou")));
  ASSERT_EQ(run_kavroconv_here(packed.path(), {"--compact", "cave.tou"}).status, 0);
  FullArchiveDisk full(failed.path());
  RunResult run;
  {
    DiskScope scope(full);
    run = run_kavroconv_here(failed.path(), {"--compact", "cave.tou"});
  }
  EXPECT_NE(run.err.find("cave.compact.lev"), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find("Saved"), std::string::npos) << run.out;
  EXPECT_EQ(list_dir(failed.path()), (std::vector<std::string>{"cave.tmp.kavro.bmp", "cave.tmp.kavro.jpg",
                                                               "cave.tmp.kavro.lev", "cave.tou"}));
  EXPECT_EQ(full.seen["rename jpg"], "locked");
  const std::string archive = packed.file("cave.compact.lev");
  EXPECT_TRUE(read_text(failed.file("cave.tmp.kavro.jpg")) == entry_of(archive, "ARTWORK"));
  EXPECT_TRUE(read_text(failed.file("cave.tmp.kavro.bmp")) == entry_of(archive, "COLLISION"));
  EXPECT_TRUE(read_text(failed.file("cave.tmp.kavro.lev")) == entry_of(archive, "SOURCE"));
}

}  // namespace
