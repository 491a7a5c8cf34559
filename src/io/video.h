// SDL video, started once when a tool first needs surfaces.
#pragma once

namespace kavro {

// Starts SDL video once (with the dummy driver unless the user chose one) and registers SDL_Quit
// for the program's exit. Fatal, after "Couldn't initialize SDL: %s\n" on the error stream, when
// it cannot.
void init_video();

}  // namespace kavro
