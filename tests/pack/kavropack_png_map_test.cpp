// kavropack with a collision map that an image editor saved as a PNG picture (Pillow standing in
// for the editor): indexed, grey, RGB and RGBA maps packed into the format asked for, the same
// bytes as kavroconv's writers; the pictures that are refused, as kavroinspect --check refuses
// them; --palette; and the format options on maps that are no PNG.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/handles.h"
#include "common/paletted_surface.h"
#include "containers/kcmap.h"
#include "containers/kdat.h"
#include "inspect/collision_map.h"
#include "support/test_support.h"

using namespace kavro_test;

namespace {

using Texts = std::vector<std::pair<std::string, std::string>>;

// Saves the pixels as a PNG picture through Pillow, as an editor would: mode "P" (with
// `palette`, which Pillow writes with fewer bits a pixel when it is small), "L", "RGB", "RGBA"
// or "I;16" (16-bit grey), with the text chunks.
void save_with_pillow(const std::string& path, const std::string& mode, int w, int h, const Bytes& pixels,
                      const std::vector<SDL_Color>& palette = {}, const Texts& texts = {}) {
  // Python sets sys.argv[0] to "-c", so the six fixed arguments are items 1 to 6 and the text
  // chunks follow from 7 as key and value pairs. An empty palette argument skips putpalette, which
  // the modes other than "P" rely on.
  static const char SCRIPT[] =
      "import sys\n"
      "from PIL import Image, PngImagePlugin\n"
      "mode, w, h, raw, pal, out = sys.argv[1:7]\n"
      "im = Image.frombytes(mode, (int(w), int(h)), open(raw, 'rb').read())\n"
      "if pal: im.putpalette(bytes.fromhex(pal))\n"
      "info = PngImagePlugin.PngInfo()\n"
      "for i in range(7, len(sys.argv), 2): info.add_text(sys.argv[i], sys.argv[i + 1])\n"
      "im.save(out, pnginfo=info)\n";
  // The pixels travel in a side file because they hold zero bytes, which a command-line argument
  // cannot carry.
  write_file(path + ".raw", pixels);
  std::string pal;
  // Six hex digits and the closing zero fit in the eight bytes. The digits are joined without
  // separators, as bytes.fromhex takes them.
  char hex[8];
  for (const SDL_Color& c : palette) {
    snprintf(hex, sizeof hex, "%02x%02x%02x", c.r, c.g, c.b);
    pal += hex;
  }
  std::vector<std::string> args = {"-c", SCRIPT, mode, std::to_string(w), std::to_string(h), path + ".raw", pal, path};
  for (const auto& [key, value] : texts) args.insert(args.end(), {key, value});
  RunOptions python;
  python.program = "/usr/bin/python3";
  // The runner for kavroconv is reused with its program replaced, so this call starts Python with
  // the script.
  const RunResult run = run_kavroconv(args, python);
  // A failed ASSERT leaves only this helper. The calling test goes on, and its own checks then
  // fail on a missing or stale picture.
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(remove((path + ".raw").c_str()), 0);
}

// An 8-bit map: its values row by row, and its palette.
struct Map {
  // The values are packed without row padding: pixel (x, y) is values[y * w + x], and there are w
  // * h of them. A map that could not be loaded stays 0 x 0 with no values.
  int w = 0, h = 0;
  Bytes values;
  std::vector<SDL_Color> palette;
};

// Takes a surface of one byte a pixel and copies what it needs, so the Map stays valid after the
// surface is freed. A null surface gives the empty Map.
Map map_of(SDL_Surface* s) {
  Map m;
  if (!s) return m;
  m.w = s->w;
  m.h = s->h;
  for (int y = 0; y < s->h; ++y) {
    // Rows are stepped by pitch but copied by width, because a surface may pad its rows. Copying
    // by pitch would put padding among the values and shift the rows after it.
    const uint8_t* row = static_cast<const uint8_t*>(s->pixels) + y * s->pitch;
    m.values.insert(m.values.end(), row, row + s->w);
  }
  if (s->format->palette) m.palette.assign(s->format->palette->colors, s->format->palette->colors + s->format->palette->ncolors);
  return m;
}

// A collision map's bytes in any of the three formats, read back: KCMAP by its reader, BMP and
// PCX by SDL_image. `format` gets "KCMAP", "BMP" or "PCX".
Map read_map(const Bytes& bytes, std::string* format) {
  // The format is detected from the bytes themselves, so a test learns what was really packed and
  // not what it asked for. Unrecognised bytes give an empty name, which matches none of the
  // expected formats.
  init_test_video();
  *format = kavro::collision_format(bytes.data(), bytes.size()) ? kavro::collision_format(bytes.data(), bytes.size()) : "";
  // Declared outside the lambda so that the surface outlives the captured call.
  kavro::SurfacePtr s;
  capture_output([&] {
    if (*format == "KCMAP") {
      s = kavro::load_kcmap(bytes.data(), int(bytes.size()));
    } else {
      // The stream reads straight from `bytes` without a copy. The 0 passed to the loader below
      // tells it not to close the stream, which leaves that to `rw`; a 1 would close it twice.
      kavro::RWopsPtr rw(SDL_RWFromConstMem(bytes.data(), int(bytes.size())));
      s.reset(IMG_LoadTyped_RW(rw.get(), 0, const_cast<char*>(format->c_str())));
    }
  });
  // A failed load is reported here and handed on as an empty Map, since map_of accepts null.
  EXPECT_TRUE(s) << *format;
  return map_of(s.get());
}

// The COLLISION entry of a compact level.
Bytes collision_of(const std::string& path) {
  // Walks the archive's linked entries and copies the stored bytes of the first one named
  // COLLISION, undecoded, so that callers can compare them byte for byte. A failed open or a
  // missing entry is recorded as a test failure and gives empty bytes.
  kavro::KdatArchivePtr archive;
  capture_output([&] { archive.reset(kavro::kdat_open_file(path.c_str())); });
  EXPECT_TRUE(archive) << path;
  if (!archive) return {};
  for (const kavro::KdatEntry* e = archive->entries.get(); e; e = e->next.get()) {
    if (std::string(e->id) != "COLLISION") continue;
    Bytes bytes(e->size);
    // The entry's position is an offset from the start of the archive's stream, so the seek must
    // come before the read.
    SDL_RWseek(archive->stream.get(), int(e->position), RW_SEEK_SET);
    EXPECT_EQ(SDL_RWread(archive->stream.get(), bytes.data(), 1, int(bytes.size())), int(bytes.size()));
    return bytes;
  }
  ADD_FAILURE() << path << " has no COLLISION entry";
  return {};
}

// Writes the colours in the form of a kavro:palette text: six upper-case hex digits each, 16 to a
// line, with no newline at the end. For 18 colours, i = 16 gets a newline in front instead of a
// space, which makes lines of 16 and 2.
std::string palette_text(const std::vector<SDL_Color>& colours) {
  std::string text;
  char hex[8];
  for (size_t i = 0; i < colours.size(); ++i) {
    snprintf(hex, sizeof hex, "%02X%02X%02X", colours[i].r, colours[i].g, colours[i].b);
    text += (i == 0 ? "" : i % 16 == 0 ? "\n" : " ") + std::string(hex);
  }
  return text;
}

// Flattens a map to colours, three bytes a pixel, or four with an opaque alpha. Each value indexes
// `colours` unchecked, so the array must reach past the largest value in the map.
Bytes painted(const Bytes& values, const SDL_Color* colours, bool alpha = false) {
  Bytes pixels;
  for (uint8_t v : values) {
    pixels.insert(pixels.end(), {colours[v].r, colours[v].g, colours[v].b});
    if (alpha) pixels.push_back(255);
  }
  return pixels;
}

// One colour for each terrain type, indexed by the map's value. These are what a picture shows
// while it is edited; the level's own colours are a separate palette.
const std::vector<SDL_Color> EDITING(kavro::PREVIEW_COLOURS, kavro::PREVIEW_COLOURS + kavro::TERRAIN_TYPE_COUNT);

// The TOU example converted with --compact (and --kcmap), unpacked into "plain", and its map.
class CaveLevel {
 public:
  // The steps depend on each other: the conversion writes cave.compact.lev, unpacking it fills
  // "plain", and only then can the map and the level text be read. `kcmap_` is set before the body
  // runs because map_bytes() picks the file name by it.
  explicit CaveLevel(bool kcmap) : kcmap_(kcmap) {
    write_file(dir_.file("cave.tou"), read_file(example_path("cave.tou")));
    std::vector<std::string> args = {"--compact", "cave.tou"};
    if (kcmap) args.insert(args.begin(), "--kcmap");
    EXPECT_EQ(run_kavroconv(args, in()).status, 0);
    EXPECT_EQ(run_kavroinspect({"--unpack", "plain", "cave.compact.lev"}, in()).status, 0);
    std::string format;
    map_ = read_map(map_bytes(), &format);
    config_ = read_text(file("plain/cave.kavro.lev"));
  }
  // The programs run inside the temporary directory, which is why their arguments and the expected
  // messages use relative names such as plain/x.png. The tests' own reads and writes go through
  // file().
  RunOptions in() const {
    RunOptions options;
    options.cwd = dir_.path();
    return options;
  }
  std::string file(const std::string& name) const { return dir_.file(name); }
  Bytes map_bytes() const { return read_file(file(kcmap_ ? "plain/cave.kavro.kcmap" : "plain/cave.kavro.bmp")); }
  const Map& map() const { return map_; }
  // plain/x.kavro.lev: the level with its collision map `name` (in plain), plus `extra` lines.
  void name_map(const std::string& name, const std::string& extra = "") const {
    // Starts from the text as unpacked, so repeated calls do not build on each other. The old map
    // name must occur in it: replace() throws when find() returns npos. Only its first occurrence
    // is changed.
    std::string text = config_;
    const std::string old = kcmap_ ? "cave.kavro.kcmap" : "cave.kavro.bmp";
    text.replace(text.find(old), old.size(), name);
    write_text(file("plain/x.kavro.lev"), text + extra);
  }
  // The map as the editable PNG plain/x.png: its values as indices, the editing palette, and
  // the texts that restore it.
  void save_indexed(const std::string& format) const {
    // The picture shows the editing colours, while the level's own colours go along only as text.
    // For a KCMAP level that text has the first 18 palette entries; for a BMP level it has the
    // whole palette.
    save_with_pillow(file("plain/x.png"), "P", map_.w, map_.h, map_.values, EDITING,
                     {{"kavro:format", format}, {"kavro:palette", palette_text(kcmap_ ? std::vector<SDL_Color>(map_.palette.begin(), map_.palette.begin() + 18) : map_.palette)}});
  }

 private:
  TempDir dir_;
  bool kcmap_;
  Map map_;
  // The level text as unpacked, left unchanged after the constructor.
  std::string config_;
};

const char NOTE_TEXTS[] = "Note: plain/x.png: the map's own colours are its kavro:palette text's\n";
// Expected when the picture has no kavro:palette text and no --palette is given. The pixels then
// settle the values but not the level's own colours.
const char NOTE_DEFAULT[] =
    "Note: plain/x.png: the map's own colours are the default terrain colours, with TOU's default "
    "water colour (the picture records none; --palette names a .gpl that does)\n";
const char SAVED[] = "Saved file:\n\tplain/x.compact.lev\n";

TEST(KavropackPngMap, PacksEveryKindOfPictureInTheFormatAsked) {
  // The same cases run on both kinds of level, so each of KCMAP and BMP is once the recorded
  // format and once the one converted to.
  for (const bool kcmap : {false, true}) {
    SCOPED_TRACE(kcmap ? "from a KCMAP level" : "from a BMP level");
    const CaveLevel level(kcmap);
    const Map& original = level.map();
    level.name_map("x.png");
    CaveLevel other(!kcmap);  // the same level's map in the other format, as kavroconv writes it
    // Every case writes the same plain/x.png, so the picture is saved by a function called just
    // before its own run. The functions hold references to `level` and `original`, which outlive
    // the loop over the cases.
    struct Case {
      const char* name;
      std::function<void()> save;
      std::vector<std::string> options;
      std::string format;  // of the COLLISION entry
      std::optional<Bytes> bytes;  // its bytes, when they are a map kavroconv writes
      std::string note;
    } cases[] = {
        {"indexed, as recorded", [&] { level.save_indexed(kcmap ? "kcmap" : "bmp"); }, {}, kcmap ? "KCMAP" : "BMP",
         level.map_bytes(), NOTE_TEXTS},
        {"indexed, --kcmap", [&] { level.save_indexed(kcmap ? "kcmap" : "bmp"); }, {"--kcmap"}, "KCMAP",
         kcmap ? level.map_bytes() : other.map_bytes(), NOTE_TEXTS},
        {"indexed, --bmp", [&] { level.save_indexed(kcmap ? "kcmap" : "bmp"); }, {"--bmp"}, "BMP",
         kcmap ? other.map_bytes() : level.map_bytes(), NOTE_TEXTS},
        {"indexed, --pcx", [&] { level.save_indexed("bmp"); }, {"--pcx"}, "PCX", std::nullopt, NOTE_TEXTS},
        {"grey, no texts: a BMP", [&] { save_with_pillow(level.file("plain/x.png"), "L", original.w, original.h, original.values); },
         {}, "BMP", std::nullopt, NOTE_DEFAULT},
        {"RGB, flattened by the editor",
         [&] { save_with_pillow(level.file("plain/x.png"), "RGB", original.w, original.h, painted(original.values, EDITING.data())); },
         {"--kcmap"}, "KCMAP", std::nullopt, NOTE_DEFAULT},
        {"RGBA, opaque",
         [&] { save_with_pillow(level.file("plain/x.png"), "RGBA", original.w, original.h, painted(original.values, EDITING.data(), true)); },
         {}, "BMP", std::nullopt, NOTE_DEFAULT},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      c.save();
      std::vector<std::string> args = c.options;
      args.push_back("plain/x.kavro.lev");
      // The check gets the level without the format options, as it judges the picture before any
      // packing.
      const RunResult check = run_kavroinspect({"--check", "plain/x.kavro.lev"}, level.in());
      EXPECT_EQ(check.status, 0) << check.err;
      // Compared by address to pick out the first case; one JSON report for each kind of level is
      // enough.
      if (&c == &cases[0]) {  // the report names the picture's format (and keeps to its schema)
        const RunResult json = run_kavroinspect({"--json", "plain/x.kavro.lev"}, level.in());
        EXPECT_EQ(json.status, 0) << json.err;
        EXPECT_NE(json.out.find("\"format\": \"PNG\""), std::string::npos) << json.out;
      }
      const RunResult pack = run_kavropack(args, level.in());
      ASSERT_EQ(pack.status, 0) << pack.err;
      EXPECT_EQ(pack.err, "");
      EXPECT_EQ(pack.out, c.note + SAVED);
      // The entry is kept as raw bytes for the comparison with kavroconv's file and also decoded,
      // since the cases without expected bytes can be judged by values and colours only.
      const Bytes entry = collision_of(level.file("plain/x.compact.lev"));
      std::string format;
      const Map packed = read_map(entry, &format);
      EXPECT_EQ(format, c.format);
      EXPECT_TRUE(packed.values == original.values) << "the map's values changed";
      if (c.bytes) {
        EXPECT_TRUE(entry == *c.bytes) << "not the bytes kavroconv writes";
      }
      // Own colours can be compared only where the picture recorded them. If the level or the
      // packed map is a KCMAP, just the first 18 entries count: a KCMAP level packed with --bmp
      // compares 18, a BMP level packed with --pcx all 256.
      if (c.note == NOTE_TEXTS) {
        for (size_t i = 0; i < (kcmap || format == "KCMAP" ? 18 : 256); ++i) {
          const SDL_Color a = original.palette[i], b = packed.palette[i];
          EXPECT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b) << "palette entry " << i;
        }
      }
      const RunResult repacked = run_kavroinspect({"--check", "plain/x.compact.lev"}, level.in());
      EXPECT_EQ(repacked.status, 0) << repacked.err;
      // Removed so that the next case cannot pass on the file left by this one.
      ASSERT_EQ(remove(level.file("plain/x.compact.lev").c_str()), 0);
    }
  }
}

// What kavropack refuses of a PNG map, as kavroinspect --check reports it; nothing is written.
TEST(KavropackPngMap, RefusesWhatTheCheckReports) {
  const CaveLevel level(false);
  const Map& m = level.map();
  const std::string lev = "plain/x.kavro.lev: ";
  auto pixel_line = [&](int x, int y, const char* colour) {
    return lev + "plain/x.png: pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") has colour " + colour +
           ", which is no terrain colour\n";
  };
  const Bytes rgb = painted(m.values, EDITING.data());
  // Takes the pixels by value, so `rgb` stays intact for the other cases. Changed pixels lie ten
  // to a row, 13 columns and 7 rows apart: i = 23 lands at column 3 * 13 + 5 = 44, row 2 * 7 = 14.
  // `step` is the number of bytes a pixel.
  auto with_pixels = [&](Bytes pixels, int count, size_t step = 3) {
    for (int i = 0; i < count; ++i) {
      uint8_t* p = &pixels[(size_t(i / 10) * m.w * 7 + size_t(i % 10) * 13 + 5) * step];
      p[0] = 0x7F, p[1] = 0x80, p[2] = 0x81;
    }
    return pixels;
  };
  // The pixel at the place with_pixels gives the i-th changed pixel.
  auto changed = [&](int i) { return std::make_pair((i % 10) * 13 + 5, (i / 10) * 7); };
  // The places rise row by row and from left to right, so the messages are expected in the order
  // of i.
  std::string five;
  for (int i = 0; i < 5; ++i) five += pixel_line(changed(i).first, changed(i).second, "#7F8081");
  five += lev + "plain/x.png: 5 pixels are no terrain colour\n";
  // Of 150 bad pixels the first 100 are listed one by one and the other 50 are summed up in a
  // line. The closing count still covers all 150.
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += pixel_line(changed(i).first, changed(i).second, "#7F8081");
  hundred += lev + "\u2026 and 50 more problems\n" + lev + "plain/x.png: 150 pixels are no terrain colour\n";
  Bytes rgba = painted(m.values, EDITING.data(), true);
  // Only the alpha of pixel (2, 3) is lowered, by one. Its colour remains a terrain colour, and
  // the expected message names that colour, so the refusal can come from the alpha alone.
  rgba[(size_t(3) * m.w + 2) * 4 + 3] = 254;
  const SDL_Color at_2_3 = EDITING[m.values[size_t(3) * m.w + 2]];
  char colour_2_3[8];
  snprintf(colour_2_3, sizeof colour_2_3, "#%02X%02X%02X", at_2_3.r, at_2_3.g, at_2_3.b);
  Bytes grey_200 = m.values;
  grey_200[17] = 200;
  Bytes grey16;
  // The low byte comes first in "I;16", so each 16-bit sample equals the map's value. The picture
  // is refused for its depth and not for its values.
  for (uint8_t v : m.values) grey16.insert(grey16.end(), {v, 0});
  Bytes small(300 * 200, 1);
  struct Case {
    const char* name;
    std::function<void()> save;
    std::vector<std::string> options;
    std::string err;  // the whole of standard error before "kavropack: plain/x.kavro.lev: not packed"
    // False where `err` is searched for inside the output and need not be the whole of it.
    bool whole = true;  // else a line of it
  } cases[] = {
      {"five antialiased pixels", [&] { save_with_pillow(level.file("plain/x.png"), "RGB", m.w, m.h, with_pixels(rgb, 5)); },
       {}, five},
      {"150 pixels of no terrain colour",
       [&] { save_with_pillow(level.file("plain/x.png"), "RGB", m.w, m.h, with_pixels(rgb, 150)); }, {}, hundred},
      {"alpha below 255", [&] { save_with_pillow(level.file("plain/x.png"), "RGBA", m.w, m.h, rgba); }, {},
       pixel_line(2, 3, colour_2_3) + lev + "plain/x.png: 1 pixel is no terrain colour\n"},
      {"a colour that stands for two values",
       [&] {
         // Painted with the level's own palette, in which values 0 and 17 are both black. Once
         // flattened to RGB, a black pixel no longer tells which of the two it was.
         save_with_pillow(level.file("plain/x.png"), "RGB", m.w, m.h, painted(m.values, m.palette.data()),
                          {}, {{"kavro:palette", palette_text(m.palette)}});
       },
       {}, lev + "plain/x.png: colour #000000 stands for both 0 and 17; save the map as an indexed picture\n", false},
      {"16-bit grey", [&] { save_with_pillow(level.file("plain/x.png"), "I;16", m.w, m.h, grey16); }, {},
       lev + "plain/x.png: the PNG picture has 16-bit samples; only 8-bit ones are read\n"},
      {"cut short",
       [&] {
         // A complete picture is saved first and then replaced by the first half of its bytes.
         save_with_pillow(level.file("plain/x.png"), "L", m.w, m.h, m.values);
         const Bytes whole = read_file(level.file("plain/x.png"));
         write_file(level.file("plain/x.png"), Bytes(whole.begin(), whole.begin() + long(whole.size() / 2)));
       },
       {}, lev + "plain/x.png: the PNG picture is cut short\n"},
      {"larger than --max-pixels", [&] { save_with_pillow(level.file("plain/x.png"), "L", m.w, m.h, m.values); },
       {"--max-pixels", "239999"},
       lev + "plain/x.png: the PNG picture claims 600 x 400 pixels, more than the 239999 allowed (--max-pixels)\n", false},
      {"another size than the artwork", [&] { save_with_pillow(level.file("plain/x.png"), "L", 300, 200, small); }, {},
       lev + "the collision map is 300 x 200 pixels but the artwork 600 x 400\n"},
      {"grey with a value of no terrain type", [&] { save_with_pillow(level.file("plain/x.png"), "L", m.w, m.h, grey_200); },
       {}, lev + "plain/x.png: 1 pixels are no terrain type (pixel values 200)\n"},
  };
  level.name_map("x.png");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.save();
    std::vector<std::string> args = c.options;
    args.push_back("plain/x.kavro.lev");
    std::vector<std::string> check_args = {"--check"};
    // The check gets the same options as the packer, so a limit such as 239999 pixels, one below
    // 600 * 400 = 240000, applies to both.
    check_args.insert(check_args.end(), args.begin(), args.end());
    // Listed after the picture is saved and before either program runs, so a difference later
    // comes from the programs.
    const std::vector<std::string> before = list_dir(level.file("plain"));
    const RunResult check = run_kavroinspect(check_args, level.in());
    EXPECT_EQ(check.status, 1);
    if (c.whole) {
      EXPECT_EQ(check.err, c.err);
    } else {
      EXPECT_NE(check.err.find(c.err), std::string::npos) << check.err;
    }
    const RunResult pack = run_kavropack(args, level.in());
    EXPECT_EQ(pack.status, 1);
    EXPECT_EQ(pack.out, "");
    // The packer must repeat the check's messages exactly and add one line. This holds also for
    // the cases where only a part of the check's output was compared above.
    EXPECT_EQ(pack.err, check.err + "kavropack: plain/x.kavro.lev: not packed\n");
    EXPECT_EQ(list_dir(level.file("plain")), before) << "something was written";
  }
}

// --palette: a map flattened to RGB in the painter's colours of a .gpl, with the map's own
// colours in its comment lines, packs to kavroconv's map; the options' refusals.
TEST(KavropackPngMap, PaletteFileAndFormatOptions) {
  const CaveLevel level(false);
  const Map& m = level.map();
  level.name_map("x.png");
  // Sized for any byte value, although only the first 18 colours are filled in below.
  std::vector<SDL_Color> painter(256);
  std::string gpl = "GIMP Palette\nName: cave terrain\n# the map's own colours\n";
  const std::string own = palette_text(m.palette);
  // Puts each line of the palette text behind its own comment prefix. The last line has no
  // newline, so find() returns npos and min() cuts it to the text's size; `at` then passes the end
  // and the loop stops.
  for (size_t at = 0; at < own.size();) {
    const size_t end = std::min(own.find('\n', at), own.size());
    gpl += "# kavro:palette " + own.substr(at, end - at) + "\n";
    at = end + 1;
  }
  for (int v = 0; v < 18; ++v) {
    // The 18 colours are all different and stay within a byte: value 0 gives 0, 250, 1 and value
    // 17 gives 187, 233, 52. The .gpl line below must spell the same numbers, followed by the
    // value and its name.
    painter[size_t(v)] = SDL_Color{uint8_t(v * 11), uint8_t(250 - v), uint8_t(v * 3 + 1), 0};
    gpl += std::to_string(v * 11) + " " + std::to_string(250 - v) + " " + std::to_string(v * 3 + 1) + "\t" +
           std::to_string(v) + " " + kavro::TERRAIN_NAMES[v] + "\n";
  }
  write_text(level.file("cave.terrain.gpl"), gpl);
  save_with_pillow(level.file("plain/x.png"), "RGB", m.w, m.h, painted(m.values, painter.data()));
  RunResult run;
  // Counts how often each file in "plain" is opened while the lambda runs. `run` is declared
  // outside because its result is checked afterwards.
  const std::map<std::string, int> opens = opens_in(level.file("plain"), [&] {
    run = run_kavropack({"--palette", "cave.terrain.gpl", "plain/x.kavro.lev"}, level.in());
  });
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* file : {"x.kavro.lev", "cave.kavro.jpg", "x.png"}) {
    // A file that was not opened is absent from the map and counts as 0, so it fails as surely as
    // one opened twice.
    const auto it = opens.find(file);
    EXPECT_EQ(it == opens.end() ? 0 : it->second, 1) << file << " is read once";
  }
  EXPECT_EQ(run.out, std::string("Note: plain/x.png: the map's own colours are the --palette file's\n") + SAVED);
  EXPECT_TRUE(collision_of(level.file("plain/x.compact.lev")) == level.map_bytes());
  // Without the .gpl the painter's colours are none of the terrain colours.
  run = run_kavropack({"plain/x.kavro.lev"}, level.in());
  EXPECT_EQ(run.status, 1);
  // The count is all 600 * 400 pixels, so not one of the painter's colours may match a terrain
  // colour by chance.
  EXPECT_NE(run.err.find("plain/x.png: 240000 pixels are no terrain colour\n"), std::string::npos) << run.err;

  // Differs from the required first line only by the small "p", which shows that case matters.
  write_text(level.file("bad.gpl"), "GIMP palette\n");
  const std::string gpl_size = std::to_string(gpl.size());
  // Status 2 goes with a mistake in the command line, status 1 with a palette file that cannot be
  // used. The size limit in the table is one byte below the file's size, the tightest one that
  // must refuse it.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } refused[] = {
      {{"--kcmap", "--pcx", "plain/x.kavro.lev"}, 2,
       "kavropack: --kcmap and --pcx ask for different formats of the collision map; give one\n"},
      {{"--bmp", "--kcmap", "plain/x.kavro.lev"}, 2,
       "kavropack: --bmp and --kcmap ask for different formats of the collision map; give one\n"},
      {{"--palette", "gone.gpl", "plain/x.kavro.lev"}, 1, "kavropack: gone.gpl: No such file or directory\n"},
      {{"--palette", "bad.gpl", "plain/x.kavro.lev"}, 1,
       "kavropack: bad.gpl: the first line is not \"GIMP Palette\"\n"},
      {{"--palette", "cave.terrain.gpl", "--max-bytes", std::to_string(gpl.size() - 1), "plain/x.kavro.lev"}, 1,
       "kavropack: cave.terrain.gpl: " + gpl_size + " bytes, more than the " + std::to_string(gpl.size() - 1) +
           " allowed (--max-bytes)\n"},
      {{"--palette"}, 2, "kavropack: missing argument after --palette\n"},
  };
  // The successful run above left this file behind. Without the removal, the check that a refused
  // run writes nothing would fail at once.
  ASSERT_EQ(remove(level.file("plain/x.compact.lev").c_str()), 0);
  for (const auto& c : refused) {
    SCOPED_TRACE(c.err);
    const RunResult r = run_kavropack(c.args, level.in());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(file_exists(level.file("plain/x.compact.lev")));
  }
  // The same format twice is that format.
  run = run_kavropack({"--pcx", "--pcx", "--palette", "cave.terrain.gpl", "plain/x.kavro.lev"}, level.in());
  EXPECT_EQ(run.status, 0) << run.err;
}

// A map in a level's own format is packed as it is when the format asked is its own, and made
// anew in the format asked otherwise; one whose values a KCMAP cannot hold is refused.
TEST(KavropackPngMap, FormatOptionsOnMapsThatAreNoPng) {
  TempDir dir;
  RunOptions in;
  in.cwd = dir.path();
  write_file(dir.file("canyon.vw"), read_file(example_path("canyon.vw")));
  ASSERT_EQ(run_kavroconv({"canyon.vw"}, in).status, 0);
  // Converted without --compact, the level and its map are separate files next to each other, so
  // the map's bytes can be read directly.
  const Bytes pcx = read_file(dir.file("canyon.kavro.pcx"));
  std::string format;
  const Map original = read_map(pcx, &format);
  RunResult run = run_kavropack({"--pcx", "canyon.kavro.lev"}, in);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Saved file:\n\tcanyon.compact.lev\n");
  EXPECT_TRUE(collision_of(dir.file("canyon.compact.lev")) == pcx) << "the level's own PCX, as it is";
  run = run_kavropack({"--bmp", "canyon.kavro.lev"}, in);
  ASSERT_EQ(run.status, 0) << run.err;
  const Map bmp = read_map(collision_of(dir.file("canyon.compact.lev")), &format);
  EXPECT_EQ(format, "BMP");
  EXPECT_TRUE(bmp.values == original.values);
  EXPECT_EQ(run_kavroinspect({"--check", "canyon.compact.lev"}, in).status, 0);
  // The level packed with --bmp is still in place under the name the next run would write to. Its
  // bytes are kept to show that a refused run leaves an existing file alone.
  const Bytes before = read_file(dir.file("canyon.compact.lev"));
  run = run_kavropack({"--kcmap", "canyon.kavro.lev"}, in);
  EXPECT_EQ(run.status, 1);
  // The message is checked in pieces, which leaves out the part between the file name and the
  // limit.
  EXPECT_NE(run.err.find("canyon.kavro.lev: canyon.kavro.pcx: "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(", more than the 63 a KCMAP holds (--bmp and --pcx hold it)\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("kavropack: canyon.kavro.lev: not packed\n"), std::string::npos) << run.err;
  EXPECT_TRUE(read_file(dir.file("canyon.compact.lev")) == before);

  // The TOU example's BMP map as a PCX: its values and palette.
  write_file(dir.file("cave.tou"), read_file(example_path("cave.tou")));
  ASSERT_EQ(run_kavroconv({"cave.tou"}, in).status, 0);
  const Map cave = read_map(read_file(dir.file("cave.kavro.bmp")), &format);
  run = run_kavropack({"--pcx", "cave.kavro.lev"}, in);
  ASSERT_EQ(run.status, 0) << run.err;
  const Map as_pcx = read_map(collision_of(dir.file("cave.compact.lev")), &format);
  EXPECT_EQ(format, "PCX");
  EXPECT_TRUE(as_pcx.values == cave.values);
  // Both formats hold 256 colours, so the whole palette must carry over, including entries that no
  // pixel uses.
  for (size_t i = 0; i < 256; ++i) {
    EXPECT_TRUE(as_pcx.palette[i].r == cave.palette[i].r && as_pcx.palette[i].g == cave.palette[i].g &&
                as_pcx.palette[i].b == cave.palette[i].b) << "palette entry " << i;
  }
}

}  // namespace
