#include "io/tool_start.h"

#include <fcntl.h>
#include <malloc.h>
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

// A tool goes over level after level, each with buffers and surfaces of a few MB made and freed
// again. glibc's allocator gives such blocks back to the kernel when they are freed (by mmap
// above its threshold, which it raises only step by step, and by trimming the heap's top), so
// that the next level's blocks come as fresh pages, each faulted in and zeroed by the kernel:
// over 1000 levels of 1000 x 1000 that was a third of a check's time. Blocks up to 16 MiB come
// from the heap and a free top of up to 32 MiB stays, to be used again; larger blocks (the
// surfaces of very large levels) are mapped and given back as they are freed, so the peak stays
// where it was.
constexpr int HEAP_BLOCKS_UP_TO = 16 << 20;
constexpr int HEAP_TOP_KEPT = 32 << 20;

void keep_freed_memory() {
  mallopt(M_MMAP_THRESHOLD, HEAP_BLOCKS_UP_TO);
  mallopt(M_TRIM_THRESHOLD, HEAP_TOP_KEPT);
}

}  // namespace

void start_tool(const ToolStart& start) {
  hold_closed_standard_streams();
  keep_freed_memory();
  end_on_signals();
  signal(SIGXFSZ, SIG_IGN);
  if (start.broken_pipe_fails_writes) signal(SIGPIPE, SIG_IGN);
  setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

void start_tool_video() {
  init_video();
  load_image_library();
}

int run_tool(int (*body)(int, char**), int argc, char** argv, int fatal_status) {
  try {
    return body(argc, argv);
  } catch (const FatalError&) {
    return fatal_status;  // said on the error stream; what came after it is not done
  }
}

}  // namespace kavro
