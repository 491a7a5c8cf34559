// Owning handles for what SDL and the C library hand out.
#pragma once

#include <SDL.h>

#include <cstdio>
#include <memory>

namespace kavro {

struct SurfaceDeleter {
  void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using SurfacePtr = std::unique_ptr<SDL_Surface, SurfaceDeleter>;

// Closes the stream, and with it whatever the stream was opened on (SDL_RWclose is a macro).
struct RWopsCloser {
  void operator()(SDL_RWops* rw) const { SDL_RWclose(rw); }
};
using RWopsPtr = std::unique_ptr<SDL_RWops, RWopsCloser>;

// Releases only the stream record; for streams over memory or over a FILE that is owned elsewhere.
struct RWopsFreer {
  void operator()(SDL_RWops* rw) const { SDL_FreeRW(rw); }
};
using RWopsShell = std::unique_ptr<SDL_RWops, RWopsFreer>;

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
