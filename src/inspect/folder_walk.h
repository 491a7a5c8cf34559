// The files of a folder, for checking a whole batch at once.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace kavro {

// Whether a file's name ends like a level file that a walk examines: .compact.lev, .kavro.lev,
// .kcmap or .settings.
bool has_level_suffix(std::string_view name);

// One file that a walk met, sorted by path. Links are followed to what they lead to.
struct WalkEntry {
  enum class Kind {
    REGULAR,      // a regular file, or a link to one
    NOT_REGULAR,  // a device, FIFO or socket, or a link to one: never opened by the walk
    DANGLING,     // a link that leads to nothing (or that cannot be followed)
  };
  std::string path;
  Kind kind = Kind::REGULAR;
  bool level = false;  // the name has a level suffix, so the file must be examined
  dev_t device = 0;    // the file itself (a link's target), for a REGULAR entry
  ino_t inode = 0;
  std::string reason;  // why a DANGLING link leads nowhere, as strerror says it
};

struct FolderWalk {
  std::vector<WalkEntry> files;
  std::vector<std::string> errors;  // "FOLDER: reason" for each folder that cannot be read
  // "LINK: a link to a folder, not followed" for each such link: the walk never follows one, so
  // that it always ends, and says so without making it a problem.
  std::vector<std::string> notes;
};

// The files in the folder `dir` and the folders below it.
FolderWalk walk_folder(const std::string& dir);

}  // namespace kavro
