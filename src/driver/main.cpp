#include "driver/driver.h"

#include <cstdio>

int main(int argc, char** argv) {
  // Line by line, so that in a log or a pipe each message stands beside the file it is about.
  setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  return kavro::kavroconv_main(argc, argv);
}
