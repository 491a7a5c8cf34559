#include "io/tool_start.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/messages.h"
#include "io/signals.h"
#include "io/video.h"

namespace kavro {

namespace {

// A standard stream that was closed when the tool started keeps its descriptor all the same,
// taken by /dev/null opened for reading: no file the tool or a library opens can get that number
// (and be written into, or closed at the end as if it were standard output), while every write
// to it still fails with EBADF, as it would on the closed descriptor.
void hold_closed_standard_streams() {
  // In order: with the lower ones open, a closed descriptor is the lowest free one, which is the
  // one open() hands out.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = open("/dev/null", O_RDONLY | O_NOCTTY);
    if (held >= 0 && held != fd) close(held);
  }
}

}  // namespace

void start_tool(const ToolStart& start) {
  hold_closed_standard_streams();
  end_on_signals();
  signal(SIGXFSZ, SIG_IGN);
  if (start.broken_pipe_fails_writes) signal(SIGPIPE, SIG_IGN);
  setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

void start_tool_video() { init_video(); }

int run_tool(int (*body)(int, char**), int argc, char** argv, int fatal_status) {
  try {
    return body(argc, argv);
  } catch (const FatalError&) {
    return fatal_status;  // said on the error stream; what came after it is not done
  }
}

}  // namespace kavro
