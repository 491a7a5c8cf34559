/*
 * Builds a static HTML page as plain strings and keeps no state between calls. Text that comes
 * from level files goes through html_text, which decodes one UTF-8 sequence at a time and emits
 * the bytes, a character reference or U+FFFD; picture names go through url_segment before they
 * reach a src or href. card_html makes one article from a CardFacts, and page_html sets the joined
 * articles under a header made from GalleryTotals. The two meet in the id "card-N": the header's
 * links reach a card only if the caller uses the same number in both.
 */
#include "inspect/gallery_page.h"

#include <cinttypes>
#include <cstdio>

#include "inspect/extract.h"

namespace kavro {

namespace {

const char REPLACEMENT[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// The length of the well-formed UTF-8 sequence at the start of `s` and its code point; 0 when
// the bytes there are no such sequence, with `*bad` the bytes of the maximal ill-formed piece
// that one U+FFFD stands for (at least 1).
size_t utf8_sequence(std::string_view s, uint32_t* code, size_t* bad) {
  // Reads the first byte unchecked, so `s` must not be empty; the loop in html_text guarantees
  // that.
  const uint8_t lead = uint8_t(s[0]);
  *bad = 1;
  if (lead < 0x80) {
    *code = lead;
    return 1;
  }
  size_t length;
  uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
  // C0 and C1 are left out because they could only begin overlong forms. They, stray continuation
  // bytes and F5 upwards reach the last branch and count as one bad byte each.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 A0 80 is U+0800, the first code point that needs three bytes; a lower second byte would
    // be an overlong form. F0 with 90 below does the same for U+10000.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  // Keeps the lead byte's payload bits: the mask is 1F, 0F or 07 for lengths 2, 3 and 4.
  uint32_t value = lead & (0xFF >> (length + 1));
  for (size_t i = 1; i < length; ++i) {
    if (i >= s.size()) {
      *bad = i;
      return 0;
    }
    const uint8_t b = uint8_t(s[i]);
    // The failing byte is not counted in `*bad`, so it is examined again as a possible lead. E2 82
    // 41 fails at i = 2 and gives one U+FFFD, then "A" survives; E0 80 fails at i = 1, and the 80
    // becomes a second U+FFFD.
    if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) {
      *bad = i;
      return 0;
    }
    // Six bits come from each further byte: E2 82 AC goes 2, then 82, then 20AC (hex), the euro
    // sign.
    value = value << 6 | (b & 0x3F);
  }
  *code = value;
  return length;
}

bool shown_as_replacement(uint32_t code) {
  if (code < 0x20) return code != '\t' && code != '\n' && code != '\r';
  if (code >= 0x7F && code <= 0x9F) return true;
  if (code >= 0xFDD0 && code <= 0xFDEF) return true;
  // The mask drops the plane and the lowest bit, so one test catches the last two code points of
  // every plane: both 1FFFE and 1FFFF give FFFE.
  return (code & 0xFFFE) == 0xFFFE;
}

std::string number(uint64_t n) { return std::to_string(n); }

std::string colour_text(uint8_t r, uint8_t g, uint8_t b) {
  // Exactly "#", six hex digits and the terminating null.
  char text[8];
  snprintf(text, sizeof text, "#%02x%02x%02x", r, g, b);
  return text;
}

// The share of `count` in `whole` as a percentage for people: "12.3 %", "<0.1 %".
std::string percent_text(uint64_t count, uint64_t whole) {
  // Keeps 0 / 0 out of the division when the terrains listed have no pixels between them.
  if (whole == 0) return "0 %";
  const double share = 100.0 * double(count) / double(whole);
  // Below 0.05 the one-decimal format would round to 0.0 and make a terrain that is present look
  // absent: 1 of 3000 pixels is 0.033 and shows as "<0.1 %".
  if (share > 0 && share < 0.05) return "<0.1 %";
  char text[16];
  snprintf(text, sizeof text, "%.1f %%", share);
  return text;
}

// The class names here must match those card_html and page_html write. Colours are variables on
// :root, so the dark scheme only redefines those and no rule is repeated. The 1px minimum on the
// bar's spans keeps a terrain with a tiny share visible.
const char STYLE[] =
    ":root{color-scheme:light dark;--bg:#f4f4f1;--fg:#1d1d1b;--card:#fff;--line:#d4d4cc;"
    "--muted:#5c5c55;--bad-bg:#fde8e8;--bad-fg:#8a1010;--bad-line:#d33;--good:#17692b;"
    "--link:#0b57a8}\n"
    "@media (prefers-color-scheme:dark){:root{--bg:#161615;--fg:#e8e8e3;--card:#23231f;"
    "--line:#3d3d37;--muted:#a8a89e;--bad-bg:#3b1515;--bad-fg:#ffc9c9;--bad-line:#e55;"
    "--good:#7ad88d;--link:#8cc4ff}}\n"
    "*{box-sizing:border-box}\n"
    "body{margin:0;padding:1rem;background:var(--bg);color:var(--fg);"
    "font:15px/1.4 system-ui,sans-serif}\n"
    "a{color:var(--link)}\n"
    "header{margin-bottom:1rem}\n"
    "h1{font-size:1.4rem;margin:0 0 .3rem}\n"
    ".totals{margin:.2rem 0;font-weight:600}\n"
    ".left-out{margin:.2rem 0;color:var(--bad-fg)}\n"
    ".problem-links{display:flex;flex-wrap:wrap;gap:.3rem .8rem;margin:.3rem 0;padding:0;"
    "list-style:none}\n"
    "main{display:grid;grid-template-columns:repeat(auto-fill,minmax(min(100%,340px),1fr));"
    "gap:1rem}\n"
    ".card{background:var(--card);border:1px solid var(--line);border-radius:6px;"
    "padding:.8rem;min-width:0;overflow-wrap:anywhere}\n"
    ".name{font-size:1.1rem;margin:0 0 .2rem}\n"
    ".file,.facts{margin:.1rem 0;color:var(--muted);font-size:.9rem}\n"
    ".thumb{display:block;max-width:100%;height:auto;margin:.5rem 0;"
    "border:1px solid var(--line);image-rendering:auto}\n"
    ".bar{display:flex;height:14px;margin:.5rem 0 .3rem;border:1px solid var(--line);"
    "overflow:hidden}\n"
    ".bar span{display:block;min-width:1px}\n"
    ".legend{display:flex;flex-wrap:wrap;gap:.1rem .8rem;margin:0;padding:0;list-style:none;"
    "font-size:.85rem}\n"
    ".swatch{display:inline-block;width:.8em;height:.8em;margin-right:.3em;"
    "border:1px solid var(--line);vertical-align:-.05em}\n"
    ".settings{display:grid;grid-template-columns:auto 1fr;gap:0 .8rem;margin:.5rem 0;"
    "font-size:.9rem}\n"
    ".settings dt{color:var(--muted)}\n"
    ".settings dd{margin:0}\n"
    ".icon{display:block;margin:.4rem 0;image-rendering:pixelated}\n"
    ".problems{margin:.5rem 0 0;padding:.5rem .5rem .5rem 1.6rem;background:var(--bad-bg);"
    "color:var(--bad-fg);border:2px solid var(--bad-line);border-radius:4px;"
    "font:.85rem/1.35 ui-monospace,monospace}\n"
    ".sound{margin:.5rem 0 0;color:var(--good);font-weight:600}\n";

}  // namespace

std::string html_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    uint32_t code = 0;
    size_t bad = 1;
    const size_t length = utf8_sequence(text.substr(i), &code, &bad);
    if (length == 0) {
      out += REPLACEMENT;
      // `bad` is at least 1, so the loop moves on even over ill-formed input.
      i += bad;
      continue;
    }
    if (shown_as_replacement(code)) {
      out += REPLACEMENT;
    } else {
      switch (code) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        // Copies the sequence's own bytes, so the code point never has to be encoded again.
        default: out.append(text.data() + i, length);
      }
    }
    i += length;
  }
  return out;
}

std::string url_segment(std::string_view name) {
  static const char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : name) {
    // Unsigned, since a negative char would make c >> 4 a negative index into HEX. Bytes are
    // escaped singly: C3 A9 becomes %C3%A9, and a "/" becomes %2F, so the result stays one
    // segment.
    const uint8_t c = uint8_t(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 15]);
    }
  }
  return out;
}

std::string gallery_stem(const std::string& path) {
  std::string stem;
  for (const char ch : level_stem(path)) {
    const uint8_t c = uint8_t(ch);
    // The limit counts bytes kept, not bytes read, so dropped bytes use up none of it.
    if (stem.size() >= GALLERY_STEM_MAX) break;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_') {
      stem.push_back(ch);
    }
  }
  return stem.empty() ? "level" : stem;
}

// Card 7 with stem "cave" and "thumb.png" gives "0007-cave.thumb.png"; card 12345 keeps all five
// digits. The number in front keeps two cards with the same stem apart. The stem is used as it is,
// so it should come from gallery_stem.
std::string gallery_picture_name(uint64_t card, const std::string& stem, const char* what) {
  char digits[24];
  snprintf(digits, sizeof digits, "%04" PRIu64, card);
  return std::string(digits) + "-" + stem + "." + what;
}

std::string card_html(const CardFacts& card) {
  const std::string id = "card-" + number(card.number);
  std::string out = "<article class=\"card\" id=\"" + id + "\">\n";
  out += "<h2 class=\"name\">" + html_text(card.name) + "</h2>\n";
  out += "<p class=\"file\">" + html_text(card.file) + "</p>\n";
  if (!card.thumb.empty()) {
    // The thumbnail links to the artwork if there is one, else to the terrain picture; with
    // neither it stands without a link.
    const std::string& target = !card.artwork.empty() ? card.artwork : card.terrain;
    const std::string img = "<img class=\"thumb\" src=\"" + url_segment(card.thumb) +
                            "\" width=\"" + number(card.thumb_width) + "\" height=\"" +
                            number(card.thumb_height) + "\" alt=\"" +
                            html_text("picture of " + card.name) + "\">";
    if (!target.empty()) {
      out += "<a class=\"thumb-link\" href=\"" + url_segment(target) + "\">" + img + "</a>\n";
    } else {
      out += img + "\n";
    }
  }
  if (!card.artwork.empty() || !card.terrain.empty()) {
    out += "<p class=\"pictures\">";
    if (!card.artwork.empty()) {
      out += "<a class=\"artwork-link\" href=\"" + url_segment(card.artwork) + "\">artwork</a>";
    }
    if (!card.terrain.empty()) {
      if (!card.artwork.empty()) out += " \xC2\xB7 ";
      out += "<a class=\"terrain-link\" href=\"" + url_segment(card.terrain) + "\">terrain</a>";
    }
    out += "</p>\n";
  }
  out += "<p class=\"facts\">";
  // Both sizes must be positive before the casts: a negative int would turn into a huge unsigned
  // number.
  if (card.width > 0 && card.height > 0) {
    out += "<span class=\"size\">" + number(uint64_t(card.width)) + " \xC3\x97 " +
           number(uint64_t(card.height)) + " pixels</span> \xC2\xB7 ";
  }
  out += "<span class=\"kind\">" + html_text(card.kind) + "</span>";
  if (card.bytes_known) out += " \xC2\xB7 <span class=\"bytes\">" + number(card.bytes) + " bytes</span>";
  out += "</p>\n";
  if (!card.terrain_shares.empty()) {
    // The percentages are shares of this sum, the pixels of the terrains listed, not of width
    // times height.
    uint64_t all = 0;
    std::string title;
    for (const TerrainShare& t : card.terrain_shares) {
      all += t.pixels;
      title += (title.empty() ? "" : ", ") + t.name + " " + number(t.pixels);
    }
    out += "<div class=\"bar\" title=\"" + html_text(title) + "\">";
    for (const TerrainShare& t : card.terrain_shares) {
      // With a zero basis, the pixel count as grow factor sets each span's width: counts of 300
      // and 100 split the bar 3 to 1. The style holds only digits and a hex colour, so it needs no
      // escaping.
      out += "<span style=\"flex:" + number(t.pixels) + " 0 0;background:" +
             colour_text(t.red, t.green, t.blue) + "\"></span>";
    }
    out += "</div>\n<ul class=\"legend\">";
    for (const TerrainShare& t : card.terrain_shares) {
      out += "<li><span class=\"swatch\" style=\"background:" +
             colour_text(t.red, t.green, t.blue) + "\"></span>" + html_text(t.name) + " " +
             percent_text(t.pixels, all) + "</li>";
    }
    out += "</ul>\n";
  }
  if (!card.settings.empty()) {
    out += "<dl class=\"settings\">";
    for (const CardSetting& s : card.settings) {
      out += "<dt>" + html_text(s.term) + "</dt><dd>" + html_text(s.value) + "</dd>";
    }
    out += "</dl>\n";
  }
  if (!card.icon.empty()) {
    out += "<img class=\"icon\" src=\"" + url_segment(card.icon) + "\" width=\"" +
           number(uint64_t(card.icon_width)) + "\" height=\"" + number(uint64_t(card.icon_height)) +
           "\" alt=\"icon\">\n";
  }
  if (card.problems.empty()) {
    out += "<p class=\"sound\">\xE2\x9C\x93 sound: no problems found</p>\n";
  } else {
    out += "<ul class=\"problems\">\n";
    for (const std::string& line : card.problems) out += "<li>" + html_text(line) + "</li>\n";
    out += "</ul>\n";
  }
  out += "</article>\n";
  return out;
}

// "Of them" counts the files left out, not those shown. The result is plain text, which page_html
// escapes.
std::string left_out_line(const GalleryTotals& totals) {
  if (totals.left_out == 0) return "";
  return number(totals.left_out) + " more " + (totals.left_out == 1 ? "file is" : "files are") +
         " not shown: the gallery shows the first " + number(totals.max_cards) + " files (" +
         number(totals.left_out_with_problems) + " of them with problems)";
}

std::string page_html(const GalleryTotals& totals, const std::string& cards) {
  // The policy admits only images from the page's own origin and inline styles, which covers both
  // the STYLE block and the style attributes in card_html. A script, web font or linked stylesheet
  // added to the page would be blocked until the policy is changed too.
  std::string out =
      "<!DOCTYPE html>\n"
      "<html lang=\"en\">\n"
      "<head>\n"
      "<meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src "
      "'self'; style-src 'unsafe-inline'\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"color-scheme\" content=\"light dark\">\n"
      "<title>Level gallery</title>\n"
      "<style>\n";
  out += STYLE;
  out += "</style>\n</head>\n<body>\n<header>\n<h1>Level gallery</h1>\n";
  out += "<p class=\"totals\">" + number(totals.files) + " files, " +
         number(totals.with_problems) + " with problems</p>\n";
  if (totals.left_out > 0) {
    out += "<p class=\"left-out\">" + html_text(left_out_line(totals)) + "</p>\n";
  }
  if (!totals.problem_cards.empty()) {
    out += "<ul class=\"problem-links\">\n";
    for (const auto& [card, name] : totals.problem_cards) {
      out += "<li><a href=\"#card-" + number(card) + "\">" + number(card) + ": " +
             html_text(name) + "</a></li>\n";
    }
    out += "</ul>\n";
  }
  out += "</header>\n<main>\n";
  // Copied unescaped, because it is already markup: whatever `cards` holds must have had its text
  // escaped, as card_html does.
  out += cards;
  out += "</main>\n</body>\n</html>\n";
  return out;
}

}  // namespace kavro
