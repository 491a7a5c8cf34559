// Work beside the caller's: done once, on a thread that no signal is delivered to, or in line
// when it is waited for and no thread took it.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <thread>

#include "inspect/side_work.h"

namespace {

TEST(SideWork, RunsOnceOnAThreadWithEverySignalBlocked) {
  sigset_t before;
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
  int runs = 0;
  bool blocked = false;
  std::thread::id ran_on;
  {
    kavro::SideWork work([&] {
      ++runs;
      ran_on = std::this_thread::get_id();
      sigset_t mask;
      blocked = pthread_sigmask(SIG_SETMASK, nullptr, &mask) == 0 &&
                sigismember(&mask, SIGTERM) == 1 && sigismember(&mask, SIGINT) == 1 &&
                sigismember(&mask, SIGHUP) == 1;
    });
    ASSERT_TRUE(work.on_thread());
    work.wait();
    EXPECT_EQ(runs, 1);
    work.wait();  // a second wait, and the destructor's, do nothing more
  }
  EXPECT_EQ(runs, 1);
  EXPECT_NE(ran_on, std::this_thread::get_id());
  EXPECT_TRUE(blocked);
  // The caller's own mask is as it was.
  sigset_t after;
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) {
    EXPECT_EQ(sigismember(&after, s), sigismember(&before, s)) << s;
  }
}

TEST(SideWork, NoWorkStartsNoThread) {
  kavro::SideWork work{std::function<void()>()};
  EXPECT_FALSE(work.on_thread());
  work.wait();
}

}  // namespace
