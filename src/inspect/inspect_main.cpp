#include "common/messages.h"
#include "inspect/inspect.h"
#include "io/tool_start.h"

int main(int argc, char** argv) {
  // A reader of the report that has gone (| head) ends the listing there, as SIGPIPE does.
  kavro::start_tool({/*broken_pipe_fails_writes=*/false});
  const int status = kavro::run_tool(kavro::kavroinspect_main, argc, argv, 2);
  return kavro::close_standard_output("kavroinspect") ? status : 2;  // trouble, as diff says
}
