// The KDAT archive reader over arbitrary bytes, then every entry read through the archive's
// stream: each must deliver exactly its size.
#include "containers/kdat.h"
#include "fuzz_support.h"

using namespace kavro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kavro_fuzz::quiet_and_video();
  SDL_RWops* stream = SDL_RWFromConstMem(data, int(size));
  if (!stream) abort();
  KdatArchive* archive = kdat_open_rw(stream);
  kavro_fuzz::count_reach(archive != nullptr);  // reach: the table was read and accepted
  if (!archive) {
    SDL_RWclose(stream);  // a failed open leaves the stream to its owner
    return 0;
  }
  uint8_t buf[1024];
  for (KdatEntry* e = archive->entries.get(); e; e = e->next.get()) {
    SDL_RWops* item = kdat_get_item(archive, e->id.c_str(), e->index);
    if (!item) abort();
    uint32_t want = kdat_get_item_size(archive, e->id.c_str(), e->index);
    uint32_t got = 0;
    while (got < want) {
      int n = SDL_RWread(item, buf, 1, int(std::min<uint32_t>(sizeof buf, want - got)));
      if (n <= 0) abort();  // the reader promised the data is inside the archive
      got += uint32_t(n);
    }
  }
  kdat_free(archive);
  return 0;
}
