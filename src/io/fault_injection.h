// The disk of the anomaly tests: the system's own calls (disk.h), of which chosen ones fail as a
// full disk, a bad sector or a refused permission would. A call chosen to fail is not made, but
// a close: the descriptor is really closed, then the failure is reported, as a close that fails
// on a network file system or a full disk does. It copies by reading and writing (Disk::copy
// declines), so that a failing read is told from a failing write, and never fails a removal.
// Put it in place with a DiskScope; a plan set while it is not in place does nothing, and the
// tools never set one.
#pragma once

#include <cerrno>

#include "io/disk.h"

namespace kavro {

struct FaultPlan {
  long fail_operation = 0;         // the Nth counted call (1-based) fails; 0: none
  int error = EIO;                 // errno of the failing call
  long long fail_after_bytes = -1;  // a write that would take a file past this many
                                    // bytes fails with ENOSPC; -1: none
  bool fail_close = false;          // every close fails with `error`, after closing
  void (*before_operation)(void* context) = nullptr;  // called as each call is counted
  void* context = nullptr;
  long operations = 0;              // calls counted so far
  long fired = 0;                   // faults that really happened
};

FaultPlan& fault_plan();

// The disk that follows fault_plan().
Disk& faulty_disk();

// The faulty disk in use, with `plan`, while one lives; the plan is cleared at its end.
class FaultsOn {
 public:
  explicit FaultsOn(const FaultPlan& plan = FaultPlan()) : scope_(faulty_disk()) {
    fault_plan() = plan;
  }
  ~FaultsOn() { fault_plan() = FaultPlan(); }
  FaultsOn(const FaultsOn&) = delete;
  FaultsOn& operator=(const FaultsOn&) = delete;

 private:
  DiskScope scope_;
};

}  // namespace kavro
