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

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "containers/kdat.h"
#include "io/disk.h"
#include "io/fault_injection.h"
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
  // The removal of a temporary name ("unlink temporary jpg") is told from that of a final one.
  int unlink_at(int dir, const char* name) override {
    note(std::string(name).find(".~") == std::string::npos ? "unlink" : "unlink temporary", name);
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

// Every file is written before any lock is taken. A fresh level's files are written with no name
// and linked at their own without the lock (never under a temporary name, never renamed), as is
// a compact level's archive, packed from its separate files' temporary names. The lock is taken
// only where a level's files go over earlier ones (each earlier file swapped out and removed
// under it), and where a compact level removes the separate files an earlier run left.
TEST(FolderLock, HeldOnlyToReplaceOrRemove) {
  init_test_video();
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> want;
    std::string out = "";  // the -o folder, whose lock it is then
    std::vector<std::string> earlier = {};  // files that stand in the folder before the run
  } cases[] = {
      {{"cave.tou"},
       {{"write jpg", "unlocked"}, {"write bmp", "unlocked"}, {"write lev", "unlocked"},
        {"link jpg", "unlocked"}, {"link bmp", "unlocked"}, {"link lev", "unlocked"}}},
      {{"--kcmap", "cave.tou"},
       {{"write jpg", "unlocked"}, {"write kcmap", "unlocked"}, {"write lev", "unlocked"},
        {"link jpg", "unlocked"}, {"link kcmap", "unlocked"}, {"link lev", "unlocked"}}},
      // The separate files are packed from their temporary names and removed from there.
      {{"--compact", "cave.tou"},
       {{"write jpg", "unlocked"}, {"write bmp", "unlocked"}, {"write lev", "unlocked"},
        {"write compact.lev", "unlocked"}, {"link compact.lev", "unlocked"},
        {"unlink temporary jpg", "unlocked"}, {"unlink temporary bmp", "unlocked"},
        {"unlink temporary lev", "unlocked"}}},
      {{"-o", "out", "cave.tou"},
       {{"write jpg", "unlocked"}, {"write bmp", "unlocked"}, {"write lev", "unlocked"},
        {"link jpg", "unlocked"}, {"link bmp", "unlocked"}, {"link lev", "unlocked"}},
       "out"},
      // Over an earlier level: each file is swapped in, and the earlier one removed, under it. (A
      // link of a file tried where something stands is seen too.)
      {{"cave.tou"},
       {{"write jpg", "unlocked"}, {"write bmp", "unlocked"}, {"write lev", "unlocked"},
        {"link jpg", "locked"}, {"link bmp", "locked"}, {"link lev", "locked"},
        {"rename jpg", "locked"}, {"rename bmp", "locked"}, {"rename lev", "locked"},
        {"unlink temporary jpg", "locked"}, {"unlink temporary bmp", "locked"},
        {"unlink temporary lev", "locked"}},
       "",
       {"cave.kavro.jpg", "cave.kavro.bmp", "cave.kavro.lev"}},
      // One earlier file of the three is enough.
      {{"-o", "out", "cave.tou"},
       {{"write jpg", "unlocked"}, {"write bmp", "unlocked"}, {"write lev", "unlocked"},
        {"link jpg", "locked"}, {"link bmp", "locked"}, {"link lev", "locked"},
        {"rename lev", "locked"}, {"unlink temporary lev", "locked"}},
       "out",
       {"cave.kavro.lev"}},
      // The archive goes over the earlier one in one rename, under the lock, and the separate
      // files an earlier run left are removed under it.
      {{"--compact", "cave.tou"},
       {{"write jpg", "unlocked"}, {"write bmp", "unlocked"}, {"write lev", "unlocked"},
        {"write compact.lev", "unlocked"}, {"link compact.lev", "unlocked"},
        {"rename compact.lev", "locked"},
        {"unlink temporary jpg", "locked"}, {"unlink temporary bmp", "locked"},
        {"unlink temporary lev", "locked"}, {"unlink jpg", "locked"}, {"unlink bmp", "locked"},
        {"unlink lev", "locked"}},
       "",
       {"cave.compact.lev", "cave.tmp.kavro.bmp"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir.file("cave.tou"), read_file(example_path("cave.tou")));
    const std::string folder = c.out.empty() ? dir.path() : dir.file(c.out);
    if (!c.out.empty()) {
      ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    }
    for (const std::string& name : c.earlier) write_text(folder + "/" + name, "earlier\n");
    const std::string what = c.args[0] + (c.earlier.empty() ? "" : " over " + c.earlier[0]);
    WatchingDisk watching(folder);
    RunResult run;
    {
      DiskScope scope(watching);
      run = run_kavroconv_here(dir.path(), c.args);
    }
    EXPECT_EQ(run.status, 0) << what << run.err;
    EXPECT_NE(run.out.find("Saved"), std::string::npos) << what << run.out;
    EXPECT_EQ(watching.seen, c.want) << what;
    // Temporary names: a compact level's separate files, and files that go over earlier ones.
    for (const std::string& name : watching.temporaries) {
      bool over_earlier = false;
      for (const std::string& e : c.earlier) over_earlier = over_earlier || name.rfind(e + ".~", 0) == 0;
      EXPECT_TRUE(name.rfind("cave.tmp.kavro.", 0) == 0 || over_earlier) << what << ": " << name;
    }
    for (const std::string& name : list_dir(folder)) {
      EXPECT_TRUE(name.find(".~") == std::string::npos && name.find(".tmp.") == std::string::npos)
          << what << ": " << name << " left";
      if (name != "cave.tou") {
        EXPECT_NE(read_text(folder + "/" + name), "earlier\n") << what << ": " << name;
      }
    }
    EXPECT_FALSE(locked(folder)) << what << ": still locked after the run";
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

// Waits up to a minute until `pid` waits for a lock (true) or ends (false, its status kept).
bool waits_for_a_lock_or_ends(pid_t pid, int* status) {
  for (int tries = 0; tries < 60000; ++tries) {
    if (waits_for_a_lock(pid)) return true;
    if (waitpid(pid, status, WNOHANG) == pid) return false;
    const timespec step{0, 1000000};
    nanosleep(&step, nullptr);
  }
  return waits_for_a_lock(pid);
}

// Runs of kavroconv against a lock held by another process. A fresh level, or a compact one with
// no separate files left by an earlier run, never waits for it, but one named as a compact
// level's separate files, whose compact run removes files of those names under the lock. One that goes over an earlier
// level writes its files while it waits, waits only to put them in place, and then leaves the
// whole level; a compact level places its archive and waits only to remove the separate files an
// earlier run left.
TEST(FolderLock, ARunWaitsForTheLockOnlyToReplaceOrRemove) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> earlier;  // files that stand before the run, "earlier\n" each
    bool waits;
    std::vector<std::string> while_waiting;  // the names then, cave.tou left out
    std::vector<std::string> after;          // the names once the lock is released
  } cases[] = {
      {{"cave.tou"}, {}, false, {}, {"cave.kavro.bmp", "cave.kavro.jpg", "cave.kavro.lev"}},
      {{"--compact", "cave.tou"}, {}, false, {}, {"cave.compact.lev"}},
      // Named as cave.tou's separate files, which its compact step removes under the lock.
      {{"cave.tmp.tou"},
       {},
       true,
       {},
       {"cave.tmp.kavro.bmp", "cave.tmp.kavro.jpg", "cave.tmp.kavro.lev"}},
      // The files wait with no name; the earlier ones stand as they were.
      {{"cave.tou"},
       {"cave.kavro.bmp", "cave.kavro.jpg", "cave.kavro.lev"},
       true,
       {"cave.kavro.bmp", "cave.kavro.jpg", "cave.kavro.lev"},
       {"cave.kavro.bmp", "cave.kavro.jpg", "cave.kavro.lev"}},
      {{"cave.tou"},
       {"cave.kavro.lev"},
       true,
       {"cave.kavro.lev"},
       {"cave.kavro.bmp", "cave.kavro.jpg", "cave.kavro.lev"}},
      // The archive stands, new, while the earlier separate files wait for their removal.
      {{"--compact", "cave.tou"},
       {"cave.tmp.kavro.lev"},
       true,
       {"cave.compact.lev", "cave.tmp.kavro.lev"},
       {"cave.compact.lev"}},
  };
  for (const Case& c : cases) {
    const std::string input = c.args.back();
    const std::string what = input + " " + c.args[0] + (c.earlier.empty() ? "" : " over " + c.earlier[0]);
    TempDir dir, logs;
    write_file(dir.file(input), read_file(example_path("cave.tou")));
    for (const std::string& name : c.earlier) write_text(dir.file(name), "earlier\n");
    std::optional<FolderLock> lock;
    lock.emplace(dir.path());
    const pid_t pid = start_kavroconv(dir.path(), c.args, logs.file("out"));
    ASSERT_GT(pid, 0);
    int status = 0;
    const bool waits = waits_for_a_lock_or_ends(pid, &status);
    EXPECT_EQ(waits, c.waits) << what << ": " << read_text(logs.file("out"));
    if (waits) {
      std::vector<std::string> names;
      for (const std::string& name : list_dir(dir.path())) {
        if (name == input) continue;
        names.push_back(name);
        const bool archive = name == "cave.compact.lev";
        EXPECT_EQ(read_text(dir.file(name)) == "earlier\n", !archive)
            << what << ": " << name << " while the lock is held";
      }
      EXPECT_EQ(names, c.while_waiting) << what;
    }
    lock.reset();
    if (waits) {
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << what << read_text(logs.file("out"));
    std::vector<std::string> want = c.after;
    want.push_back(input);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(list_dir(dir.path()), want) << what;
    for (const std::string& name : c.after) {
      EXPECT_NE(read_text(dir.file(name)), "earlier\n") << what << ": " << name;
    }
  }
}

// Another kavroconv started before the Nth counted call of the run in this process, and waited
// for until it ends or waits for the folder's lock (which this run may hold then).
struct Rival {
  long at = 0;
  std::string dir;
  std::vector<std::string> args;
  std::string log;
  pid_t pid = -1;
  bool ended = false;
  int status = 0;
};

void start_rival(void* context) {
  Rival& rival = *static_cast<Rival*>(context);
  if (fault_plan().operations != rival.at || rival.pid > 0) return;
  rival.pid = start_kavroconv(rival.dir, rival.args, rival.log);
  rival.ended = rival.pid > 0 && !waits_for_a_lock_or_ends(rival.pid, &rival.status);
}

// A copy of the example cave whose artwork, collision map and configuration all differ from
// the example's: an author's letter, the water's colour and a bit of the picture's scan changed.
Bytes other_cave() {
  Bytes cave = read_file(example_path("cave.tou"));
  const uint32_t start = cave[22] | cave[23] << 8 | cave[24] << 16 | uint32_t(cave[25]) << 24;
  const uint32_t end = cave[26] | cave[27] << 8 | cave[28] << 16 | uint32_t(cave[29]) << 24;
  cave[34] = 'Z';
  cave[293] ^= 0x55;
  cave[(start + end) / 2] ^= 0x01;
  return cave;
}

// A folder with a/cave.tou (the example), b/cave.tou (other_cave), b/cave.wings (the example
// lagoon) and an empty output folder out.
void lay_out_inputs(const TempDir& dir) {
  ASSERT_EQ(mkdir(dir.file("a").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(dir.file("b").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(dir.file("out").c_str(), 0700), 0);
  write_file(dir.file("a/cave.tou"), read_file(example_path("cave.tou")));
  write_file(dir.file("b/cave.tou"), other_cave());
  write_file(dir.file("b/cave.wings"), read_file(example_path("lagoon.wings")));
}

// What `runs` leave in out, one after another.
Files after_runs(const std::vector<std::vector<std::string>>& runs) {
  TempDir dir;
  lay_out_inputs(dir);
  RunOptions options;
  options.cwd = dir.path();
  for (const std::vector<std::string>& args : runs) {
    EXPECT_EQ(run_kavroconv(args, options).status, 0);
  }
  return files_in(dir.file("out"));
}

// Another run of the same level, or of an input with the same base name, puts its files in
// place before any call of this run's: before its files are made, between any two links of a
// fresh level's files, while it waits for the lock or holds it. Either run may come first, but
// the folder always ends as one run after the other would leave it: never some files of one
// level and some of the other, never a temporary file, never a separate file of a compact level.
TEST(FolderLock, AnotherRunAtAnyPointLeavesWhatOneAfterTheOtherWould) {
  init_test_video();
  struct Case {
    const char* name;
    std::vector<std::string> ours, theirs;
  } cases[] = {
      {"one level", {"-o", "out", "a/cave.tou"}, {"-o", "out", "b/cave.tou"}},
      {"one base name", {"-o", "out", "a/cave.tou"}, {"-o", "out", "b/cave.wings"}},
      {"compact", {"--compact", "-o", "out", "a/cave.tou"}, {"--compact", "-o", "out", "b/cave.tou"}},
  };
  for (const Case& c : cases) {
    const Files ours_last = after_runs({c.theirs, c.ours});
    const Files theirs_last = after_runs({c.ours, c.theirs});
    ASSERT_NE(ours_last, theirs_last) << c.name;
    long calls = 0;
    {
      TempDir dir;
      lay_out_inputs(dir);
      FaultsOn faults;
      ASSERT_EQ(run_kavroconv_here(dir.path(), c.ours).status, 0) << c.name;
      calls = fault_plan().operations;
    }
    ASSERT_GT(calls, 0) << c.name;
    for (long at = 1; at <= calls; ++at) {
      TempDir dir, logs;
      lay_out_inputs(dir);
      Rival rival;
      rival.at = at;
      rival.dir = dir.path();
      rival.args = c.theirs;
      rival.log = logs.file("rival");
      RunResult run;
      {
        FaultPlan plan;
        plan.before_operation = start_rival;
        plan.context = &rival;
        FaultsOn faults(plan);
        run = run_kavroconv_here(dir.path(), c.ours);
      }
      ASSERT_GT(rival.pid, 0) << c.name << ", before call " << at;
      if (!rival.ended) {
        ASSERT_EQ(waitpid(rival.pid, &rival.status, 0), rival.pid);
      }
      const std::string where = std::string(c.name) + ", the other run before call " + std::to_string(at);
      EXPECT_EQ(run.status, 0) << where << ": " << run.err;
      EXPECT_TRUE(WIFEXITED(rival.status) && WEXITSTATUS(rival.status) == 0)
          << where << ": " << read_text(rival.log);
      const Files left = files_in(dir.file("out"));
      EXPECT_TRUE(left == ours_last || left == theirs_last) << where << ": " << [&] {
        std::string names;
        for (const auto& [name, bytes] : left) {
          const auto ours = ours_last.find(name), theirs = theirs_last.find(name);
          names += " " + name + (ours != ours_last.end() && ours->second == bytes ? " (ours last)"
                                 : theirs != theirs_last.end() && theirs->second == bytes
                                     ? " (theirs last)"
                                     : " (neither)");
        }
        return names;
      }();
    }
  }
}

// The system's disk, but the link of the collision map at its name fails (EIO) after another
// run has put its whole level in place over the artwork this run linked before.
class ReplacedThenFailedDisk : public WatchingDisk {
 public:
  ReplacedThenFailedDisk(std::string folder, std::string dir, std::string log)
      : WatchingDisk(std::move(folder)), dir_(std::move(dir)), log_(std::move(log)) {}
  int link_at(int fd, int dir, const char* name) override {
    if (std::string(name) != "cave.kavro.bmp") return WatchingDisk::link_at(fd, dir, name);
    const pid_t pid = start_kavroconv(dir_, {"-o", "out", "b/cave.tou"}, log_);
    int status = -1;
    if (pid > 0) waitpid(pid, &status, 0);
    rival_ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return errno = EIO, -1;
  }
  bool rival_ok = false;

 private:
  std::string dir_, log_;
};

// A level whose link fails takes back only the files of its own that stand: one that another run
// replaced meanwhile is that run's, and stays.
TEST(FolderLock, AFailedLevelTakesBackOnlyItsOwnFiles) {
  init_test_video();
  const Files theirs = after_runs({{"-o", "out", "b/cave.tou"}});
  TempDir dir, logs;
  lay_out_inputs(dir);
  ReplacedThenFailedDisk disk(dir.file("out"), dir.path(), logs.file("rival"));
  RunResult run;
  {
    DiskScope scope(disk);
    run = run_kavroconv_here(dir.path(), {"-o", "out", "a/cave.tou"});
  }
  EXPECT_TRUE(disk.rival_ok) << read_text(logs.file("rival"));
  EXPECT_EQ(run.err, "out/cave.kavro.bmp: Input/output error\n");
  EXPECT_TRUE(files_in(dir.file("out")) == theirs) << "the other run's level is not whole";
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
