// The current run put back as the loader starts one, for the next test case. In place: a test
// that took the run before keeps a valid reference. No other thread may be using it.
#pragma once

#include <memory>

#include "shell/run_context.h"

namespace rl::test {

inline RunContext& FreshRun() {
  RunContext& run = CurrentRun();
  std::destroy_at(&run);
  std::construct_at(&run);
  return run;
}

}  // namespace rl::test
