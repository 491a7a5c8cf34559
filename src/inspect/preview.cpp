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

bool is_png(const std::string& path, const PreviewTarget& target) {
  return target.format == PreviewFormat::BY_SUFFIX ? has_png_extension(path)
                                                   : target.format == PreviewFormat::PNG;
}

// Writes the picture (a PNG of an 8-bit one through `indexed`, if any) where the target says.
int save_picture(SDL_Surface* picture, const std::string& path, const PreviewTarget& target,
                 const PngIndices* indexed = nullptr) {
  const bool png = is_png(path, target);
  if (!target.named) {
    return png ? save_png(picture, path, Channel::ERROR, indexed)
               : save_bmp(picture, path, Channel::ERROR);
  }
  OutputFile out(path);
  if (!out.open_named()) {
    report_errno(path, out.error());
    return 1;
  }
  if ((png ? write_png(picture, out, Channel::ERROR, indexed)
           : write_bmp(picture, out, Channel::ERROR)) != 0) {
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

// The palette of a terrain preview: entry t the preview colour of terrain type t (and of
// NOT_A_TERRAIN), the rest black.
struct PreviewPalette {
  SDL_Color colours[256];
  PreviewPalette() {
    for (SDL_Color& c : colours) c = SDL_Color{0, 0, 0, 0};
    memcpy(colours, PREVIEW_COLOURS, sizeof PREVIEW_COLOURS);
  }
};

// The overlay's pixel for an artwork colour under a terrain type.
SDL_Color blend(SDL_Color art, uint8_t terrain) {
  if (terrain == TER_FREE) return art;
  const SDL_Color& c = PREVIEW_COLOURS[terrain];
  return SDL_Color{mean(art.r, c.r), mean(art.g, c.g), mean(art.b, c.b), 0};
}


}  // namespace

namespace {

// The preview is a picture of terrain types in their preview colours. A PNG is written from the
// map itself, each row's values turned into terrain types as it is written; SDL's BMP writer
// takes a whole surface, so for a BMP the picture of terrain types is made first.
int save_terrain(const CollisionFacts& facts, const std::string& path, const PreviewTarget& target) {
  static const PreviewPalette palette;
  SDL_Surface* map = facts.map.get();
  if (is_png(path, target)) {
    const PngIndices indexed{facts.terrain_of.data(), palette.colours, 256};
    return save_picture(map, path, target, &indexed);
  }
  SurfacePtr terrain = create_8bit_surface(map->w, map->h, 0, 0, 0);
  if (!terrain) {
    say_error("%s: no memory for the preview (%s)\n", path.c_str(), SDL_GetError());
    return 1;
  }
  {
    SurfaceLock lock_map(map);
    SurfaceLock lock_terrain(terrain.get());
    for (int y = 0; y < map->h; ++y) {
      const uint8_t* in = static_cast<const uint8_t*>(map->pixels) + size_t(y) * map->pitch;
      uint8_t* out = static_cast<uint8_t*>(terrain->pixels) + size_t(y) * terrain->pitch;
      for (int x = 0; x < map->w; ++x) out[x] = facts.terrain_of[in[x]];
    }
  }
  SDL_Color colours[256];
  memcpy(colours, palette.colours, sizeof colours);
  SDL_SetColors(terrain.get(), colours, 0, TERRAIN_TYPE_COUNT + 1);
  return save_picture(terrain.get(), path, target);
}

}  // namespace

Status encode_terrain_png(const SDL_Surface* map, const uint8_t* terrain_of,
                          std::vector<uint8_t>* png) {
  static const PreviewPalette palette;
  const PngIndices indexed{terrain_of, palette.colours, 256};
  return encode_png(map, &indexed, png);
}

int save_terrain_preview(const CollisionFacts& facts, const std::string& path) {
  return save_terrain(facts, path, PreviewTarget());
}

SurfacePtr overlay_picture(const CollisionFacts& facts, SDL_Surface* artwork) {
  SDL_Surface* map = facts.map.get();
  SurfacePtr out(SDL_CreateRGBSurface(0, map->w, map->h, 32, 0xFF0000, 0x00FF00, 0x0000FF, 0));
  if (!out) return out;
  SurfaceLock lock_out(out.get());
  SurfaceLock lock_map(map);
  SurfaceLock lock_artwork(artwork);
  // Artwork of 8-bit channels in 3 or 4 bytes (the decoded JPEG's) is read straight through
  // its masks; any other through SDL.
  const SDL_PixelFormat* f = artwork->format;
  const bool direct = SDL_BYTEORDER == SDL_LIL_ENDIAN &&
                      (f->BytesPerPixel == 3 || f->BytesPerPixel == 4) && f->Rloss == 0 &&
                      f->Gloss == 0 && f->Bloss == 0 && !f->palette;
  for (int y = 0; y < map->h; ++y) {
    const uint8_t* values = static_cast<const uint8_t*>(map->pixels) + size_t(y) * map->pitch;
    const uint8_t* art = static_cast<const uint8_t*>(artwork->pixels) + size_t(y) * artwork->pitch;
    uint8_t* row = static_cast<uint8_t*>(out->pixels) + size_t(y) * out->pitch;
    for (int x = 0; x < map->w; ++x) {
      SDL_Color c;
      if (direct) {
        Uint32 p = 0;
        memcpy(&p, art + size_t(x) * f->BytesPerPixel, f->BytesPerPixel);
        c = SDL_Color{Uint8((p & f->Rmask) >> f->Rshift), Uint8((p & f->Gmask) >> f->Gshift),
                      Uint8((p & f->Bmask) >> f->Bshift), 0};
      } else {
        c = pixel_colour(artwork, x, y);
      }
      c = blend(c, facts.terrain_of[values[x]]);
      // The output's masks: red, green, blue from the high byte down.
      const Uint32 value = Uint32(c.r) << 16 | Uint32(c.g) << 8 | c.b;
      memcpy(row + size_t(x) * 4, &value, sizeof value);
    }
  }
  return out;
}

void draw_preview(FileReport* report, const std::string& path, bool overlay, const PreviewTarget& target) {
  Problems* problems = &report->problems;
  if (!report->collision || !report->collision->map) {
    problems->push_back("there is no collision map to draw");
    return;
  }
  SDL_Surface* terrain = report->collision->map.get();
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
    SurfacePtr picture = overlay_picture(*report->collision, artwork);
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
