// kavroinspect --html: the page of the example levels and a cut one, the text of hostile names,
// the escaping, the pictures' sizes, the folder it may replace and what a failed or stopped run
// leaves, and the limit of cards.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/byte_order.h"
#include "common/paletted_surface.h"
#include "formats/png.h"
#include "inspect/collision_map.h"
#include "inspect/gallery.h"
#include "inspect/gallery_folder.h"
#include "inspect/gallery_page.h"
#include "inspect/inspect_file.h"
#include "inspect/preview.h"
#include "inspect/report_format.h"
#include "io/fault_injection.h"
#include "support/test_support.h"

using namespace kavro;
using namespace kavro_test;

namespace {

// The whole tag is compared as one string, so even a change of spacing on the page fails. It lets
// nothing load by default, pictures come from the page's own origin, and styles stand inside the
// page itself.
const char CSP[] =
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src 'self'; "
    "style-src 'unsafe-inline'\">";

// The example levels as kavroconv makes them: compact, and the cave as a plain level too.
struct Levels {
  // Declared before the paths because each of them points into this folder; a test keeps its
  // Levels object for as long as it uses them.
  TempDir dir;
  std::string canyon, cave, lagoon, plain_cave, cut;
  // Two runs write into the same folder: the one with --compact gives the packed levels, the other
  // cave.kavro.lev with its pictures beside it. The checks are EXPECT because a fatal ASSERT
  // returns from its function with a statement that a constructor does not allow.
  Levels() {
    const RunResult made = run_kavroconv({"--compact", "-o", dir.path(), example_path("canyon.vw"),
                                          example_path("cave.tou"), example_path("lagoon.wings")});
    EXPECT_EQ(made.status, 0) << made.err;
    const RunResult plain = run_kavroconv({"-o", dir.path(), example_path("cave.tou")});
    EXPECT_EQ(plain.status, 0) << plain.err;
    canyon = dir.file("canyon.compact.lev");
    cave = dir.file("cave.compact.lev");
    lagoon = dir.file("lagoon.compact.lev");
    plain_cave = dir.file("cave.kavro.lev");
    cut = dir.file("cut.compact.lev");
    // The cut level is the first 3000 bytes of the cave's compact level, so the example must stay
    // longer than that for the iterator arithmetic to hold.
    const Bytes whole = read_file(cave);
    write_file(cut, Bytes(whole.begin(), whole.begin() + 3000));
  }
};

// Calls the tool's own html_text, so tests that use this check where a text lands on the page; the
// escaping itself is held against literal strings in GalleryText.
std::string escaped(const std::string& text) { return html_text(text); }

// The cards of a page, each its text from <article to </article>.
std::vector<std::string> cards_of(const std::string& page) {
  std::vector<std::string> cards;
  size_t at = 0;
  while ((at = page.find("<article class=\"card\"", at)) != std::string::npos) {
    // The search goes on from the end of the card just taken, so cards come in page order. An
    // article that is not closed ends the loop and is left out, which the callers notice by the
    // number of cards.
    const size_t end = page.find("</article>", at);
    if (end == std::string::npos) break;
    cards.push_back(page.substr(at, end - at));
    at = end;
  }
  return cards;
}

// The values of every `attribute="..."` in the text.
std::vector<std::string> attribute_values(const std::string& text, const std::string& attribute) {
  std::vector<std::string> values;
  // The blank before the name keeps "src" from matching the tail of a longer attribute name. The
  // value is returned as written, with its entities still in it, and the name goes into the
  // pattern unescaped, so it must hold no regex signs.
  const std::regex pattern(" " + attribute + "=\"([^\"]*)\"");
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
    values.push_back((*it)[1]);
  }
  return values;
}

// The defaults are what an unreadable picture reports: no size, and a colour type of -1, which no
// PNG has, so a check for a real type fails on it.
struct PngHeader {
  uint32_t width = 0, height = 0;
  int depth = 0, colour_type = -1;
};
PngHeader png_header(const Bytes& png) {
  PngHeader h;
  // 33 bytes are the 8 of the signature and the whole IHDR chunk: 4 of length, 4 of type, 13 of
  // data and 4 of checksum. The type stands at bytes 12 to 15, of which the first and last letters
  // are compared.
  if (png.size() < 33 || png[12] != 'I' || png[15] != 'R') return h;
  // PNG numbers have the highest byte first: 00 00 02 58 is 2 * 256 + 88 = 600. Each byte is
  // widened to uint32_t before the shift, so a high byte of 128 or more does not run into the sign
  // of an int.
  h.width = uint32_t(png[16]) << 24 | uint32_t(png[17]) << 16 | uint32_t(png[18]) << 8 | png[19];
  h.height = uint32_t(png[20]) << 24 | uint32_t(png[21]) << 16 | uint32_t(png[22]) << 8 | png[23];
  h.depth = png[24];
  h.colour_type = png[25];
  return h;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    // On a last line without a newline, end is npos and substr cuts the huge length down to what
    // is left. A final newline adds no empty line, while an empty line in the middle is kept:
    // "a\n\nb" gives three lines.
    lines.push_back(text.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

// The names in `dir` that start like a temporary folder beside `name`.
std::vector<std::string> temporary_beside(const std::string& dir, const std::string& name) {
  std::vector<std::string> found;
  for (const std::string& entry : list_dir(dir)) {
    // rfind from position 0 can match at the start alone, so this is a test for a prefix. The
    // finished folder "gallery" lacks the ".~" and is not counted.
    if (entry.rfind(name + ".~", 0) == 0) found.push_back(entry);
  }
  return found;
}

// Runs the tool over the same five files with --check and with --html and holds the second to the
// first: equal status and equal standard error. Then it takes the page apart card by card and
// compares the pictures named there with the files in the folder. The cut level is third, so that
// sound cards stand on both sides of the one with problems.
TEST(GalleryPage, ACardPerFileInOrderWithItsPicturesAndTheProblemsCheckPrints) {
  const Levels levels;
  TempDir out;
  const std::string gallery = out.file("gallery");
  const std::vector<std::string> files = {levels.canyon, levels.cave, levels.cut, levels.lagoon,
                                          levels.plain_cave};
  std::vector<std::string> check_args = {"--check"}, html_args = {"--html", gallery};
  check_args.insert(check_args.end(), files.begin(), files.end());
  html_args.insert(html_args.end(), files.begin(), files.end());
  const RunResult check = run_kavroinspect(check_args);
  const RunResult html = run_kavroinspect(html_args);
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(html.status, check.status);
  EXPECT_EQ(html.err, check.err);
  EXPECT_EQ(html.out, "");

  const std::string page = read_text(gallery + "/index.html");
  EXPECT_EQ(page.rfind("<!DOCTYPE html>\n<html lang=\"en\">\n", 0), 0u);
  EXPECT_NE(page.find(CSP), std::string::npos);
  // Equal first and last positions mean that there is no second style element.
  EXPECT_EQ(page.find("<style>"), page.rfind("<style>"));
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_NE(page.find("<p class=\"totals\">5 files, 1 with problems</p>"), std::string::npos);
  // The page links to the cards that have problems: the third file is the cut level and gets a
  // link, the sound first one does not.
  EXPECT_NE(page.find("<a href=\"#card-3\">"), std::string::npos);
  EXPECT_EQ(page.find("<a href=\"#card-1\">"), std::string::npos);

  const std::vector<std::string> cards = cards_of(page);
  ASSERT_EQ(cards.size(), files.size());
  // Gathers each picture name found in a src or href, to be compared at the end with what the
  // folder holds.
  std::set<std::string> referenced;
  for (size_t i = 0; i < cards.size(); ++i) {
    const std::string& card = cards[i];
    SCOPED_TRACE(files[i]);
    EXPECT_EQ(card.rfind("<article class=\"card\" id=\"card-" + std::to_string(i + 1) + "\">", 0), 0u);
    EXPECT_NE(card.find("<p class=\"file\">" + escaped(files[i]) + "</p>"), std::string::npos);
    for (const std::string attribute : {"src", "href"}) {
      for (const std::string& name : attribute_values(card, attribute)) {
        // Every picture is a file of the gallery, by a name of the tool's own.
        EXPECT_TRUE(is_gallery_file_name(name)) << name;
        // Picture names start with the number of their card, counted from 1 and filled up to four
        // digits, so the second card's begin with "0002-". That keeps the two levels named cave,
        // cards 2 and 5, from writing the same file.
        char card_prefix[32];
        snprintf(card_prefix, sizeof card_prefix, "%04zu-", i + 1);
        EXPECT_EQ(name.rfind(card_prefix, 0), 0u) << name;
        EXPECT_TRUE(file_exists(gallery + "/" + name)) << name;
        referenced.insert(name);
      }
    }
    for (const std::string& thumb : attribute_values(card, "src")) {
      if (thumb.find(".thumb.png") == std::string::npos) continue;
      // The size is read from the PNG file and then looked for in the card, so the width and
      // height attributes are tested against the real picture and not against each other.
      const PngHeader h = png_header(read_file(gallery + "/" + thumb));
      EXPECT_LE(h.width, 320u);
      EXPECT_NE(card.find("width=\"" + std::to_string(h.width) + "\" height=\"" +
                          std::to_string(h.height) + "\""),
                std::string::npos);
    }
  }
  // The cut level: its problems, as --check printed them, and no pictures.
  const std::string& cut = cards[2];
  EXPECT_EQ(cut.find("<img"), std::string::npos);
  EXPECT_EQ(cut.find("class=\"sound\""), std::string::npos);
  std::string problem_items;
  // The expected list is rebuilt from what --check printed: the lines that begin with the cut
  // level's path and a colon, escaped, one item each, in the same order.
  for (const std::string& line : lines_of(check.err)) {
    if (line.rfind(levels.cut + ":", 0) == 0) problem_items += "<li>" + escaped(line) + "</li>\n";
  }
  // Without this, a run that printed nothing about the cut level would have the next check look
  // for an empty list.
  ASSERT_FALSE(problem_items.empty());
  EXPECT_NE(cut.find("<ul class=\"problems\">\n" + problem_items + "</ul>"), std::string::npos);
  // The indexes of the sound levels, all but 2, the cut one.
  for (size_t i : {0, 1, 3, 4}) {
    EXPECT_NE(cards[i].find("<p class=\"sound\">"), std::string::npos) << files[i];
    EXPECT_EQ(cards[i].find("class=\"problems\""), std::string::npos) << files[i];
  }
  // The cave: its name, the overlay's thumbnail linking to the artwork copied byte for byte,
  // and the terrain as an 8-bit palette picture of the map's size.
  const std::string& cave = cards[1];
  EXPECT_NE(cave.find("<h2 class=\"name\">cave</h2>"), std::string::npos);
  // The two escaped bytes are the multiplication sign in UTF-8.
  EXPECT_NE(cave.find("<span class=\"size\">600 \xC3\x97 400 pixels</span>"), std::string::npos);
  EXPECT_NE(cave.find("<span class=\"kind\">compact level</span>"), std::string::npos);
  EXPECT_NE(cave.find("<span class=\"bytes\">" + std::to_string(read_file(levels.cave).size()) +
                      " bytes</span>"),
            std::string::npos);
  // The artwork is 600 x 400 and the thumbnail 320 wide, so its height is 400 * 320 / 600 = 213.3,
  // cut to 213.
  EXPECT_NE(cave.find("<a class=\"thumb-link\" href=\"0002-cave.artwork.jpg\"><img class=\"thumb\" "
                      "src=\"0002-cave.thumb.png\" width=\"320\" height=\"213\""),
            std::string::npos);
  EXPECT_NE(cave.find("<a class=\"terrain-link\" href=\"0002-cave.terrain.png\">"), std::string::npos);
  // The six counts add up to 240000, which is 600 * 400: each pixel of the map falls under one
  // terrain type. A changed example level changes these numbers.
  EXPECT_NE(cave.find("<div class=\"bar\" title=\"free 147520, ground 73164, indestructable 13449, "
                      "water 3267, base 800, tunnel 1800\">"),
            std::string::npos);
  EXPECT_NE(cave.find("<ul class=\"legend\">"), std::string::npos);
  EXPECT_NE(cave.find("<dl class=\"settings\">"), std::string::npos);
  EXPECT_NE(cave.find("<img class=\"icon\" src=\"0002-cave.icon.png\""), std::string::npos);
  // The compact cave and the plain one carry the same artwork, so both copies must equal the JPEG
  // that the plain conversion wrote.
  EXPECT_EQ(read_file(gallery + "/0002-cave.artwork.jpg"), read_file(levels.dir.file("cave.kavro.jpg")));
  EXPECT_EQ(read_file(gallery + "/0005-cave.artwork.jpg"), read_file(levels.dir.file("cave.kavro.jpg")));
  const PngHeader terrain = png_header(read_file(gallery + "/0002-cave.terrain.png"));
  EXPECT_EQ(terrain.width, 600u);
  EXPECT_EQ(terrain.height, 400u);
  EXPECT_EQ(terrain.depth, 8);
  // Colour type 3 is a picture with a palette.
  EXPECT_EQ(terrain.colour_type, 3);
  // The terrain picture is the preview --preview-dir draws.
  ASSERT_EQ(run_kavroinspect({"--check", "--preview-dir", out.file("previews"), levels.cave}).status, 0);
  EXPECT_EQ(read_file(gallery + "/0002-cave.terrain.png"), read_file(out.file("previews/cave.png")));
  EXPECT_NE(cards[4].find("<span class=\"kind\">plain level</span>"), std::string::npos);
  // A level without artwork: the terrain's thumbnail, linking to the terrain picture.
  EXPECT_EQ(cards[0].find("artwork.jpg"), std::string::npos);
  EXPECT_NE(cards[0].find("<h2 class=\"name\">Canyon</h2>"), std::string::npos);
  EXPECT_NE(cards[0].find("<a class=\"thumb-link\" href=\"0001-canyon.terrain.png\">"), std::string::npos);

  // Nothing in the folder but the page, the marker and the pictures the page shows.
  std::set<std::string> want = referenced;
  want.insert("index.html");
  want.insert(GALLERY_MARKER);
  const std::vector<std::string> listed = list_dir(gallery);
  // Equal sets test both ways: a file that no card shows fails, and so does a picture that is
  // named but absent.
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), want);
  EXPECT_EQ(read_text(gallery + "/" + GALLERY_MARKER).rfind("kavroinspect gallery\n", 0), 0u);
  EXPECT_TRUE(temporary_beside(out.path(), "gallery").empty());
}

TEST(GalleryPage, EveryKindGetsACard) {
  const Levels levels;
  TempDir work;
  ASSERT_EQ(run_kavroconv({"--kcmap", "-o", work.path(), example_path("cave.tou")}).status, 0);
  // Between them the two runs put into the work folder the cave's collision map, its settings and
  // a plain level, which the cases below read.
  ASSERT_EQ(run_kavroinspect({"--extract", work.path(), levels.cave}).status, 0);
  struct Case {
    std::string file;
    const char* kind;
    // A name comes twice when two links lead to the same picture: around the thumbnail, and once
    // more as a link of its own. Settings alone have no map, so their card shows just the icon.
    std::vector<std::string> pictures;  // the links and images of the card, in order
  };
  const Case cases[] = {
      {work.file("cave.kavro.kcmap"), "KCMAP collision map", {"terrain.png", "thumb.png", "terrain.png"}},
      {levels.dir.file("cave.kavro.bmp"), "BMP collision map", {"terrain.png", "thumb.png", "terrain.png"}},
      {work.file("cave.SETTINGS.settings"), "binary level settings", {"icon.png"}},
      {work.file("cave.kavro.lev"), "plain level",
       {"artwork.jpg", "thumb.png", "artwork.jpg", "terrain.png", "icon.png"}},
      {levels.canyon, "compact level", {"terrain.png", "thumb.png", "terrain.png", "icon.png"}},
  };
  std::vector<std::string> args = {"--html", work.file("gallery")};
  for (const Case& c : cases) args.push_back(c.file);
  const RunResult html = run_kavroinspect(args);
  EXPECT_EQ(html.status, 0) << html.err;
  const std::vector<std::string> cards = cards_of(read_text(work.file("gallery/index.html")));
  ASSERT_EQ(cards.size(), std::size(cases));
  for (size_t i = 0; i < cards.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.file);
    EXPECT_NE(cards[i].find("<span class=\"kind\">" + std::string(c.kind) + "</span>"),
              std::string::npos);
    std::vector<std::string> shown;
    // Takes the last two parts of a picture's name, "thumb.png" out of "0001-cave.thumb.png". The
    // digits and dash asked for at the start leave out links within the page such as "#card-3".
    const std::regex link(" (?:src|href)=\"[0-9]+-[^\"]*\\.([a-z]+\\.(?:png|jpg))\"");
    for (std::sregex_iterator it(cards[i].begin(), cards[i].end(), link), end; it != end; ++it) {
      shown.push_back((*it)[1]);
    }
    EXPECT_EQ(shown, c.pictures);
    EXPECT_NE(cards[i].find("<p class=\"sound\">"), std::string::npos);
  }
}

// Builds a level whose file name, level name and music name would each be live markup if they
// reached the page unescaped, and adds one whose file name is not UTF-8. The names must show as
// text, while the picture files get names cut down to plain characters.
TEST(GalleryPage, NamesFromTheFilesStayText) {
  const Levels levels;
  TempDir work;
  // A level whose file name, level name and music name are markup, packed by kavropack.
  const std::string hostile = "<img src=x onerror=alert(1)>";
  for (const char* part : {"cave.kavro.jpg", "cave.kavro.bmp"}) {
    write_file(work.file(part), read_file(levels.dir.file(part)));
  }
  std::string config = read_text(levels.plain_cave);
  // The greedy match runs to the last slash of the line, so a path is cut to its file name and the
  // configuration refers to the copies in the work folder. Without it the level would still point
  // into the folder of the examples.
  config = std::regex_replace(config, std::regex("(artwork|collisionmap) = [^\n]*/"), "$1 = ");
  // The level name begins with a quote and a closing bracket, which would end an attribute and its
  // tag; the music name would end the style element. The newlines in the pattern tie it to the
  // whole line "name = cave".
  config = std::regex_replace(config, std::regex("\nname = cave\n"),
                              "\nname = \"><script>alert(2)</script>\nmusic = </style>\n");
  write_text(work.file(hostile + ".kavro.lev"), config);
  // run_kavroconv starts the program named in the options, here kavropack. Running inside the work
  // folder lets the odd file name be passed without a path before it.
  RunOptions in_work;
  in_work.cwd = work.path();
  in_work.program = KAVROPACK_PATH;
  const RunResult packed = run_kavroconv({hostile + ".kavro.lev"}, in_work);
  ASSERT_EQ(packed.status, 0) << packed.err << packed.out;
  const std::string compact = work.file(hostile + ".compact.lev");
  // A file name with a Latin-1 byte, which is no UTF-8.
  const std::string latin1 = work.file("caf\xE9.compact.lev");
  // The byte E9 is followed by a dot, where UTF-8 would need a continuation byte, so the name
  // cannot be read as UTF-8.
  write_file(latin1, read_file(levels.cave));

  const std::string gallery = work.file("gallery");
  const RunResult html = run_kavroinspect({"--html", gallery, compact, latin1});
  EXPECT_EQ(html.status, 0) << html.err;
  const std::string page = read_text(gallery + "/index.html");
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("<img src=x"), std::string::npos);
  // A music name that got through as markup would be a second closing tag, and the first and last
  // positions would differ.
  EXPECT_EQ(page.find("</style>"), page.rfind("</style>"));
  EXPECT_NE(page.find("&lt;img src=x onerror=alert(1)&gt;.compact.lev"), std::string::npos);
  EXPECT_NE(page.find("<h2 class=\"name\">&quot;&gt;&lt;script&gt;alert(2)&lt;/script&gt;</h2>"),
            std::string::npos);
  EXPECT_NE(page.find("alt=\"picture of &quot;&gt;&lt;script&gt;alert(2)&lt;/script&gt;\""),
            std::string::npos);
  EXPECT_NE(page.find("<dt>music</dt><dd>&lt;/style&gt;</dd>"), std::string::npos);
  EXPECT_NE(page.find("src=\"0001-imgsrcxonerroralert1.thumb.png\""), std::string::npos);
  // The Latin-1 byte shows as U+FFFD; its pictures have names of the tool's own.
  EXPECT_NE(page.find("caf\xEF\xBF\xBD.compact.lev</p>"), std::string::npos);
  EXPECT_EQ(page.find('\xE9'), std::string::npos);
  EXPECT_NE(page.find("src=\"0002-caf.thumb.png\""), std::string::npos);
  EXPECT_TRUE(file_exists(gallery + "/0002-caf.thumb.png"));
}

// Three functions are tested with one kind of table: html_text for text and attributes,
// url_segment for links and gallery_stem for the readable part of a picture's name. The expected
// strings are written out, so no function is used to check itself.
TEST(GalleryText, EscapingForTextAttributesAndUrls) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  // A sequence that is right as far as it goes but cut short becomes one U+FFFD, so E2 82 gives
  // one. Bytes that cannot belong together are replaced singly: A0 may not follow ED, so ED A0 80
  // gives three. Tab and newline stay, while other control characters and noncharacters are
  // replaced. The last good and first bad values are paired, such as F4 8F BF BD with F4 90 80 80.
  const Case html[] = {
      {"plain", "cave 1", "cave 1"},
      {"markup", "<a href=\"x\">&'</a>", "&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;"},
      {"end of style", "</style>", "&lt;/style&gt;"},
      {"UTF-8 kept", "caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"Latin-1 byte", "caf\xE9!", "caf\xEF\xBF\xBD!"},
      {"cut sequence", "a\xE2\x82", "a\xEF\xBF\xBD"},
      {"cut sequence, then text", "\xE2\x82z", "\xEF\xBF\xBDz"},
      {"overlong slash", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"last code point", "\xF4\x8F\xBF\xBD", "\xF4\x8F\xBF\xBD"},
      {"lone continuation", "\x80", "\xEF\xBF\xBD"},
      {"controls", std::string("a\x01\tb\n\x7F", 6) + std::string(1, '\0'),
       "a\xEF\xBF\xBD\tb\n\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"C1 control", "\xC2\x85", "\xEF\xBF\xBD"},
      {"first after C1", "\xC2\xA0", "\xC2\xA0"},
      {"noncharacters", "\xEF\xBF\xBE\xEF\xB7\x90\xEF\xB7\xAF\xEF\xB7\xB0",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xB7\xB0"},
  };
  for (const Case& c : html) EXPECT_EQ(html_text(c.in), c.want) << c.name;
  // A slash is encoded too, since the text is one segment of a path: "/%#?" becomes
  // "%2F%25%23%3F". Bytes past ASCII are encoded one by one, whatever character they were part of.
  const Case url[] = {
      {"tool-made name", "0001-cave_2.thumb.png", "0001-cave_2.thumb.png"},
      {"blank and markup", "a b<\">", "a%20b%3C%22%3E"},
      {"slash, percent, hash, query", "/%#?", "%2F%25%23%3F"},
      {"byte past ASCII", "\xE9~", "%E9~"},
  };
  for (const Case& c : url) EXPECT_EQ(url_segment(c.in), c.want) << c.name;
  // The stem is the last part of the path without the ending of a level's name; characters outside
  // a small plain set are dropped and 40 bytes are kept. When nothing remains it is "level", so a
  // picture's name is not left without a stem.
  const Case stems[] = {
      {"a compact level", "levels/cave.compact.lev", "cave"},
      {"markup", "<img src=x onerror=alert(1)>.compact.lev", "imgsrcxonerroralert1"},
      {"Latin-1", "dir/caf\xE9.kavro.lev", "caf"},
      {"nothing left", "\xE9\xE9 !.compact.lev", "level"},
      {"41 bytes cut to 40", std::string(41, 'a') + ".kcmap", std::string(40, 'a')},
      {"40 bytes kept", std::string(40, 'b') + ".kcmap", std::string(40, 'b')},
      {"dots kept", "a.b.settings", "a.b"},
  };
  for (const Case& c : stems) EXPECT_EQ(gallery_stem(c.in), c.want) << c.name;
  // Four digits are the least width, not the greatest: 7 is filled up to 0007, and 12345 keeps all
  // five.
  EXPECT_EQ(gallery_picture_name(7, "cave", "thumb.png"), "0007-cave.thumb.png");
  EXPECT_EQ(gallery_picture_name(12345, "cave", "icon.png"), "12345-cave.icon.png");
}

// What a folder holds, every file with its bytes and every link with its target.
std::map<std::string, std::string> contents_of(const std::string& dir) {
  std::map<std::string, std::string> contents;
  for (const std::string& name : list_dir(dir)) {
    const std::string path = dir + "/" + name;
    struct stat st;
    // lstat looks at a link itself and not at its target, so a link put in place of a file shows
    // up as a change, and a link to a folder is not entered.
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t n = readlink(path.c_str(), target, sizeof target);
      // readlink gives a length and no closing zero, so the text is built from the count; a failed
      // call gives an empty target.
      contents[name] = "link " + std::string(target, n > 0 ? size_t(n) : 0);
    } else if (S_ISDIR(st.st_mode)) {
      // The folder has an entry of its own besides those of its contents, keyed like
      // "gallery/index.html", so an empty folder that comes or goes is noticed as well.
      contents[name] = "folder";
      for (const auto& [inner, what] : contents_of(path)) contents[name + "/" + inner] = what;
    } else {
      const Bytes bytes = read_file(path);
      contents[name] = std::string(bytes.begin(), bytes.end());
    }
  }
  return contents;
}

// What a folder holds, by a digest of each file's bytes (a failure message stays short).
std::map<std::string, size_t> digest_of(const std::string& dir) {
  std::map<std::string, size_t> digest;
  // std::hash need not give the same values in another run of the program, so digests are compared
  // within one test and are not to be stored.
  for (const auto& [name, what] : contents_of(dir)) digest[name] = std::hash<std::string>()(what);
  return digest;
}

// Each case prepares a path in a fresh parent folder and then asks the tool for a gallery there.
// The tool may replace an absent path, an empty folder or a gallery that holds nothing but its own
// files. Otherwise it must end with status 2 and one line, and leave the parent as it was, which
// includes files outside the gallery.
TEST(GalleryFolder, AbsentEmptyOrAnEarlierGalleryAndNothingElse) {
  const Levels levels;
  enum class Want { MADE, REFUSED };
  struct Case {
    const char* name;
    std::function<void(const std::string& parent, const std::string& dir)> setup;
    Want want;
  };
  // Makes a gallery of two levels by a real run. A failed ASSERT leaves just this function, so the
  // case that called it still goes on.
  const auto earlier_gallery = [&](const std::string&, const std::string& dir) {
    const RunResult first = run_kavroinspect({"--html", dir, levels.canyon, levels.cave});
    ASSERT_EQ(first.status, 0) << first.err;
  };
  const Case cases[] = {
      {"absent", [](const std::string&, const std::string&) {}, Want::MADE},
      {"an empty folder", [](const std::string&, const std::string& dir) { mkdir(dir.c_str(), 0777); },
       Want::MADE},
      {"an earlier gallery", earlier_gallery, Want::MADE},
      {"an earlier gallery with pictures removed",
       [&](const std::string& p, const std::string& dir) {
         earlier_gallery(p, dir);
         // A picture that the marker names may be absent: the folder is still a gallery and holds
         // nothing foreign.
         unlink((dir + "/0001-canyon.thumb.png").c_str());
       },
       Want::MADE},
      {"a folder with a file of its own",
       [](const std::string&, const std::string& dir) {
         mkdir(dir.c_str(), 0777);
         write_text(dir + "/notes.txt", "mine");
       },
       Want::REFUSED},
      {"an earlier gallery with a file added",
       [&](const std::string& p, const std::string& dir) {
         earlier_gallery(p, dir);
         write_text(dir + "/notes.txt", "mine");
       },
       Want::REFUSED},
      {"an earlier gallery with a folder added",
       [&](const std::string& p, const std::string& dir) {
         earlier_gallery(p, dir);
         mkdir((dir + "/more").c_str(), 0777);
       },
       Want::REFUSED},
      {"an earlier gallery whose picture is a link out",
       [&](const std::string& p, const std::string& dir) {
         earlier_gallery(p, dir);
         // The file lies in the parent, outside the gallery, so the digest of the parent shows it
         // if the tool writes or removes through the link.
         write_text(p + "/precious", "mine");
         unlink((dir + "/0001-canyon.thumb.png").c_str());
         ASSERT_EQ(symlink("../precious", (dir + "/0001-canyon.thumb.png").c_str()), 0);
       },
       Want::REFUSED},
      {"a marker that names a file outside",
       [](const std::string& p, const std::string& dir) {
         mkdir(dir.c_str(), 0777);
         write_text(p + "/precious", "mine");
         // The first line is the right one, so the refusal has to come from the name below it,
         // which leads out of the folder.
         write_text(dir + "/" + GALLERY_MARKER, "kavroinspect gallery\n../precious\n");
       },
       Want::REFUSED},
      {"a marker of another kind",
       [](const std::string&, const std::string& dir) {
         mkdir(dir.c_str(), 0777);
         write_text(dir + "/index.html", "mine");
         // Here the name is harmless but the first line is not the tool's, so index.html counts as
         // somebody else's file.
         write_text(dir + "/" + GALLERY_MARKER, "a gallery\nindex.html\n");
       },
       Want::REFUSED},
      {"a marker that is a link",
       [&](const std::string& p, const std::string& dir) {
         earlier_gallery(p, dir);
         const std::string marker = dir + "/" + GALLERY_MARKER;
         // The marker keeps its contents and can still be read through the link, so the link
         // itself is the one reason to refuse.
         rename(marker.c_str(), (p + "/marker").c_str());
         ASSERT_EQ(symlink("../marker", marker.c_str()), 0);
       },
       Want::REFUSED},
      {"a link to an earlier gallery",
       [&](const std::string& p, const std::string& dir) {
         earlier_gallery(p, p + "/real");
         // The target is read relative to the folder that holds the link, which is where the real
         // gallery was just made.
         ASSERT_EQ(symlink("real", dir.c_str()), 0);
       },
       Want::REFUSED},
      {"a regular file",
       [](const std::string&, const std::string& dir) { write_text(dir, "mine"); }, Want::REFUSED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir parent;
    const std::string dir = parent.file("gallery");
    c.setup(parent.path(), dir);
    // Taken after the setup, so that it shows what the tool's run changes and not what the case
    // prepared.
    const std::map<std::string, size_t> before = digest_of(parent.path());
    const RunResult run = run_kavroinspect({"--html", dir, levels.lagoon});
    if (c.want == Want::REFUSED) {
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.err.rfind("kavroinspect: " + dir + ": ", 0), 0u) << run.err;
      // One newline means a single line of message, whatever the reason for refusing was.
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      EXPECT_EQ(digest_of(parent.path()), before);
      continue;
    }
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The new gallery alone: the earlier one's files are gone, and so is the temporary folder.
    const std::vector<std::string> listed = list_dir(dir);
    const std::set<std::string> want = {GALLERY_MARKER, "index.html", "0001-lagoon.thumb.png",
                                        "0001-lagoon.terrain.png", "0001-lagoon.icon.png"};
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), want);
    EXPECT_EQ(list_dir(parent.path()), std::vector<std::string>{"gallery"});
  }
}

// The files examined as the tool examines them for a gallery.
std::vector<FileReport> examined(const std::vector<std::string>& files) {
  InspectLimits limits;
  limits.hold_levels = true;
  // inspect_file is given the limits for each file, so what the gallery needs has to be set before
  // the loop.
  set_gallery_limits(&limits);
  std::vector<FileReport> reports;
  for (const std::string& file : files) reports.push_back(inspect_file(file, limits));
  return reports;
}

// The gallery of the reports made in this process as the tool makes it.
Status make_gallery(const std::string& dir, std::vector<FileReport> reports,
                    uint64_t max_cards = GALLERY_MAX_CARDS) {
  // The gallery is local to this function and is destroyed on each way out, a failed step
  // included. Tests that look for a leftover temporary folder rely on that having happened by the
  // time they look.
  Gallery gallery(max_cards);
  if (Status s = gallery.open(dir); !s) return s;
  // Files are added in the order given, which is the order of their cards. The first failure ends
  // the work and finish is not called. The problems are passed as text, made the same way for each
  // report.
  for (FileReport& report : reports) {
    if (Status s = gallery.add(report, problems_text(report.path, report.problems, Charset::UTF8));
        !s) {
      return s;
    }
  }
  return gallery.finish();
}


// Run number N lets N - 1 calls to the disk succeed and makes the next one fail as if the disk
// were full. After each such run the parent folder must be what it was before the loop. The loop
// ends with the first run in which no call failed, and that run's gallery replaces the earlier
// one.
TEST(GalleryFolder, AFailingRunLeavesTheEarlierGalleryAndNoTemporaryFolder) {
  init_test_video();
  const Levels levels;
  TempDir parent;
  const std::string dir = parent.file("gallery");
  ASSERT_TRUE(make_gallery(dir, examined({levels.canyon, levels.cave})));
  const std::map<std::string, size_t> before = digest_of(parent.path());
  // Each call to the disk fails in turn, until a run goes through without one failing.
  long operation = 1;
  // The bound keeps the test from running for ever if some call fails in each run.
  for (; operation < 2000; ++operation) {
    Status made = Status::ok();
    long fired = 0;
    // The levels are examined before the faults are switched on, so the calls counted are those of
    // making the gallery and not those of reading the levels.
    std::vector<FileReport> reports = examined({levels.lagoon, levels.plain_cave});
    {
      FaultPlan plan;
      plan.fail_operation = operation;
      plan.error = ENOSPC;
      FaultsOn faults(plan);
      made = make_gallery(dir, std::move(reports));
      // Read inside the block, while this plan is still in force; the block's end comes before the
      // folder is read again for the digest.
      fired = fault_plan().fired;
    }
    if (fired == 0) {
      // No call failed, so this run went through and has replaced the earlier gallery; a further
      // round would compare with a digest that no longer holds.
      EXPECT_TRUE(made) << made.text();
      break;
    }
    SCOPED_TRACE("call " + std::to_string(operation) + " failed");
    EXPECT_FALSE(made);
    EXPECT_FALSE(made.text().empty());
    // Fatal, because each later round starts from the same earlier gallery and would fail for the
    // same cause.
    ASSERT_EQ(digest_of(parent.path()), before);
  }
  // Shows that the faults reached the gallery's work: at least the first ten calls were each made
  // to fail.
  EXPECT_GT(operation, 10);
  EXPECT_NE(read_text(dir + "/index.html").find("lagoon"), std::string::npos);
  EXPECT_EQ(list_dir(parent.path()), std::vector<std::string>{"gallery"});
}

// Works on GalleryFolder directly, so that it can step in between open, which looks at the folder,
// and place, which exchanges it. Files that appear in between must outlive the exchange, whether
// place succeeds or not.
TEST(GalleryFolder, WhatChangesWhileAGalleryIsMadeIsNeverRemoved) {
  init_test_video();
  const Levels levels;
  struct Case {
    const char* name;
    // Done between the look at the folder and the exchange.
    std::function<void(const std::string& parent, const std::string& dir)> meanwhile;
    // Whether place is expected to succeed. An added file does not hinder the exchange; another
    // folder standing at the path does.
    bool placed;
  };
  const Case cases[] = {
      {"a file put into the earlier gallery",
       [](const std::string&, const std::string& dir) { write_text(dir + "/notes.txt", "mine"); },
       true},
      {"the earlier gallery moved away and another folder put in its place",
       [](const std::string& parent, const std::string& dir) {
         // The path still names a folder afterwards, but not the one that open looked at, so place
         // has to notice the difference.
         ASSERT_EQ(rename(dir.c_str(), (parent + "/moved").c_str()), 0);
         ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
         write_text(dir + "/notes.txt", "mine");
       },
       false},
      {"a folder made where there was none",
       [](const std::string&, const std::string& dir) {
         ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
         write_text(dir + "/notes.txt", "mine");
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir parent;
    const std::string dir = parent.file("gallery");
    ASSERT_TRUE(make_gallery(dir, examined({levels.canyon})));
    // The case is picked by the word "none" in its name: it needs the path to be absent when open
    // looks. Rewording that name changes what is tested.
    if (std::string(c.name).find("none") != std::string::npos) {
      ASSERT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
    }
    // Held by pointer so that the test can end the object's life at a chosen moment, before it
    // looks for what remains.
    auto folder = std::make_unique<GalleryFolder>();
    ASSERT_TRUE(folder->open(dir));
    write_text(folder->building() + "/index.html", "new");
    // A file written into the folder under construction has to be reported, in this order, as the
    // folder's own.
    folder->note_file("index.html");
    c.meanwhile(parent.path(), dir);
    std::map<std::string, size_t> before = digest_of(parent.path());
    for (auto it = before.begin(); it != before.end();) {
      // Drops the temporary folder and the entries inside it, whose keys begin alike, since it
      // exists now but must be gone at the comparison. erase returns the next entry, so the loop
      // steps forward by itself in the other branch alone.
      it = it->first.rfind("gallery.~", 0) == 0 ? before.erase(it) : std::next(it);
    }
    const Status placed = folder->place();
    EXPECT_EQ(bool(placed), c.placed) << placed.text();
    if (!c.placed) {
      // Undone: everything as it was once the temporary folder has gone with its owner.
      EXPECT_NE(placed.text().find(dir + ": "), std::string::npos) << placed.text();
      // The temporary folder goes with its owner, so this has to come before the comparison.
      folder.reset();
      EXPECT_EQ(digest_of(parent.path()), before);
      continue;
    }
    // The new gallery in place; of the earlier one only its own files went, and the folder
    // with what was put into it stays beside, named in one line.
    EXPECT_EQ(read_text(dir + "/index.html"), "new");
    EXPECT_FALSE(folder->left_behind().empty());
    // After the exchange the earlier gallery stands under the temporary name. It cannot be removed
    // while a foreign file is in it, so one such folder remains, holding just that file.
    const std::vector<std::string> kept = temporary_beside(parent.path(), "gallery");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(list_dir(parent.file(kept[0])), std::vector<std::string>{"notes.txt"});
    EXPECT_EQ(read_text(parent.file(kept[0] + "/notes.txt")), "mine");
    EXPECT_NE(folder->left_behind().find("notes.txt"), std::string::npos) << folder->left_behind();
  }
}

TEST(GalleryFolder, AStoppedRunLeavesNoTemporaryFolder) {
  const Levels levels;
  TempDir parent;
  const std::string dir = parent.file("gallery");
  // Enough files that the run is still writing when it is stopped; more when it was not.
  for (int files = 200, attempt = 0; attempt < 4; files *= 2, ++attempt) {
    std::vector<std::string> args = {KAVROINSPECT_PATH, "--html", dir};
    // The same level many times over: each argument gets its own card and pictures, so the work
    // grows with the count, from 200 up to 1600 in the fourth attempt.
    for (int i = 0; i < files; ++i) args.push_back(levels.cave);
    const pid_t pid = fork();
    if (pid == 0) {
      // The child leaves by _exit, so it does not run the test program's exit handlers or flush
      // its copied buffers. A child that could not start ends with 126 or 127, which the parent
      // takes for a finished run; four of those reach the FAIL below.
      if (!freopen("/dev/null", "w", stderr)) _exit(126);
      unsetenv("DISPLAY");
      std::vector<char*> argv;
      // execv wants writable strings and a null at the end; the pointers lead into args, which
      // must stay unchanged until the call.
      for (std::string& a : args) argv.push_back(&a[0]);
      argv.push_back(nullptr);
      execv(KAVROINSPECT_PATH, argv.data());
      _exit(127);
    }
    ASSERT_GT(pid, 0);
    bool seen = false;
    // The temporary folder's appearance is the sign that writing has begun. The waits come to at
    // least 20000 * 200 microseconds, 4 seconds, before the test gives up looking.
    for (int i = 0; i < 20000 && !seen; ++i) {
      seen = !temporary_beside(parent.path(), "gallery").empty();
      if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // A little longer, so that the signal comes while files are being written and not just after
    // the folder was made.
    if (seen) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A child that has already ended keeps its process number until waitpid collects it, so the
    // signal cannot reach another process.
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status)) {  // done before it was stopped: try with more files
      // Its gallery is an earlier gallery to the next run, which replaces it.
      continue;
    }
    ASSERT_TRUE(seen);
    // The tool has to end by the signal itself and not with an exit code, so that whoever started
    // it can tell that it was stopped.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(list_dir(parent.path()), std::vector<std::string>{});
    return;
  }
  FAIL() << "every run was done before it could be stopped";
}

TEST(GalleryLimits, CardsUpToTheLimitThenOneLineForTheRest) {
  init_test_video();
  const Levels levels;
  struct Case {
    uint64_t max_cards;
    std::vector<std::string> files;
    // Empty when no such line is expected. The problems in brackets are those of the files left
    // out: in the second case the damaged level is third and counts, in the third case it has a
    // card and does not.
    const char* left_out;
  };
  const Case cases[] = {
      {2, {levels.lagoon, levels.cut}, ""},
      {2, {levels.lagoon, levels.cave, levels.cut},
       "1 more file is not shown: the gallery shows the first 2 files (1 of them with problems)"},
      {1, {levels.cut, levels.cave, levels.lagoon},
       "2 more files are not shown: the gallery shows the first 1 files (0 of them with problems)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left_out);
    TempDir parent;
    const std::string dir = parent.file("gallery");
    ASSERT_TRUE(make_gallery(dir, examined(c.files), c.max_cards));
    const std::string page = read_text(dir + "/index.html");
    // With fewer files than the limit there is a card for each file, otherwise as many cards as
    // the limit.
    EXPECT_EQ(cards_of(page).size(), std::min<size_t>(c.max_cards, c.files.size()));
    const std::string line = "<p class=\"left-out\">" + std::string(c.left_out) + "</p>";
    EXPECT_EQ(page.find(line) != std::string::npos, *c.left_out != '\0');
    // Besides the exact sentence, the paragraph's class is looked for, so a line with other words
    // is noticed where none belongs.
    EXPECT_EQ(page.find("class=\"left-out\"") != std::string::npos, *c.left_out != '\0');
    // The files left out have no pictures either.
    for (const std::string& name : list_dir(dir)) {
      if (name == "index.html" || name == GALLERY_MARKER) continue;
      // stoul reads the leading digits and stops at the dash, so "0002-cave.thumb.png" gives card
      // 2. It throws on a name without digits, which is why the page and the marker are passed
      // over first.
      EXPECT_LE(std::stoul(name), c.max_cards) << name;
    }
  }
}

TEST(GalleryLimits, TheToolGivesTheFirst10000FilesCards) {
  TempDir work;
  // 10 001 damaged files, made quickly as links to one file of one byte.
  const std::string one = work.file("one");
  write_text(one, "x");
  const std::string levels = work.file("levels");
  mkdir(levels.c_str(), 0777);
  // Counts from 0 to 10000 inclusive, one file more than the limit.
  for (int i = 0; i <= 10000; ++i) {
    char name[32];
    // Five digits with leading zeros make the order of names the order of numbers, so
    // 10000.compact.lev comes last and is the one without a card.
    snprintf(name, sizeof name, "/%05d.compact.lev", i);
    ASSERT_EQ(link(one.c_str(), (levels + name).c_str()), 0);
  }
  const std::string dir = work.file("gallery");
  const RunResult html = run_kavroinspect({"--html", dir, levels});
  EXPECT_EQ(html.status, 1);
  const std::string left_out = "kavroinspect: " + dir +
                               ": 1 more file is not shown: the gallery shows the first 10000 "
                               "files (1 of them with problems)\n";
  EXPECT_NE(html.err.find(left_out), std::string::npos);
  // A file without a card is still examined, and its problem is still printed.
  EXPECT_NE(html.err.find(levels + "/10000.compact.lev: "), std::string::npos);
  const std::string page = read_text(dir + "/index.html");
  EXPECT_NE(page.find("id=\"card-10000\""), std::string::npos);
  EXPECT_EQ(page.find("id=\"card-10001\""), std::string::npos);
  EXPECT_EQ(page.find("10000.compact.lev"), std::string::npos);
  // The totals count the cards and not the files examined, so the last file is missing from both
  // numbers.
  EXPECT_NE(page.find("<p class=\"totals\">10000 files, 10000 with problems</p>"), std::string::npos);
}

TEST(GalleryLimits, MaxPixelsHoldsAndTheCardSaysWhy) {
  const Levels levels;
  TempDir out;
  const std::string dir = out.file("gallery");
  // The cave has 600 * 400 = 240000 pixels, so 239999 is the highest limit that refuses it. The
  // same limit goes to --check and --html, which must report the same.
  const RunResult check = run_kavroinspect({"--check", "--max-pixels", "239999", levels.cave});
  const RunResult html = run_kavroinspect({"--html", dir, "--max-pixels", "239999", levels.cave});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(html.status, check.status);
  EXPECT_EQ(html.err, check.err);
  EXPECT_NE(check.err.find("239999"), std::string::npos);
  const std::string page = read_text(dir + "/index.html");
  const std::vector<std::string> cards = cards_of(page);
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].find("<img class=\"thumb\""), std::string::npos);
  EXPECT_EQ(cards[0].find("terrain.png"), std::string::npos);
  EXPECT_EQ(cards[0].find("artwork.jpg"), std::string::npos);
  EXPECT_NE(cards[0].find("<ul class=\"problems\">"), std::string::npos);
  // One pixel more allowed, and the pictures are there.
  const RunResult allowed = run_kavroinspect({"--html", dir, "--max-pixels", "240000", levels.cave});
  EXPECT_EQ(allowed.status, 0) << allowed.err;
  EXPECT_TRUE(file_exists(dir + "/0001-cave.thumb.png"));
}

TEST(GalleryOptions, OptionsThatDoNotGoWithAGallery) {
  const Levels levels;
  TempDir out;
  const std::string dir = out.file("gallery");
  const std::vector<std::vector<std::string>> others = {
      {"--json"}, {"--extract", out.path()}, {"--unpack", out.path()},
      {"--preview", out.file("p.png")}, {"--preview-dir", out.path()}, {"--preview-dir", out.path(), "--overlay"}};
  for (const std::vector<std::string>& other : others) {
    std::vector<std::string> args = {"--html", dir};
    args.insert(args.end(), other.begin(), other.end());
    args.push_back(levels.cave);
    const RunResult run = run_kavroinspect(args);
    EXPECT_EQ(run.status, 2) << other[0];
    // The message names the first word of each group, so --preview-dir is the one reported when
    // --overlay comes with it.
    EXPECT_EQ(run.err, "kavroinspect: --html and " + other[0] + ": give one of them\n");
    // The refusal has to come before the gallery folder is made.
    EXPECT_FALSE(file_exists(dir));
  }
}

// The artwork may be kept at 1, 1/2, 1/4 or 1/8 of its size, and the smallest that is still at
// least the wanted width is taken. The cases stand on both sides of each step: 300 is met by a
// half, while 301 needs the full width.
TEST(GalleryThumbnail, ArtworkKeptAtTheSmallestScaleStillWideEnough) {
  init_test_video();
  const Levels levels;
  // The cave's artwork is 600 x 400: a half is 300 wide, a quarter 150, an eighth 75.
  struct Case {
    // 0 asks for no reduction, and a width beyond the artwork's own 600 gives the full size too,
    // as nothing larger can be had.
    int min_width;
    int scale;
  };
  const Case cases[] = {{0, 1}, {601, 1}, {301, 1}, {300, 2}, {151, 2}, {150, 4}, {76, 4}, {75, 8}, {1, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.min_width);
    InspectLimits limits;
    limits.keep_artwork = true;
    limits.artwork_min_width = c.min_width;
    const FileReport report = inspect_file(levels.cave, limits);
    ASSERT_TRUE(report.artwork && report.artwork->picture);
    EXPECT_EQ(report.artwork->picture_scale, c.scale);
    // The division rounds up, so a remainder at the edge would keep its own pixel; at these sizes
    // it comes out even, 600 / 8 = 75.
    EXPECT_EQ(report.artwork->picture->w, (600 + c.scale - 1) / c.scale);
    EXPECT_EQ(report.artwork->picture->h, (400 + c.scale - 1) / c.scale);
    // The reported width stays that of the artwork itself, however small the picture that was
    // kept.
    EXPECT_EQ(*report.artwork->width, 600);
    EXPECT_TRUE(report.problems.empty());
  }
}

// A map of terrain types and artwork of its size, of distinct colours, not square, no symmetry.
struct Drawn {
  CollisionFacts facts;
  ArtworkFacts art;
  Drawn(int width, int height, int block) {
    facts.map = create_8bit_surface(width, height, 0, 0, 0);
    // Map values below the number of terrain types stand for the type of the same number; the rest
    // are marked as no terrain.
    for (int v = 0; v < 256; ++v) facts.terrain_of[size_t(v)] = uint8_t(v < TERRAIN_TYPE_COUNT ? v : NOT_A_TERRAIN);
    // The masks put red in the lowest byte, so on a little-endian machine the bytes of a pixel lie
    // as red, green, blue, the order in which they are written below.
    art.picture.reset(SDL_CreateRGBSurface(SDL_SWSURFACE, width, height, 24, 0x0000FF, 0x00FF00,
                                           0xFF0000, 0));
    art.width = width;
    art.height = height;
    art.decoded = true;
    SurfaceLock lock_map(facts.map.get());
    SurfaceLock lock_art(art.picture.get());
    for (int y = 0; y < height; ++y) {
      // Rows are found by pitch and not by width, because SDL may pad them: 13 pixels of 3 bytes
      // are 39, which is no multiple of 4.
      uint8_t* values = static_cast<uint8_t*>(facts.map->pixels) + size_t(y) * facts.map->pitch;
      uint8_t* rgb = static_cast<uint8_t*>(art.picture->pixels) + size_t(y) * art.picture->pitch;
      for (int x = 0; x < width; ++x) {
        // Scatters value 0 among the values 0 to 20: at x = 1, y = 0 the sum 7 leaves 2 and the
        // value is 1, while at x = 1, y = 1 the sum 10 leaves 0 and the value is 0.
        values[x] = uint8_t((x * 7 + y * 3) % 5 == 0 ? 0 : (x + 2 * y) % 21);
        const int bx = x / block, by = y / block;  // the artwork is even over each block
        // The cast keeps the low byte, so red wraps on a wide picture: block 7 in the top row
        // gives 259, stored as 3.
        rgb[3 * x] = uint8_t(bx * 37 + by * 11);
        rgb[3 * x + 1] = uint8_t(200 - by * 23);
        rgb[3 * x + 2] = uint8_t(bx * 5 + 60);
      }
    }
  }
};

SDL_Color colour_at(SDL_Surface* s, int x, int y) {
  SurfaceLock lock(s);
  return pixel_colour(s, x, y);
}

TEST(GalleryThumbnail, AMeanOfTheOverlayThatItCovers) {
  init_test_video();
  // A level no wider than a thumbnail: the thumbnail is its overlay, pixel for pixel.
  {
    // 13 x 7 is well below the 320 of a thumbnail, so nothing is reduced and the colours must be
    // equal without any tolerance.
    const Drawn small(13, 7, 1);
    const SurfacePtr thumb = gallery_thumbnail(&small.facts, &small.art);
    const SurfacePtr overlay = overlay_picture(small.facts, small.art.picture.get());
    ASSERT_TRUE(thumb && overlay);
    ASSERT_EQ(thumb->w, 13);
    ASSERT_EQ(thumb->h, 7);
    for (int y = 0; y < 7; ++y) {
      for (int x = 0; x < 13; ++x) {
        const SDL_Color a = colour_at(thumb.get(), x, y), b = colour_at(overlay.get(), x, y);
        EXPECT_EQ(std::vector<int>({a.r, a.g, a.b}), std::vector<int>({b.r, b.g, b.b})) << x << "," << y;
      }
    }
  }
  // Twice as wide: each thumbnail pixel the mean of the 2 x 2 overlay pixels it covers.
  const Drawn wide(640, 6, 2);
  // 640 x 6 is halved to 320 x 3. With blocks of 2 the four artwork pixels under a thumbnail pixel
  // are alike, so what varies among them is the terrain.
  const SurfacePtr thumb = gallery_thumbnail(&wide.facts, &wide.art);
  const SurfacePtr overlay = overlay_picture(wide.facts, wide.art.picture.get());
  ASSERT_TRUE(thumb && overlay);
  ASSERT_EQ(thumb->w, 320);
  ASSERT_EQ(thumb->h, 3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 320; ++x) {
      int sum[3] = {0, 0, 0};
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          const SDL_Color c = colour_at(overlay.get(), 2 * x + dx, 2 * y + dy);
          sum[0] += c.r;
          sum[1] += c.g;
          sum[2] += c.b;
        }
      }
      const SDL_Color got = colour_at(thumb.get(), x, y);
      const int have[3] = {got.r, got.g, got.b};
      // The overlay's colours are already whole numbers, and the thumbnail's are rounded again, so
      // a difference of up to 1 is allowed.
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(have[i], sum[i] / 4.0, 1.0) << x << "," << y << " " << i;
    }
  }
  // The terrain alone: the mean of the preview colours.
  const SurfacePtr terrain = gallery_thumbnail(&wide.facts, nullptr);
  ASSERT_TRUE(terrain);
  SurfaceLock lock(wide.facts.map.get());
  // The second row of the map. Thumbnail pixel (5, 0) covers columns 10 and 11 of the first two
  // rows, so its colour is the mean of the four preview colours found there.
  const uint8_t* row = static_cast<const uint8_t*>(wide.facts.map->pixels) + wide.facts.map->pitch;
  const SDL_Color a = PREVIEW_COLOURS[wide.facts.terrain_of[row[10]]];
  const SDL_Color b = PREVIEW_COLOURS[wide.facts.terrain_of[row[11]]];
  const uint8_t* row0 = static_cast<const uint8_t*>(wide.facts.map->pixels);
  const SDL_Color c = PREVIEW_COLOURS[wide.facts.terrain_of[row0[10]]];
  const SDL_Color d = PREVIEW_COLOURS[wide.facts.terrain_of[row0[11]]];
  const SDL_Color got = colour_at(terrain.get(), 5, 0);
  // Preview colours are exact, so the mean is rounded once and may be off by half a step at most.
  EXPECT_NEAR(got.r, (a.r + b.r + c.r + d.r) / 4.0, 0.5);
  EXPECT_NEAR(got.g, (a.g + b.g + c.g + d.g) / 4.0, 0.5);
  EXPECT_NEAR(got.b, (a.b + b.b + c.b + d.b) / 4.0, 0.5);
  // Nothing to show: no thumbnail.
  EXPECT_FALSE(gallery_thumbnail(nullptr, nullptr));
}

}  // namespace
