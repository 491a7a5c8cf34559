/*
 * Runs the command-line tools for tests and gives the tests their files, folders, captured
 * messages and a video set-up. run_kavroconv is the general runner: it forks, prepares the child
 * from the options, executes a program and collects its status and output; the pack, inspect and
 * schema helpers go through it with another program. run_kavroconv_here instead calls the tool's
 * main function inside the test process and collects its messages through a sink. Problems in the
 * helpers are mostly reported as test failures, after which a helper returns what it has, so
 * callers go on running.
 */
#include "support/test_support.h"

#include "common/messages.h"
#include "containers/kdat.h"
#include "driver/driver.h"
#include "io/tool_start.h"

#include <SDL.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <grp.h>

namespace kavro_test {

// If no folder can be made, path_ stays empty and the destructor has nothing to remove. An empty
// TMPDIR counts as unset.
TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/kavro-test-XXXXXX";
  // mkdtemp writes the final name over the X characters, so it needs a writable copy that ends in
  // NUL.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) {
    ADD_FAILURE() << "mkdtemp failed: " << strerror(errno);
    return;
  }
  path_ = buf.data();
}

static int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  chmod(path, 0700);  // a test may have taken permissions away
  return remove(path);
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  // The top folder needs its permissions back before nftw can list it.
  chmod(path_.c_str(), 0700);
  // FTW_DEPTH reports a folder after its contents, since remove() refuses one that is not empty.
  // FTW_PHYS reports symbolic links themselves instead of walking into their targets.
  nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// An unreadable file is a test failure and gives empty bytes, the same result as an empty file.
Bytes read_file(const std::string& path) {
  Bytes bytes;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) {
    ADD_FAILURE() << "cannot read " << path << ": " << strerror(errno);
    return bytes;
  }
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  fclose(f);
  return bytes;
}

std::string read_text(const std::string& path) {
  Bytes b = read_file(path);
  return std::string(b.begin(), b.end());
}

// Replaces any earlier content. The ASSERTs leave this function alone, so a caller goes on after a
// failure.
void write_file(const std::string& path, const Bytes& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path << ": " << strerror(errno);
  if (!bytes.empty()) {
    ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  }
  // Buffered bytes may reach the disk only at the close, so a full disk can show up here first.
  ASSERT_EQ(fclose(f), 0);
}

void write_text(const std::string& path, const std::string& text) {
  write_file(path, Bytes(text.begin(), text.end()));
}

// stat follows symbolic links, so a link whose target is missing counts as absent.
bool file_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Sorted, because readdir promises no order. A folder that cannot be opened gives an empty list
// without a test failure.
std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (!dir) return names;
  while (dirent* e = readdir(dir)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

Files files_in(const std::string& dir) {
  Files files;
  for (const std::string& name : list_dir(dir)) files[name] = read_file(dir + "/" + name);
  return files;
}

// The root is fixed at build time, so these paths do not depend on the current folder.
std::string source_path(const std::string& relative) {
  return std::string(KAVRO_SOURCE_DIR) + "/" + relative;
}
std::string example_path(const std::string& name) { return source_path("examples/" + name); }
std::string data_path(const std::string& name) { return source_path("tests/data/" + name); }

static std::string drain(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
  return text;
}

// Reads both pipes until each one is closed by the child; never blocks the child on a full pipe.
static void drain_pipes(int out_fd, int err_fd, RunResult& result) {
  struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* texts[2] = {&result.out, &result.err};
  int open_count = 2;
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      ADD_FAILURE() << "poll failed: " << strerror(errno);
      return;
    }
    for (int i = 0; i < 2; ++i) {
      // poll skips negative descriptors, which is how a finished pipe drops out. A hang-up also
      // sets revents, and read then returns the remaining bytes or 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        texts[i]->append(buf, size_t(n));
      } else if (n == 0 || errno != EINTR) {
        // End of file or a real error finishes this pipe; an interrupted read is tried again on
        // the next round.
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

// The child reports its own set-up failures by exit status: 124 for the pipe without a reader, 125
// for dropping privileges, 126 for the folder and 127 for a program that would not start. It
// leaves by execv or _exit, so the test process's exit handlers do not run a second time in it.
RunResult run_kavroconv(const std::vector<std::string>& args, const RunOptions& options) {
  RunResult result;
  // Output goes to files, not pipes, so that a large output can never block the child. With a
  // file-size limit the limit would cut those files too, so then the output goes through pipes
  // that this process drains while the child runs.
  const bool use_pipes = options.file_size_limit >= 0;
  FILE* out = nullptr;
  FILE* err = nullptr;
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  if (use_pipes) {
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
      ADD_FAILURE() << "pipe failed: " << strerror(errno);
      return result;
    }
  } else {
    out = tmpfile();
    err = tmpfile();
    if (!out || !err) {
      ADD_FAILURE() << "tmpfile failed";
      return result;
    }
  }
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(use_pipes ? out_pipe[1] : fileno(out), 1);
    dup2(use_pipes ? err_pipe[1] : fileno(err), 2);
    if (use_pipes) {
      close(out_pipe[0]);
      close(out_pipe[1]);
      close(err_pipe[0]);
      close(err_pipe[1]);
    }
    // With its read end closed, the pipe makes a write to standard output raise SIGPIPE. The loop
    // below closes the spare write end, leaving descriptor 1.
    if (options.output_reader_gone) {
      int gone[2];
      if (pipe(gone) != 0) _exit(124);
      close(gone[0]);
      dup2(gone[1], 1);
      signal(SIGPIPE, SIG_DFL);  // what happens then is the tool's own choice
    }
    for (int fd = 3; fd < 1024; ++fd) close(fd);  // the tool starts with the three streams only
    setsid();  // no controlling terminal
    if (options.as_nobody && getuid() == 0) {
      // The order matters: once setuid has given up root, the process may no longer change its
      // groups.
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(125);
    }
    // Comes after the change of user, so the folder must be open to that user too.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    if (options.open_files_limit >= 0) {
      struct rlimit lim;
      // The limit is one above the highest descriptor number allowed: 10 leaves 3 to 9, seven
      // besides the standard streams.
      lim.rlim_cur = lim.rlim_max = rlim_t(options.open_files_limit);
      setrlimit(RLIMIT_NOFILE, &lim);
    }
    if (options.file_size_limit >= 0) {
      // Decides what a write past the limit does: ignored, the write fails with EFBIG; by default,
      // the signal ends the tool. Both settings survive execv.
      signal(SIGXFSZ, options.size_signal_ignored ? SIG_IGN : SIG_DFL);
      struct rlimit lim;
      lim.rlim_cur = lim.rlim_max = rlim_t(options.file_size_limit);
      setrlimit(RLIMIT_FSIZE, &lim);
    }
    unsetenv("DISPLAY");
    // init_test_video sets this variable in the test process, and the child would otherwise
    // inherit it.
    unsetenv("SDL_VIDEODRIVER");
    // The tools print "…" in a UTF-8 locale and "..." in any other; the tests expect the first
    // unless they give a locale of their own.
    setenv("LC_ALL", "C.UTF-8", 1);
    // Runs last so that a test's own entries win over the settings above. putenv keeps the
    // pointers, and the strings in options live until execv.
    for (const std::string& e : options.env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    std::string program = options.program.empty() ? KAVROCONV_PATH : options.program;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  if (use_pipes) {
    // While this process holds the write ends, the pipes never report end of file and drain_pipes
    // would wait for ever.
    close(out_pipe[1]);
    close(err_pipe[1]);
    drain_pipes(out_pipe[0], err_pipe[0], result);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A tool ended by a signal gives 128 plus its number, as in a shell: SIGKILL, 9, gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (!use_pipes) {
    // The child shares the file offset and has moved it to the end of its output, so it must go
    // back before drain reads the descriptors.
    rewind(out);
    rewind(err);
    result.out = drain(fileno(out));
    result.err = drain(fileno(err));
    fclose(out);
    fclose(err);
  }
  return result;
}

RunResult run_kavropack(const std::vector<std::string>& args, RunOptions options) {
  options.program = KAVROPACK_PATH;
  return run_kavroconv(args, options);
}

const ExampleLevel EXAMPLE_LEVELS[3] = {
    {"canyon.vw", "canyon"}, {"lagoon.wings", "lagoon"}, {"cave.tou", "cave"}};

// Entries come in the archive's list order, repeated ids included. Messages from opening are
// captured and dropped; a failed open is a test failure and gives an empty list.
std::vector<std::pair<std::string, Bytes>> archive_entries(const std::string& path) {
  std::vector<std::pair<std::string, Bytes>> entries;
  kavro::KdatArchivePtr archive;
  capture_output([&] { archive.reset(kavro::kdat_open_file(path.c_str())); });
  EXPECT_TRUE(archive) << path;
  if (!archive) return entries;
  for (const kavro::KdatEntry* e = archive->entries.get(); e; e = e->next.get()) {
    Bytes bytes(e->size);
    SDL_RWseek(archive->stream.get(), int(e->position), RW_SEEK_SET);
    EXPECT_EQ(SDL_RWread(archive->stream.get(), bytes.data(), 1, int(bytes.size())),
              int(bytes.size()));
    entries.emplace_back(e->id, bytes);
  }
  return entries;
}

// For a repeated id the map keeps the first entry.
std::map<std::string, Bytes> archive_entries_by_id(const std::string& path) {
  const auto entries = archive_entries(path);
  return std::map<std::string, Bytes>(entries.begin(), entries.end());
}

// Also checks the JSON reports of the default tool against the schema, so tests that ask for one
// get that check without a call of their own. Another program in the options turns it off.
RunResult run_kavroinspect(const std::vector<std::string>& args, RunOptions options) {
  const bool default_tool = options.program.empty();
  if (default_tool) options.program = KAVROINSPECT_PATH;
  RunResult result = run_kavroconv(args, options);
  // After "--" a word "--json" may be a file name, so a command with "--" is not checked.
  const bool json = std::find(args.begin(), args.end(), "--json") != args.end() &&
                    std::find(args.begin(), args.end(), "--") == args.end();
  if (default_tool && json && !result.out.empty()) {
    const std::string errors = report_schema_errors(result.out);
    if (!errors.empty()) ADD_FAILURE() << "the JSON report does not match its schema:\n" << errors;
  }
  return result;
}

// Empty means the document passed. Otherwise the result holds the validator's status and output,
// which also covers a validator that could not start.
std::string report_schema_errors(const std::string& document) {
  TempDir dir;
  const std::string path = dir.file("report.json");
  write_text(path, document);
  RunOptions options;
  options.program = KAVRO_PYTHON3;
  const RunResult run = run_kavroconv(
      {source_path("tests/support/validate_report.py"),
       source_path("docs/kavroinspect-report.schema.json"), path},
      options);
  if (run.status == 0) return "";
  return "validator status " + std::to_string(run.status) + "\n" + run.out + run.err;
}

// Changes the folder of the whole test process while the tool runs, and goes back before
// returning.
RunResult run_kavroconv_here(const std::string& dir, const std::vector<std::string>& args) {
  char* cwd = getcwd(nullptr, 0);
  EXPECT_EQ(chdir(dir.c_str()), 0);
  std::vector<std::string> words = {"kavroconv"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of words, so words must not change after this.
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  srand(1);  // rand() of a process that never seeds it
  kavro::CollectingSink sink;
  RunResult result;
  {
    // The sink is in place for this block; its texts are read after the scope has ended.
    kavro::SinkScope scope(sink);
    result.status = kavro::run_tool(kavro::kavroconv_main, int(words.size()), argv.data(), 1);
  }
  EXPECT_EQ(chdir(cwd), 0);
  free(cwd);
  result.out = sink.text(kavro::Channel::OUT);
  result.err = sink.text(kavro::Channel::ERROR);
  return result;
}

Captured capture_output(const std::function<void()>& body) {
  kavro::CollectingSink sink;
  {
    kavro::SinkScope scope(sink);
    body();
  }
  return Captured{sink.text(kavro::Channel::OUT), sink.text(kavro::Channel::ERROR)};
}

// May be called by any test that needs video: once video is up it returns at once. The dummy
// driver needs no display and must be chosen before SDL_Init.
void init_test_video() {
  if (SDL_WasInit(SDL_INIT_VIDEO)) return;
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  atexit(SDL_Quit);
}

// sdl12-compat presents itself as SDL 1.2 with a patch level of 50 or more, above those of the
// classic library.
bool on_sdl12_compat() {
  const SDL_version* linked = SDL_Linked_Version();
  return linked->major == 1 && linked->minor == 2 && linked->patch >= 50;
}

// Returns 0, or -1 with errno set, for sockets as for mknod. The device number matters for device
// nodes and is ignored for other types.
int make_node(const std::string& path, unsigned type) {
  if (type != S_IFSOCK) return mknod(path.c_str(), mode_t(type) | 0644, makedev(1, 3));
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // The path and its closing NUL must both fit, so a path as long as sun_path is already too long.
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  const int bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // bind has made the node, which stays after the close. errno is saved because close may change
  // it.
  const int error = errno;
  close(fd);
  errno = error;
  return bound;
}

// Counts opens by name for entries directly in dir. The events are read after run returns, so
// whatever run starts must have finished by then.
std::map<std::string, int> opens_in(const std::string& dir, const std::function<void()>& run) {
  std::map<std::string, int> opens;
  const int watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  EXPECT_GE(watcher, 0);
  if (watcher < 0) return opens;
  // inotify merges an event with an identical one just before it. The close events, not counted
  // below, keep an open, close, open sequence at two opens.
  EXPECT_GE(inotify_add_watch(watcher, dir.c_str(), IN_OPEN | IN_CLOSE), 0);
  run();
  alignas(inotify_event) char buffer[65536];
  ssize_t n;
  // The watcher does not block, so read fails and ends the loop once the queue is empty.
  while ((n = read(watcher, buffer, sizeof buffer)) > 0) {
    for (char* p = buffer; p < buffer + n;) {
      const inotify_event* e = reinterpret_cast<const inotify_event*>(p);
      // Events without a name concern the folder itself, such as opening it to list it.
      if (e->len > 0 && (e->mask & IN_OPEN)) ++opens[e->name];
      p += sizeof(inotify_event) + e->len;
    }
  }
  close(watcher);
  return opens;
}

// Returns without waiting: the caller gets the process id, or -1 if fork failed, and must wait for
// the child itself.
pid_t start_kavroconv(const std::string& dir, const std::vector<std::string>& args,
                      const std::string& log) {
  // freopen in the child flushes its copy of the stdout buffer, so text still waiting here would
  // be printed twice.
  fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    // The log is opened before the change of folder, so a relative log path belongs to the
    // caller's folder. Errors go into the same log.
    if (!freopen(log.c_str(), "w", stdout) || dup2(1, 2) < 0 || chdir(dir.c_str()) != 0) {
      _exit(126);
    }
    unsetenv("DISPLAY");
    std::vector<char*> argv = {const_cast<char*>(KAVROCONV_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(KAVROCONV_PATH, argv.data());
    _exit(127);
  }
  return pid;
}

}  // namespace kavro_test
