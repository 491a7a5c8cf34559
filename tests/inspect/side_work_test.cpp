// Work beside the caller's: done once, on a thread that no signal is delivered to and that is
// kept for the next work, or in line when it is waited for and the thread did not take it.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <mutex>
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

// One work after another goes to the same thread; work given while it is busy is done in line,
// once, when it is waited for.
TEST(SideWork, OneThreadForTheRunAndWorkWhileBusyInLine) {
  std::thread::id first, second, beside;
  kavro::SideWork([&] { first = std::this_thread::get_id(); }).wait();
  {
    kavro::SideWork work([&] { second = std::this_thread::get_id(); });
    EXPECT_TRUE(work.on_thread());
  }
  EXPECT_EQ(first, second);
  EXPECT_NE(first, std::this_thread::get_id());
  int inner_runs = 0;
  std::thread::id inner_on;
  bool inner_on_thread = true;
  {
    std::mutex gate;
    std::unique_lock<std::mutex> hold(gate);  // keeps the thread busy until the inner work is given
    kavro::SideWork outer([&] { std::lock_guard<std::mutex> wait_for(gate); });
    ASSERT_TRUE(outer.on_thread());
    kavro::SideWork inner([&] {
      ++inner_runs;
      inner_on = std::this_thread::get_id();
    });
    inner_on_thread = inner.on_thread();
    EXPECT_EQ(inner_runs, 0);  // not before it is waited for
    hold.unlock();
    inner.wait();
    inner.wait();
  }
  EXPECT_FALSE(inner_on_thread);
  EXPECT_EQ(inner_runs, 1);
  EXPECT_EQ(inner_on, std::this_thread::get_id());
}

TEST(SideWork, NoWorkStartsNoThread) {
  kavro::SideWork work{std::function<void()>()};
  EXPECT_FALSE(work.on_thread());
  work.wait();
}

}  // namespace
