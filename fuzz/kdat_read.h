// The body of the KDAT harnesses (kdat_fuzzer over the bytes as they come, kdat_table_fuzzer over
// archives whose table it mends first): the archive reader over the bytes, then every entry read
// through the archive's stream, which must deliver exactly its size. Reach: the reader accepted
// the table.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "containers/kdat.h"
#include "fuzz_support.h"

namespace kavro_fuzz {

inline int read_kdat_archive(const uint8_t* data, size_t size) {
  SDL_RWops* stream = SDL_RWFromConstMem(data, int(size));
  if (!stream) abort();
  kavro::KdatArchive* archive = kavro::kdat_open_rw(stream);
  count_reach(archive != nullptr);
  if (!archive) {
    SDL_RWclose(stream);  // a failed open leaves the stream to its owner
    return 0;
  }
  uint8_t buf[1024];
  for (kavro::KdatEntry* e = archive->entries.get(); e; e = e->next.get()) {
    SDL_RWops* item = kavro::kdat_get_item(archive, e->id.c_str(), e->index);
    if (!item) abort();
    uint32_t want = kavro::kdat_get_item_size(archive, e->id.c_str(), e->index);
    uint32_t got = 0;
    while (got < want) {
      int n = SDL_RWread(item, buf, 1, int(std::min<uint32_t>(sizeof buf, want - got)));
      if (n <= 0) abort();  // the reader promised the data is inside the archive
      got += uint32_t(n);
    }
  }
  kavro::kdat_free(archive);
  return 0;
}

}  // namespace kavro_fuzz
