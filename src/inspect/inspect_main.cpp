#include "common/messages.h"
#include "inspect/inspect.h"

#include <signal.h>

int main(int argc, char** argv) {
  // A file that would pass the file size limit (ulimit -f) is a write that fails with EFBIG,
  // reported and cleaned up like a full disk, instead of a signal that ends the tool part way
  // through a level and leaves its temporary files.
  signal(SIGXFSZ, SIG_IGN);
  const int status = kavro::kavroinspect_main(argc, argv);
  return kavro::close_standard_output("kavroinspect") ? status : 2;  // trouble, as diff says
}
