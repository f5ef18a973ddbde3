// The update sequence, run once per program run on the worker thread.
#pragma once

namespace rl {

struct RunContext;

// Thread-pool function: programs the instrument and ends the run (success or abort path).
// `data` is the RunContext* of the run to work on. Returns 0 at both ends.
int EnvoiRS(void* data);

// Minutes announced to the operator for the whole run.
int EstimatedMinutes(RunContext& run);

}  // namespace rl
