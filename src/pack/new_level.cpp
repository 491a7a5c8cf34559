/*
 * Turns two picture paths, the level's texts and an optional icon into configuration text, which
 * is either packed straight from memory or written out. Both ways go through
 * make_new_level_config, which checks the values, names the pictures from the configuration's
 * folder and turns the PNG icon into XPM lines. Refusals gather as lines in the caller's problem
 * list; nothing is made unless that list is empty, so it has to come in empty. The text made
 * points into strings that NewLevelConfig owns, so that object must outlive every use of the text.
 */
#include "pack/new_level.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formats/png.h"
#include "inspect/examined_file.h"
#include "inspect/extract.h"
#include "inspect/inspect_file.h"
#include "io/folder_lock.h"
#include "levelfile/new_level.h"

namespace kavro {

namespace {

// The colours of the level icon's encoding: at most seven, and only counts whose indices all fit
// the run bytes' index bits (as many as the count has one bits).
constexpr bool icon_colour_count_kept(size_t count) {
  // With 7 colours (three one bits) the indices 0 to 6 fit three bits. With 5 (two one bits) index
  // 4 does not fit two bits, and with 4 (a single one bit) indices 2 and 3 do not fit one.
  return count == 1 || count == 2 || count == 3 || count == 7;
}
constexpr size_t MAX_ICON_COLOURS = 7;
constexpr char COLOURS_KEPT[] =
    "; the level icon's encoding keeps 1, 2, 3 or 7 colours (transparency counts as one): with "
    "more it has no room, with 4 to 6 some come back as others";
constexpr int MAX_ICON_SIDE = 255;
// The XPM characters of the icon's colours; the first one stands for transparency.
constexpr char ICON_CHARACTERS[MAX_ICON_COLOURS + 2] = " .+@#$%&";

// An empty result means failure, and errno then still holds realpath's reason, which the callers
// put into their message.
std::string real_path(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// The name of the picture at `path` (as the user wrote it) for a configuration in `folder`
// (its real path): the path below the folder, or the picture's absolute path.
std::optional<std::string> picture_name(const std::string& path, const std::string& folder,
                                        Problems* problems) {
  const std::string where = real_path(path);
  if (where.empty()) {
    problems->push_back(path + ": " + strerror(errno));
    return std::nullopt;
  }
  // The closing slash keeps /lv from matching /lvold/a.png. The root already ends in one, and a
  // second would match nothing.
  const std::string prefix = folder == "/" ? folder : folder + "/";
  // For the folder /lv, /lv/pics/a.png becomes pics/a.png. The size test leaves at least one
  // character for the name.
  if (where.size() > prefix.size() && where.compare(0, prefix.size(), prefix) == 0) {
    return where.substr(prefix.size());
  }
  return where;
}

std::string icon_too_large(const std::string& what, int width, int height) {
  return what + ": the icon is " + std::to_string(width) + " x " + std::to_string(height) +
         " pixels; a level icon is at most " + std::to_string(MAX_ICON_SIDE) + " x " +
         std::to_string(MAX_ICON_SIDE);
}

// One colour of the icon, 0xRRGGBB, or TRANSPARENT.
constexpr uint32_t TRANSPARENT = 0xFFFFFFFF;

// The icon picture as XPM lines, or nullopt after a problem.
std::optional<std::vector<std::string>> icon_lines(const PngPicture& p, const std::string& what,
                                                   Problems* problems) {
  // The pixel limit in read_icon bounds the area, not the sides: a picture of 1000 x 65 has 65000
  // pixels, passes there and is refused here.
  if (p.width > MAX_ICON_SIDE || p.height > MAX_ICON_SIDE) {
    problems->push_back(icon_too_large(what, p.width, p.height));
    return std::nullopt;
  }
  std::vector<uint32_t> colours;  // in the order first met, row by row
  // Holds each pixel's index into `colours`. The XPM header and colour lines come before the rows
  // and need the final colour count, so the pixels are gathered first and written as text
  // afterwards.
  std::vector<size_t> pixels(size_t(p.width) * size_t(p.height));
  for (int y = 0; y < p.height; ++y) {
    const uint8_t* in = p.row(y);
    for (int x = 0; x < p.width; ++x) {
      uint32_t rgb = 0;
      int alpha = 255;
      switch (p.layout) {
        case PngPicture::Layout::INDEXED: {
          const uint8_t i = in[x];
          // Checked before the palette is read, since the index comes from the file and may point
          // past its end.
          if (i >= p.palette.size()) {
            problems->push_back(what + ": pixel (" + std::to_string(x) + ", " +
                                std::to_string(y) + ") of the icon has the palette index " +
                                std::to_string(i) + ", past its " +
                                std::to_string(p.palette.size()) + " colours");
            return std::nullopt;
          }
          const SDL_Color c = p.palette[i];
          rgb = uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
          // The alpha list may be shorter than the palette; colours past its end stay opaque.
          if (i < p.palette_alpha.size()) alpha = p.palette_alpha[i];
          break;
        }
        // Repeats the grey value in all three channels: 0x80 becomes 0x808080.
        case PngPicture::Layout::GREY: rgb = uint32_t(in[x]) * 0x010101; break;
        case PngPicture::Layout::RGB:
        case PngPicture::Layout::RGBA: {
          // Both layouts begin a pixel with red, green and blue; the step between pixels differs
          // by the alpha byte.
          const uint8_t* px = in + size_t(x) * p.bytes_per_pixel();
          rgb = uint32_t(px[0]) << 16 | uint32_t(px[1]) << 8 | px[2];
          if (p.layout == PngPicture::Layout::RGBA) alpha = px[3];
          break;
        }
      }
      // The XPM lines made below can say a colour or None, nothing between.
      if (alpha != 0 && alpha != 255) {
        problems->push_back(what + ": pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                            ") of the icon is partly transparent; an icon's pixels are opaque "
                            "or wholly transparent");
        return std::nullopt;
      }
      // Transparent pixels count as one colour whatever RGB they carry. The marker cannot equal a
      // real colour, as those use 24 bits: white is 0x00FFFFFF.
      if (alpha == 0) rgb = TRANSPARENT;
      // A linear search is enough, because the list never grows past seven colours without the
      // function returning.
      size_t index = 0;
      while (index < colours.size() && colours[index] != rgb) ++index;
      if (index == colours.size()) {
        colours.push_back(rgb);
        if (colours.size() > MAX_ICON_COLOURS) {
          problems->push_back(what + ": the icon has more than " +
                              std::to_string(MAX_ICON_COLOURS) + " colours" + COLOURS_KEPT);
          return std::nullopt;
        }
      }
      pixels[size_t(y) * size_t(p.width) + size_t(x)] = index;
    }
  }
  // More than seven was refused above, so this catches 4, 5 and 6, and also 0, which a picture
  // without pixels would give.
  if (!icon_colour_count_kept(colours.size())) {
    problems->push_back(what + ": the icon has " + std::to_string(colours.size()) + " colours" +
                        COLOURS_KEPT);
    return std::nullopt;
  }
  std::vector<std::string> lines;
  lines.push_back(std::to_string(p.width) + " " + std::to_string(p.height) + " " +
                  std::to_string(colours.size()) + " 1");
  // Transparency, when there is some, gets the blank; the colours the other characters.
  std::vector<char> character(colours.size());
  // Starts past the blank even when nothing is transparent, so seven opaque colours take the
  // characters at 1 to 7, the last one in the table.
  size_t next = 1;
  for (size_t i = 0; i < colours.size(); ++i) {
    character[i] = colours[i] == TRANSPARENT ? ICON_CHARACTERS[0] : ICON_CHARACTERS[next++];
    char line[32];
    if (colours[i] == TRANSPARENT) {
      snprintf(line, sizeof line, "%c c None", character[i]);
    } else {
      // The colour has at most 24 bits, so the line is 11 characters, such as ". c #FF8000", and
      // fits the buffer.
      snprintf(line, sizeof line, "%c c #%06X", character[i], unsigned(colours[i]));
    }
    lines.push_back(line);
  }
  for (int y = 0; y < p.height; ++y) {
    std::string row(size_t(p.width), ' ');
    for (int x = 0; x < p.width; ++x) {
      row[size_t(x)] = character[pixels[size_t(y) * size_t(p.width) + size_t(x)]];
    }
    lines.push_back(std::move(row));
  }
  return lines;
}

// The icon file read once, within the limits, as XPM lines; nullopt after a problem.
std::optional<std::vector<std::string>> read_icon(const std::string& path,
                                                  const InspectLimits& limits,
                                                  Problems* problems) {
  ExaminedFile file;
  if (const Status opened = file.open(path); !opened) {
    problems->push_back(path + ": " + opened.text());
    return std::nullopt;
  }
  // Refused by size before any of the picture is decoded.
  if (file.size() > limits.max_bytes) {
    problems->push_back(too_many_bytes(path, file.size(), limits.max_bytes));
    return std::nullopt;
  }
  const PictureInput input = picture_input(file);
  // No more pixels are decoded than an icon can have.
  const uint64_t icon_pixels = uint64_t(MAX_ICON_SIDE) * uint64_t(MAX_ICON_SIDE);
  // The smaller limit wins: 255 x 255 is 65025 pixels, unless the caller's own limit is lower.
  const PngReading reading = read_png(input, std::min(limits.max_pixels, icon_pixels));
  switch (reading.outcome) {
    case PngReading::Outcome::FAILED:
      problems->push_back(path + ": " + (reading.read_failed ? file.error_text()
                                                             : reading.message));
      return std::nullopt;
    case PngReading::Outcome::TOO_LARGE: {
      const uint64_t width = uint64_t(reading.picture.width);
      const uint64_t height = uint64_t(reading.picture.height);
      // Either limit can have stopped the reading, so the message is chosen here. With a limit of
      // 1000000 pixels, 300 x 300 is reported as too large for an icon, while 2000 x 1000 is
      // reported as over the limit.
      if (width > limits.max_pixels || height > limits.max_pixels ||
          width * height > limits.max_pixels) {
        problems->push_back(too_many_pixels(path, "PNG", width, height, limits.max_pixels));
      } else {
        problems->push_back(icon_too_large(path, reading.picture.width, reading.picture.height));
      }
      return std::nullopt;
    }
    case PngReading::Outcome::READ: break;
  }
  return icon_lines(reading.picture, path, problems);
}

// Whether two paths name one file (a file that is not there is no file of the level).
bool same_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  // Device and inode are compared rather than the spelling, so a symbolic link, a hard link or
  // another relative path to the same file also matches.
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

// Checks go on after a refused value so that the user sees the problems together; an unresolvable
// folder ends them early, because the pictures cannot be named without it.
bool make_new_level_config(const NewLevel& level, const std::string& config,
                           const InspectLimits& limits, NewLevelConfig* out, Problems* problems) {
  if (std::optional<std::string> problem = level_name_problem(level.name)) {
    problems->push_back(*problem);
  }
  if (std::optional<std::string> problem = author_line_problem(level.author, level.note)) {
    problems->push_back(*problem);
  }
  if (level.aspect) {
    if (std::optional<std::string> problem = main_number_problem("aspect", *level.aspect)) {
      problems->push_back(*problem);
    }
  }
  if (level.zoom) {
    if (std::optional<std::string> problem = main_number_problem("zoom", *level.zoom)) {
      problems->push_back(*problem);
    }
  }
  const std::string folder = real_path(folder_of(config));
  if (folder.empty()) {
    problems->push_back(folder_of(config) + ": " + strerror(errno));
    return false;
  }
  const std::optional<std::string> artwork = picture_name(level.artwork, folder, problems);
  const std::optional<std::string> terrain = picture_name(level.terrain, folder, problems);
  if (artwork) {
    if (std::optional<std::string> problem = main_value_problem("artwork", *artwork)) {
      problems->push_back("the artwork's name in the configuration, " + *artwork + ", " +
                          *problem);
    }
  }
  if (terrain) {
    if (std::optional<std::string> problem = main_value_problem("collisionmap", *terrain)) {
      problems->push_back("the terrain map's name in the configuration, " + *terrain + ", " +
                          *problem);
    }
  }
  std::optional<std::vector<std::string>> icon;
  if (level.icon) icon = read_icon(*level.icon, limits, problems);
  // The dereferences below rely on this: picture_name and read_icon add a problem whenever they
  // return nullopt. A list that was not empty on entry would also end here.
  if (!problems->empty()) return false;
  out->text = tou_level_config(level.author, level.note, *artwork, *terrain, level.name);
  out->text.aspect = level.aspect;
  out->text.zoom = level.zoom;
  if (icon) {
    out->icon_lines = std::move(*icon);
    out->icon_pointers.clear();
    // The pointers are taken after the lines have moved to their final place, since a short string
    // may keep its characters inside the string object. Changing icon_lines later would leave them
    // dangling.
    for (const std::string& line : out->icon_lines) out->icon_pointers.push_back(line.c_str());
    out->text.icon_name = "icon_xpm";
    out->text.icon_lines = out->icon_pointers.data();
    out->text.icon_line_count = int(out->icon_pointers.size());
  }
  return true;
}

std::string new_level_config_path(const std::string& output) {
  return folder_prefix_of(output) + level_stem(output) + ".kavro.lev";
}

PackResult pack_new_level(const NewLevel& level, const std::string& output, Problems* problems,
                          const PackOptions& options) {
  const std::string config = new_level_config_path(output);
  // The icon is checked here because it becomes part of the configuration's text and is not a file
  // the examination knows; pack_report compares the output with the artwork and the collision map
  // itself.
  if (level.icon && same_file(*level.icon, output)) {
    problems->push_back("the compact level " + output + " would replace " + *level.icon +
                        ", the icon");
    return PackResult::REFUSED;
  }
  // Held until the function returns, so it covers reading the pictures as well as writing the
  // archive.
  FolderLock lock(folder_of(config));
  InspectLimits limits = packing_limits(options);
  limits.allow_outside = true;  // the pictures are where the user's paths lead
  NewLevelConfig made;
  // On success the list is still empty, so nothing is lost when pack_report replaces its contents
  // with the examination's problems.
  if (!make_new_level_config(level, config, limits, &made, problems)) return PackResult::REFUSED;
  const std::string text = config_text(made.text);
  // The text is examined under the path `config`, from whose folder its picture names were made.
  // Warnings are printed under `output`, as no file stands at `config` for this level.
  return pack_report(inspect_bytes(config, std::vector<uint8_t>(text.begin(), text.end()), limits),
                     output, output, problems, options);
}

bool write_new_level_config(const NewLevel& level, const std::string& path, Problems* problems,
                            const PackOptions& options) {
  // Compared before anything is made or written, since writing the configuration would destroy the
  // picture it names.
  for (const std::string* picture : {&level.artwork, &level.terrain}) {
    if (same_file(*picture, path)) {
      problems->push_back("the configuration " + path + " would replace " + *picture +
                          ", a picture of the level");
      return false;
    }
  }
  if (level.icon && same_file(*level.icon, path)) {
    problems->push_back("the configuration " + path + " would replace " + *level.icon +
                        ", the icon");
    return false;
  }
  NewLevelConfig made;
  // The plain limits do here: they are used for reading the icon alone, and the pictures are not
  // examined on this path.
  if (!make_new_level_config(level, path, options.limits, &made, problems)) return false;
  return write_level_config(made.text, path) == 0;
}

}  // namespace kavro
