// The start that every tool's main shares: how it ends on signals, what a file size limit and a
// gone reader of its output do, its output's buffering, and SDL video for the tools that need it.
#pragma once

namespace kavro {

struct ToolStart {
  // Output into a pipe whose reader has gone (| head) is a write that fails with EPIPE, told at
  // the end, instead of SIGPIPE ending the tool part way through its levels.
  bool broken_pipe_fails_writes = true;
};

// Called first in main. Ends on SIGINT, SIGTERM and SIGHUP after removing the temporary files
// (end_on_signals); a file that would pass the file size limit (ulimit -f) is a write that fails
// with EFBIG, reported and cleaned up like a full disk, instead of SIGXFSZ ending the tool and
// leaving its temporary files; standard output is line-buffered, so that in a log or a pipe each
// message stands beside the file it is about and keeps its order with the error stream; blocks
// of memory up to 16 MiB that the tool frees stay with it for the next file, not handed back to
// the kernel and faulted in again.
void start_tool(const ToolStart& start);

// Starts SDL video for a tool that turns level icons into surfaces (init_video) and loads
// SDL_image (load_image_library): FatalError, after "Couldn't initialize SDL: %s\n" or
// "Couldn't load SDL_image: %s\n" on the error stream, when it cannot.
void start_tool_video();

// Runs a tool's command line, `body`, for its main. A FatalError, whose message has been said
// already, ends the tool there with `fatal_status`: this is the one place where a tool catches
// it. (kavroinspect's examination of one file also catches it, to mark that file and go on.)
int run_tool(int (*body)(int, char**), int argc, char** argv, int fatal_status);

}  // namespace kavro
