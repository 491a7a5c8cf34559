// Ending on a signal: SIGINT, SIGTERM and SIGHUP end the tools at once (SDL's start-up takes
// SIGINT and SIGTERM for itself, so the handlers are put back after it). Before the process dies,
// the temporary files being written are removed, and the signal is raised again so that the
// exit status says which one it was.
#pragma once

namespace kavro {

void end_on_signals();

}  // namespace kavro
