#include "inspect/gallery.h"

#include <algorithm>
#include <map>
#include <vector>

#include "common/handles.h"
#include "common/paletted_surface.h"
#include "formats/png.h"
#include "inspect/collision_map.h"
#include "inspect/gallery_folder.h"
#include "inspect/inspect_file.h"
#include "inspect/problems.h"
#include "inspect/report_format.h"
#include "inspect/report_output.h"
#include "io/output_file.h"
#include "levelfile/level_config.h"

namespace kavro {

namespace {

// The thumbnail's size for a picture of `width` x `height`: as large as fits, never larger
// than the picture.
void thumbnail_size(int width, int height, int* out_width, int* out_height) {
  double scale = std::min(1.0, double(GALLERY_THUMB_WIDTH) / width);
  scale = std::min(scale, double(GALLERY_THUMB_MAX_HEIGHT) / height);
  *out_width = std::max(1, int(width * scale + 0.5));
  *out_height = std::max(1, int(height * scale + 0.5));
  *out_width = std::min(*out_width, width);
  *out_height = std::min(*out_height, height);
}

// Sums of the pixels that fall on each thumbnail pixel.
struct Sums {
  explicit Sums(size_t cells) : r(cells), g(cells), b(cells), n(cells) {}
  std::vector<uint64_t> r, g, b, n;
};

// Which thumbnail column (or row) each of `from` pixels falls on, `to` of them in all.
std::vector<int> cell_of(int from, int to) {
  std::vector<int> cells{};
  cells.resize(size_t(from));
  for (int i = 0; i < from; ++i) cells[size_t(i)] = int(uint64_t(i) * uint64_t(to) / uint64_t(from));
  return cells;
}

// Adds the artwork's pixels (red, green, blue bytes, as the examination keeps them).
void add_artwork(SDL_Surface* art, int width, int height, Sums* sums) {
  const std::vector<int> columns = cell_of(art->w, width);
  const std::vector<int> rows = cell_of(art->h, height);
  SurfaceLock lock(art);
  const bool rgb = art->format->BytesPerPixel == 3 && art->format->Rmask == 0x0000FF &&
                   art->format->Gmask == 0x00FF00 && art->format->Bmask == 0xFF0000;
  for (int y = 0; y < art->h; ++y) {
    const uint8_t* row = static_cast<const uint8_t*>(art->pixels) + size_t(y) * art->pitch;
    const size_t base = size_t(rows[size_t(y)]) * size_t(width);
    for (int x = 0; x < art->w; ++x) {
      const size_t cell = base + size_t(columns[size_t(x)]);
      SDL_Color c;
      if (rgb) c = SDL_Color{row[3 * x], row[3 * x + 1], row[3 * x + 2], 0};
      else c = pixel_colour(art, x, y);
      sums->r[cell] += c.r;
      sums->g[cell] += c.g;
      sums->b[cell] += c.b;
      ++sums->n[cell];
    }
  }
}

// Adds the map's terrain colours; `covered` counts its pixels that are not free.
void add_terrain(const CollisionFacts& facts, int width, int height, Sums* sums,
                 std::vector<uint64_t>* covered) {
  SDL_Surface* map = facts.map.get();
  const std::vector<int> columns = cell_of(map->w, width);
  const std::vector<int> rows = cell_of(map->h, height);
  SurfaceLock lock(map);
  for (int y = 0; y < map->h; ++y) {
    const uint8_t* row = static_cast<const uint8_t*>(map->pixels) + size_t(y) * map->pitch;
    const size_t base = size_t(rows[size_t(y)]) * size_t(width);
    for (int x = 0; x < map->w; ++x) {
      const size_t cell = base + size_t(columns[size_t(x)]);
      const uint8_t terrain = facts.terrain_of[row[x]];
      ++sums->n[cell];
      if (terrain == TER_FREE) continue;
      const SDL_Color& c = PREVIEW_COLOURS[terrain];
      sums->r[cell] += c.r;
      sums->g[cell] += c.g;
      sums->b[cell] += c.b;
      ++(*covered)[cell];
    }
  }
}

uint8_t mean_of(uint64_t sum, uint64_t n) { return n == 0 ? 0 : uint8_t((sum + n / 2) / n); }

std::string base_name(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char* card_kind(FileKind kind) {
  return kind == FileKind::LEVEL_CONFIG ? "plain level" : kind_name(kind);
}

const LevelSettings* card_settings(const FileReport& report) {
  if (report.settings) return report.settings.get();
  return report.source.get();
}

// The settings a player notices; the music from `music_from` (the binary settings of a compact
// level hold none: its configuration does).
void add_settings(const LevelSettings& s, const LevelSettings* music_from, CardFacts* card) {
  if (s.main) {
    card->settings.push_back({"aspect", float_text(s.main->aspect)});
    card->settings.push_back({"zoom", float_text(s.main->zoom)});
  }
  if (music_from && music_from->main) {
    std::string music;
    for (const MusicEntry* m = music_from->main->music.get(); m; m = m->next.get()) {
      music += (music.empty() ? "" : ", ") + m->file;
    }
    if (!music.empty()) card->settings.push_back({"music", music});
  }
  std::string overrides;
  for (const OverrideKey& key : OVERRIDE_KEYS) {
    if (s.override && s.override.get()->*key.field != -1) {
      overrides += (overrides.empty() ? "" : ", ") + std::string(key.name) + " " +
                   std::to_string(int(s.override.get()->*key.field));
    }
  }
  card->settings.push_back({"overrides", overrides.empty() ? "none" : overrides});
  std::map<uint8_t, uint64_t> objects;
  uint64_t all = 0;
  for (const LevelObject* o = s.objects.get(); o; o = o->next.get()) {
    ++objects[o->type];
    ++all;
  }
  std::string text = std::to_string(all);
  std::string kinds;
  for (const auto& [type, count] : objects) {
    kinds += (kinds.empty() ? "" : ", ") + std::to_string(count) + " " + object_type_text(type);
  }
  if (!kinds.empty()) text += " (" + kinds + ")";
  card->settings.push_back({"objects", text});
}

// The lines of `text`, each without its line end.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The artwork's bytes as the file holds them; empty when they cannot be had.
std::vector<uint8_t> artwork_bytes(const FileReport& report) {
  Problems ignored;
  if (report.kind == FileKind::COMPACT_LEVEL) {
    std::optional<std::vector<uint8_t>> bytes = entry_bytes(report, "ARTWORK", &ignored);
    return bytes ? std::move(*bytes) : std::vector<uint8_t>();
  }
  std::vector<uint8_t> bytes;
  if (report.artwork_opened && !report.artwork_opened->read_all(&bytes)) bytes.clear();
  return bytes;
}

// Runs a writer of the library, whose failure it says on the message sink, as a Status.
template <class Write>
Status written(const std::string& path, Write write) {
  Problems said;
  const int failed = with_collected_messages("", &said, write);
  if (failed == 0) return Status::ok();
  return Status::failure(said.empty() ? printable(path) + ": could not be written"
                                      : printable(said[0].text));
}

Status write_bytes(const std::string& path, const void* data, size_t size) {
  OutputFile out(path);
  if (!out.open() || !out.write(data, size) || !out.commit()) {
    return Status::failure(printable(path) + ": " + error_text(out.error()), out.error());
  }
  return Status::ok();
}

}  // namespace

void set_gallery_limits(InspectLimits* limits) {
  limits->keep_artwork = true;
  limits->artwork_min_width = GALLERY_THUMB_WIDTH;
  limits->keep_map = true;
}

SurfacePtr gallery_thumbnail(const CollisionFacts* map, const ArtworkFacts* art) {
  SDL_Surface* terrain = map && map->map ? map->map.get() : nullptr;
  SDL_Surface* picture = art && art->picture ? art->picture.get() : nullptr;
  // The artwork's own size, as the picture kept of it stands for it.
  const bool overlay = terrain && picture && art->width && art->height &&
                       *art->width == terrain->w && *art->height == terrain->h;
  if (terrain && !overlay) picture = nullptr;
  if (!terrain && !picture) return nullptr;
  int width, height;
  if (terrain) thumbnail_size(terrain->w, terrain->h, &width, &height);
  else thumbnail_size(art->width.value_or(picture->w), art->height.value_or(picture->h), &width, &height);
  width = std::min(width, picture ? picture->w : width);
  height = std::min(height, picture ? picture->h : height);
  const size_t cells = size_t(width) * size_t(height);
  Sums art_sums(picture ? cells : 0), map_sums(terrain ? cells : 0);
  std::vector<uint64_t> covered(terrain ? cells : 0);
  if (picture) add_artwork(picture, width, height, &art_sums);
  if (terrain) add_terrain(*map, width, height, &map_sums, &covered);
  SurfacePtr out(SDL_CreateRGBSurface(SDL_SWSURFACE, width, height, 24, 0x0000FF, 0x00FF00,
                                      0xFF0000, 0));
  if (!out) return out;
  SurfaceLock lock(out.get());
  for (int y = 0; y < height; ++y) {
    uint8_t* row = static_cast<uint8_t*>(out->pixels) + size_t(y) * out->pitch;
    for (int x = 0; x < width; ++x) {
      const size_t cell = size_t(y) * size_t(width) + size_t(x);
      uint8_t rgb[3];
      if (overlay) {
        // Each pixel of the overlay is the artwork where the terrain is free, else the mean of
        // the artwork and the terrain colour; over a cell that is the artwork's mean less half
        // of it for the covered share, plus half the terrain colours' mean over all its pixels.
        const uint64_t n = map_sums.n[cell];
        const double share = n ? double(covered[cell]) / double(n) : 0.0;
        const uint64_t* art_sum[3] = {&art_sums.r[cell], &art_sums.g[cell], &art_sums.b[cell]};
        const uint64_t* map_sum[3] = {&map_sums.r[cell], &map_sums.g[cell], &map_sums.b[cell]};
        for (int i = 0; i < 3; ++i) {
          const double a = art_sums.n[cell] ? double(*art_sum[i]) / double(art_sums.n[cell]) : 0.0;
          const double c = n ? double(*map_sum[i]) / double(n) : 0.0;
          const double v = a * (1.0 - share / 2) + c / 2;
          rgb[i] = uint8_t(std::min(255.0, v + 0.5));
        }
      } else {
        const Sums& s = terrain ? map_sums : art_sums;
        rgb[0] = mean_of(s.r[cell], s.n[cell]);
        rgb[1] = mean_of(s.g[cell], s.n[cell]);
        rgb[2] = mean_of(s.b[cell], s.n[cell]);
      }
      row[3 * x] = rgb[0];
      row[3 * x + 1] = rgb[1];
      row[3 * x + 2] = rgb[2];
    }
  }
  return out;
}

Gallery::Gallery(uint64_t max_cards) : max_cards_(max_cards) { totals_.max_cards = max_cards; }

Gallery::~Gallery() {
  held_.reset();
  folder_.reset();
}

Status Gallery::open(const std::string& dir) {
  folder_ = std::make_unique<GalleryFolder>();
  Status opened = folder_->open(dir);
  if (!opened) return opened;
  held_ = std::make_unique<FolderHeld>(folder_->building());
  return Status::ok();
}

std::string Gallery::left_behind() const { return folder_ ? folder_->left_behind() : ""; }

Status Gallery::write_pictures(const FileReport& report, CardFacts* card) {
  const std::string stem = gallery_stem(report.path);
  const std::string folder = folder_->building() + "/";
  const CollisionFacts* map = report.collision && report.collision->map ? &*report.collision : nullptr;
  const ArtworkFacts* art = report.artwork && report.artwork->decoded ? &*report.artwork : nullptr;
  if (SurfacePtr thumb = gallery_thumbnail(map, art)) {
    const std::string name = gallery_picture_name(card->number, stem, "thumb.png");
    if (Status s = written(folder + name, [&] {
          return save_png(thumb.get(), folder + name, Channel::ERROR);
        }); !s) {
      return s;
    }
    folder_->note_file(name);
    card->thumb = name;
    card->thumb_width = thumb->w;
    card->thumb_height = thumb->h;
  }
  if (art) {
    const std::vector<uint8_t> bytes = artwork_bytes(report);
    if (!bytes.empty()) {
      const std::string name = gallery_picture_name(card->number, stem, "artwork.jpg");
      if (Status s = write_bytes(folder + name, bytes.data(), bytes.size()); !s) return s;
      folder_->note_file(name);
      card->artwork = name;
    }
  }
  if (map) {
    const std::string name = gallery_picture_name(card->number, stem, "terrain.png");
    if (Status s = written(folder + name, [&] {
          return save_terrain_preview(*map, folder + name);
        }); !s) {
      return s;
    }
    folder_->note_file(name);
    card->terrain = name;
  }
  const LevelSettings* settings = card_settings(report);
  if (settings && settings->icon) {
    const std::string name = gallery_picture_name(card->number, stem, "icon.png");
    if (Status s = written(folder + name, [&] {
          return save_png(settings->icon.get(), folder + name, Channel::ERROR);
        }); !s) {
      return s;
    }
    folder_->note_file(name);
    card->icon = name;
    card->icon_width = settings->icon->w;
    card->icon_height = settings->icon->h;
  }
  return Status::ok();
}

Status Gallery::add(const FileReport& report, const std::string& problem_lines) {
  if (totals_.files >= max_cards_) {
    ++totals_.left_out;
    if (!report.problems.empty()) ++totals_.left_out_with_problems;
    return Status::ok();
  }
  CardFacts card;
  card.number = totals_.files + 1;
  card.file = report.path;
  const LevelSettings* settings = card_settings(report);
  if (settings && settings->main && settings->main->name && !settings->main->name->empty()) {
    card.name = *settings->main->name;
  } else {
    card.name = base_name(report.path);
  }
  card.kind = card_kind(report.kind);
  if (report.collision) {
    card.width = report.collision->width;
    card.height = report.collision->height;
  } else if (report.artwork && report.artwork->width) {
    card.width = *report.artwork->width;
    card.height = report.artwork->height.value_or(0);
  }
  if (report.file) {
    card.bytes = report.file->size();
    card.bytes_known = true;
  }
  if (report.collision) {
    for (int t = 0; t <= TERRAIN_TYPE_COUNT; ++t) {
      const uint64_t pixels = report.collision->terrain_pixels[size_t(t)];
      if (pixels == 0) continue;
      const SDL_Color& c = PREVIEW_COLOURS[t];
      card.terrain_shares.push_back({t == NOT_A_TERRAIN ? "(no terrain type)" : TERRAIN_NAMES[t],
                                     c.r, c.g, c.b, pixels});
    }
  }
  if (settings) add_settings(*settings, report.source ? report.source.get() : settings, &card);
  card.problems = lines_of(problem_lines);
  if (Status s = write_pictures(report, &card); !s) return s;
  ++totals_.files;
  if (!card.problems.empty()) {
    ++totals_.with_problems;
    totals_.problem_cards.emplace_back(card.number, card.name);
  }
  cards_ += card_html(card);
  return Status::ok();
}

Status Gallery::finish() {
  const std::string page = page_html(totals_, cards_);
  if (Status s = write_bytes(folder_->building() + "/index.html", page.data(), page.size()); !s) {
    return s;
  }
  folder_->note_file("index.html");
  held_.reset();
  return folder_->place();
}

}  // namespace kavro
