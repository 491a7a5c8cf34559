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

bool start_tool_video() {
  try {
    init_video();
  } catch (const FatalError&) {
    return false;  // said on standard error
  }
  return true;
}

}  // namespace kavro
