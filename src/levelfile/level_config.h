// The text level configuration (".kavro.lev"). Reader: lines, key lines and the five sections
// [main], [override], [objects], [palette] and [icon]; load_level_config (declared with the record
// in level_settings.h) is the entry point, the pieces are exposed for the tests. Writer: the
// texts the importers make, from a ConfigText value.
#pragma once

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/handles.h"
#include "levelfile/level_settings.h"

namespace kavro {

class OutputFile;

// Bytes 0..32 and 128..255 count as white space at either end of a line.
constexpr bool is_config_space(unsigned char c) { return c <= 32 || c >= 128; }

// The text without leading and trailing white space.
std::string_view trim_white_space(std::string_view text);
// The same as a string; nullopt when nothing remains.
std::optional<std::string> strip_white_space(std::string_view text);

// A value of a [main] key (artwork, collisionmap, name, music) that the reader does not read as
// written: past its ASCII blanks it begins or ends with a byte of 128 or more, which the reader
// trims as white space ("\xe9lan" is read as "lan").
struct CutValue {
  std::string key;
  std::string written;  // without its ASCII blanks
  std::string read;     // as the reader reads it, "" when nothing is left
  int line;             // 1 for the first line of the text
};

// Every such value of a configuration text, in the order of its lines. Lines are taken whole
// (at each LF), sections as the reader finds them.
std::vector<CutValue> cut_values(std::string_view text);

// What a CutValue means for the game, as kavroconv's warnings and kavroinspect's problems say
// it: 'the level name "\xe9lan" will be read as "lan"' (and "the artwork", "the collision map",
// "the music").
std::string cut_value_text(const CutValue& value);

// Reads the next line, at most 511 bytes at a time (a longer line comes back in 511-byte pieces),
// and returns it trimmed. Blank lines and comments ("#" first after trimming) give "". nullopt at
// the end of the file or on a read error. A NUL byte ends the line's text; the rest of that piece
// is dropped.
std::optional<std::string> read_config_line(FILE* file);

// The lines of one configuration text, as read_config_line reads them, counted: line() is the
// number of the line the last piece came from (1 for the first), for the warnings.
class ConfigLines {
 public:
  explicit ConfigLines(FILE* file) : file_(file) {}
  // The next line as read_config_line returns it, as a view that holds until the next call.
  std::optional<std::string_view> next();
  int line() const { return line_; }
  FILE* file() const { return file_; }
  // Moves on to `position`, counting the line ends on the way (after the icon loader has read
  // from the file itself).
  void skip_to(long position);
  // The text from `position` (where the file stands now) to the file's end. It is read once and
  // kept, and a later position within it is served from the copy: a configuration of many
  // [icon] sections would otherwise read and copy the rest of the file for each. nullopt when
  // reading fails.
  std::optional<std::string_view> text_from(long position);
  // A seek or tell of the file failed (with errno): the reading position is lost, so no line
  // follows; a read error of the text, as a failed read is.
  void seek_failed() { seek_error_ = errno != 0 ? errno : EIO; }
  int seek_error() const { return seek_error_; }

 private:
  FILE* file_;
  char buffer_[512];       // the piece being read: 511 bytes of text and the terminator
  std::string tail_;       // the file's text from tail_start_ to its end
  long tail_start_ = -1;   // -1 while nothing is kept
  int line_ = 0;
  bool at_line_start_ = true;
  int seek_error_ = 0;
};

// Splits at the first `separator`: 1 when it is missing (nothing set), else 0 with the trimmed
// sides in key and value (each nullopt when that side is empty).
int split_key_value(const std::string& line, char separator, std::optional<std::string>* key,
                    std::optional<std::string>* value);

// Reads a whole configuration text from the file's position; `name` is only for the
// out-of-memory message, which is fatal. Null, with errno set, when a seek or tell of the file
// fails: a read error, as a failed read of it (ferror) is.
std::unique_ptr<LevelSettings> read_level_config(FILE* file, const char* name);

// The keys of the [override] section, in the record's order.
struct OverrideKey {
  const char* name;
  int32_t OverrideBlock::*field;
};
constexpr int OVERRIDE_KEY_COUNT = 12;
extern const OverrideKey OVERRIDE_KEYS[OVERRIDE_KEY_COUNT];

// The words of an object's "type" line.
struct ObjectWord {
  const char* word;
  ObjectType type;
};
constexpr int OBJECT_WORD_COUNT = 7;
extern const ObjectWord OBJECT_WORDS[OBJECT_WORD_COUNT];
// The word of an object type; null for a number that is no ObjectType.
const char* object_type_word(uint8_t type);

// Section readers, called right after the header line; each reads up to and including "[end]"
// or to the end of the file.
std::unique_ptr<MainBlock> readMainBlock(ConfigLines& in);
std::unique_ptr<OverrideBlock> readOverrideBlock(ConfigLines& in);
std::unique_ptr<LevelObject> readObjectsBlock(ConfigLines& in);  // head of the list, null if none
std::unique_ptr<PaletteMap> readPaletteBlock(ConfigLines& in);
// Loads an XPM image from the file's current position; the file stays open, at the position
// where the image loader stopped. Null (after a message on the error stream) when it cannot.
SurfacePtr readIconBlock(ConfigLines& in);

// ---- writing ---------------------------------------------------------------------------------

// A configuration as an importer makes it. Written as: "# " + each comment, "[main]", the
// artwork (when given), collisionmap and name lines, aspect and zoom (when given), "[end]" and a
// blank line; then, when there are palette lines, the palette comment (when given), "[palette]",
// the lines, "[end]" and a blank line; then "[icon]", the icon as XPM source and "[end]". Texts
// that come from outside are kept on their line: in the name and the comments every control
// byte (0x00 to 0x1F, 0x7F) becomes a blank, in the paths CR and LF do.
struct ConfigText {
  std::vector<std::string> comments;
  std::optional<std::string> artwork;
  std::string collisionmap;
  std::string name;
  std::optional<std::string> aspect;  // the value as written, "1.6"
  std::optional<std::string> zoom;
  std::optional<std::string> palette_comment;
  std::vector<const char*> palette_lines;  // "2-247 = ground" and the like
  const char* icon_name = "icon_xpm";      // the C array's name in the XPM source
  const char* const* icon_lines = nullptr;  // size line, colour lines, picture rows
  int icon_line_count = 0;
};

std::string config_text(const ConfigText& config);

// Writes the text through the output owner; 0, or 1 after perror(path).
int write_level_config(const ConfigText& config, const std::string& path);
// The same into an owner that open() was called on; it is finished, not committed. `*written`,
// when given, gets the text.
int write_level_config(const ConfigText& config, OutputFile& out, std::string* written = nullptr);

// The XPM image `lines` (size line, colour lines, picture rows) as C source declaring the array
// `name`: "/* XPM */", the declaration, every line quoted, separated by ",\n", closed by "};\n".
std::string xpm_source(const char* name, const char* const* lines, int count);

// Text from outside goes into one line of a configuration file: CR and LF become blanks so that
// it can never start a line (or a section) of its own.
std::string one_line(std::string text);
// Names, authors and notes: bytes 0x00 to 0x1F and 0x7F become blanks, other bytes stay.
std::string without_controls(std::string text);

}  // namespace kavro
