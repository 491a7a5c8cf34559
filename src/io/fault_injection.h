// Test hook for the anomaly tests: makes chosen I/O operations of the output owner (and of the
// input reader) fail as a full disk, a bad sector or a refused permission would. Off unless a
// test sets a plan; the tools never set one on their own.
#pragma once

#include <cerrno>

namespace kavro {

struct FaultPlan {
  long fail_operation = 0;         // the Nth counted operation (1-based) fails; 0: none
  int error = EIO;                 // errno of the failing operation
  long long fail_after_bytes = -1;  // a write that would take an output file past this many
                                    // bytes fails with ENOSPC; -1: none
  bool fail_close = false;          // closing an output file fails with `error`
  void (*before_operation)(void* context) = nullptr;  // called as each operation is counted
  void* context = nullptr;
  long operations = 0;              // operations counted so far
  long fired = 0;                   // faults that really happened
};

FaultPlan& fault_plan();

// Counts one operation; true (with errno set) when it must fail.
bool inject_fault();

}  // namespace kavro
