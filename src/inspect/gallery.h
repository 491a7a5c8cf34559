// kavroinspect's gallery: one static web page of cards, a card per examined file, with the
// pictures beside it, built in a temporary folder and put in place whole (gallery_folder.h).
#pragma once

#include <cstdint>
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

// What the examination of a file for a gallery keeps: the collision map and the artwork, the
// artwork at the least size its thumbnail needs.
void set_gallery_limits(InspectLimits* limits);

// A thumbnail of the overlay (terrain over the artwork) from a kept map and artwork as
// set_gallery_limits keeps them, scaled down to fit GALLERY_THUMB_WIDTH and
// GALLERY_THUMB_MAX_HEIGHT by the mean of the pixels each thumbnail pixel covers: the terrain
// alone when there is no artwork of the map's size, the artwork alone when there is no map.
// A 24-bit surface; null when there is neither (or no memory).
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
  Status add(const FileReport& report, const std::string& problem_lines);
  // Writes the page and puts the gallery in place of the folder.
  Status finish();
  // The line that says how many files got no card; empty when all got one.
  std::string left_out() const { return left_out_line(totals_); }
  // After finish(): what of the earlier gallery stayed, when something did (gallery_folder.h).
  std::string left_behind() const;

 private:
  Status write_pictures(const FileReport& report, CardFacts* card);
  uint64_t max_cards_;
  std::unique_ptr<GalleryFolder> folder_;
  std::unique_ptr<FolderHeld> held_;
  GalleryTotals totals_;
  std::string cards_;
};

}  // namespace kavro
