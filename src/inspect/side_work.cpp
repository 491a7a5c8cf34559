#include "inspect/side_work.h"

#include <pthread.h>
#include <signal.h>

#include <system_error>
#include <utility>

namespace kavro {

SideWork::SideWork(std::function<void()> work) : work_(std::move(work)) {
  if (!work_) return;
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  try {
    thread_ = std::thread(work_);
    on_thread_ = true;
  } catch (const std::system_error&) {
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void SideWork::wait() {
  if (thread_.joinable()) {
    thread_.join();
  } else if (work_) {
    work_();
  }
  work_ = nullptr;
}

}  // namespace kavro
