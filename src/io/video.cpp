#include "io/video.h"

#include <SDL.h>
#include <SDL_image.h>

#include <cstdlib>

#include "common/messages.h"
#include "io/signals.h"

namespace kavro {

void init_video() {
  if (SDL_WasInit(SDL_INIT_VIDEO)) return;
  // The tools never open a window. Without a display SDL would fail or take over the console,
  // so use the dummy driver unless the user asked for another one.
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  if (SDL_Init(SDL_INIT_VIDEO) < 0) {
    say_error("Couldn't initialize SDL: %s\n", SDL_GetError());
    fatal();
  }
  atexit(SDL_Quit);
  end_on_signals();  // SDL took SIGINT and SIGTERM for itself
}

void load_image_library() {
  if (IMG_Linked_Version()) return;
  say_error("Couldn't load SDL_image: %s\n", SDL_GetError());
  fatal();
}

}  // namespace kavro
