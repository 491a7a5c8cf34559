// A piece of work that runs beside the caller's own: on a thread of its own, which no signal is
// delivered to (the main thread's handlers stay the ones that run), or, when no thread can be
// made (or it is busy with other work), in line when it is waited for. The thread is made once
// and kept for the run, so that the work of many small files costs no thread each. The work must
// not touch what the caller's thread uses meanwhile: not the message sink, not SDL.
#pragma once

#include <functional>
#include <thread>

namespace kavro {

// A thread running `body`, made with every signal blocked, so that no signal is delivered to it
// and the main thread's handlers stay the ones that run; not joinable when no thread can be made.
std::thread thread_without_signals(std::function<void()> body);

class SideWork {
 public:
  // No work (an empty function) starts no thread.
  explicit SideWork(std::function<void()> work);
  ~SideWork() { wait(); }
  SideWork(const SideWork&) = delete;
  SideWork& operator=(const SideWork&) = delete;

  // Returns once the work is done (doing it here if no thread took it).
  void wait();
  // Whether the thread took the work (until it is waited for).
  bool on_thread() const { return on_thread_; }

 private:
  std::function<void()> work_;
  bool on_thread_ = false;
};

}  // namespace kavro
