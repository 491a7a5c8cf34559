// The owner of a named file being written. It writes a file with no name in the final path's
// folder (O_TMPFILE), or, where the file system makes none, under a fresh temporary name beside
// the final path (created exclusively); so no link or earlier file there is ever written
// through. It checks every write, the flush and the close, and only commit() puts the file at
// the final path: an unnamed file is linked there when nothing stands there, else it is given a
// temporary name first and renamed over the final path, as a named one is. Destroyed without a
// commit it removes its temporary file (an unnamed one vanishes with its descriptor), so
// whatever stood at the final path before stays untouched: a file is either complete or not
// there at all.
//
// The folder of the final path is opened once, when the file is: the temporary file is made,
// renamed and removed through it (openat, renameat, unlinkat), so all of it happens in the one
// folder it started in, even when that folder's path names another one meanwhile.
//
// The owner never prints; a failure leaves its errno in error() for the caller's message. Every
// call it makes on the file and the folder goes through the disk in use (disk.h).
#pragma once

#include <SDL.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "common/status.h"

namespace kavro {

struct OutputFolder;  // a folder held open
class FolderLock;
struct HeldLocation;

class OutputFile {
 public:
  explicit OutputFile(std::string path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file. Fails before anything is written when the final path cannot be
  // a file of ours: a folder stands there (EISDIR), the file there may not be written (EACCES),
  // its name is longer than NAME_MAX (ENAMETOOLONG), or the folder does not take a new file.
  bool open();
  // open() for a path the user named for an output (kavroinspect's --preview FILE, and any
  // other). "-" is standard output; a character device or a FIFO is written in place (opening a
  // FIFO waits for its reader, as a shell's '>' does); a regular file, or nothing, is replaced
  // or made as open() does, and a regular file whose folder takes no new file but which may be
  // written itself is written in place (written_in_place() tells). A link is followed, its
  // target treated the same way (path() is then the target's); a dangling link fails (ENOENT),
  // and a block device, socket or folder fails with NOT_A_REGULAR_FILE. Whatever is written in
  // place is gathered in memory first and goes out only at commit(), so a failure before it
  // touches nothing.
  bool open_named();
  bool written_in_place() const { return in_place_ && truncate_target_ && !through_link_; }
  // Small writes are gathered and go to the file together; a failure shows at the write that
  // sends them, or, for the last bytes, at the next seek or at finish().
  bool write(const void* data, size_t size);
  // Appends `size` bytes read from the file `in` at its current offset, which moves past them:
  // in the kernel (copy_file_range) where it can, else read and written. Returns the bytes
  // copied; fewer than `size` when the source ended or failed to read (error() stays 0) or a
  // write failed (error() set).
  uint64_t copy_from(int in, uint64_t size);
  // For writers that go back to patch a header; positions as lseek.
  bool seek(int64_t offset, int whence);
  int64_t tell() const { return offset_ + int64_t(buffered_); }
  // An SDL stream that writes and seeks through this file (SDL's BMP writer; output_stream.cpp).
  // It lives as long as the owner and must not be closed by anyone else; reads fail.
  SDL_RWops* stream();

  // Flushes and closes the temporary file, checked; it stays under its temporary name. An
  // unnamed file stays open (it would vanish), and its close is checked as it is put in place.
  // A file written in place goes out to its target here.
  bool finish();
  // finish(), then puts the file at the final path.
  bool commit();
  // Removes the temporary file (a finished one too) unless it was committed.
  void discard();

  const std::string& path() const { return path_; }
  const std::string& temp_path() const { return temp_path_; }
  bool committed() const { return committed_; }
  int error() const { return error_; }

 private:
  friend class OutputSet;
  friend class CommitsDeferred;
  friend HeldLocation held_location(const std::string& path);
  bool fail(int error);
  bool fail(const Status& status) { return fail(status.error()); }
  Status flush();
  Status open_in_memory(int target, bool truncate);
  Status put_in_place();
  int folder_fd() const;
  // An unnamed file: closes it once linked, 0 or the close's errno.
  int close_unnamed();
  // Gives an unnamed file a fresh temporary name (registered for removal on a signal) and
  // closes it, so it goes on as a named one.
  Status name_unnamed();
  // Links an unnamed file at its final name where nothing stands, noting first which file it is
  // (stands_at_name); 0 or the link's errno (EEXIST where something stands).
  int link_unnamed();
  // Whether the final name holds this file, linked there by link_unnamed.
  bool stands_at_name() const;
  // An unnamed file that was linked and has lost every name since (another run replaced it and
  // removed it) cannot be linked again: its bytes go into a new unnamed file, held in its stead.
  Status renew_unnamed();

  std::string path_;
  std::string name_;  // the final name inside the folder
  std::string temp_path_;
  std::string temp_name_;
  std::shared_ptr<OutputFolder> folder_;
  bool keep_temp_ = false;  // the temporary name holds an earlier file that could not be put back
  bool in_place_ = false;   // gathered in fd_ (memory), written to target_fd_ at finish()
  int target_fd_ = -1;
  bool truncate_target_ = false;  // a regular file written in place
  bool through_link_ = false;     // a regular file written through a link that names no path
  int fd_ = -1;
  bool unnamed_ = false;  // fd_ is a file with no name yet, kept open until it is linked
  bool free_at_open_ = false;  // nothing stood at the final name when the file was opened
  dev_t dev_ = 0;              // the file linked by link_unnamed
  ino_t ino_ = 0;
  int error_ = 0;
  bool failed_ = false;
  bool finished_ = false;
  bool committed_ = false;
  int64_t offset_ = 0;                 // where the buffered bytes go in the file
  int64_t size_ = 0;                   // the bytes in the file, without the buffered ones
  std::unique_ptr<uint8_t[]> buffer_;  // bytes gathered for one write, once there are any
  size_t buffered_ = 0;
  SDL_RWops* stream_ = nullptr;
};

// The files of one level, each written by its own owner, put in place together: once all are
// complete, commit() links or renames them in the order they were added (artwork, collision
// map, configuration). A set whose files are all unnamed, and whose names were all free when
// they were opened, is linked without the folder's lock (CommitLockHeld), each file where
// nothing stands; when another run takes one of its names meanwhile, the set is placed whole
// under the lock after all (output_file.cpp says why either way is sound). A file that stands at a final name already is swapped out (renameat2 with
// RENAME_EXCHANGE) and kept under the temporary name until the last file is in place, then
// removed; when any rename fails, the swaps done so far are swapped back and the files placed so
// far removed, so the folder holds either the complete new level or the earlier one.
//
// A file that holds an earlier output is deleted only once the whole new level stands. When a
// swap cannot be undone (neither swapped back nor renamed back), the earlier file stays under
// its temporary name and stranded() names it; an earlier file that cannot be deleted after a
// commit stays under its temporary name too, named by left_behind(). Files of one folder share
// one held folder.
class OutputSet {
 public:
  OutputSet() = default;
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;

  // A new owner for `path`, already open; check its error() when open failed.
  OutputFile& add(const std::string& path);
  // Puts in place the first `count` files (all of them by default), each finished by its writer
  // (finish(), write_pieces). False, with failed_path() and error() set, when any of them failed
  // or is not finished (EBADF), or could not be placed; nothing of this set is in place then.
  // With `unless_any_at`, nothing is placed, and the commit is true, when something stands at
  // one of those paths as the files would be placed: looked at under the folder's lock
  // (CommitLockHeld), so it sees what other runs have placed up to then.
  bool commit(size_t count = SIZE_MAX, std::initializer_list<std::string> unless_any_at = {});
  const std::string& failed_path() const { return failed_path_; }
  int error() const { return error_; }
  // After a failed commit: each final path whose earlier file could not be put back, and the
  // temporary path that holds that earlier file now.
  struct Stranded {
    std::string path;
    std::string earlier;
  };
  const std::vector<Stranded>& stranded() const { return stranded_; }
  // After a commit: the temporary paths of earlier files that could not be deleted.
  const std::vector<std::string>& left_behind() const { return left_behind_; }

 private:
  struct Placed {
    OutputFile* file;
    bool swapped;  // the earlier file waits under the temporary name
    bool linked;   // an unnamed file linked where nothing stood
  };
  bool fail(const std::string& path, int error);
  void roll_back(OutputFile& file, bool swapped, bool linked);
  // The files of a commit all stand: each earlier file is removed and each file is committed.
  bool placed_now(const std::vector<Placed>& placed);
  friend class CommitsDeferred;
  friend HeldLocation held_location(const std::string& path);
  std::vector<std::unique_ptr<OutputFile>> files_;
  std::vector<Stranded> stranded_;
  std::vector<std::string> left_behind_;
  std::string failed_path_;
  int error_ = 0;
};

// While one lives, every output owner opened for a file whose path names `folder` as its folder
// works through the folder as it was opened when the scope began: all files of a level, the
// compact step's archive among them, go into the one folder the level started in, even when its
// path names another folder meanwhile. The level's own files are read back from it too
// (held_location, open_regular_file).
struct HeldLocation;
class FolderHeld {
 public:
  explicit FolderHeld(const std::string& folder);
  ~FolderHeld();
  FolderHeld(const FolderHeld&) = delete;
  FolderHeld& operator=(const FolderHeld&) = delete;

 private:
  friend class OutputFile;
  friend HeldLocation held_location(const std::string& path);
  friend void remove_left_files(const std::vector<std::string>& paths);
  // The folder of the innermost scope that holds `folder`, else the folder opened now.
  static std::shared_ptr<OutputFolder> folder_for(const std::string& folder);
  std::shared_ptr<OutputFolder> folder_;
  FolderHeld* previous_;
};

// While one lives, the first commit into `folder` that needs the lock (one that replaces files
// that stand, or a set whose names another run took meanwhile), and the removal of
// files an earlier run left (remove_left_files), wait for the folder's lock (folder_lock.h),
// taken on the folder the files go into, and the lock is held from then until the scope ends;
// later commits into the folder run under it. So the files of a level are written while other
// runs write theirs, a fresh level is linked in place while they place theirs, and only the
// replacing of files and those removals take turns with the other runs: a single owner's
// commit takes it only to rename its file over one that stands. Commits into other folders,
// and commits while no scope lives (kavropack, which holds the lock itself), take no lock here.
class CommitLockHeld {
 public:
  // With `every_set`, every commit of an OutputSet into the folder takes the lock, one whose
  // names are all free too: for files named as another run's files that it removes under the
  // lock (a compact level's separate files), which must never appear in part as it removes them.
  explicit CommitLockHeld(const std::string& folder, bool every_set = false);
  ~CommitLockHeld();
  CommitLockHeld(const CommitLockHeld&) = delete;
  CommitLockHeld& operator=(const CommitLockHeld&) = delete;

  // Whether a commit has taken the lock.
  bool locked() const { return lock_ != nullptr; }

 private:
  friend class OutputFile;
  friend class OutputSet;
  friend void remove_left_files(const std::vector<std::string>& paths);
  // Takes the lock of the innermost scope that names `folder`'s path, unless it is held.
  static void lock_for(const OutputFolder& folder);
  // Whether the innermost scope that names `folder`'s path was made with `every_set`.
  static bool every_set_for(const OutputFolder& folder);
  std::string folder_;
  bool every_set_;
  std::unique_ptr<FolderLock> lock_;
  CommitLockHeld* previous_;
};

// Where `path` is while a FolderHeld scope holds its folder: that folder's descriptor and the
// name inside it, for openat; else AT_FDCWD and `path` itself. A file whose commit a
// CommitsDeferred scope holds back is its temporary name in its folder.
struct HeldLocation {
  int folder;
  std::string name;
};
HeldLocation held_location(const std::string& path);

// While one lives, the files that an OutputSet puts in place stay registered for removal on a
// signal, as files in progress are: files that are only a step towards another (the compact
// step's separate files, packed and then deleted). remove_placed_file() deletes one through the
// folder it was placed in; those still held when the scope ends are kept, and unregistered.
class PlacedFilesHeld {
 public:
  PlacedFilesHeld();
  ~PlacedFilesHeld();
  PlacedFilesHeld(const PlacedFilesHeld&) = delete;
  PlacedFilesHeld& operator=(const PlacedFilesHeld&) = delete;

 private:
  friend class OutputSet;
  friend bool remove_placed_file(const std::string& path);
  PlacedFilesHeld* previous_;
  std::vector<std::string> paths_;
};

// While one lives, a commit of an OutputSet (but one told `unless_any_at`) puts nothing in
// place: its files stay complete under their temporary names, still removed on a signal, and
// are read back through those names (open_regular_file) as if they stood at their own. The
// compact step packs them so, and only its archive is placed: place() puts them in place after
// all (an archive that failed keeps them), discard() removes them; the scope's end removes
// those neither placed nor discarded. Another run never sees the files under their names then.
class CommitsDeferred {
 public:
  CommitsDeferred();
  ~CommitsDeferred();
  CommitsDeferred(const CommitsDeferred&) = delete;
  CommitsDeferred& operator=(const CommitsDeferred&) = delete;

  // The files deferred, to be put in place together (commit_files).
  OutputSet& files() { return files_; }
  void discard();

 private:
  friend class OutputSet;
  friend HeldLocation held_location(const std::string& path);
  OutputSet files_;
  CommitsDeferred* previous_;
};

// Deletes a file that an OutputSet placed while a PlacedFilesHeld lives, through its folder; any
// other path is simply unlinked. False, errno set, when it could not be deleted.
bool remove_placed_file(const std::string& path);

// Deletes the files at `paths` that stand there, files an earlier run left (the separate files
// of a compact level kept when its archive failed), each as remove_placed_file does: when any
// stands, under the lock of its folder (CommitLockHeld), so that they are never removed while
// another run places such files; when none does, nothing is removed and no lock is taken.
void remove_left_files(const std::vector<std::string>& paths);

// Why a file of ours cannot be put at `path`, a name the tools derive: EISDIR for a folder,
// NOT_A_REGULAR_FILE for a device, FIFO or socket; 0 when nothing, a regular file or a link
// (replaced, never followed) stands there.
int refusal_at(const std::string& path);

// True when something (a file, a link, a folder) stands at any of the paths.
bool anything_at(std::initializer_list<std::string> paths);

// A fresh name beside `path` for a temporary file: path + ".~" + six random letters, or, where
// that would be longer than NAME_MAX, the first NAME_MAX - 8 bytes of the file name + ".~" + six
// random letters, so that every final name that can exist can have a temporary name.
std::string temporary_name_beside(const std::string& path);

}  // namespace kavro
