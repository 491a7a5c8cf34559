#include "inspect/preview.h"

#include <cstring>

#include "common/paletted_surface.h"
#include "formats/bmp.h"
#include "formats/png.h"
#include "inspect/collision_map.h"
#include "inspect/extract.h"
#include "inspect/inspect_file.h"
#include "inspect/problems.h"
#include "io/output_file.h"

namespace kavro {

namespace {

int save_picture(SDL_Surface* picture, const std::string& path, const PreviewTarget& target) {
  const bool png = target.format == PreviewFormat::BY_SUFFIX ? has_png_extension(path)
                                                             : target.format == PreviewFormat::PNG;
  if (!target.named) {
    return png ? save_png(picture, path, Channel::ERROR) : save_bmp(picture, path, Channel::ERROR);
  }
  OutputFile out(path);
  if (!out.open_named()) {
    report_errno(path, out.error());
    return 1;
  }
  if ((png ? write_png(picture, out, Channel::ERROR) : write_bmp(picture, out, Channel::ERROR)) != 0) {
    return 1;
  }
  if (!out.commit()) {
    report_errno(out.path(), out.error());
    return 1;
  }
  if (target.in_place) *target.in_place = out.written_in_place();
  return 0;
}

uint8_t mean(uint8_t a, uint8_t b) { return uint8_t((unsigned(a) + unsigned(b) + 1) / 2); }

// The overlay's pixel for an artwork colour under a terrain type.
SDL_Color blend(SDL_Color art, uint8_t terrain) {
  if (terrain == TER_FREE) return art;
  const SDL_Color& c = PREVIEW_COLOURS[terrain];
  return SDL_Color{mean(art.r, c.r), mean(art.g, c.g), mean(art.b, c.b), 0};
}

void put_pixel(SDL_Surface* surface, int x, int y, SDL_Color c) {
  const Uint32 value = SDL_MapRGB(surface->format, c.r, c.g, c.b);
  memcpy(static_cast<uint8_t*>(surface->pixels) + size_t(y) * surface->pitch + size_t(x) * 4,
         &value, sizeof value);
}

}  // namespace

namespace {

int save_terrain(const CollisionFacts& facts, const std::string& path, const PreviewTarget& target) {
  SDL_Color colours[TERRAIN_TYPE_COUNT + 1];
  memcpy(colours, PREVIEW_COLOURS, sizeof colours);
  SDL_SetColors(facts.terrain.get(), colours, 0, TERRAIN_TYPE_COUNT + 1);
  return save_picture(facts.terrain.get(), path, target);
}

}  // namespace

int save_terrain_preview(const CollisionFacts& facts, const std::string& path) {
  return save_terrain(facts, path, PreviewTarget());
}

SurfacePtr overlay_picture(SDL_Surface* terrain, SDL_Surface* artwork) {
  SurfacePtr out(SDL_CreateRGBSurface(0, terrain->w, terrain->h, 32, 0xFF0000, 0x00FF00,
                                      0x0000FF, 0));
  if (!out) return out;
  SurfaceLock lock_out(out.get());
  SurfaceLock lock_terrain(terrain);
  SurfaceLock lock_artwork(artwork);
  for (int y = 0; y < terrain->h; ++y) {
    const uint8_t* types = static_cast<const uint8_t*>(terrain->pixels) + size_t(y) * terrain->pitch;
    for (int x = 0; x < terrain->w; ++x) {
      put_pixel(out.get(), x, y, blend(pixel_colour(artwork, x, y), types[x]));
    }
  }
  return out;
}

void draw_preview(FileReport* report, const std::string& path, bool overlay, const PreviewTarget& target) {
  Problems* problems = &report->problems;
  if (!report->collision || !report->collision->terrain) {
    problems->push_back("there is no collision map to draw");
    return;
  }
  SDL_Surface* terrain = report->collision->terrain.get();
  SDL_Surface* artwork = report->artwork ? report->artwork->picture.get() : nullptr;
  int failed = 0;
  const bool has_artwork = report->artwork || report->artwork_file ||
                           (report->archive && find_entry(*report->archive, "ARTWORK"));
  if (overlay && has_artwork && !artwork) {
    // The terrain alone is not what was asked for: an earlier preview stays as it is.
    problems->push_back("no overlay: the artwork was not decoded, so no preview is drawn");
    return;
  }
  if (overlay && artwork) {
    if (artwork->w != terrain->w || artwork->h != terrain->h) {
      problems->push_back("no overlay: the artwork is " + std::to_string(artwork->w) + " x " +
                          std::to_string(artwork->h) + " pixels but the collision map " +
                          std::to_string(terrain->w) + " x " + std::to_string(terrain->h));
      return;
    }
    SurfacePtr picture = overlay_picture(terrain, artwork);
    if (!picture) {
      problems->push_back(std::string("no memory for the overlay (") + SDL_GetError() + ")");
      return;
    }
    failed = with_collected_messages("preview", problems,
                                     [&] { return save_picture(picture.get(), path, target); });
  } else {
    failed = with_collected_messages(
        "preview", problems, [&] { return save_terrain(*report->collision, path, target); });
  }
  if (failed) {
    problems->push_back("could not write the preview " + path);
    if (target.not_written) *target.not_written = true;
  }
}

std::string preview_path(const std::string& dir, const std::string& file,
                         UsedNames* used) {
  return dir + "/" + unused_name(level_stem(file) + ".png", used);
}

}  // namespace kavro
