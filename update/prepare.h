// Preparing an accepted instrument for an update, while discovery is still examining it.
#pragma once

namespace rl {

struct RunContext;

enum class PrepareOutcome {
  kProgramEnds,   // silent after the co-processor reset, or the sibling model: port closed,
                  // finAppli = 1; discovery ends and the controller ends the program
  kUpdateForced,  // versions unreadable: port left open, ProgAppli = ProgM16C = 1; discovery
                  // ends and the controller launches the worker
  kPrepared,      // marker files in place, instrument restarted: discovery goes on
};

// Entered with portCom open and the shell at its prompt.
PrepareOutcome PrepareInstrument(RunContext& run);

}  // namespace rl
