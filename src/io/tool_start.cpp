#include "io/tool_start.h"

#include <signal.h>

#include <cstdio>

#include "common/messages.h"
#include "io/signals.h"
#include "io/video.h"

namespace kavro {

void start_tool(const ToolStart& start) {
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
