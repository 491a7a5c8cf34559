// The level maker's studio end to end, with Pillow standing in for an image editor: every
// example unpacked for editing and packed again to the same level; the editable map repainted
// by index, flattened to RGB and antialiased; a new level made from two drawn pictures. Every
// tool runs in a process of its own, so the icon's key colour (from an unseeded rand()) is the
// same in each.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/handles.h"
#include "containers/kcmap.h"
#include "containers/kdat.h"
#include "inspect/collision_map.h"
#include "levelfile/level_settings.h"
#include "levelfile/terrain.h"
#include "support/json_value.h"
#include "formats/pillow_decoder.h"
#include "support/test_support.h"

using namespace kavro_test;

namespace {

// A collision map's values and palette: a KCMAP through the program's reader, a BMP or PCX
// through Pillow's.
struct MapValues {
  int width = 0;
  int height = 0;
  Bytes palette;
  Bytes values;
};

MapValues map_values(const Bytes& bytes, const TempDir& scratch) {
  MapValues map;
  if (bytes.size() > 5 && std::string(bytes.begin(), bytes.begin() + 5) == "KCMAP") {
    init_test_video();
    kavro::SurfacePtr surface;
    capture_output([&] { surface = kavro::load_kcmap(bytes.data(), int(bytes.size())); });
    EXPECT_TRUE(surface);
    if (!surface) return map;
    map.width = surface->w;
    map.height = surface->h;
    const SDL_Palette* palette = surface->format->palette;
    for (int i = 0; palette && i < palette->ncolors; ++i) {
      map.palette.insert(map.palette.end(), {palette->colors[i].r, palette->colors[i].g, palette->colors[i].b});
    }
    for (int y = 0; y < surface->h; ++y) {
      const uint8_t* row = static_cast<const uint8_t*>(surface->pixels) + y * surface->pitch;
      map.values.insert(map.values.end(), row, row + surface->w);
    }
    return map;
  }
  const std::string path = scratch.file("map");
  write_file(path, bytes);
  PillowPicture picture = read_with_pillow(path);
  EXPECT_EQ(picture.mode, "P");
  map.width = picture.width;
  map.height = picture.height;
  map.palette = picture.palette;
  map.values = picture.pixels;
  return map;
}

void expect_same_map(const MapValues& got, const MapValues& want, const std::string& what) {
  EXPECT_EQ(got.width, want.width) << what;
  EXPECT_EQ(got.height, want.height) << what;
  EXPECT_TRUE(got.palette == want.palette) << what << ": the palettes differ";
  size_t differ = 0;
  for (size_t i = 0; i < got.values.size() && i < want.values.size(); ++i) differ += got.values[i] != want.values[i];
  EXPECT_EQ(got.values.size(), want.values.size()) << what;
  EXPECT_EQ(differ, 0u) << what << ": pixels differ";
}

// The terrain counts of the one file kavroinspect --json reports, by terrain name.
std::map<std::string, long long> terrain_counts(const std::string& file, const RunOptions& in) {
  const RunResult run = run_kavroinspect({"--json", file}, in);
  EXPECT_EQ(run.status, 0) << file << ": " << run.err;
  std::string error;
  const std::optional<JsonValue> doc = parse_json(run.out, &error);
  EXPECT_TRUE(doc) << error;
  std::map<std::string, long long> counts;
  if (!doc) return counts;
  for (const auto& [name, count] : (*doc)["files"][0]["collision"]["terrain"].members) counts[name] = count.integer();
  return counts;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The value of the first "KEY = VALUE" line of a configuration.
std::string config_value(const std::string& text, const std::string& key) {
  const size_t at = text.find("\n" + key + " = ");
  EXPECT_NE(at, std::string::npos) << key;
  if (at == std::string::npos) return "";
  const size_t start = at + key.size() + 4;
  return text.substr(start, text.find('\n', start) - start);
}

// An example converted to a compact level (with --kcmap or not) and unpacked for editing into
// "plain", in a folder of its own.
class EditableLevel {
 public:
  EditableLevel(const ExampleLevel& level, bool kcmap) : stem_(level.stem) {
    write_file(dir_.file(level.example), read_file(example_path(level.example)));
    std::vector<std::string> args = {"--compact", level.example};
    if (kcmap) args.insert(args.begin(), "--kcmap");
    const RunResult convert = run_kavroconv(args, in());
    EXPECT_EQ(convert.status, 0) << convert.err;
    const RunResult unpack = run_kavroinspect({"--check", "--unpack", "plain", "--editable", compact()}, in());
    EXPECT_EQ(unpack.status, 0) << unpack.err;
    map_ = "plain/" + config_value(read_text(file(config())), "collisionmap");
  }
  RunOptions in() const {
    RunOptions options;
    options.cwd = dir_.path();
    return options;
  }
  std::string compact() const { return stem_ + ".compact.lev"; }
  std::string config() const { return "plain/" + stem_ + ".kavro.lev"; }
  std::string repacked() const { return "plain/" + stem_ + ".compact.lev"; }
  std::string gpl() const { return "plain/" + stem_ + ".terrain.gpl"; }
  // The editable collision map the configuration names, from the folder the level is in.
  const std::string& map() const { return map_; }
  std::string file(const std::string& name) const { return dir_.file(name); }
  const std::string& dir() const { return dir_.path(); }
  const TempDir& scratch() const { return dir_; }

  // The terrain type of each map value, as the level's configuration gives it (a map of terrain
  // types has no palette map: each value is its type).
  std::array<uint8_t, 256> terrain_of() const {
    std::array<uint8_t, 256> terrain{};
    for (int i = 0; i < 256; ++i) terrain[i] = uint8_t(i);
    init_test_video();
    std::unique_ptr<kavro::LevelSettings> settings;
    capture_output([&] { settings = kavro::load_level_config(file(config()).c_str()); });
    EXPECT_TRUE(settings);
    if (settings && settings->palette) terrain = settings->palette->terrain;
    return terrain;
  }

 private:
  TempDir dir_;
  std::string stem_;
  std::string map_;
};

// For each example in each map format: the editable map is an 8-bit indexed PNG that records
// the format, a GIMP palette lies beside it, and kavropack makes of the unpacked level the
// entries it was unpacked from: SETTINGS, ARTWORK and a KCMAP or BMP map byte for byte; a PCX
// map (whose run coding the game's files do their own way) with the same pixels and palette.
TEST(StudioRoundTrip, EveryExampleUnpackedForEditingPacksToTheSameLevel) {
  for (const bool kcmap : {false, true}) {
    for (const ExampleLevel& level : EXAMPLE_LEVELS) {
      SCOPED_TRACE(std::string(level.example) + (kcmap ? " --kcmap" : ""));
      EditableLevel u(level, kcmap);
      const std::string stem = level.stem;
      const std::string format = stem == "canyon" ? "pcx" : stem == "cave" && kcmap ? "kcmap" : "bmp";
      ASSERT_EQ(u.map(), "plain/" + stem + ".kavro.png");
      PillowPicture png = read_with_pillow(u.file(u.map()));
      EXPECT_EQ(png.mode, "P");
      EXPECT_EQ(png.texts["kavro:format"], format);
      EXPECT_EQ(read_text(u.file(u.gpl())).compare(0, 13, "GIMP Palette\n"), 0);
      EXPECT_NE(read_text(u.file(u.gpl())).find("\nName: " + stem + " terrain\n"), std::string::npos);
      const RunResult pack = run_kavropack({u.config()}, u.in());
      ASSERT_EQ(pack.status, 0) << pack.err;
      EXPECT_EQ(pack.err, "");
      EXPECT_EQ(pack.out, "Note: " + u.map() + ": the map's own colours are its kavro:palette text's\nSaved file:\n\t" +
                              u.repacked() + "\n");
      std::map<std::string, Bytes> original = archive_entries_by_id(u.file(u.compact()));
      std::map<std::string, Bytes> repacked = archive_entries_by_id(u.file(u.repacked()));
      EXPECT_EQ(repacked.size(), original.size());
      EXPECT_TRUE(repacked["SETTINGS"] == original["SETTINGS"]);
      EXPECT_TRUE(repacked["ARTWORK"] == original["ARTWORK"]);
      EXPECT_TRUE(repacked["SOURCE"] == read_file(u.file(u.config())));
      if (format == "pcx") {
        ASSERT_EQ(repacked["COLLISION"].at(0), 0x0A) << "not a PCX";
        expect_same_map(map_values(repacked["COLLISION"], u.scratch()), map_values(original["COLLISION"], u.scratch()),
                        "COLLISION");
      } else {
        EXPECT_TRUE(repacked["COLLISION"] == original["COLLISION"]) << "COLLISION";
      }
      const RunResult check = run_kavroinspect({"--check", u.repacked()}, u.in());
      EXPECT_EQ(check.status, 0) << check.err;
      EXPECT_EQ(check.err, "");
    }
  }
}

// Paints the rectangle [x0, x1) x [y0, y1) of an indexed picture with `index` and saves it
// indexed (text chunks kept); prints the indices that were there, "INDEX COUNT" lines.
const char PAINT_BY_INDEX[] =
    "import sys, collections\n"
    "from PIL import Image, PngImagePlugin\n"
    "src, dst = sys.argv[1], sys.argv[2]\n"
    "x0, y0, x1, y1, index = (int(a) for a in sys.argv[3:8])\n"
    "im = Image.open(src)\n"
    "im.load()\n"
    "assert im.mode == 'P', im.mode\n"
    "was = collections.Counter(im.getpixel((x, y)) for y in range(y0, y1) for x in range(x0, x1))\n"
    "im.paste(index, (x0, y0, x1, y1))\n"
    "info = PngImagePlugin.PngInfo()\n"
    "for k, v in im.text.items(): info.add_text(k, v)\n"
    "im.save(dst, pnginfo=info)\n"
    "for i, n in sorted(was.items()): print(i, n)\n";

// A rectangle of water painted by index into the editable map: the packed level's terrain
// counts change by exactly that rectangle, and its map is the original with that rectangle
// painted, in the original's palette.
TEST(StudioEdit, WaterPaintedByIndexChangesTheCountsByThatRectangle) {
  const struct {
    ExampleLevel level;
    bool kcmap;
  } kCases[] = {{EXAMPLE_LEVELS[2], false}, {EXAMPLE_LEVELS[2], true}, {EXAMPLE_LEVELS[1], false}, {EXAMPLE_LEVELS[0], false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.level.example) + (c.kcmap ? " --kcmap" : ""));
    EditableLevel u(c.level, c.kcmap);
    const std::array<uint8_t, 256> terrain_of = u.terrain_of();
    int water = 0;
    while (water < 256 && terrain_of[water] != kavro::TER_WATER) ++water;
    ASSERT_LT(water, 256);
    const MapValues before = map_values(archive_entries_by_id(u.file(u.compact()))["COLLISION"], u.scratch());
    // Not square, not at the origin, and crossing what the map holds there.
    const int x0 = before.width / 5, y0 = before.height / 3, x1 = x0 + 41, y1 = y0 + 23;
    const RunResult paint = run_pillow(PAINT_BY_INDEX,
                                       {u.map(), u.map(), std::to_string(x0), std::to_string(y0),
                                        std::to_string(x1), std::to_string(y1), std::to_string(water)},
                                       u.dir());
    ASSERT_EQ(paint.status, 0) << paint.err;
    const RunResult pack = run_kavropack({u.config()}, u.in());
    ASSERT_EQ(pack.status, 0) << pack.err;

    std::map<std::string, long long> want = terrain_counts(u.compact(), u.in());
    int index = 0, count = 0, painted = 0;
    for (size_t at = 0; sscanf(paint.out.c_str() + at, "%d %d", &index, &count) == 2;) {
      want[kavro::TERRAIN_NAMES[terrain_of[index]]] -= count;
      painted += count;
      at = paint.out.find('\n', at) + 1;
    }
    EXPECT_EQ(painted, 41 * 23);
    want["water"] += 41 * 23;
    for (auto it = want.begin(); it != want.end();) it = it->second == 0 ? want.erase(it) : std::next(it);
    EXPECT_EQ(terrain_counts(u.repacked(), u.in()), want);

    MapValues painted_map = before;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) painted_map.values[size_t(y) * before.width + x] = uint8_t(water);
    }
    expect_same_map(map_values(archive_entries_by_id(u.file(u.repacked()))["COLLISION"], u.scratch()), painted_map,
                    "COLLISION");
  }
}

// Flattens an indexed picture to RGB, as an editor that drops the palette does, and saves it
// with its text chunks when `keep` is 1; then sets each pixel of the "X,Y,RRGGBB" arguments
// that follow.
const char FLATTEN[] =
    "import sys\n"
    "from PIL import Image, PngImagePlugin\n"
    "src, dst, keep = sys.argv[1], sys.argv[2], sys.argv[3] == '1'\n"
    "im = Image.open(src)\n"
    "im.load()\n"
    "texts = dict(im.text)\n"
    "rgb = im.convert('RGB')\n"
    "for arg in sys.argv[4:]:\n"
    "    x, y, colour = arg.split(',')\n"
    "    rgb.putpixel((int(x), int(y)), tuple(bytes.fromhex(colour)))\n"
    "info = PngImagePlugin.PngInfo()\n"
    "for k, v in texts.items(): info.add_text(k, v)\n"
    "rgb.save(dst, pnginfo=info if keep else None)\n";

// Saves an indexed picture as ImageMagick does: its palette only the colours its pixels have,
// in the order of their values as numbers, the indices changed to match; text chunks kept when
// `keep` is 1.
const char REINDEX[] =
    "import sys\n"
    "from PIL import Image, PngImagePlugin\n"
    "src, dst, keep = sys.argv[1], sys.argv[2], sys.argv[3] == '1'\n"
    "im = Image.open(src)\n"
    "im.load()\n"
    "texts = dict(im.text)\n"
    "rgb = im.convert('RGB')\n"
    "colours = sorted(set(c for n, c in rgb.getcolors(1 << 24)))\n"
    "index = {c: i for i, c in enumerate(colours)}\n"
    "out = Image.new('P', im.size)\n"
    "out.putpalette(b''.join(bytes(c) for c in colours))\n"
    "out.putdata([index[c] for c in rgb.getdata()])\n"
    "info = PngImagePlugin.PngInfo()\n"
    "for k, v in texts.items(): info.add_text(k, v)\n"
    "out.save(dst, pnginfo=info if keep else None)\n";

// The map flattened to RGB packs when each colour stands for one value: with the values it
// had, and with the map's own colours too when the text chunks are kept or --palette gives the
// unpacked .gpl. A colour that the editing palette gives to two values which the picture has
// leaves the map ambiguous: the lagoon's own palette holds its black at 0 and 13, and an edited
// .gpl may give the tunnel's line the colour of free. Such a map is refused, nothing written.
// An indexed map whose palette an editor reordered is read by its colours too, with a note.
TEST(StudioEdit, MapFlattenedToRgbPacksWhenItsColoursAreUnambiguous) {
  enum Want { SAME_BYTES, SAME_VALUES, AMBIGUOUS };
  enum Gpl { NO_GPL, UNPACKED_GPL, TWIN_GPL };
  const struct {
    const char* name;
    const char* edit;  // FLATTEN or REINDEX
    ExampleLevel level;
    bool kcmap;
    bool keep_texts;
    Gpl gpl;
    Want want;
    int a, b;  // AMBIGUOUS: the two values that share the colour black
  } kCases[] = {
      {"terrain types, texts kept", FLATTEN, EXAMPLE_LEVELS[2], false, true, NO_GPL, SAME_BYTES, 0, 0},
      {"terrain types, texts dropped", FLATTEN, EXAMPLE_LEVELS[2], true, false, NO_GPL, SAME_VALUES, 0, 0},
      {"terrain types, texts dropped, --palette", FLATTEN, EXAMPLE_LEVELS[2], false, false, UNPACKED_GPL, SAME_BYTES, 0, 0},
      {"own palette, its twin colour unused", FLATTEN, EXAMPLE_LEVELS[0], false, true, NO_GPL, SAME_BYTES, 0, 0},
      {"own palette, its twin colour used", FLATTEN, EXAMPLE_LEVELS[1], false, true, NO_GPL, AMBIGUOUS, 0, 13},
      {"an edited .gpl's twin colour", FLATTEN, EXAMPLE_LEVELS[2], false, false, TWIN_GPL, AMBIGUOUS, 0, 17},
      {"reindexed, terrain types", REINDEX, EXAMPLE_LEVELS[2], true, true, NO_GPL, SAME_BYTES, 0, 0},
      {"reindexed, texts dropped, --palette", REINDEX, EXAMPLE_LEVELS[2], false, false, UNPACKED_GPL, SAME_BYTES, 0, 0},
      {"reindexed, own palette", REINDEX, EXAMPLE_LEVELS[0], false, true, NO_GPL, SAME_BYTES, 0, 0},
      {"reindexed, own palette, its twin colour used", REINDEX, EXAMPLE_LEVELS[1], false, true, NO_GPL, AMBIGUOUS, 0, 13},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EditableLevel u(c.level, c.kcmap);
    const bool reindexed = c.edit == REINDEX;
    const RunResult edit = run_pillow(c.edit, {u.map(), u.map(), c.keep_texts ? "1" : "0"}, u.dir());
    ASSERT_EQ(edit.status, 0) << edit.err;
    ASSERT_EQ(read_with_pillow(u.file(u.map())).mode, reindexed ? "P" : "RGB");
    std::vector<std::string> args = {u.config()};
    if (c.gpl == UNPACKED_GPL) args.insert(args.begin(), {"--palette", u.gpl()});
    if (c.gpl == TWIN_GPL) {
      std::string gpl = read_text(u.file(u.gpl()));
      const size_t tunnel = gpl.find("\t17 tunnel\n");
      ASSERT_NE(tunnel, std::string::npos) << gpl;
      const size_t start = gpl.rfind('\n', tunnel) + 1;
      gpl.replace(start, tunnel - start, "0 0 0");
      write_text(u.file("plain/twin.gpl"), gpl);
      args.insert(args.begin(), {"--palette", "plain/twin.gpl"});
    }
    const RunResult pack = run_kavropack(args, u.in());
    const Bytes original = archive_entries_by_id(u.file(u.compact()))["COLLISION"];
    if (c.want == AMBIGUOUS) {
      EXPECT_EQ(pack.status, 1);
      EXPECT_EQ(pack.out, "");
      EXPECT_NE(pack.err.find(u.config() + ": " + u.map() + ": colour #000000 stands for both " +
                              std::to_string(c.a) + " and " + std::to_string(c.b) +
                              "; save the map as an indexed picture\n"),
                std::string::npos)
          << pack.err;
      EXPECT_NE(pack.err.find("kavropack: " + u.config() + ": not packed\n"), std::string::npos) << pack.err;
      EXPECT_FALSE(file_exists(u.file(u.repacked())));
      continue;
    }
    ASSERT_EQ(pack.status, 0) << pack.err;
    EXPECT_EQ(pack.out.find(": its palette is not the editing palette it records (an editor reordered it): its "
                            "pixels were read by their colours\n") != std::string::npos,
              reindexed)
        << pack.out;
    const Bytes packed = archive_entries_by_id(u.file(u.repacked()))["COLLISION"];
    const MapValues before = map_values(original, u.scratch());
    MapValues after = map_values(packed, u.scratch());
    if (c.want == SAME_VALUES) after.palette = before.palette;
    expect_same_map(after, before, "COLLISION");
    if (c.want == SAME_BYTES && original[0] != 0x0A) {
      EXPECT_TRUE(packed == original) << "COLLISION";
    }
  }
}

// An RGB map with pixels of colours between terrain colours (an antialiased edge) is refused
// with a line for each of the first 100, in the order of the rows, "... and N more" for the
// rest, then the count of such pixels: the check's lines, then "not packed"; nothing is written.
TEST(StudioEdit, AntialiasedPixelsAreNamedAndCounted) {
  // Means of two neighbouring terrain colours, none of them a terrain colour itself.
  std::vector<std::string> colours;
  for (int i = 1; i <= 5; ++i) {
    const SDL_Color& p = kavro::PREVIEW_COLOURS[i];
    const SDL_Color& q = kavro::PREVIEW_COLOURS[i + 1];
    const SDL_Color mean = {Uint8((p.r + q.r) / 2), Uint8((p.g + q.g) / 2), Uint8((p.b + q.b) / 2), 0};
    for (const SDL_Color& t : kavro::PREVIEW_COLOURS) {
      ASSERT_FALSE(t.r == mean.r && t.g == mean.g && t.b == mean.b) << i;
    }
    char text[8];
    snprintf(text, sizeof text, "%02X%02X%02X", mean.r, mean.g, mean.b);
    colours.push_back(text);
  }
  const struct {
    const char* name;
    std::vector<std::pair<int, int>> pixels;  // in the order of the rows
  } kCases[] = {
      {"five", {{0, 0}, {598, 0}, {17, 5}, {18, 5}, {300, 399}}},
      {"one", {{599, 399}}},
      {"103", [] {
         std::vector<std::pair<int, int>> row;
         for (int x = 0; x < 103; ++x) row.push_back({x * 5 + 1, 200});
         return row;
       }()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EditableLevel u(EXAMPLE_LEVELS[2], false);
    std::vector<std::string> args = {u.map(), u.map(), "1"};
    std::string want;
    for (size_t i = 0; i < c.pixels.size(); ++i) {
      const std::string x = std::to_string(c.pixels[i].first), y = std::to_string(c.pixels[i].second);
      const std::string& colour = colours[i % colours.size()];
      args.push_back(x + "," + y + "," + colour);
      if (i < 100) {
        want += u.config() + ": " + u.map() + ": pixel (" + x + ", " + y + ") has colour #" + colour +
                ", which is no terrain colour\n";
      }
    }
    if (c.pixels.size() > 100) {
      want += u.config() + ": \u2026 and " + std::to_string(c.pixels.size() - 100) + " more problems\n";
    }
    want += u.config() + ": " + u.map() + ": " + std::to_string(c.pixels.size()) +
            (c.pixels.size() == 1 ? " pixel is" : " pixels are") + " no terrain colour\n";
    const RunResult edit = run_pillow(FLATTEN, args, u.dir());
    ASSERT_EQ(edit.status, 0) << edit.err;
    const RunResult check = run_kavroinspect({"--check", u.config()}, u.in());
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.err, want);
    const RunResult pack = run_kavropack({u.config()}, u.in());
    EXPECT_EQ(pack.status, 1);
    EXPECT_EQ(pack.out, "");
    EXPECT_EQ(pack.err, want + "kavropack: " + u.config() + ": not packed\n");
    EXPECT_FALSE(file_exists(u.file(u.repacked())));
  }
}

// Makes the bad map pictures of the next test from the editable map SRC: "cut" (its first half),
// "sixteen" (16-bit grey), "grey" (8-bit grey, a rectangle of the value 200, which is no
// terrain type), "huge" (a grey PNG whose header claims 9000 x 9000 pixels, its CRC mended),
// "narrow" (one column short of the artwork).
const char BAD_MAPS[] =
    "import sys, struct, zlib, io\n"
    "from PIL import Image\n"
    "src = sys.argv[1]\n"
    "data = open(src, 'rb').read()\n"
    "open('plain/cut.png', 'wb').write(data[:len(data) // 2])\n"
    "im = Image.open(src)\n"
    "im.load()\n"
    "Image.new('I;16', im.size, 1).save('plain/sixteen.png')\n"
    "grey = Image.new('L', im.size, 0)\n"
    "grey.paste(200, (10, 20, 30, 25))\n"
    "grey.save('plain/grey.png')\n"
    "small = io.BytesIO()\n"
    "Image.new('L', (8, 8), 0).save(small, 'PNG')\n"
    "png = bytearray(small.getvalue())\n"
    "png[16:24] = struct.pack('>II', 9000, 9000)\n"
    "png[29:33] = struct.pack('>I', zlib.crc32(bytes(png[12:29])))\n"
    "open('plain/huge.png', 'wb').write(png)\n"
    "im.crop((0, 0, im.size[0] - 1, im.size[1])).save('plain/narrow.png')\n";

// A map picture that cannot be packed is one clear problem line, then "not packed", status 1,
// and nothing is written.
TEST(StudioEdit, BadMapPicturesAreOneProblemAndNothingIsWritten) {
  EditableLevel u(EXAMPLE_LEVELS[2], false);
  const RunResult make = run_pillow(BAD_MAPS, {u.map()}, u.dir());
  ASSERT_EQ(make.status, 0) << make.err;
  const std::string lev = read_text(u.file(u.config()));
  const struct {
    const char* map;
    std::string problem;  // in the one line
  } kCases[] = {
      {"cut.png", "plain/cut.png: "},
      {"sixteen.png", "plain/sixteen.png: the PNG picture has 16-bit samples"},
      {"grey.png", "plain/grey.png: 100 pixels are no terrain type (pixel values 200)"},
      {"huge.png", "(--max-pixels)"},
      {"narrow.png", "the collision map is 599 x 400 pixels but the artwork 600 x 400"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.map);
    write_text(u.file("plain/x.kavro.lev"), replaced(lev, "cave.kavro.png", c.map));
    const std::vector<std::string> before = list_dir(u.file("plain"));
    const RunResult pack = run_kavropack({"plain/x.kavro.lev"}, u.in());
    EXPECT_EQ(pack.status, 1);
    EXPECT_EQ(pack.out, "");
    const size_t line_end = pack.err.find('\n');
    ASSERT_NE(line_end, std::string::npos) << pack.err;
    EXPECT_EQ(pack.err.rfind("plain/x.kavro.lev: ", 0), 0u) << pack.err;
    EXPECT_NE(pack.err.substr(0, line_end).find(c.problem), std::string::npos) << pack.err;
    EXPECT_EQ(pack.err.substr(line_end + 1), "kavropack: plain/x.kavro.lev: not packed\n");
    EXPECT_EQ(list_dir(u.file("plain")), before);
  }
}

// Draws an artwork and a terrain picture of 320 x 200 pixels: the artwork one colour with a
// band of another; the terrain free but for a rectangle of ground and one of water, in the
// colours (RGB) or the terrain types (indexed) of the arguments.
const char DRAW_LEVEL[] =
    "import sys\n"
    "from PIL import Image, ImageDraw\n"
    "art, terrain, mode = sys.argv[1], sys.argv[2], sys.argv[3]\n"
    "free, ground, water = (tuple(bytes.fromhex(a)) for a in sys.argv[4:7])\n"
    "im = Image.new('RGB', (320, 200), (200, 160, 100))\n"
    "ImageDraw.Draw(im).rectangle((0, 150, 319, 199), fill=(60, 90, 140))\n"
    "im.save(art)\n"
    "if mode == 'RGB':\n"
    "    map = Image.new('RGB', (320, 200), free)\n"
    "else:\n"
    "    map = Image.new('P', (320, 200), 0)\n"
    "    palette = bytearray(768)\n"
    "    palette[0:3], palette[3:6], palette[12:15] = free, ground, water\n"
    "    map.putpalette(bytes(palette))\n"
    "    free, ground, water = 0, 1, 4\n"
    "d = ImageDraw.Draw(map)\n"
    "d.rectangle((20, 30, 99, 79), fill=ground)\n"
    "d.rectangle((200, 120, 299, 189), fill=water)\n"
    "map.save(terrain)\n";

std::string hex(const SDL_Color& c) {
  char text[8];
  snprintf(text, sizeof text, "%02X%02X%02X", c.r, c.g, c.b);
  return text;
}

// A level made from two drawn pictures passes the check, counts the terrain drawn, and its
// overlay preview shows that terrain where it was drawn over the artwork.
TEST(StudioNewLevel, FromTwoDrawnPicturesShowsTheTerrainWhereItWasDrawn) {
  using kavro::PREVIEW_COLOURS;
  for (const char* mode : {"RGB", "P"}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    RunOptions in;
    in.cwd = dir.path();
    const RunResult draw = run_pillow(DRAW_LEVEL,
                                      {"art.png", "terrain.png", mode, hex(PREVIEW_COLOURS[kavro::TER_FREE]),
                                       hex(PREVIEW_COLOURS[kavro::TER_GROUND]), hex(PREVIEW_COLOURS[kavro::TER_WATER])},
                                      dir.path());
    ASSERT_EQ(draw.status, 0) << draw.err;
    const RunResult pack = run_kavropack(
        {"--artwork", "art.png", "--terrain", "terrain.png", "--name", "Drawn", "--output", "drawn.compact.lev"}, in);
    ASSERT_EQ(pack.status, 0) << pack.err;
    const RunResult check = run_kavroinspect({"--check", "drawn.compact.lev"}, in);
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.err, "");
    const std::map<std::string, long long> want = {
        {"free", 320 * 200 - 80 * 50 - 100 * 70}, {"ground", 80 * 50}, {"water", 100 * 70}};
    EXPECT_EQ(terrain_counts("drawn.compact.lev", in), want);
    const RunResult preview = run_kavroinspect({"--overlay", "--preview", "overlay.png", "drawn.compact.lev"}, in);
    ASSERT_EQ(preview.status, 0) << preview.err;
    const PillowPicture overlay = read_with_pillow(dir.file("overlay.png"));
    ASSERT_EQ(overlay.mode, "RGB");
    ASSERT_EQ(overlay.width, 320);
    ASSERT_EQ(overlay.height, 200);
    // Free pixels show the artwork, the others the mean of it and the terrain's colour; the
    // artwork went through JPEG, so its colours are near the drawn ones, not exact.
    int off = 0;
    for (int y = 0; y < 200; ++y) {
      for (int x = 0; x < 320; ++x) {
        const SDL_Color art = y >= 150 ? SDL_Color{60, 90, 140, 0} : SDL_Color{200, 160, 100, 0};
        const bool ground = x >= 20 && x < 100 && y >= 30 && y < 80;
        const bool water = x >= 200 && x < 300 && y >= 120 && y < 190;
        SDL_Color want_colour = art;
        if (ground || water) {
          const SDL_Color& t = PREVIEW_COLOURS[ground ? kavro::TER_GROUND : kavro::TER_WATER];
          want_colour = SDL_Color{Uint8((art.r + t.r + 1) / 2), Uint8((art.g + t.g + 1) / 2),
                                  Uint8((art.b + t.b + 1) / 2), 0};
        }
        const uint8_t* p = &overlay.pixels[(size_t(y) * 320 + x) * 3];
        // Away from the artwork's edge, where JPEG blurs the band into the rest.
        const int tolerance = y >= 146 && y < 154 ? 64 : 6;
        off += std::abs(p[0] - want_colour.r) > tolerance || std::abs(p[1] - want_colour.g) > tolerance ||
               std::abs(p[2] - want_colour.b) > tolerance;
      }
    }
    EXPECT_EQ(off, 0);
  }
}

}  // namespace
