// The binary settings reader over arbitrary bytes; what it reads must be writable again and
// read back to the same name and palette.
#include "fuzz_support.h"
#include "levelfile/level_settings.h"

using namespace kavro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kavro_fuzz::quiet_and_video();
  kavro::RWopsPtr stream(SDL_RWFromConstMem(data, int(size)));
  if (!stream) abort();
  std::unique_ptr<LevelSettings> settings = load_level_config_rw(stream.get(), int32_t(size));
  kavro_fuzz::count_reach(settings && settings->main);  // reach: the blocks were read, main included
  if (!settings || !settings->main) return 0;
  int32_t length = 0;
  SDL_RWops* again = save_level_config_rw(*settings, &length);
  if (!again) return 0;
  kavro::RWopsPtr owned(again);
  std::unique_ptr<LevelSettings> back = load_level_config_rw(again, length);
  if (!back || !back->main || back->main->name != settings->main->name) abort();
  if (bool(back->palette) != bool(settings->palette)) abort();
  if (settings->palette && back->palette->terrain != settings->palette->terrain) abort();
  return 0;
}
