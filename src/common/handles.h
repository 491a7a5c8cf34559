// Owning handles for what SDL and the C library hand out.
#pragma once

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace kavro {

// Frees a surface, and with it the pixels of one that SDL made over memory of ours
// (SDL_CreateRGBSurfaceFrom leaves that memory to its owner): `own_pixels`, from malloc.
struct SurfaceDeleter {
  void* own_pixels = nullptr;
  void operator()(SDL_Surface* s) {
    SDL_FreeSurface(s);
    std::free(own_pixels);
    own_pixels = nullptr;
  }
};
using SurfacePtr = std::unique_ptr<SDL_Surface, SurfaceDeleter>;

// Closes the stream (SDL_RWclose is a macro), and with it whatever it owns: a stream made with
// SDL_RWFromFP(file, 0) leaves the FILE open. Closing, not SDL_FreeRW, also releases what SDL 1.2
// over SDL 2 keeps beneath each stream.
struct RWopsCloser {
  void operator()(SDL_RWops* rw) const { SDL_RWclose(rw); }
};
using RWopsPtr = std::unique_ptr<SDL_RWops, RWopsCloser>;

struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Releases a unique_ptr-linked list one node at a time, so that a list of any length goes
// without deep recursion.
template <class Node>
void release_list(std::unique_ptr<Node>& head) {
  while (head) head = std::move(head->next);
}

}  // namespace kavro
