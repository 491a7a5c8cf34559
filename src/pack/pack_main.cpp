#include "common/messages.h"
#include "pack/pack.h"

#include <signal.h>

int main(int argc, char** argv) {
  // A file that would pass the file size limit (ulimit -f) is a write that fails with EFBIG,
  // reported and cleaned up like a full disk, instead of a signal that ends the tool part way
  // through a level and leaves its temporary files.
  signal(SIGXFSZ, SIG_IGN);
  // Progress into a pipe whose reader has gone (| head) is output that cannot be written: the
  // write fails with EPIPE, every level is still done, and the exit status says so at the end.
  signal(SIGPIPE, SIG_IGN);
  const int status = kavro::kavropack_main(argc, argv);
  return kavro::close_standard_output("kavropack") ? status : 2;  // trouble, as diff says
}
