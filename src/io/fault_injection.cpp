#include "io/fault_injection.h"

namespace kavro {

FaultPlan& fault_plan() {
  static FaultPlan plan;
  return plan;
}

bool inject_fault() {
  FaultPlan& plan = fault_plan();
  ++plan.operations;
  if (plan.before_operation) plan.before_operation(plan.context);
  if (plan.fail_operation == 0 || plan.operations != plan.fail_operation) return false;
  ++plan.fired;
  errno = plan.error;
  return true;
}

}  // namespace kavro
