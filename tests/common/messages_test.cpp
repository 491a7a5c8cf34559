// The message sink: the default one writes what printf and perror write, scopes nest, and a
// collecting sink keeps the channels and lines apart and stays bounded.
#include "common/messages.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "support/test_support.h"

using namespace kavro;

namespace {

// What the default sink puts on file descriptors 1 and 2 in a child process, both joined into
// one pipe so that their order shows.
std::string default_sink_output(void (*body)()) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    body();
    fflush(stdout);
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, size_t(n));
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return text;
}

TEST(StdioSink, WritesWhatPrintfAndPerrorWouldInTheirOrder) {
  const std::string ours = default_sink_output([] {
    say("%s: %d\n", "level", 7);
    errno = ENOENT;
    report_errno("cave.tou");
    report_errno("", EACCES);
    say_error("Warning: %s\n", "odd");
  });
  const std::string libc = default_sink_output([] {
    printf("%s: %d\n", "level", 7);
    errno = ENOENT;
    perror("cave.tou");
    errno = EACCES;
    perror("");
    fprintf(stderr, "Warning: %s\n", "odd");
  });
  EXPECT_EQ(ours, libc);
  EXPECT_EQ(ours, "level: 7\ncave.tou: No such file or directory\nPermission denied\nWarning: odd\n");
}

TEST(CollectingSink, KeepsChannelsLinesAndOrder) {
  CollectingSink outer;
  CollectingSink inner;
  {
    SinkScope a(outer);
    say("one\n");
    {
      SinkScope b(inner);
      say_error_at(7, "seven %s\n", std::string(600, 'x').c_str());  // longer than the fast path
      say_at(9, "nine\n");
    }
    report_errno("two", ENOSPC);
  }
  EXPECT_EQ(outer.text(Channel::OUT), "one\n");
  EXPECT_EQ(outer.text(Channel::ERROR), "two: No space left on device\n");
  ASSERT_EQ(inner.messages().size(), 2u);
  EXPECT_EQ(inner.messages()[0].channel, Channel::ERROR);
  EXPECT_EQ(inner.messages()[0].line, 7);
  EXPECT_EQ(inner.messages()[0].text, "seven " + std::string(600, 'x') + "\n");
  EXPECT_EQ(inner.messages()[1].line, 9);
  EXPECT_EQ(inner.all_text(), inner.messages()[0].text + "nine\n");
}

TEST(CollectingSink, StopsKeepingAtItsLimitAndCountsTheRest) {
  CollectingSink sink(11);
  SinkScope scope(sink);
  say("12345\n");
  say("6789\n");
  say("too much\n");
  say("x\n");
  EXPECT_EQ(sink.all_text(), "12345\n6789\n");
  EXPECT_EQ(sink.dropped(), 2u);
}

TEST(Fatal, RaisesAfterItsMessage) {
  CollectingSink sink;
  SinkScope scope(sink);
  EXPECT_THROW(fatal_errno("tmpfile", EMFILE), FatalError);
  EXPECT_EQ(sink.text(Channel::ERROR), "tmpfile: Too many open files\n");
}

}  // namespace
