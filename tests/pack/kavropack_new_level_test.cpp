// kavropack --artwork --terrain --name: a new level from pictures drawn with Pillow packs and
// passes the check; its configuration is kavroconv's TOU text; its icon comes back as drawn; what
// would not come back as given is refused with nothing written.
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "common/handles.h"
#include "containers/kdat.h"
#include "formats/jpeg.h"
#include "formats/pillow_decoder.h"
#include "levelfile/level_settings.h"
#include "support/test_support.h"

using namespace kavro_test;

namespace {

// kavropack run in `dir`.
RunResult pack_in(const std::vector<std::string>& args, const std::string& dir) {
  // Running in `dir` lets a test name its files without a path, and the messages then show those
  // bare names, which the expected texts rely on.
  RunOptions options;
  options.cwd = dir;
  return run_kavropack(args, options);
}

// Same as pack_in, but the folder comes first and the arguments last.
RunResult inspect_in(const std::string& dir, const std::vector<std::string>& args) {
  RunOptions options;
  options.cwd = dir;
  return run_kavroinspect(args, options);
}

// The pictures, drawn by Pillow into `dir`:
//   art.png      64 x 40 RGB, a gradient with a yellow disc
//   ref90.jpg    art.png as Pillow's libjpeg encodes it at quality 90, 4:2:0
//   terrain.png  64 x 40 indexed, each index a terrain type: free, ground in the bottom ten rows,
//                a water pool of 16 x 10, a base of 5 x 5
//   small.png    32 x 20 RGB, a picture of another size
//   alpha.png    art.png with one pixel half transparent
//   grey16.png   64 x 40, 16-bit grey
//   wide.png     65501 x 1 RGB, wider than a JPEG picture
//   past.png     64 x 40 indexed, of one palette colour, pixel (7, 9) index 3 (written by hand)
//   ICONS        each icon as ICON.png and its pixels as ICON.rgba (red, green, blue, alpha)
const char DRAW[] = R"(
import sys
from PIL import Image, ImageDraw
w, h = 64, 40
art = Image.new('RGB', (w, h))
for y in range(h):
    for x in range(w):
        art.putpixel((x, y), (x * 4, y * 6, 128))
ImageDraw.Draw(art).ellipse((10, 8, 30, 28), fill=(200, 180, 40))
art.save('art.png')
art.save('ref90.jpg', quality=90, subsampling=2)
art.resize((32, 20)).save('small.png')
alpha = art.convert('RGBA')
alpha.putpixel((5, 6), (1, 2, 3, 128))
alpha.save('alpha.png')
terrain = Image.new('P', (w, h), 0)
terrain.putpalette([0, 0, 0, 0, 152, 0, 0, 152, 100, 77, 77, 77, 40, 40, 255, 168, 168, 168])
d = ImageDraw.Draw(terrain)
d.rectangle((0, 30, 63, 39), fill=1)
d.rectangle((40, 20, 55, 29), fill=4)
d.rectangle((5, 25, 9, 29), fill=5)
terrain.save('terrain.png')
colours = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0), (0, 255, 255), (255, 0, 255),
           (9, 9, 9), (250, 250, 250)]
def stripes(name, n, size=(9, 7), transparent=False):
    im = Image.new('RGBA', size, (0, 0, 0, 0) if transparent else colours[0] + (255,))
    for x in range(size[0]):
        for y in range(size[1]):
            i = (x + 2 * y) % n
            if transparent and i == 0:
                continue
            im.putpixel((x, y), colours[i] + (255,))
    im.save(name + '.png')
    open(name + '.rgba', 'wb').write(im.tobytes())
stripes('icon1', 1, (255, 255))
stripes('icon2t', 2, (20, 12), True)
stripes('icon3', 3)
stripes('icon7', 7)
stripes('icon7t', 7, (11, 5), True)
stripes('icon4', 4)
stripes('icon5', 5)
stripes('icon6t', 6, (9, 7), True)
stripes('icon8', 8)
stripes('icon256', 1, (256, 1))
Image.new('RGB', (300, 300), (1, 2, 3)).save('icon300.png')
half = Image.new('RGBA', (4, 4), (255, 0, 0, 255))
half.putpixel((1, 2), (255, 0, 0, 100))
half.save('icon_half.png')
Image.new('I;16', (w, h), 4000).save('grey16.png')
Image.new('RGB', (65501, 1), (90, 60, 30)).save('wide.png')
import struct, zlib
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
rows = b''.join(b'\0' + bytes(3 if (x, y) == (7, 9) else 0 for x in range(w)) for y in range(h))
open('past.png', 'wb').write(b'\x89PNG\r\n\x1a\n' +
    chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 3, 0, 0, 0)) + chunk(b'PLTE', bytes([10, 20, 30])) +
    chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))
)";

// A folder with the pictures drawn in it.
class Pictures {
 public:
  // Runs the script with Python through run_kavroconv, whose program is replaced in the options. A
  // constructor cannot use ASSERT_, which returns from the function, so a failed drawing is only
  // recorded with the script's error text, and the test goes on to its own failures.
  Pictures() {
    write_text(dir_.file("draw.py"), DRAW);
    RunOptions python;
    python.program = "/usr/bin/python3";
    python.cwd = dir_.path();
    const RunResult drawn = run_kavroconv({"draw.py"}, python);
    EXPECT_EQ(drawn.status, 0) << drawn.err;
  }
  const std::string& path() const { return dir_.path(); }
  std::string file(const std::string& name) const { return dir_.file(name); }

 private:
  TempDir dir_;
};

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Likeness of two pictures in decibels, higher when closer: 10 log10(65025 / mean squared
// difference). Samples that are all off by 5 give 10 log10(65025 / 25), about 34. Equal pictures
// would divide by zero and get 99 instead. `b` must be at least as long as `a`, whose size sets
// the loop.
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

// Complete but for where the result goes: a test adds --output or --write-config, and the list as
// it stands is itself the "no output" refusal.
const std::vector<std::string> NEW_LEVEL = {"--artwork", "art.png", "--terrain", "terrain.png",
                                            "--name", "Deep cave"};

// Takes `args` by value, so the shared lists stay as they are, and calls can be nested: the
// options of the outermost call come last.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Takes one level from drawing to archive and looks at it from four sides: the check and listing
// of kavroinspect, the artwork as Pillow decodes it, the configuration stored in the archive, and
// the effect of --quality.
TEST(NewLevel, PicturesDrawnWithPillowPackAndPassTheCheck) {
  Pictures p;
  const RunResult packed = pack_in(with(NEW_LEVEL, {"--output", "deep.compact.lev"}), p.path());
  ASSERT_EQ(packed.status, 0) << packed.err;
  EXPECT_NE(packed.out.find("Saved file:\n\tdeep.compact.lev\n"), std::string::npos) << packed.out;
  const RunResult check = inspect_in(p.path(), {"--check", "deep.compact.lev"});
  EXPECT_EQ(check.status, 0) << check.err;
  const RunResult listing = inspect_in(p.path(), {"deep.compact.lev"});
  // Worked from the drawing, whose rectangles include both corners: ground 64 x 10 = 640, water 16
  // x 10 = 160, base 5 x 5 = 25, and free the rest of 64 x 40 = 2560, which is 1735. No two counts
  // are equal, so swapped types show.
  EXPECT_NE(listing.out.find("terrain: free 1735, ground 640, water 160, base 25\n"),
            std::string::npos)
      << listing.out;
  EXPECT_NE(listing.out.find("name: \"Deep cave\""), std::string::npos) << listing.out;

  // The artwork: a baseline JPEG picture that shows the PNG picture (Pillow decodes both).
  std::map<std::string, Bytes> entries = archive_entries_by_id(p.file("deep.compact.lev"));
  // A reference into the map; std::map keeps it valid when SOURCE is looked up later. operator[]
  // makes an empty entry for a missing one, which the size check below turns into a failure before
  // the bytes are read.
  const Bytes& jpeg = entries["ARTWORK"];
  ASSERT_GT(jpeg.size(), 4u);
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  write_file(p.file("artwork.jpg"), jpeg);
  const DecodedPicture shown = decode_with_pillow(p.file("artwork.jpg"));
  const DecodedPicture drawn = decode_with_pillow(p.file("art.png"));
  ASSERT_EQ(shown.width, 64);
  ASSERT_EQ(shown.height, 40);
  // As close to the drawing as another program's encoder at the same quality and subsampling
  // gets (half a decibel for other choices of tables; a lost row, a flipped picture or swapped
  // channels cost more than ten).
  const DecodedPicture reference = decode_with_pillow(p.file("ref90.jpg"));
  // psnr takes its length from the first picture and does not check the second, so the sizes are
  // settled first; the size of the packed artwork was asserted above.
  ASSERT_EQ(reference.rgb.size(), drawn.rgb.size());
  EXPECT_GT(psnr(shown.rgb, drawn.rgb), psnr(reference.rgb, drawn.rgb) - 0.5);
  // The configuration packed names the pictures as they lie beside the level.
  const std::string source = text_of(entries["SOURCE"]);
  // One search over three lines also fixes their order and that nothing stands between them.
  EXPECT_NE(source.find("artwork = art.png\ncollisionmap = terrain.png\nname = Deep cave\n"),
            std::string::npos)
      << source;

  // --quality reaches the encoder; a JPEG artwork is packed byte for byte, --quality or not.
  ASSERT_EQ(pack_in(with(NEW_LEVEL, {"--quality", "20", "--output", "q20.compact.lev"}),
                          p.path()).status, 0);
  // The quarter taken off is a margin: a small change in the encoder does not matter, but an
  // ignored option, which would give equal sizes, fails.
  EXPECT_LT(archive_entries_by_id(p.file("q20.compact.lev"))["ARTWORK"].size(), jpeg.size() * 3 / 4);
  // The artwork taken out of the first level serves as the JPEG input. Were it encoded again at
  // quality 5, its bytes would change, so equality below shows that it was copied.
  const RunResult from_jpeg = pack_in({"--artwork", "artwork.jpg", "--terrain",
                                             "terrain.png", "--name", "x", "--quality", "5",
                                             "--output", "j.compact.lev"},
                                            p.path());
  ASSERT_EQ(from_jpeg.status, 0) << from_jpeg.err;
  EXPECT_EQ(archive_entries_by_id(p.file("j.compact.lev"))["ARTWORK"], jpeg);
}

// kavroconv's own TOU level, made again from its pictures.
class TouLevel : public ::testing::Test {
 protected:
  // kavroconv writes cave.kavro.lev with its picture and terrain map into dir_, and the tests use
  // all three as input. A fatal failure in here keeps the test body from running, so the tests can
  // count on text_.
  void SetUp() override {
    write_file(dir_.file("cave.tou"), read_file(example_path("cave.tou")));
    RunOptions here;
    here.cwd = dir_.path();
    ASSERT_EQ(run_kavroconv({"cave.tou"}, here).status, 0);
    text_ = read_text(dir_.file("cave.kavro.lev"));
  }
  // The author, note and name have to be the ones kavroconv takes from cave.tou: they go into the
  // text that is compared with text_ byte for byte. Positions 1 and 3, the picture paths, are
  // changed by index in a test below, so the order matters.
  const std::vector<std::string> args_ = {
      "--artwork", "cave.kavro.jpg", "--terrain", "cave.kavro.bmp", "--name", "cave", "--author",
      "Hanna Voss", "--note", "a sunken base by the lake, and the east tunnel"};
  TempDir dir_;
  std::string text_;
};

// Each case runs twice, once to a configuration and once to a level, and both must hold the same
// text: kavroconv's with the case's lines put in.
TEST_F(TouLevel, TheConfigurationIsKavroconvsTextWithAspectAndZoomAfterTheName) {
  struct Case {
    std::vector<std::string> more;
    std::string lines;  // after "name = cave\n"
  };
  // The last case gives --zoom before --aspect and still expects aspect first, so the order of
  // lines does not follow the command line.
  const Case kCases[] = {
      {{}, ""},
      {{"--aspect", "1.6"}, "aspect = 1.6\n"},
      {{"--zoom", "2"}, "zoom = 2\n"},
      {{"--zoom", "0.75", "--aspect", "1.25"}, "aspect = 1.25\nzoom = 0.75\n"},
  };
  const size_t after_name = text_.find("name = cave\n") + std::string("name = cave\n").size();
  for (const Case& c : kCases) {
    std::string want = text_;
    want.insert(after_name, c.lines);
    const RunResult written =
        pack_in(with(with(args_, c.more), {"--write-config", "new.kavro.lev"}), dir_.path());
    ASSERT_EQ(written.status, 0) << c.lines << written.err;
    EXPECT_EQ(written.out, "Saved file:\n\tnew.kavro.lev\n");
    EXPECT_EQ(read_text(dir_.file("new.kavro.lev")), want) << c.lines;
    // Packed, the same text is the SOURCE entry, and the level passes the check (which
    // compares its binary settings with it).
    const RunResult packed =
        pack_in(with(with(args_, c.more), {"--output", "new.compact.lev"}), dir_.path());
    ASSERT_EQ(packed.status, 0) << c.lines << packed.err;
    EXPECT_EQ(text_of(archive_entries_by_id(dir_.file("new.compact.lev"))["SOURCE"]), want) << c.lines;
    const RunResult check = inspect_in(dir_.path(), {"--check", "new.compact.lev"});
    EXPECT_EQ(check.status, 0) << c.lines << check.err;
  }
}

TEST_F(TouLevel, PicturesAreNamedFromTheConfigurationsFolder) {
  ASSERT_EQ(mkdir(dir_.file("sub").c_str(), 0755), 0);
  // Below the configuration's folder: the path below it. Outside: the absolute path, which
  // kavropack follows with --allow-outside.
  ASSERT_EQ(pack_in(with(args_, {"--write-config", "here.kavro.lev"}), dir_.path()).status, 0);
  EXPECT_NE(read_text(dir_.file("here.kavro.lev")).find("artwork = cave.kavro.jpg\n"),
            std::string::npos);
  std::vector<std::string> from_sub = args_;
  // Two spellings of the parent folder. Both have to be resolved to the bare file name, since the
  // result is compared with text_, where the pictures have no folder.
  from_sub[1] = "../" + from_sub[1];
  from_sub[3] = "./../" + from_sub[3];
  // Run in sub, but the configuration goes one folder up, next to the pictures: names must be made
  // from where the configuration lies, not from where the tool runs.
  const RunResult below = pack_in(with(from_sub, {"--write-config", "../deeper.kavro.lev"}),
                                        dir_.file("sub"));
  ASSERT_EQ(below.status, 0) << below.err;
  EXPECT_EQ(read_text(dir_.file("deeper.kavro.lev")), text_);

  ASSERT_EQ(pack_in(with(args_, {"--write-config", "sub/out.kavro.lev"}), dir_.path()).status,
            0);
  const std::string outside = read_text(dir_.file("sub/out.kavro.lev"));
  char real[PATH_MAX];
  // The path is written with symbolic links resolved, so the expected one is resolved too; the
  // temporary folder may itself be reached through a link.
  ASSERT_TRUE(realpath(dir_.path().c_str(), real));
  EXPECT_NE(outside.find("artwork = " + std::string(real) + "/cave.kavro.jpg\ncollisionmap = " +
                         real + "/cave.kavro.bmp\n"),
            std::string::npos)
      << outside;
  // The same configuration twice: its absolute picture paths are refused with status 1 until
  // --allow-outside is given. The check then reads sub/out.compact.lev, the name kavropack derives
  // from out.kavro.lev when --output is left out.
  EXPECT_EQ(pack_in({"sub/out.kavro.lev"}, dir_.path()).status, 1);
  const RunResult allowed = pack_in({"--allow-outside", "sub/out.kavro.lev"}, dir_.path());
  EXPECT_EQ(allowed.status, 0) << allowed.err;
  EXPECT_EQ(inspect_in(dir_.path(), {"--check", "sub/out.compact.lev"}).status, 0);
}

// The icon as the binary settings hold it, from the level's SETTINGS entry.
kavro::SurfacePtr icon_of(const std::string& level) {
  init_test_video();
  const Bytes settings = archive_entries_by_id(level)["SETTINGS"];
  // The stream reads straight from `settings` without a copy, so the bytes have to outlive it;
  // declared after them, it is destroyed first.
  kavro::RWopsPtr stream(SDL_RWFromConstMem(settings.data(), int(settings.size())));
  std::unique_ptr<kavro::LevelSettings> read;
  capture_output([&] { read = kavro::load_level_config_rw(stream.get(), int32_t(settings.size())); });
  // Returns null when the settings do not load or hold no icon, so callers assert the result; what
  // the loader prints is dropped.
  if (!read || !read->icon) return nullptr;
  return std::move(read->icon);
}

// The icons have 1, 2, 3, 7 and 7 colours, transparency counted as one: icon2t is green on
// transparent, and icon7t has six colours beside it. Icons of 4, 5, 6 and 8 are refused in the
// next test.
TEST(NewLevel, AnIconThatTheEncodingHoldsComesBackAsDrawn) {
  Pictures p;
  for (const char* icon : {"icon1", "icon2t", "icon3", "icon7", "icon7t"}) {
    const std::string out = std::string(icon) + ".compact.lev";
    const RunResult packed = pack_in(
        with(NEW_LEVEL, {"--icon", std::string(icon) + ".png", "--output", out}), p.path());
    ASSERT_EQ(packed.status, 0) << icon << packed.err;
    EXPECT_EQ(inspect_in(p.path(), {"--check", out}).status, 0) << icon;
    const kavro::SurfacePtr got = icon_of(p.file(out));
    ASSERT_TRUE(got) << icon;
    ASSERT_EQ(got->format->BytesPerPixel, 1) << icon;
    const Bytes rgba = read_file(p.file(std::string(icon) + ".rgba"));
    // Four bytes a pixel: icon2t, 20 x 12, has 960. Without this, an icon of the wrong size could
    // be compared past the end of `rgba`.
    ASSERT_EQ(rgba.size(), size_t(got->w) * size_t(got->h) * 4) << icon;
    const bool keyed = (got->flags & SDL_SRCCOLORKEY) != 0;
    // Mismatches are counted, so an icon reports once and not for each pixel; icon1 alone has
    // 65025.
    int wrong = 0;
    for (int y = 0; y < got->h; ++y) {
      for (int x = 0; x < got->w; ++x) {
        const uint8_t* want = &rgba[(size_t(y) * size_t(got->w) + size_t(x)) * 4];
        const uint8_t index = static_cast<const uint8_t*>(got->pixels)[y * got->pitch + x];
        // A transparent pixel is right when the surface has a colour key and the pixel holds it.
        // Its red, green and blue mean nothing and are not compared.
        if (want[3] == 0) {
          wrong += !keyed || index != got->format->colorkey;
          continue;
        }
        const SDL_Color c = got->format->palette->colors[index];
        // An opaque pixel that holds the key index is wrong even if the palette colour matches,
        // because SDL would leave it out when drawing.
        wrong += (keyed && index == got->format->colorkey) || c.r != want[0] ||
                 c.g != want[1] || c.b != want[2];
      }
    }
    EXPECT_EQ(wrong, 0) << icon;
  }
}

// Each case is one command line with its exit status and exact error text. Status 1 is for input
// that was understood and refused, 2 for a wrong command line; in both cases standard output stays
// empty and the folder keeps its list of files.
TEST(NewLevel, RefusalsSayWhyInOneLineAndWriteNothing) {
  Pictures p;
  const std::string colours_kept =
      " colours; the level icon's encoding keeps 1, 2, 3 or 7 colours (transparency counts as "
      "one): with more it has no room, with 4 to 6 some come back as others\n";
  const std::string not_packed = "kavropack: out.compact.lev: not packed\n";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string err;  // all of it; for a usage error its first line
  };
  const std::vector<std::string> out = {"--output", "out.compact.lev"};
  const std::vector<std::string> pictures = {"--artwork", "art.png", "--terrain", "terrain.png"};
  const std::string cut_by_reader =
      "begins or ends with a blank, a control byte or a byte of 128 or more, which the "
      "configuration reader drops\n";
  // Several limits are passed by just one: an author of 501 bytes after the 11 of "# Level by "
  // makes 512, and icon256 is one pixel too wide. icon300 has 90000 pixels against 89999 allowed,
  // and then the pixel limit is named, not the 255 of an icon. icon6t draws five colours and
  // transparency, so it counts as 6.
  const Case kCases[] = {
      {"a line feed in the name", with(pictures, {"--name", "Deep\ncave", "--output", "out.compact.lev"}), 1,
       "out.compact.lev: the level name holds a line break\n" + not_packed},
      {"a carriage return in the name", with(pictures, {"--name", "Deep\r", "--output", "out.compact.lev"}), 1,
       "out.compact.lev: the level name holds a line break\n" + not_packed},
      {"a byte of 128 or more first", with(pictures, {"--name", "\xe9lan", "--output", "out.compact.lev"}), 1,
       "out.compact.lev: the level name " + cut_by_reader + not_packed},
      {"a byte of 128 or more last", with(pictures, {"--name", "caf\xc3\xa9", "--output", "out.compact.lev"}), 1,
       "out.compact.lev: the level name " + cut_by_reader + not_packed},
      {"a name of 512 bytes", with(pictures, {"--name", std::string(512, 'n'), "--output", "out.compact.lev"}), 1,
       "out.compact.lev: the level name has 512 bytes, more than the 504 its configuration line "
       "holds\n" + not_packed},
      {"an empty name", with(pictures, {"--name", "", "--output", "out.compact.lev"}), 1,
       "out.compact.lev: the level name is empty\n" + not_packed},
      {"an author too long for the comment line",
       with(with(NEW_LEVEL, {"--author", std::string(501, 'a')}), out), 1,
       "out.compact.lev: the author and the note make a comment line of 512 bytes, more than the "
       "511 the configuration reader takes as one line\n" + not_packed},
      {"an aspect the settings cannot hold", with(with(NEW_LEVEL, {"--aspect", "1.0005"}), out), 1,
       "out.compact.lev: --aspect 1.0005: the level's binary settings, which hold it in "
       "thousandths up to 4294967.295, would not keep it as it is\n" + not_packed},
      {"a zoom that is no number", with(with(NEW_LEVEL, {"--zoom", "1e3"}), out), 1,
       "out.compact.lev: --zoom 1e3: not a number of digits with an optional decimal point, as "
       "1.5\n" + not_packed},
      {"an icon of 8 colours", with(with(NEW_LEVEL, {"--icon", "icon8.png"}), out), 1,
       "out.compact.lev: icon8.png: the icon has more than 7" + colours_kept + not_packed},
      {"an icon of 4 colours", with(with(NEW_LEVEL, {"--icon", "icon4.png"}), out), 1,
       "out.compact.lev: icon4.png: the icon has 4" + colours_kept + not_packed},
      {"an icon of 5 colours", with(with(NEW_LEVEL, {"--icon", "icon5.png"}), out), 1,
       "out.compact.lev: icon5.png: the icon has 5" + colours_kept + not_packed},
      {"an icon of 6 colours, one transparency", with(with(NEW_LEVEL, {"--icon", "icon6t.png"}), out), 1,
       "out.compact.lev: icon6t.png: the icon has 6" + colours_kept + not_packed},
      {"an icon 256 pixels wide", with(with(NEW_LEVEL, {"--icon", "icon256.png"}), out), 1,
       "out.compact.lev: icon256.png: the icon is 256 x 1 pixels; a level icon is at most 255 x "
       "255\n" + not_packed},
      {"an icon of more pixels than an icon has", with(with(NEW_LEVEL, {"--icon", "icon300.png"}), out), 1,
       "out.compact.lev: icon300.png: the icon is 300 x 300 pixels; a level icon is at most 255 x "
       "255\n" + not_packed},
      {"an icon over --max-pixels",
       with(with({"--max-pixels", "89999", "--icon", "icon300.png"}, NEW_LEVEL), out), 1,
       "out.compact.lev: icon300.png: the PNG picture claims 300 x 300 pixels, more than the "
       "89999 allowed (--max-pixels)\n" + not_packed},
      {"an icon of an index past its palette", with(with(NEW_LEVEL, {"--icon", "past.png"}), out), 1,
       "out.compact.lev: past.png: pixel (7, 9) of the icon has the palette index 3, past its 1 "
       "colours\n" + not_packed},
      {"an icon partly transparent", with(with(NEW_LEVEL, {"--icon", "icon_half.png"}), out), 1,
       "out.compact.lev: icon_half.png: pixel (1, 2) of the icon is partly transparent; an "
       "icon's pixels are opaque or wholly transparent\n" + not_packed},
      {"an icon that is no PNG picture", with(with(NEW_LEVEL, {"--icon", "draw.py"}), out), 1,
       "out.compact.lev: draw.py: not a PNG picture\n" + not_packed},
      {"artwork with transparency",
       {"--artwork", "alpha.png", "--terrain", "terrain.png", "--name", "x", "--output", "out.compact.lev"}, 1,
       "out.compact.lev: alpha.png: 1 pixels of the PNG picture are not opaque, the first at "
       "(5, 6); artwork has no transparency\n" + not_packed},
      {"artwork of another size",
       {"--artwork", "small.png", "--terrain", "terrain.png", "--name", "x", "--output", "out.compact.lev"}, 1,
       "out.compact.lev: the collision map is 64 x 40 pixels but the artwork 32 x 20\n" + not_packed},
      {"artwork that is no picture",
       {"--artwork", "draw.py", "--terrain", "terrain.png", "--name", "x", "--output", "out.compact.lev"}, 1,
       "out.compact.lev: draw.py: not a JPEG or PNG picture\n" + not_packed},
      {"a missing terrain map",
       {"--artwork", "art.png", "--terrain", "gone.png", "--name", "x", "--output", "out.compact.lev"}, 1,
       "out.compact.lev: gone.png: No such file or directory\n" + not_packed},
      {"a configuration over the artwork", with(NEW_LEVEL, {"--write-config", "art.png"}), 1,
       "art.png: the configuration art.png would replace art.png, a picture of the level\n"
       "kavropack: art.png: not written\n"},
      {"a level over the terrain map", with(NEW_LEVEL, {"--output", "terrain.png"}), 1,
       "terrain.png: the compact level terrain.png would replace terrain.png, a file of the "
       "level\nkavropack: terrain.png: not packed\n"},
      {"a configuration with a refused name", with(pictures, {"--name", " x", "--write-config", "x.kavro.lev"}), 1,
       "x.kavro.lev: the level name " + cut_by_reader + "kavropack: x.kavro.lev: not written\n"},
      {"quality 0", with(with(NEW_LEVEL, {"--quality", "0"}), out), 2,
       "kavropack: --quality needs a number from 1 to 100, not '0'\n"},
      {"quality 101", with(with(NEW_LEVEL, {"--quality", "101"}), out), 2,
       "kavropack: --quality needs a number from 1 to 100, not '101'\n"},
      {"no terrain map", {"--artwork", "art.png", "--name", "x", "--output", "o.compact.lev"}, 2,
       "kavropack: a new level needs --artwork, --terrain and --name\n"},
      {"no output", NEW_LEVEL, 2, "kavropack: a new level needs --output or --write-config\n"},
      {"both outputs", with(with(NEW_LEVEL, out), {"--write-config", "x.kavro.lev"}), 2,
       "kavropack: --output and --write-config do not go together\n"},
      {"a level besides", with(with(NEW_LEVEL, out), {"x.kavro.lev"}), 2,
       "kavropack: a new level is made from --artwork and --terrain; no LEVEL goes with them\n"},
  };
  // Listed once for all cases, since they share the folder: a file left behind by one would fail
  // the ones after it as well.
  const std::vector<std::string> before = list_dir(p.path());
  for (const Case& c : kCases) {
    const RunResult r = pack_in(c.args, p.path());
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
    if (c.status == 2) {
      // A usage error may print more after its first line, so only that line is compared. Without
      // any line end, find gives npos, npos + 1 is 0, and the empty text fails the comparison.
      EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.err) << c.what;
    } else {
      EXPECT_EQ(r.err, c.err) << c.what;
    }
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(list_dir(p.path()), before) << c.what << ": a file was written";
  }
}

// PNG artwork that a configuration names: kavroinspect --check and kavropack read it alike, and
// kavropack packs it as JPEG only when the check finds nothing.
TEST(PngArtwork, TheCheckAndThePackingReadItAlike) {
  Pictures p;
  const Bytes art = read_file(p.file("art.png"));
  // The first half of art.png: it still starts as a PNG picture, but its data stop short.
  write_file(p.file("cut.png"), Bytes(art.begin(), art.begin() + long(art.size() / 2)));
  struct Case {
    const char* artwork;
    std::vector<std::string> options;
    std::string problem;  // "" for none; one line, or more, each with its line end but the last
  };
  // 64 x 40 is 2560 pixels: a limit of 2560 passes, and 2559 stops the artwork and the terrain
  // map, hence two lines. wide.png is one pixel over 65500 and also differs from the map in size,
  // so it has two problems as well. With --max-bytes only art.png is over the limit, set one byte
  // below its size.
  const Case kCases[] = {
      {"art.png", {}, ""},
      {"art.png", {"--max-pixels", "2559"},
       "art.png: the PNG picture claims 64 x 40 pixels, more than the 2559 allowed (--max-pixels)\n"
       "x.kavro.lev: terrain.png: the PNG picture claims 64 x 40 pixels, more than the 2559 "
       "allowed (--max-pixels)"},
      {"art.png", {"--max-pixels", "2560"}, ""},
      {"art.png", {"--max-bytes", std::to_string(art.size() - 1)},
       "art.png: " + std::to_string(art.size()) + " bytes, more than the " +
           std::to_string(art.size() - 1) + " allowed (--max-bytes)"},
      {"wide.png", {},
       "wide.png: the PNG picture is 65501 x 1 pixels; artwork is packed as a JPEG picture, at "
       "most 65500 pixels each way\n"
       "x.kavro.lev: the collision map is 64 x 40 pixels but the artwork 65501 x 1"},
      {"cut.png", {}, "cut.png: the PNG picture is cut short"},
      {"grey16.png", {}, "grey16.png: the PNG picture has 16-bit samples; only 8-bit ones are read"},
      {"past.png", {},
       "past.png: 1 pixels of the PNG picture have a palette index past its 1 colours, the first "
       "at (7, 9)"},
      {"alpha.png", {},
       "alpha.png: 1 pixels of the PNG picture are not opaque, the first at (5, 6); artwork has "
       "no transparency"},
  };
  for (const Case& c : kCases) {
    // The same file is rewritten for each case with only the artwork changed, so a problem comes
    // from that picture or the options.
    write_text(p.file("x.kavro.lev"), std::string("[main]\nartwork = ") + c.artwork +
                                          "\ncollisionmap = terrain.png\nname = x\n[end]\n");
    const RunResult check = inspect_in(p.path(), with(with({"--check"}, c.options), {"x.kavro.lev"}));
    const RunResult pack = pack_in(with(c.options, {"x.kavro.lev"}), p.path());
    if (c.problem.empty()) {
      EXPECT_EQ(check.status, 0) << c.artwork << check.err;
      // The report names it as such (and keeps to its schema: run_kavroinspect checks that).
      const RunResult json = inspect_in(p.path(), with({"--json"}, {"x.kavro.lev"}));
      EXPECT_NE(json.out.find("\"format\": \"PNG\""), std::string::npos) << json.out;
      EXPECT_EQ(pack.status, 0) << c.artwork << pack.err;
      // Without --output the level is named after the configuration: x.kavro.lev becomes
      // x.compact.lev.
      const Bytes jpeg = archive_entries_by_id(p.file("x.compact.lev"))["ARTWORK"];
      // The size is read from the packed JPEG itself, which shows that the PNG picture was encoded
      // and not stored as it was.
      const std::optional<kavro::FrameSize> size = kavro::jpeg_frame_size(jpeg);
      ASSERT_TRUE(size) << c.artwork;
      EXPECT_EQ(size->width, 64);
      EXPECT_EQ(size->height, 40);
      // Removed so that the file_exists check of a later refused case cannot meet this level.
      remove(p.file("x.compact.lev").c_str());
      continue;
    }
    EXPECT_EQ(check.status, 1) << c.artwork;
    // The first line's prefix and the last line end are added here; further lines in `problem`
    // carry their own prefix.
    EXPECT_EQ(check.err, "x.kavro.lev: " + c.problem + "\n") << c.artwork;
    EXPECT_EQ(pack.status, 1) << c.artwork;
    EXPECT_EQ(pack.err, "x.kavro.lev: " + c.problem + "\nkavropack: x.kavro.lev: not packed\n")
        << c.artwork;
    EXPECT_FALSE(file_exists(p.file("x.compact.lev"))) << c.artwork;
  }
}

}  // namespace
