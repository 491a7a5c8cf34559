// Command line and per-file import pipeline.
#include <SDL.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "driver/import_format.h"
#include "common/handles.h"

ImportFormat import_formats[FORMAT_COUNT];

void print_usage() {
  puts("kavroconv - A tool to import foreign levels to Kavro\n"
       "Usage:\n"
       "kavroconv [options] <levelfile> [levelfile]...\n"
       "Options:\n"
       "\t--compact\tmake a compact level file\n"
       "\t--kcmap\t\tconvert collisionmap to KCMAP format\n");
  fputs("Supported level formats: ", stdout);
  for (int i = 0; i < FORMAT_COUNT; ++i) {
    fputs(import_formats[i].name, stdout);
    if (i + 1 < FORMAT_COUNT) fputs(", ", stdout);
  }
  putchar('\n');
  exit(0);
}

void init_video() {
  if (SDL_WasInit(SDL_INIT_VIDEO)) return;
  // The tool never opens a window. Without a display SDL would fail or take over the console,
  // so use the dummy driver unless the user asked for another one.
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  if (SDL_Init(SDL_INIT_VIDEO) < 0) {
    fprintf(stderr, "Couldn't initialize SDL: %s\n", SDL_GetError());
    exit(1);
  }
  atexit(SDL_Quit);
}

std::string base_name(const std::string& path) {
  size_t dot = path.rfind('.');
  return dot == std::string::npos ? path : path.substr(0, dot);
}

int import_file(const char* path, int compact, int kcmap) {
  kavro::FilePtr file(fopen(path, "rb"));
  struct stat st;
  if (file && fstat(fileno(file.get()), &st) == 0 && S_ISDIR(st.st_mode)) {
    file.reset();  // fopen opens a folder here, but nothing can be read from it
    errno = EISDIR;
  }
  if (!file) {
    perror(path);
    return 1;
  }
  printf("%s: ", path);

  const ImportFormat* format = nullptr;
  for (const ImportFormat& row : import_formats) {
    if (row.detect(file.get())) {
      format = &row;
      break;
    }
  }
  if (!format) {
    printf("Unknown format\n");
    return 1;
  }
  printf("%s format\n", format->name);
  if (format->needs_video) init_video();

  int loaded = format->load(file.get());
  file.reset();
  if (loaded != 0) return 1;

  std::string base = base_name(path);
  if (compact) base += ".tmp";
  SaveResult result = format->save(base.c_str(), kcmap);
  if (result.failed) {
    format->unload();
    return 1;
  }
  if (!compact) {
    printf("Saved files:\n");
    if (result.artwork) printf("\t%s\n", result.artwork);
    printf("\t%s\n", result.collision);
    printf("\t%s\n", result.config);
  }
  format->unload();
  if (!compact) return 0;
  return finish_compact(path, result);
}

int kavroconv_main(int argc, char** argv) {
  import_formats[0] = vwing_format();
  import_formats[1] = wings_format();
  import_formats[2] = tou_format();

  if (argc < 2) print_usage();
  int compact = 0;
  int kcmap = 0;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--help") == 0) {
      print_usage();
    } else if (strcmp(argv[i], "--compact") == 0) {
      compact = 1;
    } else if (strcmp(argv[i], "--kcmap") == 0) {
      kcmap = 1;
    } else {
      import_file(argv[i], compact, kcmap);
    }
  }
  return 0;
}
