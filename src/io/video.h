// SDL video, started once when a tool first needs surfaces.
#pragma once

namespace kavro {

// Starts SDL video once (with the dummy driver unless the user chose one) and registers SDL_Quit
// for the program's exit. Fatal, after "Couldn't initialize SDL: %s\n" on the error stream, when
// it cannot.
void init_video();

// Loads SDL_image now rather than at its first picture, for a tool that reads pictures file
// after file: a library that cannot be had then ends the tool at its start, after "Couldn't load
// SDL_image: %s\n" on the error stream (FatalError), not as a problem of some later file.
void load_image_library();

}  // namespace kavro
