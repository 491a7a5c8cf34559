#include "inspect/gallery.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "common/handles.h"
#include "common/paletted_surface.h"
#include "formats/png.h"
#include "inspect/collision_map.h"
#include "inspect/gallery_folder.h"
#include "inspect/inspect_file.h"
#include "inspect/preview.h"
#include "inspect/problems.h"
#include "inspect/report_format.h"
#include "inspect/report_output.h"
#include "inspect/side_work.h"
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

// Where the `from` pixels of a row (or column) fall among `to` thumbnail pixels: thumbnail
// pixel i takes the pixels from first[i] to first[i + 1].
std::vector<int> cell_starts(int from, int to) {
  std::vector<int> first;
  first.reserve(size_t(to) + 1);
  for (int i = 0; i <= to; ++i) {
    first.push_back(int((uint64_t(i) * uint64_t(from) + uint64_t(to) - 1) / uint64_t(to)));
  }
  return first;
}

// Four 16-bit sums in one word: red, green, blue from the top, and the pixels that cover the
// artwork; the values of 257 rows of up to 255 fit.
constexpr int PACKED_ROWS = 257;
constexpr uint64_t packed(unsigned r, unsigned g, unsigned b, unsigned covers) {
  return uint64_t(r) << 48 | uint64_t(g) << 32 | uint64_t(b) << 16 | covers;
}

// The sums of each column of a picture over the rows of one band (the rows that fall on one
// row of thumbnail pixels). A row adds one packed word a column; every PACKED_ROWS rows the
// words are folded into wide sums.
class Band {
 public:
  explicit Band(int width) : packed_(size_t(width)), wide_(size_t(width)) {}

  // A row of map values, each through its packed colour.
  void add_map_row(const uint8_t* row, const uint64_t* colour_of) {
    room();
    uint64_t* sums = packed_.data();
    const size_t n = packed_.size();
    size_t x = 0;
    for (; x < n; ++x) sums[x] += colour_of[row[x]];
  }
  // A row of red, green, blue bytes.
  void add_rgb_row(const uint8_t* row) {
    room();
    uint64_t* sums = packed_.data();
    const size_t n = packed_.size();
    for (size_t x = 0; x < n; ++x) sums[x] += packed(row[3 * x], row[3 * x + 1], row[3 * x + 2], 0);
  }
  // The sums of the columns from `first` to `end`: red, green, blue, covering pixels.
  void sum(int first, int end, uint64_t sums[4]) const {
    const uint64_t* p = packed_.data();
    if (!folded_ && uint64_t(end - first) * uint64_t(rows_) <= PACKED_ROWS) {
      // No more pixels than a packed word holds: the words are added as they are.
      uint64_t all = 0;
      for (int x = first; x < end; ++x) all += p[x];
      for (int i = 0; i < 4; ++i) sums[i] = (all >> (48 - 16 * i)) & 0xFFFF;
      return;
    }
    sums[0] = sums[1] = sums[2] = sums[3] = 0;
    for (int x = first; x < end; ++x) {
      for (int i = 0; i < 4; ++i) sums[i] += ((p[x] >> (48 - 16 * i)) & 0xFFFF) + wide_[size_t(x)][i];
    }
  }
  void clear() {
    std::fill(packed_.begin(), packed_.end(), 0);
    if (folded_) std::fill(wide_.begin(), wide_.end(), Wide{});
    rows_ = 0;
    folded_ = false;
  }

 private:
  using Wide = std::array<uint64_t, 4>;
  void room() {
    if (rows_++ < PACKED_ROWS) return;
    for (size_t x = 0; x < packed_.size(); ++x) {
      for (int i = 0; i < 4; ++i) wide_[x][i] += (packed_[x] >> (48 - 16 * i)) & 0xFFFF;
      packed_[x] = 0;
    }
    rows_ = 1;
    folded_ = true;
  }
  std::vector<uint64_t> packed_;
  std::vector<Wide> wide_;
  int rows_ = 0;
  bool folded_ = false;
};

// A picture read band by band into the thumbnail's rows of pixels.
struct Banded {
  Banded(const SDL_Surface* picture, int width, int height)
      : picture(picture), columns(cell_starts(picture->w, width)),
        rows(cell_starts(picture->h, height)), band(picture->w) {}
  const SDL_Surface* picture;
  std::vector<int> columns, rows;
  Band band;
  const uint8_t* row(int y) const {
    return static_cast<const uint8_t*>(picture->pixels) + size_t(y) * picture->pitch;
  }
  // The pixels of one thumbnail pixel: the width times the height it covers.
  uint64_t pixels(int cx, int cy) const {
    return uint64_t(columns[size_t(cx) + 1] - columns[size_t(cx)]) *
           uint64_t(rows[size_t(cy) + 1] - rows[size_t(cy)]);
  }
  // One over each column's width, and over each row's height, for the means.
  std::vector<float> per_column() const {
    std::vector<float> per(columns.size() - 1);
    for (size_t i = 0; i + 1 < columns.size(); ++i) per[i] = 1.0f / float(columns[i + 1] - columns[i]);
    return per;
  }
  float per_row(int cy) const { return 1.0f / float(rows[size_t(cy) + 1] - rows[size_t(cy)]); }
};

// Whether a picture's pixels are red, green, blue bytes, as the examination keeps artwork.
bool is_rgb(const SDL_Surface* picture) {
  const SDL_PixelFormat* f = picture->format;
  return f->BytesPerPixel == 3 && SDL_BYTEORDER == SDL_LIL_ENDIAN && f->Rmask == 0x0000FF &&
         f->Gmask == 0x00FF00 && f->Bmask == 0xFF0000 && !SDL_MUSTLOCK(picture);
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
  // The artwork a configuration names is copied as it was checked.
  limits->hold_files = true;
}

bool thumbnail_source(const CollisionFacts* map, const ArtworkFacts* art,
                      ThumbnailSource* source) {
  const SDL_Surface* terrain = map && map->map ? map->map.get() : nullptr;
  const SDL_Surface* picture = art && art->picture ? art->picture.get() : nullptr;
  if (terrain && SDL_MUSTLOCK(terrain)) terrain = nullptr;  // never so: made by the readers
  if (picture && !is_rgb(picture)) picture = nullptr;
  // The artwork's own size, as the picture kept of it stands for it.
  source->overlay = terrain && picture && art->width && art->height &&
                    *art->width == terrain->w && *art->height == terrain->h;
  if (terrain && !source->overlay) picture = nullptr;
  if (!terrain && !picture) return false;
  source->map = terrain;
  source->art = picture;
  if (terrain) std::copy(map->terrain_of.begin(), map->terrain_of.end(), source->terrain_of.begin());
  if (terrain) {
    thumbnail_size(terrain->w, terrain->h, &source->width, &source->height);
  } else {
    thumbnail_size(art->width.value_or(picture->w), art->height.value_or(picture->h),
                   &source->width, &source->height);
  }
  if (picture) {
    source->width = std::min(source->width, picture->w);
    source->height = std::min(source->height, picture->h);
  }
  return true;
}

void draw_thumbnail(const ThumbnailSource& source, uint8_t* out, size_t pitch) {
  const int width = source.width, height = source.height;
  // Each value's colour, and whether it covers the artwork, looked up once.
  uint64_t colour_of[256];
  for (int v = 0; v < 256; ++v) {
    const uint8_t type = source.terrain_of[size_t(v)];
    const SDL_Color& c = PREVIEW_COLOURS[type];
    colour_of[v] = type == TER_FREE ? 0 : packed(c.r, c.g, c.b, 1);
  }
  std::optional<Banded> map, art;
  std::vector<float> per_map_column, per_art_column;
  if (source.map) {
    map.emplace(source.map, width, height);
    per_map_column = map->per_column();
  }
  if (source.art) {
    art.emplace(source.art, width, height);
    per_art_column = art->per_column();
  }
  for (int cy = 0; cy < height; ++cy) {
    if (map) {
      map->band.clear();
      for (int y = map->rows[size_t(cy)]; y < map->rows[size_t(cy) + 1]; ++y) {
        map->band.add_map_row(map->row(y), colour_of);
      }
    }
    if (art) {
      art->band.clear();
      for (int y = art->rows[size_t(cy)]; y < art->rows[size_t(cy) + 1]; ++y) {
        art->band.add_rgb_row(art->row(y));
      }
    }
    uint8_t* row = out + size_t(cy) * pitch;
    const float per_map_row = map ? map->per_row(cy) : 0.0f;
    const float per_art_row = art ? art->per_row(cy) : 0.0f;
    for (int cx = 0; cx < width; ++cx) {
      uint64_t colour[4] = {0, 0, 0, 0}, artwork[4] = {0, 0, 0, 0};
      if (map) map->band.sum(map->columns[size_t(cx)], map->columns[size_t(cx) + 1], colour);
      if (art) art->band.sum(art->columns[size_t(cx)], art->columns[size_t(cx) + 1], artwork);
      uint8_t* pixel = row + 3 * size_t(cx);
      if (source.overlay) {
        // Each pixel of the overlay is the artwork where the terrain is free, else the mean of
        // the artwork and the terrain colour; over a thumbnail pixel that is the artwork's mean
        // less half of it for the covered share, plus half the terrain colours' mean over all
        // its pixels.
        // (Sums as signed numbers, so that each becomes a float in one step.)
        const float half_per_map = per_map_column[size_t(cx)] * per_map_row * 0.5f;
        const float keep = 1.0f - float(int64_t(colour[3])) * half_per_map;
        const float per_art = per_art_column[size_t(cx)] * per_art_row * keep;
        for (int i = 0; i < 3; ++i) {
          const float v = float(int64_t(artwork[i])) * per_art +
                          float(int64_t(colour[i])) * half_per_map + 0.5f;
          pixel[i] = uint8_t(std::min(255.0f, v));
        }
      } else {
        const uint64_t* sums = map ? colour : artwork;
        const uint64_t n = map ? map->pixels(cx, cy) : art->pixels(cx, cy);
        for (int i = 0; i < 3; ++i) pixel[i] = mean_of(sums[i], n);
      }
    }
  }
}

SurfacePtr gallery_thumbnail(const CollisionFacts* map, const ArtworkFacts* art) {
  ThumbnailSource source;
  if (!thumbnail_source(map, art, &source)) return nullptr;
  SurfacePtr out(SDL_CreateRGBSurface(SDL_SWSURFACE, source.width, source.height, 24, 0x0000FF,
                                      0x00FF00, 0xFF0000, 0));
  if (!out) return out;
  SurfaceLock lock(out.get());
  draw_thumbnail(source, static_cast<uint8_t*>(out->pixels), size_t(out->pitch));
  return out;
}

Gallery::Gallery(uint64_t max_cards) : max_cards_(max_cards) { totals_.max_cards = max_cards; }

Gallery::~Gallery() {
  pending_.clear();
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

// A thumbnail drawn and encoded on the side thread while the next file is examined: it owns
// the pictures it is drawn from, and the side work is waited for before they go.
// The pictures of a card drawn and encoded on a thread of their own while the next files are
// examined (the thumbnail and the terrain): the job owns the pictures they are made from, and
// its thread is joined before they go. The main thread writes the files. The thread blocks
// every signal, so the main thread's handlers stay the ones that run; when no thread can be
// made, the pictures are made when they are waited for.
struct Gallery::PendingThumbnail {
  SurfacePtr map, art;
  ThumbnailSource source;
  uint64_t bytes = 0;  // of the map and the artwork
  struct Picture {
    std::string name, path;
    std::vector<uint8_t> png;
    Status status = Status::ok();
  };
  Picture thumb, terrain;  // the terrain when `terrain.name` is set
  std::thread thread;

  ~PendingThumbnail() {
    if (thread.joinable()) thread.join();
  }
  void make() {
    try {
      const size_t pitch = size_t(source.width) * 3;
      std::vector<uint8_t> rgb(pitch * size_t(source.height));
      draw_thumbnail(source, rgb.data(), pitch);
      thumb.status = encode_rgb_png(rgb.data(), source.width, source.height, pitch, &thumb.png);
      if (source.map) {
        terrain.status = encode_terrain_png(source.map, source.terrain_of.data(), &terrain.png);
      }
    } catch (const std::bad_alloc&) {
      thumb.status = Status::failure("no memory for the thumbnail");
    }
    made = true;
  }
  void wait() {
    if (thread.joinable()) thread.join();
    else if (!made) make();
  }
  bool made = false;
};

Status Gallery::finish_thumbnail() {
  if (pending_.empty()) return Status::ok();
  std::unique_ptr<PendingThumbnail> done = std::move(pending_.front());
  pending_.pop_front();
  pending_bytes_ -= done->bytes;
  done->wait();
  for (PendingThumbnail::Picture* picture : {&done->thumb, &done->terrain}) {
    if (picture->name.empty()) continue;
    if (!picture->status) {
      return Status::failure(printable(picture->path) + ": " + picture->status.text());
    }
    if (Status s = write_bytes(picture->path, picture->png.data(), picture->png.size()); !s) {
      return s;
    }
    folder_->note_file(picture->name);
  }
  return Status::ok();
}

Status Gallery::write_pictures(FileReport& report, CardFacts* card) {
  const std::string stem = gallery_stem(report.path);
  const std::string folder = folder_->building() + "/";
  const CollisionFacts* map = report.collision && report.collision->map ? &*report.collision : nullptr;
  const ArtworkFacts* art = report.artwork && report.artwork->decoded ? &*report.artwork : nullptr;
  if (art) {
    const std::vector<uint8_t> bytes = artwork_bytes(report);
    if (!bytes.empty()) {
      const std::string name = gallery_picture_name(card->number, stem, "artwork.jpg");
      if (Status s = write_bytes(folder + name, bytes.data(), bytes.size()); !s) return s;
      folder_->note_file(name);
      card->artwork = name;
    }
  }
  // The thumbnail, and the terrain of a map (which the thumbnail always draws from), are made
  // on the side thread.
  ThumbnailSource source;
  if (thumbnail_source(map, art, &source)) {
    auto job = std::make_unique<PendingThumbnail>();
    job->thumb.name = gallery_picture_name(card->number, stem, "thumb.png");
    job->thumb.path = folder + job->thumb.name;
    job->source = source;
    if (source.map) {
      job->terrain.name = gallery_picture_name(card->number, stem, "terrain.png");
      job->terrain.path = folder + job->terrain.name;
      card->terrain = job->terrain.name;
    }
    // The pictures go with the job; the report keeps its facts.
    if (source.map) job->map = std::move(report.collision->map);
    if (source.art) job->art = std::move(report.artwork->picture);
    card->thumb = job->thumb.name;
    card->thumb_width = source.width;
    card->thumb_height = source.height;
    if (job->map) job->bytes += uint64_t(job->map->pitch) * uint64_t(job->map->h);
    if (job->art) job->bytes += uint64_t(job->art->pitch) * uint64_t(job->art->h);
    // Room for it among the cards being made.
    while (!pending_.empty() && (pending_.size() >= GALLERY_PENDING_CARDS ||
                                 pending_bytes_ + job->bytes > GALLERY_PENDING_BYTES)) {
      if (Status s = finish_thumbnail(); !s) return s;
    }
    PendingThumbnail* made = job.get();
    job->thread = thread_without_signals([made] { made->make(); });
    pending_bytes_ += job->bytes;
    pending_.push_back(std::move(job));
    // A card whose pictures alone pass the limit is finished before the next file is examined.
    while (pending_bytes_ > GALLERY_PENDING_BYTES) {
      if (Status s = finish_thumbnail(); !s) return s;
    }
  } else if (map) {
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

Status Gallery::add(FileReport& report, const std::string& problem_lines) {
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
  while (!pending_.empty()) {
    if (Status s = finish_thumbnail(); !s) return s;
  }
  const std::string page = page_html(totals_, cards_);
  if (Status s = write_bytes(folder_->building() + "/index.html", page.data(), page.size()); !s) {
    return s;
  }
  folder_->note_file("index.html");
  held_.reset();
  return folder_->place();
}

}  // namespace kavro
