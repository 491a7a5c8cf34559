// SDL 1.2 and SDL_image 1.2, loaded when a tool first calls them.
//
// The classic SDL 1.2 brings some 45 libraries with it (sound servers, X11, terminal graphics,
// and through SDL_image the TIFF and WebP codecs with theirs). Loading and relocating them took
// 7 of the 10 ms a tool needed to start, and most runs never touch SDL: a TOU level converted to
// a KCMAP map reads and writes its files with our own code. So the programs are not linked
// against either library. This file defines the SDL functions the code calls, with the
// declarations of SDL's own headers; the first call opens the library by its soname (found as
// the dynamic loader finds a linked library: LD_LIBRARY_PATH, the cache, the system folders, so
// sdl12-compat in place of the classic SDL works as before) and each function calls the
// library's own, looked up once.
//
// When a library cannot be opened, or lacks a function, the functions fail the way SDL's do
// (no surface, -1, 0) and SDL_GetError gives the loader's reason; callers report it as any other
// SDL error. The libraries stay loaded to the end of the process.
#include <dlfcn.h>

#include <SDL.h>
#include <SDL_image.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

class Library {
 public:
  Library(const char* soname, Library* below) : soname_(soname), below_(below) {}

  // The library's function NAME, or nullptr (with the reason in error()).
  template <class Function>
  Function function(const char* name) {
    void* handle = open();
    if (!handle) return nullptr;
    void* found = dlsym(handle, name);
    if (!found) {
      std::lock_guard<std::mutex> hold(error_lock_);
      error_ = std::string(soname_) + " has no " + name;
    }
    return reinterpret_cast<Function>(found);
  }

  std::string error() {
    std::lock_guard<std::mutex> hold(error_lock_);
    return error_;
  }

 private:
  void* open() {
    std::call_once(opened_, [this] {
      if (below_ && !below_->open()) {
        error_ = below_->error();
        return;
      }
      handle_ = dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
      if (!handle_) {
        const char* why = dlerror();
        error_ = why ? why : std::string(soname_) + ": cannot be loaded";
      }
    });
    return handle_;
  }

  const char* soname_;
  Library* below_;
  std::once_flag opened_;
  void* handle_ = nullptr;
  std::mutex error_lock_;
  std::string error_;
};

// Never destroyed: SDL_Quit runs from atexit, after static objects made later are gone.
Library& sdl() {
  static Library* library = new Library("libSDL-1.2.so.0", nullptr);
  return *library;
}

Library& sdl_image() {
  static Library* library = new Library("libSDL_image-1.2.so.0", &sdl());
  return *library;
}

// The text SDL_GetError gives while SDL itself cannot be had; kept for the pointer handed out.
const char* load_error() {
  static std::string* text = new std::string;
  *text = sdl().error();
  return text->c_str();
}

// A function that cannot be had is reported through SDL's error, as the function's own errors
// are, when SDL itself can be had (SDL_GetError gives the loader's reason when it cannot).
void report_library_error(Library& library) {
  static const auto set_error = sdl().function<decltype(&SDL_SetError)>("SDL_SetError");
  if (set_error) set_error("%s", library.error().c_str());
}

}  // namespace

// Defines NAME with the parameters SDL's header declares: the library's NAME is called, or
// FAILURE is given when it cannot be had.
#define KAVRO_FORWARD(LIBRARY, RESULT, NAME, PARAMETERS, ARGUMENTS, FAILURE) \
  RESULT SDLCALL NAME PARAMETERS {                                           \
    static const auto real = LIBRARY().function<decltype(&NAME)>(#NAME);    \
    if (real) return real ARGUMENTS;                                         \
    report_library_error(LIBRARY());                                         \
    return FAILURE;                                                          \
  }
#define KAVRO_FORWARD_VOID(NAME, PARAMETERS, ARGUMENTS)               \
  void SDLCALL NAME PARAMETERS {                                      \
    static const auto real = sdl().function<decltype(&NAME)>(#NAME); \
    if (real) real ARGUMENTS;                                         \
  }

extern "C" {

KAVRO_FORWARD(sdl, int, SDL_Init, (Uint32 flags), (flags), -1)
KAVRO_FORWARD(sdl, Uint32, SDL_WasInit, (Uint32 flags), (flags), 0)
KAVRO_FORWARD_VOID(SDL_Quit, (void), ())
KAVRO_FORWARD(sdl, const SDL_version*, SDL_Linked_Version, (void), (), nullptr)

char* SDLCALL SDL_GetError(void) {
  static const auto real = sdl().function<decltype(&SDL_GetError)>("SDL_GetError");
  return real ? real() : const_cast<char*>(load_error());
}

// SDL's header does not say that the arguments follow printf's format; the compiler is told here.
void SDLCALL SDL_SetError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void SDLCALL SDL_SetError(const char* format, ...) {
  static const auto real = sdl().function<decltype(&SDL_SetError)>("SDL_SetError");
  if (!real) return;
  // SDL 1.2 formats a few conversions only, and cuts each argument at 128 bytes: the text is
  // made here and handed over whole.
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  va_copy(again, arguments);
  const int length = vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  std::string text(length > 0 ? size_t(length) : 0, '\0');
  if (length > 0) vsnprintf(&text[0], text.size() + 1, format, again);
  va_end(again);
  real("%s", text.c_str());
}

KAVRO_FORWARD(sdl, SDL_Surface*, SDL_CreateRGBSurface,
              (Uint32 flags, int width, int height, int depth, Uint32 Rmask, Uint32 Gmask,
               Uint32 Bmask, Uint32 Amask),
              (flags, width, height, depth, Rmask, Gmask, Bmask, Amask), nullptr)
KAVRO_FORWARD(sdl, SDL_Surface*, SDL_CreateRGBSurfaceFrom,
              (void* pixels, int width, int height, int depth, int pitch, Uint32 Rmask,
               Uint32 Gmask, Uint32 Bmask, Uint32 Amask),
              (pixels, width, height, depth, pitch, Rmask, Gmask, Bmask, Amask), nullptr)
KAVRO_FORWARD_VOID(SDL_FreeSurface, (SDL_Surface* surface), (surface))
KAVRO_FORWARD(sdl, int, SDL_LockSurface, (SDL_Surface* surface), (surface), -1)
KAVRO_FORWARD_VOID(SDL_UnlockSurface, (SDL_Surface* surface), (surface))
KAVRO_FORWARD(sdl, int, SDL_SetColors,
              (SDL_Surface* surface, SDL_Color* colors, int firstcolor, int ncolors),
              (surface, colors, firstcolor, ncolors), 0)
KAVRO_FORWARD(sdl, int, SDL_SetPalette,
              (SDL_Surface* surface, int flags, SDL_Color* colors, int firstcolor, int ncolors),
              (surface, flags, colors, firstcolor, ncolors), 0)
KAVRO_FORWARD(sdl, int, SDL_SetColorKey, (SDL_Surface* surface, Uint32 flag, Uint32 key),
              (surface, flag, key), -1)
KAVRO_FORWARD(sdl, Uint32, SDL_MapRGB, (const SDL_PixelFormat* const format, const Uint8 r,
              const Uint8 g, const Uint8 b), (format, r, g, b), 0)
KAVRO_FORWARD_VOID(SDL_GetRGB,
                   (Uint32 pixel, const SDL_PixelFormat* const format, Uint8* r, Uint8* g,
                    Uint8* b),
                   (pixel, format, r, g, b))
KAVRO_FORWARD(sdl, int, SDL_FillRect, (SDL_Surface* dst, SDL_Rect* dstrect, Uint32 color),
              (dst, dstrect, color), -1)
KAVRO_FORWARD(sdl, SDL_Surface*, SDL_ConvertSurface,
              (SDL_Surface* src, SDL_PixelFormat* fmt, Uint32 flags), (src, fmt, flags),
              nullptr)
KAVRO_FORWARD(sdl, SDL_Surface*, SDL_LoadBMP_RW, (SDL_RWops* src, int freesrc),
              (src, freesrc), nullptr)
KAVRO_FORWARD(sdl, int, SDL_SaveBMP_RW, (SDL_Surface* surface, SDL_RWops* dst, int freedst),
              (surface, dst, freedst), -1)

KAVRO_FORWARD(sdl, SDL_RWops*, SDL_RWFromFile, (const char* file, const char* mode),
              (file, mode), nullptr)
KAVRO_FORWARD(sdl, SDL_RWops*, SDL_RWFromFP, (FILE* fp, int autoclose), (fp, autoclose),
              nullptr)
KAVRO_FORWARD(sdl, SDL_RWops*, SDL_RWFromMem, (void* mem, int size), (mem, size), nullptr)
KAVRO_FORWARD(sdl, SDL_RWops*, SDL_RWFromConstMem, (const void* mem, int size), (mem, size),
              nullptr)
KAVRO_FORWARD(sdl, SDL_RWops*, SDL_AllocRW, (void), (), nullptr)
KAVRO_FORWARD_VOID(SDL_FreeRW, (SDL_RWops* area), (area))
KAVRO_FORWARD(sdl, int, SDL_WriteLE16, (SDL_RWops* dst, Uint16 value), (dst, value), 0)
KAVRO_FORWARD(sdl, int, SDL_WriteLE32, (SDL_RWops* dst, Uint32 value), (dst, value), 0)

KAVRO_FORWARD(sdl_image, const SDL_version*, IMG_Linked_Version, (void), (), nullptr)
KAVRO_FORWARD(sdl_image, SDL_Surface*, IMG_Load, (const char* file), (file), nullptr)

SDL_Surface* SDLCALL IMG_LoadTyped_RW(SDL_RWops* src, int freesrc, char* type) {
  static const auto real = sdl_image().function<decltype(&IMG_LoadTyped_RW)>("IMG_LoadTyped_RW");
  if (real) return real(src, freesrc, type);
  report_library_error(sdl_image());
  if (freesrc && src) SDL_RWclose(src);  // the stream was handed over
  return nullptr;
}

}  // extern "C"
