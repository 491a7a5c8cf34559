#include "inspect/side_work.h"

#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace kavro {

namespace {

// One thread for the whole run, made at the first work given to it, so that a run over many
// files makes no thread per file. It takes one piece of work at a time; work given while it is
// busy is done in line.
class Worker {
 public:
  // The worker, or null when no thread can be made (then none is tried again).
  static Worker* get() {
    static Worker worker;
    return worker.thread_.joinable() ? &worker : nullptr;
  }

  // Takes `*work` unless busy; `*work` must stay until finished() says so.
  bool take(const std::function<void()>* work) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (work_ || done_) return false;
    work_ = work;
    changed_.notify_all();
    return true;
  }

  // Waits for the work taken last, and makes the worker free again.
  void finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return done_; });
    done_ = false;
  }

 private:
  Worker() : thread_(thread_without_signals([this] { run(); })) {}

  ~Worker() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
      changed_.notify_all();
    }
    thread_.join();
  }

  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return work_ || stop_; });
      if (!work_) return;
      const std::function<void()>* work = work_;
      lock.unlock();
      (*work)();
      lock.lock();
      work_ = nullptr;
      done_ = true;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  const std::function<void()>* work_ = nullptr;  // taken, not yet done
  bool done_ = false;                             // done, not yet finished
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace

std::thread thread_without_signals(std::function<void()> body) {
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  std::thread thread;
  try {
    thread = std::thread(std::move(body));
  } catch (const std::system_error&) {
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return thread;
}

SideWork::SideWork(std::function<void()> work) : work_(std::move(work)) {
  if (!work_) return;
  Worker* worker = Worker::get();
  on_thread_ = worker && worker->take(&work_);
}

void SideWork::wait() {
  if (on_thread_) {
    Worker::get()->finish();
    on_thread_ = false;
  } else if (work_) {
    work_();
  }
  work_ = nullptr;
}

}  // namespace kavro
