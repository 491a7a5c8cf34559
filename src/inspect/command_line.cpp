#include <cstdio>
#include <cstring>

#include "inspect/inspect.h"

int kavroinspect_main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "--help") == 0) {
    printf("Usage: kavroinspect [--check] [--json] [--extract DIR] [--preview FILE.bmp] FILE...\n");
    return 0;
  }
  fprintf(stderr, "kavroinspect: not built yet\n");
  return 2;
}
