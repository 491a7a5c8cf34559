// Ending on a signal: SIGINT, SIGTERM and SIGHUP end the tools at once (SDL's start-up takes
// SIGINT and SIGTERM for itself, so the handlers are put back after it). Before the process dies,
// the temporary files being written are removed, and the signal is raised again so that the
// exit status says which one it was.
#pragma once

namespace kavro {

void end_on_signals();

// Holds those signals back for its lifetime, so that a step that must not be cut in two (putting
// a level's files in place) runs to its end; a signal that came meanwhile acts right after.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  unsigned long long saved_[16];  // room for a sigset_t
};

}  // namespace kavro
