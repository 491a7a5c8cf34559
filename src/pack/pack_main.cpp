#include "common/messages.h"
#include "io/tool_start.h"
#include "pack/pack.h"

int main(int argc, char** argv) {
  // Progress into a pipe whose reader has gone (| head) is output that cannot be written: the
  // write fails with EPIPE, every level is still done, and the exit status says so at the end.
  kavro::start_tool({/*broken_pipe_fails_writes=*/true});
  const int status = kavro::run_tool(kavro::kavropack_main, argc, argv, 2);
  return kavro::close_standard_output("kavropack") ? status : 2;  // trouble, as diff says
}
