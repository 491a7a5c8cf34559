/*
 * Tests the KDAT archive functions by comparing exact bytes, list links, stream positions and
 * printed messages. Most tests start from a list of Item values: build puts them into an archive
 * over memory streams, save writes such an archive to a file and returns its bytes, open_bytes
 * loads bytes again, and read_entry fetches an item's data. Damage is made by cutting or patching
 * saved bytes at known offsets, and the same table is also read through a callback whose reads can
 * be made to fail. The later tests save under a file size limit, from real files, and with a
 * planned disk fault. A loaded archive reads from memory or a file it does not copy, so that
 * source has to stay alive while its items are read.
 */
#include "containers/kdat.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "common/byte_order.h"
#include "common/messages.h"
#include "io/fault_injection.h"
#include "io/input_file.h"
#include "support/test_support.h"

using namespace kavro;

using kavro_test::Bytes;
using kavro_test::capture_output;
using kavro_test::file_exists;
using kavro_test::read_file;
using kavro_test::TempDir;

namespace {

// One item to put into an archive. Its size field is taken from data.size(), so a test that needs
// a wrong size has to call kdat_put_item itself.
struct Item {
  std::string id;
  uint16_t index;
  Bytes data;
};

// Distinct, non-repeating bytes, so that a shifted or reordered copy shows.
Bytes pattern(size_t size, uint8_t seed) {
  Bytes b(size);
  // The i / 251 term breaks the period of 256 that i * 7 alone would have in a byte. With seed 1,
  // b[0] is 1 and b[1] is 8, while b[256] is 1 + 1792 + 1 = 1794, which is 2 as a byte and so
  // differs from b[0].
  for (size_t i = 0; i < size; ++i) b[i] = uint8_t(seed + i * 7 + i / 251);
  return b;
}

// A memory stream over a copy of `data` that lives as long as the test program.
SDL_RWops* stream_over(const Bytes& data) {
  // A deque keeps references to its elements valid when more are pushed, and the streams handed
  // out earlier still point into those elements' buffers.
  static std::deque<Bytes> kept;
  kept.push_back(data);
  // This has to come before data() is taken below, because growing the vector may move its buffer.
  // The extra byte is not part of the stream's length unless the item is empty.
  kept.back().push_back(0);  // never empty, so that data() is a real pointer
  // SDL 1.2 over SDL 2 makes no stream over no bytes; an item of no bytes reads none of the one.
  return SDL_RWFromConstMem(kept.back().data(), int(std::max<size_t>(data.size(), 1)));
}

// A stream over the file at `path` (open_input_stream); null when it cannot be opened.
SDL_RWops* input_stream(const std::string& path) {
  // Stays the result when opening fails, since the returned error is dropped; a test that cares
  // about the error calls open_input_stream directly.
  SDL_RWops* stream = nullptr;
  (void)open_input_stream(path, &stream);
  return stream;
}

// Builds an archive over memory streams.
KdatArchivePtr build(const std::vector<Item>& items) {
  // The items are put in list order, which is also the order of the table and of the data in the
  // saved file. Anything the puts print, such as duplicate warnings, goes to standard output,
  // where a caller can capture it.
  KdatArchivePtr archive(kdat_new());
  for (const Item& it : items) {
    SDL_RWops* rw = stream_over(it.data);
    // The size passed is the real data size, so an empty item is put with size 0 even though its
    // stream holds one byte.
    EXPECT_EQ(kdat_put_item(archive.get(), it.id.c_str(), it.index, rw, uint32_t(it.data.size())),
              0);
  }
  return archive;
}

// Goes through kdat_save_file and reads the file back, so the callers compare what reached the
// disk. The list is built anew on each call, and duplicate warnings are therefore printed again
// here.
Bytes save(const std::vector<Item>& items) {
  TempDir dir;
  KdatArchivePtr archive = build(items);
  std::string path = dir.file("a.kdat");
  EXPECT_EQ(kdat_save_file(archive.get(), path.c_str()), 0);
  return read_file(path);
}

// Opens bytes as an archive; the stream is owned by the archive on success.
struct Opened {
  Bytes bytes;  // what the archive's stream reads; outlives the archive
  // Declared after bytes, so it is destroyed before them: members are destroyed in reverse order,
  // and the archive's stream must not outlast the memory it points into.
  KdatArchivePtr archive;
  std::string out;
};
// Loads an archive and keeps the text printed while loading. The input is copied into the result
// first, because SDL_RWFromConstMem refers to the memory it is given instead of copying it. When
// loading fails, archive is null and out holds the reason.
Opened open_bytes(const Bytes& original) {
  Opened o;
  o.bytes = original;
  const Bytes& bytes = o.bytes;
  // SDL 1.2 over SDL 2 makes no stream over no bytes, so an empty archive is an empty file.
  TempDir dir;
  if (bytes.empty()) kavro_test::write_file(dir.file("empty"), bytes);
  SDL_RWops* rw = bytes.empty() ? SDL_RWFromFile(dir.file("empty").c_str(), "rb")
                                : SDL_RWFromConstMem(bytes.data(), int(bytes.size()));
  o.out = capture_output([&] { o.archive.reset(kdat_open_rw(rw)); }).out;
  // A failed kdat_open_rw does not close the stream, so it is closed here; after a success the
  // archive owns it, and a second close would free it twice.
  if (!o.archive) SDL_RWclose(rw);
  return o;
}

// Asks for the size, then for the stream, which kdat_get_item leaves at the start of the item's
// data. An absent item gives an empty result just like an item of size 0; the two differ in the
// messages printed. For a loaded archive the stream is shared, so the data must be read before
// another item is requested.
Bytes read_entry(KdatArchive* archive, const char* id, uint16_t index) {
  uint32_t size = kdat_get_item_size(archive, id, index);
  SDL_RWops* rw = kdat_get_item(archive, id, index);
  Bytes b(size);
  if (!rw) return {};
  if (size > 0) {
    EXPECT_EQ(SDL_RWread(rw, b.data(), 1, int(size)), int(size)) << id;
  }
  return b;
}

// The ID lengths 8, 7, 9 and 6 add up to 30, and a record takes 11 bytes besides its ID, so the
// table is 30 + 4 * 11 = 74 bytes. The last item is empty, so its position equals the size of the
// file.
const std::vector<Item> kCompactItems = {
    {"SETTINGS", 0, pattern(40, 1)},
    {"ARTWORK", 0, pattern(2500, 2)},  // more than two copy buffers
    {"COLLISION", 0, pattern(1024, 3)},
    {"SOURCE", 0, pattern(0, 4)},
};

// An archive without items is just the header: four magic bytes, major and minor version, and a
// two-byte item count. It must load without a message, and lookups in it must report a missing
// item instead of following the null list head.
TEST(KdatSave, EmptyArchiveIsEightBytes) {
  EXPECT_EQ(save({}), (Bytes{'K', 'D', 'A', 'T', 1, 0, 0, 0}));
  Opened o = open_bytes(save({}));
  ASSERT_TRUE(o.archive);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.archive->count, 0);
  EXPECT_EQ(o.archive->entries, nullptr);
  auto c = capture_output([&] {
    EXPECT_EQ(kdat_get_item(o.archive.get(), "SETTINGS", 0), nullptr);
    EXPECT_EQ(kdat_get_item_size(o.archive.get(), "SOURCE", 0), 0u);
  });
  EXPECT_EQ(c.out,
            "Error! Item with ID \"SETTINGS\" and index 0 was not found\n"
            "Error! Item with ID \"SOURCE\" and index 0 was not found\n");
}

// Pins the file layout byte by byte. Numbers are little-endian, and a position counts from the
// start of the file: 8 header bytes plus a record of 1 + 8 + 2 + 4 + 4 = 19 bytes gives 27, and 7
// bytes of data end the file at 34.
TEST(KdatSave, SingleEntryIsThirtyFourBytes) {
  Bytes data = {0xde, 0xad, 0xbe, 0xef, 0x00, 0x01, 0x02};
  Bytes want = {'K', 'D', 'A', 'T', 1, 0, 1, 0,  // header, one item
                8, 'S', 'E', 'T', 'T', 'I', 'N', 'G', 'S', 0, 0,  // idlen, ID, index
                0x1b, 0, 0, 0, 7, 0, 0, 0};                        // position 27, size 7
  want.insert(want.end(), data.begin(), data.end());
  EXPECT_EQ(save({{"SETTINGS", 0, data}}), want);
}

// Compares table_size as the puts add it up with table_size as loading finds it, then walks the
// loaded list and checks links, fields and positions against the items.
TEST(KdatSave, CompactLevelTablesAndPositions) {
  struct Case {
    const char* name;
    std::vector<Item> items;
    int table_size;
  };
  // Dropping ARTWORK takes its 7 ID bytes and 11 fixed bytes out of the table, which leaves 74 -
  // 18 = 56.
  std::vector<Item> without_artwork = kCompactItems;
  without_artwork.erase(without_artwork.begin() + 1);
  const Case cases[] = {{"four entries", kCompactItems, 74}, {"no artwork", without_artwork, 56}};
  for (const Case& c : cases) {
    KdatArchivePtr built = build(c.items);
    EXPECT_EQ(built->table_size, c.table_size) << c.name;
    Bytes bytes = save(c.items);
    Opened o = open_bytes(bytes);
    ASSERT_TRUE(o.archive) << c.name << o.out;
    EXPECT_EQ(o.archive->table_size, c.table_size) << c.name;
    ASSERT_EQ(o.archive->count, c.items.size()) << c.name;
    // Data follow the table without gaps. With four entries they start at 8 + 74 = 82, so ARTWORK
    // lies at 82 + 40 = 122, COLLISION at 2622 and SOURCE at 3646, which is also the file size.
    uint32_t position = 8 + c.table_size;
    const KdatEntry* e = o.archive->entries.get();
    const KdatEntry* prev = nullptr;
    for (const Item& it : c.items) {
      ASSERT_NE(e, nullptr) << c.name;
      EXPECT_EQ(e->id, it.id) << c.name;
      EXPECT_EQ(e->index, it.index) << c.name;
      EXPECT_EQ(e->position, position) << c.name << " " << it.id;
      EXPECT_EQ(e->size, it.data.size()) << c.name << " " << it.id;
      EXPECT_EQ(e->prev, prev) << c.name << " " << it.id;
      // A loaded entry has no stream of its own; its data are reached through the archive's stream
      // at the entry's position.
      EXPECT_EQ(e->stream, nullptr) << c.name;
      position += uint32_t(it.data.size());
      prev = e;
      e = e->next.get();
    }
    EXPECT_EQ(e, nullptr) << c.name;
    EXPECT_EQ(o.archive->last, prev) << c.name;
    EXPECT_EQ(bytes.size(), position) << c.name << ": the last entry ends the file";
    // Read the entries back in an order other than the file's.
    for (auto it = c.items.rbegin(); it != c.items.rend(); ++it) {
      EXPECT_EQ(read_entry(o.archive.get(), it->id.c_str(), it->index), it->data)
          << c.name << " " << it->id;
    }
  }
}

// Uses the largest values the fields can hold: the ID length is one byte, so 255, and the index is
// two bytes, so 65535.
TEST(KdatSave, LongestIdAndAnyIndexRoundTrip) {
  std::string id(255, 'x');
  id[0] = 'A';
  Bytes data = pattern(3, 9);
  Bytes bytes = save({{id, 65535, data}, {"a", 0, {}}});
  // Offset 8 is the first byte after the header, the ID length of the first record.
  EXPECT_EQ(bytes[8], 255);
  Opened o = open_bytes(bytes);
  ASSERT_TRUE(o.archive) << o.out;
  EXPECT_EQ(read_entry(o.archive.get(), id.c_str(), 65535), data);
  EXPECT_EQ(o.archive->table_size, 255 + 11 + 1 + 11);
}

// The item count and the ID length have fixed widths in the file, so a put that would exceed them
// must be refused and must leave count, table size and list as they were.
TEST(KdatPut, IdsAndItemCountsTheTableCannotHoldAreRefused) {
  KdatArchivePtr archive(kdat_new());
  std::string id(256, 'L');
  auto c = capture_output([&] {
    EXPECT_EQ(kdat_put_item(archive.get(), id.c_str(), 0, SDL_RWFromConstMem("x", 1), 1), 1);
  });
  EXPECT_EQ(c.out, "Error! Item ID \"" + id + "\" is longer than 255 bytes, item not added\n");
  EXPECT_EQ(archive->count, 0);
  EXPECT_EQ(archive->table_size, 0);

  // Adding 65535 entries one by one takes a minute (each put looks for duplicates), so the
  // count is brought near the limit directly.
  c = capture_output([&] {
    // A null stream with size 0 is accepted by the put; whether an entry has data to copy is
    // checked when saving.
    EXPECT_EQ(kdat_put_item(archive.get(), "I", 1, nullptr, 0), 0);
    // With the count set to 65534, the next put is the last one that fits and brings it to 65535;
    // the put of "J" after it has to fail. The list itself then holds just two entries, so this
    // archive must not be saved or walked by its count.
    archive->count = KDAT_MAX_ITEMS - 1;
    EXPECT_EQ(kdat_put_item(archive.get(), "I", 2, nullptr, 0), 0);
    EXPECT_EQ(kdat_put_item(archive.get(), "J", 7, SDL_RWFromConstMem("x", 1), 1), 1);
  });
  EXPECT_EQ(c.out,
            "Error! Archive already holds 65535 items, item with ID \"J\" and index 7 not added\n");
  EXPECT_EQ(archive->count, 65535);
  EXPECT_EQ(kdat_find_item(archive.get(), "J", 7), nullptr);
}

// Duplicates are kept, not replaced. A put warns once for each earlier entry with the same ID and
// index, so three copies print 0 + 1 + 2 = 3 warnings. A lookup returns the copy added first,
// whose data are the single byte 1.
TEST(KdatPut, DuplicateWarnsOncePerEarlierEntryAndLookupFindsTheFirst) {
  struct Case {
    const char* name;
    std::vector<Item> items;
    std::string want;
  };
  const std::string warn = "Warning: Already found an entry with ID \"ARTWORK\" and index 0!\n";
  const Case cases[] = {
      {"first is the last added", {{"ARTWORK", 0, {1}}, {"ARTWORK", 0, {2, 2}}}, warn},
      {"entries in between",
       {{"ARTWORK", 0, {1}}, {"SETTINGS", 0, {}}, {"ARTWORK", 0, {2, 2}}},
       warn},
      {"third copy warns twice",
       {{"ARTWORK", 0, {1}}, {"ARTWORK", 0, {2, 2}}, {"ARTWORK", 0, {3, 3, 3}}},
       warn + warn + warn},
      {"other index or case is no duplicate",
       {{"ARTWORK", 0, {1}}, {"ARTWORK", 1, {2, 2}}, {"artwork", 0, {3, 3, 3}}},
       ""},
  };
  for (const Case& c : cases) {
    KdatArchivePtr archive;
    auto out = capture_output([&] { archive = build(c.items); }).out;
    EXPECT_EQ(out, c.want) << c.name;
    EXPECT_EQ(archive->count, c.items.size()) << c.name;
    Opened o = open_bytes(save(c.items));
    ASSERT_TRUE(o.archive) << c.name;
    EXPECT_EQ(o.archive->count, c.items.size()) << c.name << ": every entry is written";
    EXPECT_EQ(read_entry(o.archive.get(), "ARTWORK", 0), Bytes{1}) << c.name;
  }
}

TEST(KdatLookup, IndexAndIdMustMatchExactly) {
  Opened o = open_bytes(save({{"SETTINGS", 0, {5, 6}}}));
  ASSERT_TRUE(o.archive);
  struct Case {
    const char* id;
    uint16_t index;
  };
  // A different index, a different case, an ID that is a prefix of the stored one and an ID that
  // extends it; the last two would match if the comparison stopped at the shorter length.
  const Case absent[] = {{"SETTINGS", 1}, {"settings", 0}, {"SETTING", 0}, {"SETTINGSX", 0}};
  for (const Case& c : absent) {
    const std::string msg = "Error! Item with ID \"" + std::string(c.id) + "\" and index " +
                            std::to_string(c.index) + " was not found\n";
    auto out = capture_output([&] {
      // kdat_find_item is silent on a miss, which lets code ask whether an item exists; the two
      // getters checked below print a message for the same miss.
      EXPECT_EQ(kdat_find_item(o.archive.get(), c.id, c.index), nullptr);
    }).out;
    EXPECT_EQ(out, "") << c.id << ": find prints nothing";
    out = capture_output([&] {
      EXPECT_EQ(kdat_get_item(o.archive.get(), c.id, c.index), nullptr);
    }).out;
    EXPECT_EQ(out, msg) << c.id;
    out = capture_output([&] {
      EXPECT_EQ(kdat_get_item_size(o.archive.get(), c.id, c.index), 0u);
    }).out;
    EXPECT_EQ(out, msg) << c.id;
  }
  // The entry is found, and get_item leaves the archive's stream at its data.
  SDL_RWops* rw = kdat_get_item(o.archive.get(), "SETTINGS", 0);
  // The caller gets the archive's own stream, not a copy, so it must not close it, and the next
  // kdat_get_item on the archive will move it. Offset 27 is 8 header bytes plus the 19-byte record
  // of SETTINGS.
  EXPECT_EQ(rw, o.archive->stream.get());
  EXPECT_EQ(SDL_RWtell(rw), 27);
}

// An entry that was put with a stream returns that very stream, in contrast to a loaded entry,
// which shares the stream of its archive.
TEST(KdatLookup, EntryBuiltInMemoryHandsOutItsOwnStream) {
  Bytes data = {1, 2, 3};
  KdatArchivePtr archive = build({{"SOURCE", 0, data}});
  SDL_RWops* rw = kdat_get_item(archive.get(), "SOURCE", 0);
  ASSERT_NE(rw, nullptr);
  EXPECT_EQ(rw, archive->entries->stream.get());
  EXPECT_EQ(kdat_get_item_size(archive.get(), "SOURCE", 0), 3u);
}

// The major version has to be 1, while a higher minor version is accepted. The message prints the
// two bytes as signed numbers, so 0xff and 0x80 appear as -1 and -128.
TEST(KdatOpen, VersionBytes) {
  struct Case {
    const char* name;
    uint8_t major, minor;
    std::string want;  // empty: accepted
  };
  const Case cases[] = {
      {"2.0", 2, 0, "Error: Unsupported version (2.0) !\nLatest supported version is 1.0\n"},
      {"signed bytes", 0xff, 0x80,
       "Error: Unsupported version (-1.-128) !\nLatest supported version is 1.0\n"},
      {"0.0", 0, 0, "Error: Unsupported version (0.0) !\nLatest supported version is 1.0\n"},
      {"1.5", 1, 5, ""},
      {"1.255", 1, 255, ""},
  };
  Bytes valid = save({{"SETTINGS", 0, {9, 8, 7}}});
  for (const Case& c : cases) {
    Bytes bytes = valid;
    // Bytes 4 and 5 follow the four magic bytes; the rest of the archive stays valid, so a refusal
    // can come only from the version.
    bytes[4] = c.major;
    bytes[5] = c.minor;
    Opened o = open_bytes(bytes);
    EXPECT_EQ(o.out, c.want) << c.name;
    EXPECT_EQ(o.archive != nullptr, c.want.empty()) << c.name;
    if (o.archive) {
      EXPECT_EQ(read_entry(o.archive.get(), "SETTINGS", 0), (Bytes{9, 8, 7})) << c.name;
    }
  }
}

// Two entries: "AB" (3 bytes) and "C" (2 bytes). Item 0's record is at 8..20, item 1's at
// 21..32, data at 33..37.
Bytes two_entries() { return save({{"AB", 4, {1, 2, 3}}, {"C", 5, {4, 5}}}); }

// Data ranges are judged only after the whole table has been read. With 21 bytes kept, item 0's
// position 33 already lies past the end, yet the expected message is about the missing ID length
// of item 1. Checking ranges record by record would change these messages.
TEST(KdatOpen, DamagedArchivesAreRefusedWithTheReason) {
  struct Case {
    const char* name;
    size_t cut;                  // keep this many bytes (SIZE_MAX: all)
    size_t patch_at;             // a u32 field to overwrite (0: none)
    uint32_t patch;
    std::string want;
  };
  const std::string not_kdat = "Error: this is not an KDAT archive !\n";
  // The patched offsets are item 0's position at 13 and size at 17, and item 1's position at 25
  // and size at 29. Item 1 really lies at 36 with 2 bytes, so position 37 or size 3 ends at 39 in
  // a file of 38. In 32-bit arithmetic 0xffffffff + 3 would wrap to 2 and 33 + 0xfffffffe to 31,
  // and both would look in range, so the check must not wrap.
  const Case cases[] = {
      {"empty", 0, 0, 0, not_kdat},
      {"cut in magic", 3, 0, 0, not_kdat},
      {"cut in version", 5, 0, 0, not_kdat},
      {"cut in item count", 7, 0, 0, "Error occured while reading itemcount!\n"},
      {"no item record", 8, 0, 0, "(0) Error occured while reading idlen!\n"},
      {"cut in ID", 10, 0, 0, "(0) Error occured while reading ID string!\n"},
      {"cut in index", 12, 0, 0, "(0) Error occured while reading index number!\n"},
      {"cut in position", 15, 0, 0, "(0) Error occured while reading position!\n"},
      {"cut in size", 20, 0, 0, "(0) Error occured while reading size!\n"},
      {"second record missing", 21, 0, 0, "(1) Error occured while reading idlen!\n"},
      {"cut in second ID", 22, 0, 0, "(1) Error occured while reading ID string!\n"},
      {"cut in second index", 24, 0, 0, "(1) Error occured while reading index number!\n"},
      {"cut in second position", 27, 0, 0, "(1) Error occured while reading position!\n"},
      {"cut in second size", 31, 0, 0, "(1) Error occured while reading size!\n"},
      {"cut in data", 37, 0, 0,
       "(1) Error: data of item \"C\" lies beyond the end of the archive!\n"},
      {"position past the end", SIZE_MAX, 25, 39,
       "(1) Error: data of item \"C\" lies beyond the end of the archive!\n"},
      {"size past the end", SIZE_MAX, 29, 6,
       "(1) Error: data of item \"C\" lies beyond the end of the archive!\n"},
      {"position one byte past", SIZE_MAX, 25, 37,
       "(1) Error: data of item \"C\" lies beyond the end of the archive!\n"},
      {"size one byte past", SIZE_MAX, 29, 3,
       "(1) Error: data of item \"C\" lies beyond the end of the archive!\n"},
      {"position wraps with size", SIZE_MAX, 13, 0xffffffff,
       "(0) Error: data of item \"AB\" lies beyond the end of the archive!\n"},
      {"huge size", SIZE_MAX, 17, 0xfffffffe,
       "(0) Error: data of item \"AB\" lies beyond the end of the archive!\n"},
  };
  Bytes valid = two_entries();
  ASSERT_EQ(valid.size(), 38u);
  for (const Case& c : cases) {
    Bytes bytes = valid;
    if (c.cut != SIZE_MAX) bytes.resize(c.cut);
    if (c.patch_at) kavro::store_u32le(&bytes[c.patch_at], c.patch);
    Opened o = open_bytes(bytes);
    EXPECT_EQ(o.archive, nullptr) << c.name;
    EXPECT_EQ(o.out, c.want) << c.name;
  }
}

// The end of the file is an inclusive bound for position + size: 38 + 0 equals the file size and
// passes, 39 + 0 does not.
TEST(KdatOpen, EntriesEndingExactlyAtTheEndAreAccepted) {
  Bytes bytes = two_entries();
  kavro::store_u32le(&bytes[25], 38);  // "C": position at the end, size 0
  kavro::store_u32le(&bytes[29], 0);
  Opened o = open_bytes(bytes);
  ASSERT_TRUE(o.archive) << o.out;
  EXPECT_EQ(kdat_get_item_size(o.archive.get(), "C", 5), 0u);
  // One byte further on, even without data, it lies past the end.
  kavro::store_u32le(&bytes[25], 39);
  Opened past = open_bytes(bytes);
  EXPECT_EQ(past.archive, nullptr);
  EXPECT_EQ(past.out, "(1) Error: data of item \"C\" lies beyond the end of the archive!\n");
}

// The stored length decides how far the reader advances, while lookups compare the text up to the
// first NUL. Were the length cut down to the text, the records after this one would be read from
// the wrong offset.
TEST(KdatOpen, IdWithANulInsideIsFoundByItsTextUpToTheNul) {
  Bytes bytes = two_entries();
  bytes[10] = 0;  // "AB" becomes "A\0"
  Opened o = open_bytes(bytes);
  ASSERT_TRUE(o.archive) << o.out;
  // Item 0 still counts 2 + 11 bytes and item 1 counts 1 + 11.
  EXPECT_EQ(o.archive->table_size, 13 + 12) << "the table keeps the ID's stored length";
  EXPECT_EQ(read_entry(o.archive.get(), "A", 4), (Bytes{1, 2, 3}));
  EXPECT_EQ(read_entry(o.archive.get(), "C", 5), (Bytes{4, 5}));
}

TEST(KdatOpen, IdLengthRunningPastTheEnd) {
  Bytes bytes = two_entries();
  // Offset 21 holds item 1's ID length, so the ID would run from 22 to 222. The reader has to
  // notice the short read instead of using whatever part of the ID it got.
  bytes[21] = 200;  // item 1 claims a 200-byte ID in a 38-byte file
  Opened o = open_bytes(bytes);
  EXPECT_EQ(o.archive, nullptr);
  EXPECT_EQ(o.out, "(1) Error occured while reading ID string!\n");
}

// COLLISION's data run to the last byte of the file, so dropping even one byte puts an item out of
// range and no cut can pass as a shorter valid archive.
TEST(KdatOpen, EveryCutOfAValidArchiveIsRefused) {
  Bytes valid = save(kCompactItems);
  for (size_t n = 0; n < valid.size(); ++n) {
    Bytes cut(valid.begin(), valid.begin() + long(n));
    Opened o = open_bytes(cut);
    EXPECT_EQ(o.archive, nullptr) << "cut at " << n;
    EXPECT_NE(o.out.find("Error"), std::string::npos) << "cut at " << n << ": " << o.out;
  }
  EXPECT_TRUE(open_bytes(valid).archive);
}

// Reading a table through a KdatReadAt over `bytes` whose reads fail from `readable` on (a file
// that shrank after it was measured, or a read error there); the table's messages, and the
// number of reads it took.
struct TableRead {
  KdatArchivePtr archive;
  std::string out;
  size_t reads = 0;
};
// The reader is told the full bytes.size() even when readable is smaller, which imitates a file
// that was measured first and failed later. A read that crosses readable fails as a whole; no
// partial data are handed over.
TableRead read_table_at(const Bytes& bytes, size_t readable = SIZE_MAX) {
  TableRead t;
  const KdatReadAt read_at = [&](uint64_t offset, void* data, size_t size) {
    // Counted before the checks, so refused reads are part of the total too.
    ++t.reads;
    // The offset is compared first, so the subtraction after it cannot wrap below zero.
    if (offset > bytes.size() || size > bytes.size() - offset || offset + size > readable) {
      return false;
    }
    memcpy(data, bytes.data() + offset, size);
    return true;
  };
  t.out = capture_output([&] { t.archive.reset(kdat_read_table(read_at, bytes.size())); }).out;
  return t;
}

TEST(KdatReadTable, SaysWhatTheStreamReaderSaysWhereverTheReadsStop) {
  // Every cut of the file, and every point from which the reads of a file of the full size
  // fail: the same archive or the same message as the stream reader gives for that cut.
  const Bytes valid = save(kCompactItems);
  for (size_t n = 0; n <= valid.size(); ++n) {
    const Bytes cut(valid.begin(), valid.begin() + long(n));
    const Opened want = open_bytes(cut);
    // Here the size passed to the reader shrinks with the cut, so range checks see the short file.
    // The failing variant below keeps the full size and lets just the reads stop.
    const TableRead shorter = read_table_at(cut);
    EXPECT_EQ(shorter.out, want.out) << "cut at " << n;
    EXPECT_EQ(bool(shorter.archive), bool(want.archive)) << "cut at " << n;
    // At the full size no read would be refused, so there is nothing more to compare.
    if (n == valid.size()) continue;
    const TableRead failing = read_table_at(valid, n);
    const size_t table_end = 8 + 4 * 11 + 8 + 7 + 9 + 6;  // where the data start
    // The table ends at 8 + 74 = 82. A failure before that must give the message of a file cut
    // there; from 82 on the reads concern item data, which loading a table does not need.
    if (n < table_end) {
      EXPECT_EQ(failing.out, want.out) << "reads fail from " << n;
      EXPECT_FALSE(failing.archive) << "reads fail from " << n;
    } else {
      EXPECT_TRUE(failing.archive) << "the table ends before " << n;
    }
  }
}

// Guards against reading record by record. The records take 14 or 15 bytes and the archive 178768
// bytes, so the limit below comes to 2 + 3 = 5 reads for 12000 items.
TEST(KdatReadTable, ManyRecordsTakeFewReads) {
  std::vector<Item> items;
  // The IDs repeat after 97 items, but i fits the 16-bit index without wrapping, so no two items
  // are duplicates.
  for (int i = 0; i < 12000; ++i) items.push_back({"ID" + std::to_string(i % 97), uint16_t(i), {}});
  const Bytes bytes = save(items);
  const TableRead t = read_table_at(bytes);
  ASSERT_TRUE(t.archive) << t.out;
  EXPECT_EQ(t.archive->count, 12000);
  const KdatEntry* last = t.archive->entries.get();
  while (last->next) last = last->next.get();
  // 11999 % 97 is 68, so the last entry is "ID68". Finding it with index 11999 shows that records
  // which straddle two reads were put together correctly up to the end.
  EXPECT_EQ(last->id, "ID" + std::to_string(11999 % 97));
  EXPECT_EQ(last->index, 11999);
  EXPECT_LE(t.reads, bytes.size() / (64 * 1024) + 3) << "of " << bytes.size() << " bytes";
}

TEST(KdatOpen, FailedOpenLeavesTheStreamToTheCaller) {
  Bytes bytes = two_entries();
  // 27 bytes keep two of the four bytes of item 1's position, so the failure comes late, after
  // item 0 has already been read.
  bytes.resize(27);
  SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), int(bytes.size()));
  auto out = capture_output([&] { EXPECT_EQ(kdat_open_rw(rw), nullptr); }).out;
  EXPECT_EQ(out, "(1) Error occured while reading position!\n");
  // Still a live stream (a closed one would be a use after free under the sanitizers).
  EXPECT_EQ(SDL_RWseek(rw, 0, RW_SEEK_SET), 0);
  uint8_t magic[4];
  EXPECT_EQ(SDL_RWread(rw, magic, 1, 4), 4);
  SDL_RWclose(rw);
}

// Opens by path: a missing file, a file cut after the first byte of item 0's index, then a valid
// file written over the damaged one. The items are read in reverse order to show that each lookup
// seeks.
TEST(KdatOpen, Files) {
  TempDir dir;
  std::string missing = dir.file("missing.kdat");
  auto out = capture_output([&] { EXPECT_EQ(kdat_open_file(missing.c_str()), nullptr); }).out;
  EXPECT_EQ(out, "Error! Could not open file \"" + missing + "\"\n");

  std::string path = dir.file("a.kdat");
  Bytes damaged = two_entries();
  damaged.resize(12);
  kavro_test::write_file(path, damaged);
  out = capture_output([&] { EXPECT_EQ(kdat_open_file(path.c_str()), nullptr); }).out;
  EXPECT_EQ(out, "(0) Error occured while reading index number!\n");

  kavro_test::write_file(path, two_entries());
  KdatArchivePtr archive(kdat_open_file(path.c_str()));
  ASSERT_TRUE(archive);
  EXPECT_EQ(read_entry(archive.get(), "C", 5), (Bytes{4, 5}));
  EXPECT_EQ(read_entry(archive.get(), "AB", 4), (Bytes{1, 2, 3}));
}

TEST(KdatOpen, NonSeekableStreamIsRefused) {
  // A hand-made stream whose seek fails. The range checks need the size of the archive, so a
  // stream that cannot seek is refused before its contents are judged, with a message of its own.
  SDL_RWops* rw = SDL_AllocRW();
  rw->seek = [](SDL_RWops*, int, int) { return -1; };
  rw->read = [](SDL_RWops*, void*, int, int) { return 0; };
  rw->write = [](SDL_RWops*, const void*, int, int) { return 0; };
  // SDL_RWclose calls this function, and a stream from SDL_AllocRW has to be released by its own
  // close function.
  rw->close = [](SDL_RWops* self) {
    SDL_FreeRW(self);
    return 0;
  };
  auto out = capture_output([&] { EXPECT_EQ(kdat_open_rw(rw), nullptr); }).out;
  EXPECT_EQ(out, "Error: cannot seek in the KDAT archive stream!\n");
  SDL_RWclose(rw);
}

// Covers a write failure at any point: step 1 goes through the 82 bytes of header and table, and
// from 100 on steps of 97 sample the data. The last size tried is 3592, short of the 3646 bytes
// the whole archive takes.
TEST(KdatSave, OutputThatFailsAfterAnyNumberOfBytes) {
  KdatArchivePtr full = build(kCompactItems);
  Bytes want = save(kCompactItems);
  for (size_t n = 0; n <= want.size(); n += (n < 100 ? 1 : 97)) {
    // An earlier failed save may have read part of the item streams, so each round starts with a
    // new archive.
    KdatArchivePtr archive = build(kCompactItems);
    Bytes out(n + 1);  // never empty, so that data() is valid
    SDL_RWops* rw = SDL_RWFromMem(out.data(), int(n));
    int result = 0;
    // With no room rw may be null, and the save must report that like any other failed write. The
    // stream stays with the caller, who closes it below.
    auto printed = capture_output([&] { result = kdat_save_rw(archive.get(), rw); }).out;
    if (rw) SDL_RWclose(rw);  // SDL 1.2 over SDL 2 makes no stream over no room
    EXPECT_EQ(result, 1) << "room for " << n;
    // rfind with position 0 tests whether the text starts with the message.
    EXPECT_EQ(printed.rfind("Error! Could not write the KDAT archive: ", 0), 0u)
        << "room for " << n << ": " << printed;
  }
  Bytes out(want.size());
  SDL_RWops* rw = SDL_RWFromMem(out.data(), int(out.size()));
  // With exactly enough room the save succeeds, so it needs no byte beyond the archive's own size.
  EXPECT_EQ(kdat_save_rw(full.get(), rw), 0);
  SDL_RWclose(rw);
  EXPECT_EQ(out, want);
}

TEST(KdatSave, EntriesThatCannotBeCopiedFailTheSave) {
  TempDir dir;
  std::string path = dir.file("a.kdat");
  Bytes four = {1, 2, 3, 4};
  Bytes long_data = pattern(1500, 5);
  struct Case {
    const char* name;
    // A function instead of a ready archive, so that each case builds its entries when its turn
    // comes.
    std::function<KdatArchivePtr()> make;
    std::string want;
  };
  const Case cases[] = {
      {"stream shorter than size",
       [&] {
         KdatArchivePtr a = build({{"SETTINGS", 0, {}}});
         // The stream holds 4 bytes but the entry claims 10. The put does not compare the two; the
         // shortage shows when the save copies the data.
         kdat_put_item(a.get(), "SOURCE", 3, stream_over(four), 10);
         return a;
       },
       "Error! Item with ID \"SOURCE\" and index 3 ended after 4 of 10 bytes\n"},
      {"stream ends in the second chunk",
       [&] {
         KdatArchivePtr a(kdat_new());
         kdat_put_item(a.get(), "ARTWORK", 0, stream_over(long_data), 2048);
         return a;
       },
       "Error! Item with ID \"ARTWORK\" and index 0 ended after 1500 of 2048 bytes\n"},
      {"entry without a stream",
       [&] {
         KdatArchivePtr a = build({{"SETTINGS", 0, four}});
         kdat_put_item(a.get(), "COLLISION", 0, nullptr, 4);
         return a;
       },
       "Error! Item with ID \"COLLISION\" and index 0 has no data to save\n"},
      {"entry read from an archive",
       [&] {
         // Loaded entries have no stream of their own, so a loaded archive cannot be saved again,
         // and the first entry is the one reported.
         Opened o = open_bytes(two_entries());
         return std::move(o.archive);
       },
       "Error! Item with ID \"AB\" and index 4 has no data to save\n"},
      {"data past 4 GiB",
       [&] {
         KdatArchivePtr a(kdat_new());
         // The table takes 12 + 12 bytes, so A lies at 32 and ends at 32 + 0xfffffff0, 16 bytes
         // past 4 GiB, where B's 32-bit position cannot point. A's stream has only 4 bytes, yet
         // the message is about B, so positions are checked before any data are copied.
         kdat_put_item(a.get(), "A", 0, stream_over(four), 0xfffffff0u);
         kdat_put_item(a.get(), "B", 0, stream_over(four), 4);
         return a;
       },
       "Error! Item with ID \"B\" and index 0 would lie beyond 4 GiB\n"},
  };
  for (const Case& c : cases) {
    KdatArchivePtr archive = c.make();
    ASSERT_TRUE(archive) << c.name;
    int result = 0;
    auto printed = capture_output([&] { result = kdat_save_file(archive.get(), path.c_str()); });
    EXPECT_EQ(result, 1) << c.name;
    EXPECT_EQ(printed.out, c.want) << c.name;
    EXPECT_EQ(printed.err, "") << c.name;
    EXPECT_FALSE(file_exists(path)) << c.name << ": the partial archive is removed";
  }
}

// Entries are checked before the output is opened, since opening it for writing would empty the
// earlier file. The bad entry comes second, so checking just the first one is not enough.
TEST(KdatSave, ArchiveRefusedBeforeWritingLeavesAnEarlierFileAlone) {
  TempDir dir;
  std::string path = dir.file("a.kdat");
  const Bytes earlier = {'o', 'l', 'd'};
  kavro_test::write_file(path, earlier);
  KdatArchivePtr archive = build({{"SETTINGS", 0, {1}}});
  kdat_put_item(archive.get(), "COLLISION", 0, nullptr, 4);
  int result = 0;
  auto printed = capture_output([&] { result = kdat_save_file(archive.get(), path.c_str()); });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(printed.out, "Error! Item with ID \"COLLISION\" and index 0 has no data to save\n");
  EXPECT_EQ(read_file(path), earlier);
}

// The save does not create missing folders; it reports the path it could not open.
TEST(KdatSave, FileThatCannotBeCreated) {
  TempDir dir;
  std::string path = dir.file("no/such/folder/a.kdat");
  KdatArchivePtr archive = build({{"SETTINGS", 0, {1}}});
  auto out = capture_output([&] { EXPECT_EQ(kdat_save_file(archive.get(), path.c_str()), 1); });
  EXPECT_EQ(out.out, "Error! Could not open file \"" + path + "\" for writing\n");
}

// A file size limit makes the writes fail as on a full disk; run in a child so that the limit
// does not touch the test process. Its messages come back through pipes, which the limit spares.
TEST(KdatSave, FullDiskReportsRemovesThePartialFileAndFails) {
  TempDir dir;
  std::string path = dir.file("a.kdat");
  struct Case {
    long long limit;
    size_t data_size;
  };
  // Large data fails in a write; a small archive fails only when the close flushes it.
  const Case cases[] = {{0, 20000}, {50, 20000}, {4096 + 10, 20000}, {50, 40}};
  for (const Case& c : cases) {
    Bytes data = pattern(c.data_size, 6);
    int out_pipe[2], err_pipe[2];
    ASSERT_EQ(pipe(out_pipe), 0);
    ASSERT_EQ(pipe(err_pipe), 0);
    // Text still buffered at the fork would be copied into the child and printed a second time.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      dup2(out_pipe[1], 1);
      dup2(err_pipe[1], 2);
      // By default this signal ends the process when a write exceeds the limit; ignored, it lets
      // the write fail with EFBIG, which the save can report.
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit lim;
      lim.rlim_cur = lim.rlim_max = rlim_t(c.limit);
      setrlimit(RLIMIT_FSIZE, &lim);
      KdatArchivePtr archive = build({{"SETTINGS", 0, pattern(30, 1)}, {"ARTWORK", 0, data}});
      int result = kdat_save_file(archive.get(), path.c_str());
      fflush(stdout);
      fflush(stderr);
      // Leaves without running destructors or exit handlers, so the child neither cleans up the
      // parent's temporary folder nor continues the test run. _exit does not flush stdio, hence
      // the two fflush calls before it.
      _exit(result);
    }
    // The parent must close its copies of the write ends, or the reads in drain would never see
    // the end of the pipe.
    close(out_pipe[1]);
    close(err_pipe[1]);
    int status = 0;
    // Waiting before draining works because the messages are short; a child that filled a pipe
    // would block, and the parent would wait for it forever.
    waitpid(pid, &status, 0);
    auto drain = [](int fd) {
      std::string text;
      char buf[512];
      ssize_t n;
      while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
      close(fd);
      return text;
    };
    std::string out = drain(out_pipe[0]);
    std::string err = drain(err_pipe[0]);
    std::string name = "limit " + std::to_string(c.limit) + ", data " + std::to_string(c.data_size);
    ASSERT_TRUE(WIFEXITED(status)) << name;
    EXPECT_EQ(WEXITSTATUS(status), 1) << name;
    EXPECT_EQ(out, "") << name;
    // The text is the system's message for EFBIG. It goes to standard error, while messages about
    // the archive's entries go to standard output.
    EXPECT_EQ(err, path + ": File too large\n") << name;
    EXPECT_FALSE(file_exists(path)) << name << ": no partial archive is left";
  }
}

// Entries that are files, as the compact step adds them, are copied by the kernel (or through a
// buffer where it cannot): the archive is the one memory streams give, whatever the sizes, and
// also from another file system, where the kernel refuses to copy.
TEST(KdatSaveFromFiles, SameBytesAsFromMemory) {
  const std::vector<Item> items = {
      {"SETTINGS", 0, pattern(40, 1)},
      {"ARTWORK", 0, pattern((size_t(3) << 20) + 17, 2)},  // several steps of the copy
      {"EMPTY", 0, {}},
      {"COLLISION", 0, pattern(5000, 3)},
      {"SOURCE", 0, pattern(1, 4)},
  };
  // The reference comes from memory streams, so the copy between files is checked against the
  // other way of copying.
  const Bytes want = save(items);
  struct stat shm;
  std::vector<std::string> folders = {""};
  // Shared memory is normally a file system of its own on Linux. Where it is missing or not
  // writable, the test runs with the temporary folder alone.
  if (stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) && access("/dev/shm", W_OK) == 0) {
    folders.push_back("/dev/shm");
  }
  for (const std::string& folder : folders) {
    TempDir here;
    const std::string sources = folder.empty() ? here.path() : folder;
    KdatArchivePtr archive(kdat_new());
    std::vector<std::string> paths;
    for (const Item& it : items) {
      // The process ID keeps test programs that run at the same time from sharing files in
      // /dev/shm.
      paths.push_back(sources + "/kdat_test_" + std::to_string(getpid()) + "_" + it.id);
      kavro_test::write_file(paths.back(), it.data);
      SDL_RWops* stream = input_stream(paths.back());
      // Makes sure the stream exposes a file descriptor; without one the save would copy as from
      // memory and this test would no longer cover files.
      ASSERT_GE(input_stream_fd(stream), 0);
      ASSERT_EQ(kdat_put_item(archive.get(), it.id.c_str(), it.index, stream, uint32_t(it.data.size())), 0);
    }
    const std::string path = here.file("a.kdat");
    EXPECT_EQ(kdat_save_file(archive.get(), path.c_str()), 0) << "sources in " << sources;
    EXPECT_EQ(read_file(path), want) << "sources in " << sources;
    // Releases the archive and its source streams before the files are removed. The files are
    // unlinked by hand because those in /dev/shm lie outside the temporary folder.
    archive.reset();
    for (const std::string& p : paths) unlink(p.c_str());
  }
}

// A file entry that ends early or cannot be read fails the save with the entry's message; a
// stream that is no file is copied as before.
TEST(KdatSaveFromFiles, SourcesThatEndEarlyOrCannotBeRead) {
  TempDir dir;
  const Bytes data = pattern(3000, 9);
  kavro_test::write_file(dir.file("short"), data);
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0700), 0);
  // A memory stream reports -1 as its descriptor, which tells it apart from a file. The RWopsPtr
  // closes the stream at the end of the statement.
  EXPECT_EQ(input_stream_fd(RWopsPtr(stream_over(data)).get()), -1);
  struct Case {
    const char* name;
    std::string source;
    uint32_t size;
    std::string out;
  };
  const Case kCases[] = {
      {"a file shorter than its size", "short", 3010,
       "Error! Item with ID \"ARTWORK\" and index 0 ended after 3000 of 3010 bytes\n"},
  };
  // A folder, a FIFO or a device is no file source: it is refused when opened, without waiting.
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  for (const auto& [name, error] : {std::pair{"folder", EISDIR}, {"fifo", NOT_A_REGULAR_FILE}}) {
    SDL_RWops* stream = nullptr;
    EXPECT_EQ(open_input_stream(dir.file(name), &stream).error(), error) << name;
    EXPECT_EQ(stream, nullptr) << name;
  }
  for (const Case& c : kCases) {
    // SETTINGS comes from memory and ARTWORK from a file, so one save goes through both kinds of
    // source before it fails.
    KdatArchivePtr archive = build({{"SETTINGS", 0, pattern(30, 1)}});
    ASSERT_EQ(kdat_put_item(archive.get(), "ARTWORK", 0, input_stream(dir.file(c.source)), c.size), 0);
    const std::string path = dir.file("a.kdat");
    int result = 0;
    auto printed = capture_output([&] { result = kdat_save_file(archive.get(), path.c_str()); });
    EXPECT_EQ(result, 1) << c.name;
    EXPECT_EQ(printed.out, c.out) << c.name;
    EXPECT_EQ(printed.err, "") << c.name;
    EXPECT_FALSE(file_exists(path)) << c.name;
  }
}

// Every counted operation of a save from files fails in turn, the copy's reads and writes
// included: each run fails with a message and leaves no archive, until a run without a fault
// saves the whole archive.
TEST(KdatSaveFromFiles, EveryOperationFailingInTurn) {
  TempDir dir;
  // The 2 MiB and 5 bytes of ARTWORK take several copy steps, so faults also strike after part of
  // an entry has been written.
  const std::vector<Item> items = {{"ARTWORK", 0, pattern((size_t(2) << 20) + 5, 2)},
                                   {"COLLISION", 0, pattern(700, 3)}};
  const Bytes want = save(items);
  for (const Item& it : items) kavro_test::write_file(dir.file(it.id), it.data);
  const std::string path = dir.file("a.kdat");
  int read_failures = 0, write_failures = 0;
  long n = 1;
  for (;; ++n) {
    KdatArchivePtr archive(kdat_new());
    for (const Item& it : items) {
      // The sources are opened before the faulty disk takes over, so the operations counted are
      // those of the save.
      kdat_put_item(archive.get(), it.id.c_str(), it.index, input_stream(dir.file(it.id)),
                    uint32_t(it.data.size()));
    }
    DiskScope faulty(faulty_disk());
    fault_plan() = FaultPlan();
    fault_plan().fail_operation = n;
    int result = 0;
    auto printed = capture_output([&] { result = kdat_save_file(archive.get(), path.c_str()); });
    // Read before the plan is cleared on the next line; clearing it keeps the fault away from the
    // checks that follow.
    const bool fired = fault_plan().fired > 0;
    fault_plan() = FaultPlan();
    // No fault fired, so the save needs fewer than n operations and every one of them has had its
    // turn; the result must now be complete.
    if (!fired) {
      EXPECT_EQ(result, 0) << "operation " << n << ": " << printed.out << printed.err;
      EXPECT_EQ(read_file(path), want);
      break;
    }
    EXPECT_EQ(result, 1) << "operation " << n;
    const bool not_opened = printed.out == "Error! Could not open file \"" + path + "\" for writing\n";
    const bool ended = printed.out.find("\" and index 0 ended after ") != std::string::npos;
    const bool write_error = printed.out.empty() && printed.err == path + ": Input/output error\n";
    // Each failure must show exactly one kind of message: the output could not be opened, an entry
    // ended early, which is how a failed read is reported, or a write error on standard error.
    EXPECT_EQ(int(not_opened) + int(ended) + int(write_error), 1)
        << "operation " << n << ": " << printed.out << printed.err;
    read_failures += ended;
    write_failures += write_error;
    EXPECT_FALSE(file_exists(path)) << "operation " << n;
    // Stops the loop if the save keeps failing, since it otherwise ends only with a round in which
    // no fault fires.
    ASSERT_LT(n, 100) << "the save never got through";
  }
  // Both entries' reads and the writes of their steps were among the operations.
  EXPECT_GE(read_failures, 4);
  EXPECT_GE(write_failures, 4);
}

}  // namespace
