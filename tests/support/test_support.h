// Helpers shared by the tests: scratch folders, whole-file reads and writes, running the built
// kavroconv in a child process, and capturing what in-process code prints.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kavro_test {

using Bytes = std::vector<uint8_t>;

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it at the end of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

Bytes read_file(const std::string& path);  // fails the test when the file cannot be read
std::string read_text(const std::string& path);
void write_file(const std::string& path, const Bytes& bytes);
void write_text(const std::string& path, const std::string& text);
bool file_exists(const std::string& path);
// Names of the entries of a folder, sorted.
std::vector<std::string> list_dir(const std::string& path);
// Every file of a folder, by name.
using Files = std::map<std::string, Bytes>;
Files files_in(const std::string& dir);

// Paths into the source tree.
std::string source_path(const std::string& relative);  // KAVRO_SOURCE_DIR + "/" + relative
std::string example_path(const std::string& name);     // examples/<name>
std::string data_path(const std::string& name);        // tests/data/<name>

struct RunOptions {
  std::string cwd;               // empty: the current folder
  long long file_size_limit = -1;  // RLIMIT_FSIZE in bytes; -1: none
  bool size_signal_ignored = true;  // with a limit: SIGXFSZ ignored, or else left at its
                                    // default action, as a shell's ulimit leaves it
  int open_files_limit = -1;       // RLIMIT_NOFILE; -1: none
  std::vector<std::string> env;  // extra NAME=VALUE entries
  bool as_nobody = false;        // when run by root: run the tool as user and group 65534
                                 // (status 125 when that is not possible)
  std::string program;           // empty: the built kavroconv
  bool output_reader_gone = false;  // standard output a pipe whose reader has gone (closed),
                                    // with SIGPIPE at its default action
};

struct RunResult {
  int status = -1;  // exit status; 128 + signal number when killed by a signal
  std::string out;
  std::string err;
};

// Runs the built kavroconv with the arguments, no terminal and no display.
RunResult run_kavroconv(const std::vector<std::string>& args, const RunOptions& options = {});

// The same for the built kavroinspect.
RunResult run_kavroinspect(const std::vector<std::string>& args, RunOptions options = {});

// The same for the built kavropack.
RunResult run_kavropack(const std::vector<std::string>& args, RunOptions options = {});

// The example levels in examples/ and the stems their conversions are named by.
struct ExampleLevel {
  const char* example;
  const char* stem;
};
extern const ExampleLevel EXAMPLE_LEVELS[3];

// The entries of a KDAT archive in table order, ID and bytes, through the program's reader;
// fails the test when the archive or an entry cannot be read.
std::vector<std::pair<std::string, Bytes>> archive_entries(const std::string& path);
// The same by ID.
std::map<std::string, Bytes> archive_entries_by_id(const std::string& path);

// What the validator says of a kavroinspect --json document against the report's JSON Schema
// (docs/kavroinspect-report.schema.json, through python3-jsonschema): "" when it is valid.
// Every document run_kavroinspect brings back is checked so.
std::string report_schema_errors(const std::string& document);

struct Captured {
  std::string out;
  std::string err;
};

// kavroconv in this process, in the folder `dir`, with the icon key colours of a fresh process;
// its messages through a collecting sink.
RunResult run_kavroconv_here(const std::string& dir, const std::vector<std::string>& args);

// Runs `body` in this process and returns what the library said on its output and on its error
// stream, through a collecting message sink.
Captured capture_output(const std::function<void()>& body);

// Starts SDL video with the dummy driver for in-process tests (once).
void init_test_video();

// Whether the SDL 1.2 this process runs on is sdl12-compat (SDL 1.2 over SDL 2), which gives
// 1.2.50 or later as its version; classic SDL 1.2 ends at 1.2.15.
bool on_sdl12_compat();

// Makes a node of `type` at `path`: a bound socket (S_IFSOCK), or through mknod a FIFO or a
// character or block device of the numbers of /dev/null (1, 3). 0, or -1 with errno set (EPERM:
// no devices for this user).
int make_node(const std::string& path, unsigned type);

// The times each file of `dir` was opened while `run` ran, as inotify saw it. Closes are
// watched too: inotify folds an event into the one before it when the two are the same, and a
// close comes between two opens.
std::map<std::string, int> opens_in(const std::string& dir, const std::function<void()>& run);

// kavroconv with `args`, started in `dir` as a child process without waiting for it; its
// standard output and error go to the file `log`.
pid_t start_kavroconv(const std::string& dir, const std::vector<std::string>& args,
                      const std::string& log);

}  // namespace kavro_test
