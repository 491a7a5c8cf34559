// Compact level assembly. Not built yet: compact mode fails the file and keeps the separate files.
#include <cstdio>

#include "driver/import_format.h"

int finish_compact(const char* path, const SaveResult&) {
  printf("%s: compact level files are not available yet; the separate files were kept\n", path);
  return 1;
}
