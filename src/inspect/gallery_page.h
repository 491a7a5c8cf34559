// The text of a gallery page: HTML-escaped text from level files, the tool-made picture names
// and the page itself, cards and header. Nothing here touches a file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavro {

// Text for HTML, in element content and in quoted attribute values alike: & < > " ' become
// character references, and a byte that is not part of well-formed UTF-8 (an overlong form, a
// surrogate, a code point past U+10FFFF, a cut sequence) becomes U+FFFD, one for each maximal
// ill-formed piece; so do the controls HTML does not take (C0 but tab, line feed and carriage
// return; DEL; U+0080 to U+009F) and the noncharacters (U+FDD0 to U+FDEF, U+xFFFE, U+xFFFF).
std::string html_text(std::string_view text);

// A name as one URL path segment: every byte but A-Z a-z 0-9 - . _ ~ as %XX.
std::string url_segment(std::string_view name);

// The stem a gallery's pictures of the file at `path` are named after: the file's stem (its
// name without folder and level ending) with every byte but A-Z a-z 0-9 . _ - dropped, cut at
// GALLERY_STEM_MAX bytes; "level" when nothing is left.
constexpr size_t GALLERY_STEM_MAX = 40;
std::string gallery_stem(const std::string& path);

// The names of a card's pictures: "NNNN-STEM.thumb.png" and so on, NNNN the card's number with
// at least four digits.
std::string gallery_picture_name(uint64_t card, const std::string& stem, const char* what);

// One terrain type's share of a map, for the bar and the legend.
struct TerrainShare {
  std::string name;  // the terrain's name, or "(no terrain type)"
  uint8_t red, green, blue;
  uint64_t pixels;
};

// One setting a player notices, as a term and its value.
struct CardSetting {
  std::string term;
  std::string value;
};

// What a card shows. Texts come as they are from the file (raw bytes): the page escapes them.
// A picture name is empty when there is no such picture.
struct CardFacts {
  uint64_t number = 0;  // from 1
  std::string name;     // the level's name, or the file name when it has none
  std::string file;     // the file as it was given
  std::string kind;     // "compact level", "plain level", ...
  int width = 0;        // in pixels; 0 when unknown
  int height = 0;
  uint64_t bytes = 0;
  bool bytes_known = false;
  std::string thumb, artwork, terrain, icon;  // picture names in the gallery's folder
  int thumb_width = 0, thumb_height = 0, icon_width = 0, icon_height = 0;
  std::vector<TerrainShare> terrain_shares;  // those with pixels, in terrain order
  std::vector<CardSetting> settings;
  std::vector<std::string> problems;  // the lines --check prints, without their line ends
};

// The card: <article class="card" id="card-N"> ... </article>, and a line end.
std::string card_html(const CardFacts& card);

// What the header says of the cards.
struct GalleryTotals {
  uint64_t files = 0;          // cards on the page
  uint64_t with_problems = 0;  // of them
  // Each card with problems: its number and the name it shows, in order.
  std::vector<std::pair<uint64_t, std::string>> problem_cards;
  uint64_t left_out = 0;               // files examined but given no card
  uint64_t left_out_with_problems = 0;
  uint64_t max_cards = 0;              // the limit that left them out
};

// The line that says how many files got no card: "N more files are not shown: the gallery
// shows the first MAX files (K of them with problems)"; empty when none were left out.
std::string left_out_line(const GalleryTotals& totals);

// The whole page: the document, its style, the header with the totals and the cards' text in
// `cards` (card_html's, one after the other) as they are.
std::string page_html(const GalleryTotals& totals, const std::string& cards);

}  // namespace kavro
