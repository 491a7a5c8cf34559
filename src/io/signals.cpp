/*
 * Gives the ending signals one handler that cleans up and then dies by the same signal, and lets a
 * scope postpone them through the signal mask.
 */
#include "io/signals.h"

#include <signal.h>

#include "io/temp_registry.h"

namespace kavro {

namespace {

constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

void on_signal(int signal_number) {
  remove_temporary_files_now();
  signal(signal_number, SIG_DFL);
  // Blocked while its handler runs, the signal stays pending here and kills the process once the
  // handler returns.
  raise(signal_number);
}

}  // namespace

void end_on_signals() {
  struct sigaction action = {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  for (int s : SIGNALS) sigaddset(&action.sa_mask, s);  // one clean-up at a time
  for (int s : SIGNALS) {
    struct sigaction old;
    // A signal the caller chose to ignore (nohup) stays ignored.
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(s, &action, nullptr);
  }
}

SignalsHeld::SignalsHeld() {
  static_assert(sizeof saved_ >= sizeof(sigset_t), "room for the signal mask");
  sigset_t held;
  sigemptyset(&held);
  for (int s : SIGNALS) sigaddset(&held, s);
  sigprocmask(SIG_BLOCK, &held, reinterpret_cast<sigset_t*>(saved_));
}

// Restoring the saved mask, rather than unblocking the signals, keeps them held when an outer
// holder is still alive.
SignalsHeld::~SignalsHeld() { sigprocmask(SIG_SETMASK, reinterpret_cast<sigset_t*>(saved_), nullptr); }

}  // namespace kavro
