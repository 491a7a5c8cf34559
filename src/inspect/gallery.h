// kavroinspect's gallery: one static web page of cards, a card per examined file, with the
// pictures beside it, built in a temporary folder and put in place whole (gallery_folder.h).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "common/status.h"
#include "inspect/file_report.h"
#include "inspect/gallery_page.h"

namespace kavro {

// The most files a gallery gives cards to; those after them are counted (left_out_line).
constexpr uint64_t GALLERY_MAX_CARDS = 10000;
// Thumbnails are at most this wide (and at most GALLERY_THUMB_MAX_HEIGHT high).
constexpr int GALLERY_THUMB_WIDTH = 320;
constexpr int GALLERY_THUMB_MAX_HEIGHT = 1280;
// The pictures of at most this many cards are made at once, each on a thread of its own, while
// the next files are examined, as long as they hold at most GALLERY_PENDING_BYTES of maps and
// artwork between them; a card whose pictures need more is finished before the next file is
// examined, so that such pictures are never held while another file is examined.
constexpr size_t GALLERY_PENDING_CARDS = 3;
constexpr uint64_t GALLERY_PENDING_BYTES = uint64_t(64) << 20;

// What the examination of a file for a gallery keeps: the collision map and the artwork, the
// artwork at the least size its thumbnail needs, and the files a configuration names (held, so
// that the artwork copied is the one checked).
void set_gallery_limits(InspectLimits* limits);

// What a thumbnail is made of: the map's values and their terrain types, and the artwork as
// the examination keeps it (red, green, blue bytes, at its size or a fraction of it); the
// surfaces must outlive it. `width` and `height` are the thumbnail's.
struct ThumbnailSource {
  const SDL_Surface* map = nullptr;
  std::array<uint8_t, 256> terrain_of{};
  const SDL_Surface* art = nullptr;
  bool overlay = false;  // the artwork is of the map's size: the terrain is drawn over it
  int width = 0;
  int height = 0;
};

// The source of a thumbnail of the overlay (terrain over the artwork) from a kept map and
// artwork, scaled down to fit GALLERY_THUMB_WIDTH and GALLERY_THUMB_MAX_HEIGHT: the terrain
// alone when there is no artwork of the map's size, the artwork alone when there is no map.
// False when there is neither.
bool thumbnail_source(const CollisionFacts* map, const ArtworkFacts* art, ThumbnailSource* source);

// Draws the thumbnail as red, green, blue bytes, each row `pitch` bytes after the one before:
// each pixel the mean of the overlay's pixels it covers. It reads the surfaces' pixels and
// nothing else (no SDL call, no message), so it may run on another thread while they stay
// untouched.
void draw_thumbnail(const ThumbnailSource& source, uint8_t* out, size_t pitch);

// The thumbnail as a 24-bit surface; null when there is nothing to draw (or no memory).
SurfacePtr gallery_thumbnail(const CollisionFacts* map, const ArtworkFacts* art);

class GalleryFolder;
class FolderHeld;

class Gallery {
 public:
  explicit Gallery(uint64_t max_cards = GALLERY_MAX_CARDS);
  ~Gallery();
  Gallery(const Gallery&) = delete;
  Gallery& operator=(const Gallery&) = delete;

  // Looks at the gallery's folder `dir` and begins the gallery beside it (gallery_folder.h);
  // the one-line reason when `dir` may not hold a gallery.
  Status open(const std::string& dir);
  // The card of an examined file, its pictures written now; `problem_lines` are the lines
  // that the tools print for its problems (problems_text). Past the cards allowed, the file is
  // only counted. Fails when a picture cannot be written.
  // The map and the artwork's picture are taken from the report: the thumbnail is drawn from
  // them beside the examination of the next file.
  Status add(FileReport& report, const std::string& problem_lines);
  // Writes the page and puts the gallery in place of the folder.
  Status finish();
  // The line that says how many files got no card; empty when all got one.
  std::string left_out() const { return left_out_line(totals_); }
  // After finish(): what of the earlier gallery stayed, when something did (gallery_folder.h).
  std::string left_behind() const;

 private:
  struct PendingThumbnail;
  Status write_pictures(FileReport& report, CardFacts* card);
  // Waits for the pictures made first of those being made, and writes them.
  Status finish_thumbnail();
  // The cards whose pictures are being made, the first first, and the bytes of the pictures
  // they hold.
  std::deque<std::unique_ptr<PendingThumbnail>> pending_;
  uint64_t pending_bytes_ = 0;
  uint64_t max_cards_;
  std::unique_ptr<GalleryFolder> folder_;
  std::unique_ptr<FolderHeld> held_;
  GalleryTotals totals_;
  std::string cards_;
};

}  // namespace kavro
