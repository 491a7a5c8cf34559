// The folder a gallery goes into. A gallery is built whole in a temporary folder beside it and
// put in place with one exchange of the two folders (renameat2 with RENAME_EXCHANGE), after
// which the earlier gallery, now under the temporary name, is removed: so the folder holds
// either the earlier gallery or the complete new one, never half a page.
//
// The folder must be absent, empty, or an earlier gallery: one that holds the marker file
// GALLERY_MARKER, which names every file the gallery wrote, and nothing but those files and
// the marker. Anything else is refused before anything is written, and nothing but the files
// an earlier gallery's marker names (and the marker) is ever removed: each is removed through
// the earlier gallery's folder as it was looked at (a held descriptor), only when it is a
// regular file (a link is never followed, nor removed), and the folder itself only once it is
// empty.
#pragma once

#include <string>
#include <vector>

#include "common/status.h"

namespace kavro {

constexpr char GALLERY_MARKER[] = ".kavroinspect-gallery";
// The marker's first line; each line after it names one file of the gallery.
constexpr char GALLERY_MARKER_LINE[] = "kavroinspect gallery";

// Whether `name` is a name the gallery can have made: not empty, at most 255 bytes of
// A-Z a-z 0-9 . _ -, neither "." nor "..", nor the marker's own.
bool is_gallery_file_name(const std::string& name);

class GalleryFolder {
 public:
  GalleryFolder() = default;
  // Removes the temporary folder and what was written into it, unless it was put in place.
  ~GalleryFolder();
  GalleryFolder(const GalleryFolder&) = delete;
  GalleryFolder& operator=(const GalleryFolder&) = delete;

  // Looks at `dir` and makes the temporary folder beside it (registered for removal on a
  // signal). Fails, with the one-line reason, when `dir` is neither absent, nor an empty
  // folder, nor an earlier gallery, or when the temporary folder cannot be made.
  Status open(const std::string& dir);
  // The temporary folder, where the gallery's files are written.
  const std::string& building() const { return building_; }
  // A file written into the temporary folder, for the marker.
  void note_file(const std::string& name) { files_.push_back(name); }
  // Writes the marker into the temporary folder and puts it in place of `dir`; then removes
  // the earlier gallery. Fails when the folder could not be put in place (the temporary folder
  // is then removed, and `dir` is as it was).
  Status place();
  // After place(): the line that says what of the earlier gallery stays, when something did
  // not go (a file put there meanwhile that is none of its own); else empty.
  const std::string& left_behind() const { return left_behind_; }

 private:
  void remove_building();
  std::string dir_;
  std::string dir_name_;     // inside the parent folder
  std::string building_;     // the temporary folder's path
  std::string building_name_;
  int parent_fd_ = -1;
  int earlier_fd_ = -1;       // the folder at `dir` as it was looked at; -1 when absent
  int building_fd_ = -1;
  bool placed_ = false;
  std::vector<std::string> files_;
  std::string left_behind_;
};

}  // namespace kavro
