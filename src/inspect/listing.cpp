/*
 * Turns a FileReport into indented plain text, appended to the caller's string. append_listing
 * writes a heading from the path and kind_name, then passes the parts the report holds to the
 * print helpers; a part it lacks gets no section. The helpers share nothing but the output string,
 * so the order of calls is the order of the text. Binary settings and a configuration both go
 * through print_settings, which says "none" for a missing main block, override block, palette map
 * or icon.
 */
#include <charconv>
#include <cinttypes>
#include <string>
#include <string_view>

#include "inspect/report_format.h"
#include "inspect/report_output.h"
#include "levelfile/level_config.h"

namespace kavro {

namespace {

void print_text(std::string* out, const char* label, const std::optional<std::string>& text) {
  if (text) appendf(out, "    %s: \"%s\"\n", label, printable(*text, Quotes::ESCAPED).c_str());
}

void print_main(std::string* out, const MainBlock* main) {
  if (!main) {
    appendf(out, "    main: none\n");
    return;
  }
  print_text(out, "artwork", main->artwork);
  print_text(out, "collisionmap", main->collisionmap);
  // A missing name is stated, whereas a missing artwork or collisionmap leaves no line at all.
  if (main->name) print_text(out, "name", main->name);
  else appendf(out, "    name: none\n");
  appendf(out, "    aspect: %s\n    zoom: %s\n", float_text(main->aspect).c_str(),
          float_text(main->zoom).c_str());
  for (const MusicEntry* m = main->music.get(); m; m = m->next.get()) {
    appendf(out, "    music: \"%s\"\n", printable(m->file, Quotes::ESCAPED).c_str());
  }
}

void print_overrides(std::string* out, const OverrideBlock* block) {
  appendf(out, "    overrides:");
  int shown = 0;
  for (const OverrideKey& key : OVERRIDE_KEYS) {
    // The value -1 marks a key that is not set. key.field is a pointer to member, so this one loop
    // reads whichever field the table names, and a null block ends as " none".
    if (block && block->*key.field != -1) {
      // shown++ both counts the key and picks the separator: it is 0 for the first key, which gets
      // no comma, and non-zero for later ones.
      appendf(out, "%s %s %d", shown++ ? "," : "", key.name, int(block->*key.field));
    }
  }
  appendf(out, "%s\n", shown ? "" : " none");
}

void print_objects(std::string* out, const LevelObject* first) {
  size_t count = 0;
  // The list is walked once just to count, because the count is printed ahead of the objects.
  for (const LevelObject* o = first; o; o = o->next.get()) ++count;
  appendf(out, "    objects: %zu\n", count);
  for (const LevelObject* o = first; o; o = o->next.get()) {
    appendf(out, "      %s at %d,%d (ceiling_attach %u, value %u, id %d, link %d)\n",
            object_type_text(o->type).c_str(), int(o->x), int(o->y), unsigned(o->ceiling_attach),
            unsigned(o->value), int(o->id), int(o->link));
  }
}

void print_palette_map(std::string* out, const PaletteMap* map) {
  if (!map) {
    appendf(out, "    palette map: none\n");
    return;
  }
  appendf(out, "    palette map:");
  bool first = true;
  for (const PaletteRange& r : palette_ranges(*map)) {
    appendf(out, "%s ", first ? "" : ",");
    // A range of one value prints as a single number: 7 to 7 gives "7", while 0 to 15 gives
    // "0-15".
    if (r.first == r.last) appendf(out, "%d", r.first);
    else appendf(out, "%d-%d", r.first, r.last);
    appendf(out, " %s", terrain_text(r.terrain).c_str());
    first = false;
  }
  appendf(out, "\n");
}

void print_icon(std::string* out, SDL_Surface* icon) {
  if (!icon) {
    appendf(out, "    icon: none\n");
    return;
  }
  const int colours = icon_colours(icon);
  appendf(out, "    icon: %d x %d pixels, %d colours, ", icon->w, icon->h, colours);
  // The format's colorkey field means something only while the surface has the SDL_SRCCOLORKEY
  // flag, so the flag decides, not the field's value.
  if (icon->flags & SDL_SRCCOLORKEY) appendf(out, "colour key %u\n", unsigned(icon->format->colorkey));
  else appendf(out, "no colour key\n");
}

void print_settings(std::string* out, const char* title, const LevelSettings& s) {
  appendf(out, "  %s\n", title);
  print_main(out, s.main.get());
  print_overrides(out, s.override.get());
  print_objects(out, s.objects.get());
  print_palette_map(out, s.palette.get());
  print_icon(out, s.icon.get());
}

// `text` padded with blanks to `width`, after it when `left` (printf's "%-Ns"), else before it.
void append_padded(std::string* out, std::string_view text, size_t width, bool left) {
  // Comparing before subtracting keeps the unsigned difference from wrapping. A text of 7
  // characters in a width of 12 gets 5 blanks; one of 15 gets none and is written whole, not cut.
  const size_t pad = text.size() < width ? width - text.size() : 0;
  if (!left) out->append(pad, ' ');
  out->append(text);
  if (left) out->append(pad, ' ');
}

// A blank, then `value` in decimal padded before to `width` (" %Nu").
void append_number(std::string* out, uint32_t value, size_t width) {
  // Ten characters hold the largest uint32_t, 4294967295. to_chars writes no terminating zero, so
  // the length comes from the end pointer it returns.
  char digits[10];
  const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out->push_back(' ');
  append_padded(out, std::string_view(digits, size_t(end - digits)), width, false);
}

void print_archive(std::string* out, const ArchiveFacts& archive) {
  appendf(out, "  %" PRIu64 " bytes, %zu entries\n", archive.file_size, archive.entries.size());
  // These widths must stay equal to those passed in the loop below (12, 5, 10, 10), or the
  // headings no longer stand over their columns.
  appendf(out, "  %-12s %5s %10s %10s\n", "ID", "index", "position", "size");
  // One line per entry, as "  %-12s %5u %10u %10u\n" would print it: an archive may hold
  // tens of thousands.
  for (const EntryFacts& e : archive.entries) {
    out->append("  ");
    // The width is measured on what printable returns, not on the raw ID. A result longer than 12
    // pushes the rest of its line to the right.
    append_padded(out, printable(e.id), 12, true);
    append_number(out, e.index, 5);
    append_number(out, e.position, 10);
    append_number(out, e.size, 10);
    out->push_back('\n');
  }
}

void print_terrain(std::string* out, const CollisionFacts& map) {
  appendf(out, "    terrain:");
  bool first = true;
  // The bound is inclusive because terrain_pixels has one slot more than there are terrain types.
  // The NOT_A_TERRAIN count gets a fixed text below instead of an entry of TERRAIN_NAMES.
  for (int t = 0; t <= TERRAIN_TYPE_COUNT; ++t) {
    if (map.terrain_pixels[t] == 0) continue;
    appendf(out, "%s %s %" PRIu64, first ? "" : ",",
            t == NOT_A_TERRAIN ? "(no terrain type)" : TERRAIN_NAMES[t], map.terrain_pixels[t]);
    first = false;
  }
  appendf(out, "\n");
}

// Each pixel value with its palette colour and its count, for a picture alone, whose values
// only a configuration's palette map gives a meaning.
void print_values(std::string* out, const CollisionFacts& map) {
  appendf(out, "    pixel values:");
  bool first = true;
  for (int v = 0; v < 256; ++v) {
    if (map.value_pixels[v] == 0) continue;
    appendf(out, "%s %d", first ? "" : ",", v);
    // A pixel value can lie past the end of the palette; it is then listed with its count but no
    // colour. With a palette of 16 colours, value 15 shows one and value 16 does not.
    if (size_t(v) < map.palette.size()) {
      const SDL_Color& c = map.palette[size_t(v)];
      appendf(out, " (%02x%02x%02x)", c.r, c.g, c.b);
    }
    appendf(out, " %" PRIu64, map.value_pixels[v]);
    first = false;
  }
  appendf(out, "\n");
}

void print_collision(std::string* out, const std::string& title, const CollisionFacts& map,
                     bool alone) {
  // The line is left open here, since each branch below ends it in its own way.
  appendf(out, "  %s: %s, %d x %d pixels, %zu palette colours", title.c_str(), map.format.c_str(),
          map.width, map.height, map.palette.size());
  // A picture inspected by itself gets counts of raw pixel values and stops here. A KCMAP goes on
  // to the terrain counts even when alone.
  if (alone && map.format != "KCMAP") {
    appendf(out, "\n");
    print_values(out, map);
    return;
  }
  appendf(out, ", pixels are %s\n", map.through_palette_map ? "palette indices" : "terrain types");
  if (map.format == "KCMAP") {
    appendf(out, "    palette:");
    for (const SDL_Color& c : map.palette) appendf(out, " %02x%02x%02x", c.r, c.g, c.b);
    appendf(out, "\n");
  }
  print_terrain(out, map);
}

void print_artwork(std::string* out, const std::string& title, const ArtworkFacts& art) {
  appendf(out, "  %s: %s", title.c_str(), art.format.c_str());
  // Only width is tested, so whoever fills in the facts must set height whenever width is set.
  if (art.width) appendf(out, ", %d x %d pixels", *art.width, *art.height);
  appendf(out, "\n");
}

// A compact level's entries are named by their IDs, a configuration's files by their paths.
std::string part_title(const FileReport& report, const char* id, const char* what,
                       const std::optional<std::string>& file) {
  // In a compact level the ID wins and `file` is ignored. Otherwise "artwork" with the file a.jpg
  // becomes "artwork a.jpg", or plain "artwork" when no file is known.
  if (report.kind == FileKind::COMPACT_LEVEL) return id;
  if (file) return std::string(what) + " " + printable(*file);
  return what;
}

}  // namespace

const char* kind_name(FileKind kind) {
  switch (kind) {
    case FileKind::COMPACT_LEVEL: return "compact level";
    case FileKind::KCMAP: return "KCMAP collision map";
    case FileKind::PCX: return "PCX collision map";
    case FileKind::BMP: return "BMP collision map";
    case FileKind::LEVEL_CONFIG: return "level configuration";
    case FileKind::SETTINGS: return "binary level settings";
    // There is no default label, so a compiler that checks switches over enums can point out a new
    // kind that has no name here. The return below also serves values outside the enumerators.
    case FileKind::UNKNOWN: break;
  }
  return "unknown";
}

void append_listing(std::string* out, const FileReport& report) {
  appendf(out, "%s: %s\n", printable(report.path).c_str(), kind_name(report.kind));
  const bool compact = report.kind == FileKind::COMPACT_LEVEL;
  if (report.archive) print_archive(out, *report.archive);
  if (report.settings) {
    print_settings(out, compact ? "SETTINGS: binary level settings" : "settings", *report.settings);
  }
  // `source` is printed at one of two places: here, ahead of the map and artwork, for a report
  // that is no compact level, or at the very end for a compact one.
  if (report.source && !compact) print_settings(out, "configuration", *report.source);
  if (report.collision) {
    // True when the inspected file is neither a compact level nor a configuration.
    const bool alone = report.kind != FileKind::COMPACT_LEVEL && report.kind != FileKind::LEVEL_CONFIG;
    print_collision(out, part_title(report, "COLLISION", "collision map", report.collision_file),
                    *report.collision, alone);
  }
  if (report.artwork) {
    print_artwork(out, part_title(report, "ARTWORK", "artwork", report.artwork_file), *report.artwork);
  }
  if (report.source && compact) print_settings(out, "SOURCE: level configuration", *report.source);
}

}  // namespace kavro
