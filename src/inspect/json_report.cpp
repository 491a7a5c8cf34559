/*
 * Turns the report of one examined file into one JSON object, written straight to the writer that
 * JsonReport keeps, with nothing built up in between. The object opens with the file's name, its
 * kind and its problems, and then holds the parts that the examination could fill. The helpers
 * append to whatever object or array is open at the moment, so the order of the calls is the order
 * of the output and each begin needs its matching end. Problem texts are also taken apart, so that
 * a program reading the JSON gets the entry and the line as values of their own.
 */
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

#include "inspect/report_format.h"
#include "inspect/report_output.h"
#include "levelfile/level_config.h"

namespace kavro {

namespace {

// A name from the file (a level name, a file name), or null.
void optional_name(JsonWriter& json, const char* key, const std::optional<std::string>& text) {
  // The key is written in both cases, so a name that was not given shows as null and not as a
  // missing member.
  if (text) {
    json.name_member(key, *text);
    return;
  }
  json.key(key);
  json.null();
}

// Adds its members to the object that write_settings has open, and so writes no key of its own.
void write_main(JsonWriter& json, const MainBlock* main, bool text_form) {
  // Stands in for a missing block, so aspect and zoom then show the values of a
  // default-constructed MainBlock. It must live as long as the function, because main may point to
  // it.
  const MainBlock none;
  if (!main) main = &none;
  optional_name(json, "name", main->name);
  json.key("aspect");
  json.number(main->aspect);
  json.key("zoom");
  json.number(main->zoom);
  if (!text_form) return;  // the binary form has no files and no music
  optional_name(json, "artwork", main->artwork);
  optional_name(json, "collisionmap", main->collisionmap);
  json.key("music");
  json.begin_array();
  for (const MusicEntry* m = main->music.get(); m; m = m->next.get()) json.string(m->file);
  json.end_array();
}

void write_overrides(JsonWriter& json, const OverrideBlock* block) {
  json.key("overrides");
  json.begin_object();
  for (const OverrideKey& key : OVERRIDE_KEYS) {
    // A field of -1 is an override that was not given and is left out. Without a block the object
    // is still written, empty.
    if (block && block->*key.field != -1) {
      json.key(key.name);
      json.number(int64_t(block->*key.field));
    }
  }
  json.end_object();
}

void write_objects(JsonWriter& json, const LevelObject* first) {
  json.key("objects");
  json.begin_array();
  for (const LevelObject* o = first; o; o = o->next.get()) {
    json.begin_object();
    json.member("type", object_type_text(o->type));
    // Widened to one type so that a single loop can write them, in the order of this list.
    const std::pair<const char*, int64_t> fields[] = {
        {"x", o->x}, {"y", o->y}, {"ceiling_attach", o->ceiling_attach},
        {"value", o->value}, {"id", o->id}, {"link", o->link}};
    for (const auto& [name, value] : fields) {
      json.key(name);
      json.number(value);
    }
    json.end_object();
  }
  json.end_array();
}

void write_palette_map(JsonWriter& json, const PaletteMap* map) {
  json.key("palette_map");
  // No map at all is null, which keeps it apart from a map, written as an array of ranges.
  if (!map) {
    json.null();
    return;
  }
  json.begin_array();
  for (const PaletteRange& r : palette_ranges(*map)) {
    json.begin_object();
    json.member("first", int64_t(r.first));
    json.member("last", int64_t(r.last));
    json.member("terrain", terrain_text(r.terrain));
    json.end_object();
  }
  json.end_array();
}

void write_icon(JsonWriter& json, SDL_Surface* icon) {
  json.key("icon");
  if (!icon) {
    json.null();
    return;
  }
  json.begin_object();
  json.member("width", int64_t(icon->w));
  json.member("height", int64_t(icon->h));
  json.member("colours", int64_t(icon_colours(icon)));
  json.key("colour_key");
  // SDL gives the colour key a meaning only while this flag is set. The number is a pixel value of
  // the surface, not a red, green and blue triple.
  if (icon->flags & SDL_SRCCOLORKEY) json.number(int64_t(icon->format->colorkey));
  else json.null();
  json.end_object();
}

void write_settings(JsonWriter& json, const char* key, const LevelSettings& s, bool text_form) {
  json.key(key);
  json.begin_object();
  write_main(json, s.main.get(), text_form);
  write_overrides(json, s.override.get());
  write_objects(json, s.objects.get());
  write_palette_map(json, s.palette.get());
  write_icon(json, s.icon.get());
  json.end_object();
}

void write_archive(JsonWriter& json, const ArchiveFacts& archive) {
  json.member("size", int64_t(archive.file_size));
  json.key("entries");
  json.begin_array();
  // An array in table order and not an object by ID, since the same ID and index can come more
  // than once.
  for (const EntryFacts& e : archive.entries) {
    json.begin_object();
    json.name_member("id", e.id);
    json.member("index", int64_t(e.index));
    json.member("position", int64_t(e.position));
    json.member("size", int64_t(e.size));
    json.end_object();
  }
  json.end_array();
}

void write_collision(JsonWriter& json, const CollisionFacts& map) {
  json.key("collision");
  json.begin_object();
  json.member("format", map.format);
  json.member("width", int64_t(map.width));
  json.member("height", int64_t(map.height));
  // Tells how to read the keys of pixel_values below: as indices into the palette, or as terrain
  // types directly.
  json.member("pixels", map.through_palette_map ? "palette indices" : "terrain types");
  json.key("palette");
  json.begin_array();
  for (const SDL_Color& c : map.palette) {
    json.begin_array();
    for (uint8_t v : {c.r, c.g, c.b}) json.number(int64_t(v));
    json.end_array();
  }
  json.end_array();
  json.key("terrain");
  json.begin_object();
  for (int t = 0; t < TERRAIN_TYPE_COUNT; ++t) {
    // Types that no pixel has are left out, while no_terrain_type below is written even when it is
    // 0.
    if (map.terrain_pixels[t] == 0) continue;
    json.key(TERRAIN_NAMES[t]);
    json.number(int64_t(map.terrain_pixels[t]));
  }
  json.end_object();
  json.member("no_terrain_type", int64_t(map.terrain_pixels[NOT_A_TERRAIN]));
  json.key("pixel_values");  // the pixels of each value, by the value's decimal text
  json.begin_object();
  for (int v = 0; v < 256; ++v) {
    // Twelve pixels of value 7 give "7": 12; values that do not occur are left out.
    if (map.value_pixels[v] > 0) json.member(std::to_string(v), int64_t(map.value_pixels[v]));
  }
  json.end_object();
  json.end_object();
}

void write_artwork(JsonWriter& json, const ArtworkFacts& art) {
  json.key("artwork");
  json.begin_object();
  json.member("format", art.format);
  json.key("width");
  // The facts of an artwork can exist without its size, which is then null.
  if (art.width) json.number(int64_t(*art.width));
  else json.null();
  json.key("height");
  if (art.height) json.number(int64_t(*art.height));
  else json.null();
  json.end_object();
}

// The parts of a compact level that the examination reads, and whose problems start with their
// ID: "COLLISION: ..." or, about a line of the SOURCE text, "SOURCE:12: ...".
const char* const EXAMINED_ENTRIES[] = {"SETTINGS", "SOURCE", "ARTWORK", "COLLISION"};

// The entry of a compact level that a problem is about, with the problem's line and its
// message without that prefix; no entry for a problem of the file as a whole.
struct ProblemParts {
  const char* entry = nullptr;
  int line = 0;
  // A view into the text of the Problem, which must outlive these parts.
  std::string_view message;
};

// Splits by the wording of the text alone, so the messages made elsewhere and the patterns here
// must change together. What matches no pattern keeps its whole text, its own line and no entry.
ProblemParts parts_of(const FileReport& report, const Problem& problem) {
  ProblemParts parts;
  parts.line = problem.line;
  parts.message = problem.text;
  if (report.kind != FileKind::COMPACT_LEVEL) return parts;
  const std::string_view text = problem.text;
  for (const char* id : EXAMINED_ENTRIES) {
    const std::string_view name = id;
    // At least two characters must follow the ID, which makes looking at rest[0] below valid.
    if (text.compare(0, name.size(), name) != 0 || text.size() <= name.size() + 1) continue;
    std::string_view rest = text.substr(name.size());
    if (rest.compare(0, 2, ": ") == 0) {
      parts.entry = id;
      parts.message = rest.substr(2);
      return parts;
    }
    // "ID:LINE: message"
    size_t digits = 1;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    // For "SOURCE:12: bad", rest is ":12: bad" and digits stops at 3, so the line is 12 and the
    // message starts at 5. The limit of 10 counts the colon, so at most nine digits reach stol,
    // which cannot overflow on them.
    if (rest[0] == ':' && digits > 1 && digits <= 10 && rest.compare(digits, 2, ": ") == 0) {
      const long line = std::stol(std::string(rest.substr(1, digits - 1)));
      if (line > 0 && line <= INT32_MAX) {
        parts.entry = id;
        parts.line = int(line);
        parts.message = rest.substr(digits + 2);
        return parts;
      }
    }
  }
  // A problem of the archive's table that is about one of these entries names it first.
  for (const char* id : EXAMINED_ENTRIES) {
    const std::string name = id;
    // The space after the ID keeps a longer ID that begins the same way from matching. The message
    // stays whole here, as the ID is part of its sentence. When the data of ARTWORK overlaps that
    // of SOURCE, the entry is ARTWORK, the one named first.
    if (text == "no " + name + " entry" || text.rfind("the data of " + name + " ", 0) == 0) {
      parts.entry = id;
    }
  }
  return parts;
}

void write_problems(JsonWriter& json, const FileReport& report) {
  json.key("problems");
  json.begin_array();
  for (const Problem& p : report.problems) {
    const ProblemParts parts = parts_of(report, p);
    json.begin_object();
    json.key("entry");
    if (parts.entry) json.string(parts.entry);
    else json.null();
    json.key("line");
    // A problem about no particular line carries 0, written as null.
    if (parts.line > 0) json.number(int64_t(parts.line));
    else json.null();
    json.member("message", parts.message);
    json.member("text", printable(problem_line(report.path, p)));  // the line on standard error
    json.end_object();
  }
  json.end_array();
}

}  // namespace

// A part that the examination did not get has no key at all, unlike the nulls inside the parts. A
// compact level whose table cannot be read, for example, has its problems but neither size nor
// entries.
void JsonReport::add(const FileReport& report) {
  json_.begin_object();
  json_.name_member("file", report.path);
  json_.member("kind", kind_name(report.kind));
  write_problems(json_, report);
  // Past the first problems, the others are only counted.
  if (report.problems.omitted() > 0) {
    json_.member("more_problems", int64_t(report.problems.omitted()));
  }
  if (report.archive) write_archive(json_, *report.archive);
  if (report.artwork_file) json_.name_member("artwork_file", *report.artwork_file);
  if (report.collision_file) json_.name_member("collision_file", *report.collision_file);
  if (report.settings) write_settings(json_, "settings", *report.settings, false);
  if (report.collision) write_collision(json_, *report.collision);
  if (report.artwork) write_artwork(json_, *report.artwork);
  // The text form, from the SOURCE entry of a compact level or from a configuration file: one
  // key for one kind of data, wherever it is kept.
  if (report.source) write_settings(json_, "configuration", *report.source, true);
  json_.end_object();
}

}  // namespace kavro
