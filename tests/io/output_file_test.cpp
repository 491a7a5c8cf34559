// The output owner: a file is complete at its path or not there at all, an earlier file survives
// every failure, nothing is written through a link, and no temporary file is ever left.
#include "io/output_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "io/fault_injection.h"
#include "io/file_io.h"
#include "support/test_support.h"

using namespace kavro;
using namespace kavro_test;

namespace {

// Sets a fault plan for the scope of a test and clears it again.
using Faults = FaultsOn;

Bytes pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 31 + i / 253);
  return b;
}

TEST(OutputFile, CommitPutsTheCompleteFileInPlaceAndLeavesNothingElse) {
  TempDir dir;
  const std::string path = dir.file("out.bin");
  write_text(path, "earlier");
  const Bytes data = pattern(100000);  // past the buffer, in pieces of several sizes
  OutputFile out(path);
  ASSERT_TRUE(out.open());
  EXPECT_EQ(read_text(path), "earlier") << "nothing reaches the path before the commit";
  for (size_t at = 0, piece = 1; at < data.size(); at += piece, piece = piece * 3 % 9001 + 1) {
    ASSERT_TRUE(out.write(data.data() + at, std::min(piece, data.size() - at)));
  }
  ASSERT_TRUE(out.commit()) << strerror(out.error());
  EXPECT_EQ(read_file(path), data);
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"out.bin"});
}

TEST(OutputFile, SeeksBackToPatchAHeaderAcrossTheBuffer) {
  TempDir dir;
  const std::string path = dir.file("patched");
  Bytes want = pattern(10000);
  OutputFile out(path);
  ASSERT_TRUE(out.open());
  ASSERT_TRUE(out.write(Bytes(8, 0).data(), 8));
  ASSERT_TRUE(out.write(want.data() + 8, want.size() - 8));
  ASSERT_TRUE(out.seek(0, SEEK_SET));
  ASSERT_TRUE(out.write(want.data(), 8));
  ASSERT_TRUE(out.seek(0, SEEK_END));
  EXPECT_EQ(out.tell(), int64_t(want.size()));
  ASSERT_TRUE(out.write("end", 3));
  want.insert(want.end(), {'e', 'n', 'd'});
  ASSERT_TRUE(out.commit());
  EXPECT_EQ(read_file(path), want);
}

TEST(OutputFile, SdlStreamWritesSeeksAndTellsThroughTheOwner) {
  TempDir dir;
  const std::string path = dir.file("stream");
  OutputFile out(path);
  ASSERT_TRUE(out.open());
  SDL_RWops* rw = out.stream();
  ASSERT_NE(rw, nullptr);
  EXPECT_EQ(SDL_RWwrite(rw, "abcdef", 1, 6), 6);
  EXPECT_EQ(SDL_RWseek(rw, 2, RW_SEEK_SET), 2);
  EXPECT_EQ(SDL_RWwrite(rw, "XY", 2, 1), 1);
  EXPECT_EQ(SDL_RWtell(rw), 4);
  EXPECT_EQ(SDL_RWseek(rw, 0, RW_SEEK_END), 6);
  char byte;
  EXPECT_EQ(SDL_RWread(rw, &byte, 1, 1), -1) << "the stream is for writing only";
  ASSERT_TRUE(out.commit());
  EXPECT_EQ(read_text(path), "abXYef");
}

// The system's disk, but every close really closes and then fails with EIO, as a close on a
// full network file system does; it keeps the descriptors it closed.
class CloseFails : public Disk {
 public:
  int open_at(int dir, const char* name, int flags, mode_t mode) override {
    return system_disk().open_at(dir, name, flags, mode);
  }
  int open_memory() override { return system_disk().open_memory(); }
  ssize_t read(int fd, void* data, size_t size) override {
    return system_disk().read(fd, data, size);
  }
  ssize_t read_at(int fd, void* data, size_t size, off_t at) override {
    return system_disk().read_at(fd, data, size, at);
  }
  ssize_t write(int fd, const void* data, size_t size) override {
    return system_disk().write(fd, data, size);
  }
  ssize_t write_at(int fd, const void* data, size_t size, off_t at) override {
    return system_disk().write_at(fd, data, size, at);
  }
  off_t seek(int fd, off_t offset, int whence) override {
    return system_disk().seek(fd, offset, whence);
  }
  ssize_t copy(int in, int out, off_t at, size_t size) override {
    return system_disk().copy(in, out, at, size);
  }
  int truncate(int fd) override { return system_disk().truncate(fd); }
  int close(int fd) override {
    closed.push_back(fd);
    system_disk().close(fd);
    errno = EIO;
    return -1;
  }
  int rename_at(int dir, const char* from, const char* to) override {
    return system_disk().rename_at(dir, from, to);
  }
  int exchange_at(int dir, const char* a, const char* b) override {
    return system_disk().exchange_at(dir, a, b);
  }
  int unlink_at(int dir, const char* name) override { return system_disk().unlink_at(dir, name); }
  int open_unnamed(int dir, mode_t mode) override { return system_disk().open_unnamed(dir, mode); }
  int link_at(int fd, int dir, const char* name) override {
    return system_disk().link_at(fd, dir, name);
  }
  std::vector<int> closed;
};

size_t open_descriptors() { return list_dir("/proc/self/fd").size(); }

TEST(OutputFile, AnyFailureKeepsTheEarlierFileAndLeavesNoTemporaryFile) {
  struct Case {
    const char* name;
    FaultPlan plan;
    int error;
    CloseFails* disk;  // in place of the faulty disk
  };
  FaultPlan after_bytes;
  after_bytes.fail_after_bytes = 5000;
  FaultPlan at_close;
  at_close.fail_close = true;
  at_close.error = EIO;
  CloseFails real_close_fails;
  const Case cases[] = {{"full after 5000 bytes", after_bytes, ENOSPC, nullptr},
                        {"close fails", at_close, EIO, nullptr},
                        {"the real close fails after closing", FaultPlan(), EIO,
                         &real_close_fails}};
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.file("level.kavro.bmp");
    write_text(path, "earlier");
    const size_t descriptors = open_descriptors();
    std::optional<Faults> faults;
    std::optional<DiskScope> own_disk;
    if (c.disk) own_disk.emplace(*c.disk);
    else faults.emplace(c.plan);
    const Bytes data = pattern(20000);
    {
      OutputFile out(path);
      ASSERT_TRUE(out.open()) << c.name;
      const bool wrote = out.write(data.data(), data.size());
      EXPECT_FALSE(wrote && out.commit()) << c.name;
      EXPECT_EQ(out.error(), c.error) << c.name;
      EXPECT_FALSE(out.committed()) << c.name;
    }
    if (c.disk) {
      // The owner's one descriptor was closed, once, for real.
      ASSERT_EQ(c.disk->closed.size(), 1u) << c.name;
      EXPECT_EQ(fcntl(c.disk->closed[0], F_GETFD), -1) << c.name;
    } else {
      EXPECT_EQ(fault_plan().fired, 1) << c.name;
    }
    EXPECT_EQ(open_descriptors(), descriptors) << c.name;
    EXPECT_EQ(read_text(path), "earlier") << c.name;
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"level.kavro.bmp"}) << c.name;
  }
}

// Every operation of the owner failing in turn: the outcome is a complete file or the earlier
// one, and the sweep must really have made each operation fail.
TEST(OutputFile, EachOperationFailingInTurn) {
  const Bytes data = pattern(30000);
  for (long n = 1;; ++n) {
    TempDir dir;
    const std::string path = dir.file("f");
    write_text(path, "earlier");
    FaultPlan plan;
    plan.fail_operation = n;
    plan.error = n % 2 ? EIO : ENOSPC;
    Faults faults(plan);
    bool committed;
    {
      OutputFile out(path);
      committed = out.open() && out.write(data.data(), data.size()) && out.commit();
    }
    const bool fired = fault_plan().fired == 1;
    if (committed) {
      EXPECT_FALSE(fired) << "operation " << n << " failed but the file was committed";
      EXPECT_EQ(read_file(path), data);
      EXPECT_GT(n, 3) << "the sweep ended before it reached the writes";
      break;
    }
    EXPECT_TRUE(fired) << "operation " << n;
    EXPECT_EQ(read_text(path), "earlier") << "operation " << n;
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"f"}) << "operation " << n;
  }
}

TEST(OutputFile, AFolderAtThePathFailsBeforeAnythingIsWritten) {
  TempDir dir;
  const std::string path = dir.file("level.kavro.lev");
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  OutputFile out(path);
  EXPECT_FALSE(out.open());
  EXPECT_EQ(out.error(), EISDIR);
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"level.kavro.lev"});
}

TEST(OutputFile, ALinkAtThePathIsReplacedNotWrittenThrough) {
  TempDir dir;
  const std::string target = dir.file("elsewhere");
  write_text(target, "keep me");
  const std::string path = dir.file("cave.kavro.jpg");
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  OutputFile out(path);
  ASSERT_TRUE(out.open());
  ASSERT_TRUE(out.write("new", 3));
  ASSERT_TRUE(out.commit());
  EXPECT_EQ(read_text(target), "keep me");
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(read_text(path), "new");
}

// In a folder that takes no new file the owner fails at once, with the error of the folder.
// Root may write anywhere, so the child drops to an ordinary user first.
TEST(OutputFile, AReadOnlyFolderFailsAtOpen) {
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
  const std::string path = dir.file("x");
  const pid_t pid = fork();
  if (pid == 0) {
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(125);
    OutputFile out(path);
    const bool opened = out.open();
    _exit(opened ? 1 : out.error() == EACCES ? 0 : 2);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 125) GTEST_SKIP() << "cannot run as an ordinary user here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  chmod(dir.path().c_str(), 0700);
  EXPECT_TRUE(list_dir(dir.path()).empty());
}

TEST(OutputFile, NewFilesGetTheModeOfAnOrdinaryCreatedFile) {
  TempDir dir;
  const mode_t old = umask(022);
  {
    OutputFile out(dir.file("m"));
    ASSERT_TRUE(out.open() && out.commit());
  }
  umask(old);
  struct stat st;
  ASSERT_EQ(stat(dir.file("m").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// The folder of a level replaced by a link while its files are written: every step happens in
// the folder the files were opened in, nothing reaches the link's target, nothing is left.
TEST(OutputSet, AFolderReplacedByALinkMidWayKeepsTheLevelInTheFolderItStartedIn) {
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "over an earlier level" : "a new level");
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("levels").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("elsewhere").c_str(), 0755), 0);
    if (earlier) {
      write_text(dir.file("levels/a.pcx"), "earlier a");
      write_text(dir.file("levels/a.lev"), "earlier b");
    }
    const std::string a = dir.file("levels/a.pcx"), b = dir.file("levels/a.lev");
    OutputSet files;
    OutputFile& first = files.add(a);
    ASSERT_TRUE(first.write("new a", 5) && first.finish());
    // The folder is moved away and its name made a link to another folder.
    ASSERT_EQ(rename(dir.file("levels").c_str(), dir.file("moved").c_str()), 0);
    ASSERT_EQ(symlink("elsewhere", dir.file("levels").c_str()), 0);
    OutputFile& second = files.add(b);
    ASSERT_TRUE(second.write("new b", 5) && second.finish());
    ASSERT_TRUE(files.commit()) << strerror(files.error());
    EXPECT_EQ(list_dir(dir.file("moved")), (std::vector<std::string>{"a.lev", "a.pcx"}));
    EXPECT_EQ(read_text(dir.file("moved/a.pcx")), "new a");
    EXPECT_EQ(read_text(dir.file("moved/a.lev")), "new b");
    EXPECT_EQ(list_dir(dir.file("elsewhere")), std::vector<std::string>{});
  }
}

// A set puts in place files that their writers finished; one left unfinished fails the commit
// (EBADF) and nothing of the set is placed, the earlier files stay.
TEST(OutputSet, AFileItsWriterDidNotFinishIsNotPlaced) {
  TempDir dir;
  const std::string a = dir.file("a.pcx"), b = dir.file("a.lev");
  write_text(b, "earlier b");
  OutputSet files;
  OutputFile& first = files.add(a);
  ASSERT_TRUE(first.write("new a", 5) && first.finish());
  ASSERT_TRUE(files.add(b).write("new b", 5));
  EXPECT_FALSE(files.commit());
  EXPECT_EQ(files.error(), EBADF);
  EXPECT_EQ(files.failed_path(), b);
  EXPECT_EQ(read_text(b), "earlier b");
  EXPECT_FALSE(file_exists(a));
}

// The system's disk, counting the files made under a temporary name and the links; the Nth
// link fails (EIO), and with `unnamed` false it makes no unnamed files, as a file system
// without O_TMPFILE.
class LinkFails : public CloseFails {
 public:
  long fail_link = 0;
  bool unnamed = true;
  long links = 0;
  long temporaries = 0;
  int open_at(int dir, const char* name, int flags, mode_t mode) override {
    if (flags & O_CREAT) ++temporaries;
    return system_disk().open_at(dir, name, flags, mode);
  }
  int close(int fd) override { return system_disk().close(fd); }
  int open_unnamed(int dir, mode_t mode) override {
    if (!unnamed) return errno = EOPNOTSUPP, -1;
    return system_disk().open_unnamed(dir, mode);
  }
  int link_at(int fd, int dir, const char* name) override {
    if (++links == fail_link) return errno = EIO, -1;
    return system_disk().link_at(fd, dir, name);
  }
};

// A level of three files linked where nothing stands and swapped in where an earlier file
// does: a failing link, the last one too, leaves the earlier level as it was and no file of the
// new one; where the file system makes no unnamed files, each is made under a temporary name
// and renamed, as ever.
TEST(OutputSet, ALinkThatFailsKeepsTheEarlierLevel) {
  struct Case {
    const char* name;
    std::vector<bool> earlier;  // a.jpg, a.bmp, a.lev
    long fail_link;
    bool unnamed;
    bool committed;
    long temporaries;  // made under a temporary name
  } cases[] = {
      {"a new level", {false, false, false}, 0, true, true, 0},
      {"a new level, its last link fails", {false, false, false}, 3, true, false, 0},
      {"over an earlier level", {true, true, true}, 0, true, true, 0},
      // A file where an earlier one stands is linked twice: where the earlier one stands, which
      // fails with EEXIST, then under its temporary name.
      {"over an earlier level, the last link fails", {true, true, true}, 6, true, false, 0},
      {"over an earlier last file, its link fails", {false, false, true}, 4, true, false, 0},
      {"over an earlier first file, the last link fails", {true, false, false}, 4, true, false, 0},
      {"no unnamed files, a new level", {false, false, false}, 0, false, true, 3},
      {"no unnamed files, over an earlier level", {true, true, true}, 0, false, true, 3},
  };
  const std::vector<std::string> names = {"a.jpg", "a.bmp", "a.lev"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<std::string> before;
    for (size_t i = 0; i < names.size(); ++i) {
      if (c.earlier[i]) {
        write_text(dir.file(names[i]), "earlier " + names[i]);
        before.push_back(names[i]);
      }
    }
    LinkFails disk;
    disk.fail_link = c.fail_link;
    disk.unnamed = c.unnamed;
    bool committed;
    {
      DiskScope scope(disk);
      OutputSet files;
      for (const std::string& name : names) {
        OutputFile& f = files.add(dir.file(name));
        ASSERT_TRUE(f.write(("new " + name).data(), 4 + name.size()) && f.finish());
      }
      committed = files.commit();
      if (!committed) {
        EXPECT_EQ(files.error(), EIO);
        EXPECT_EQ(files.failed_path(), dir.file("a.lev"));
        EXPECT_TRUE(files.stranded().empty());
      }
    }
    EXPECT_EQ(committed, c.committed);
    EXPECT_EQ(disk.temporaries, c.temporaries);
    std::vector<std::string> want = committed ? names : before;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(list_dir(dir.path()), want);
    for (size_t i = 0; i < names.size(); ++i) {
      if (committed) {
        EXPECT_EQ(read_text(dir.file(names[i])), "new " + names[i]);
      } else if (c.earlier[i]) {
        EXPECT_EQ(read_text(dir.file(names[i])), "earlier " + names[i]);
      }
    }
  }
}

// Files written one by one while a FolderHeld scope lives (a compact level's archive after its
// separate files) go into the folder as it was when the scope began; without a scope, into
// whatever the path names.
TEST(FolderHeld, FilesOfTheScopeGoIntoTheFolderItBeganWith) {
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "held" : "not held");
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("levels").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("elsewhere").c_str(), 0755), 0);
    std::optional<FolderHeld> scope;
    if (held) scope.emplace(dir.file("levels"));
    ASSERT_EQ(rename(dir.file("levels").c_str(), dir.file("moved").c_str()), 0);
    ASSERT_EQ(symlink("elsewhere", dir.file("levels").c_str()), 0);
    ASSERT_EQ(write_file_checked(dir.file("levels/a.compact.lev"), "new", 3), 0);
    EXPECT_EQ(list_dir(dir.file(held ? "moved" : "elsewhere")),
              std::vector<std::string>{"a.compact.lev"});
    EXPECT_EQ(list_dir(dir.file(held ? "elsewhere" : "moved")), std::vector<std::string>{});
  }
}

// A temporary name fits in NAME_MAX whatever the final name's length.
TEST(OutputFile, TemporaryNamesOfLongNamesAreCutToFit) {
  struct Case {
    size_t length;
    size_t kept;  // bytes of the name before ".~XXXXXX"
  };
  const Case kCases[] = {{1, 1}, {247, 247}, {248, 247}, {255, 247}};
  for (const Case& c : kCases) {
    const std::string name = "d/" + std::string(c.length, 'x');
    const std::string temp = temporary_name_beside(name);
    EXPECT_EQ(temp.size(), 2 + c.kept + 8) << c.length;
    EXPECT_EQ(temp.substr(0, 2 + c.kept), name.substr(0, 2 + c.kept)) << c.length;
    EXPECT_EQ(temp.substr(2 + c.kept, 2), ".~") << c.length;
  }
  TempDir dir;
  OutputFile too_long(dir.file(std::string(256, 'x')));
  EXPECT_FALSE(too_long.open());
  EXPECT_EQ(too_long.error(), ENAMETOOLONG);
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{});
}

}  // namespace
