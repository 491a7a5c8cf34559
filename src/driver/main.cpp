#include "common/messages.h"
#include "driver/driver.h"
#include "io/tool_start.h"

#include <malloc.h>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  // Progress into a pipe whose reader has gone (| head) is output that cannot be written: the
  // write fails with EPIPE, every level is still done, and the exit status says so at the end.
  kavro::start_tool({/*broken_pipe_fails_writes=*/true});
  // Level after level needs memory of about the same sizes: with more than one level to
  // convert, what one level frees stays for the next in still larger blocks than every tool
  // keeps (start_tool), instead of going back to the system and being faulted in again page by
  // page. A single level keeps the tools' common setting.
  int levels = 0;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "-o") == 0 || strcmp(argv[i], "--output-dir") == 0) ++i;  // its folder
    else levels += strncmp(argv[i], "--", 2) != 0;
  }
  if (levels > 1) {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
  }
  const int status = kavro::run_tool(kavro::kavroconv_main, argc, argv, 1);
  // Progress that could not be written is a failure, told at the end: the levels are converted
  // all the same.
  return kavro::close_standard_output("kavroconv") ? status : 1;
}
