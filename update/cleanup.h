// The clean-up: removes the marker files a run may have left on the instrument and restarts it,
// without programming anything.
#pragma once

namespace rl {

struct RunContext;

// Removes "/etc/key.cfg", "/etc/.no_mdbfsd" and "/etc/.prod" (always all three) and restarts the
// instrument. 0 when every removal was answered, -1 otherwise.
int suppress_mdbfs(RunContext& run);

// The controller's clean-up branch, once discovery has opened the instrument's port: runs
// suppress_mdbfs, reports a failure, and ends the run (the program ends after every clean-up).
void CleanupBranch(RunContext& run);

}  // namespace rl
