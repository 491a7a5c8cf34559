#include "common/messages.h"
#include "driver/driver.h"

#include <malloc.h>
#include <signal.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  // A file that would pass the file size limit (ulimit -f) is a write that fails with EFBIG,
  // reported and cleaned up like a full disk, instead of a signal that ends the tool part way
  // through a level and leaves its temporary files.
  signal(SIGXFSZ, SIG_IGN);
  // Progress into a pipe whose reader has gone (| head) is output that cannot be written: the
  // write fails with EPIPE, every level is still done, and the exit status says so at the end.
  signal(SIGPIPE, SIG_IGN);
  // Line by line, so that in a log or a pipe each message stands beside the file it is about.
  setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  // Level after level needs memory of about the same sizes: with more than one level to
  // convert, what one level frees (up to the largest block the C library keeps in its heap)
  // stays for the next, instead of going back to the system and being faulted in again page by
  // page. A single level keeps the C library's default, which hands large blocks back at once.
  int levels = 0;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "-o") == 0 || strcmp(argv[i], "--output-dir") == 0) ++i;  // its folder
    else levels += strncmp(argv[i], "--", 2) != 0;
  }
  if (levels > 1) {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
  }
  const int status = kavro::kavroconv_main(argc, argv);
  // Progress that could not be written is a failure, told at the end: the levels are converted
  // all the same.
  return kavro::close_standard_output("kavroconv") ? status : 1;
}
