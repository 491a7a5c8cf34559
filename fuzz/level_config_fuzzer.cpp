// The text configuration reader (icon included) over arbitrary files, and the binary form of
// whatever it read: written, read back, and compared on what the binary form carries.
#include "fuzz_support.h"
#include "levelfile/level_settings.h"

using namespace kavro;

static void check_round_trip(LevelSettings& settings) {
  int32_t length = 0;
  SDL_RWops* stream = save_level_config_rw(settings, &length);
  if (!stream) return;  // refused with a message (a block that would not fit)
  kavro::RWopsPtr owned(stream);
  std::unique_ptr<LevelSettings> back = load_level_config_rw(stream, length);
  if (!back || !back->main) abort();
  if (back->main->name != settings.main->name) abort();
  if (bool(back->palette) != bool(settings.palette)) abort();
  if (settings.palette && back->palette->terrain != settings.palette->terrain) abort();
  int objects = 0, back_objects = 0;
  for (LevelObject* o = settings.objects.get(); o; o = o->next.get()) ++objects;
  for (LevelObject* o = back->objects.get(); o; o = o->next.get()) ++back_objects;
  if (objects != back_objects) abort();
  if (bool(back->icon) && !settings.icon) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kavro_fuzz::quiet_and_video();
  std::string path = kavro_fuzz::input_file(data, size, "level.kavro.lev");
  std::unique_ptr<LevelSettings> settings = load_level_config(path.c_str());
  if (!settings) abort();
  kavro_fuzz::count_reach(bool(settings->main));  // reach: a [main] section was read
  if (settings->main) check_round_trip(*settings);
  return 0;
}
