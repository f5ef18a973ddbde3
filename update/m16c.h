// Reprogramming the measurement co-processor through the loader tool that runs on the instrument.
#pragma once

namespace rl {

struct RunContext;

// Operation codes of FlashBlockM16C.
constexpr int kM16cEraseBlocks = 8;
constexpr int kM16cCheck = 1;

// Checks and starts the loader tool, erases the co-processor's flash, checks it and sends the
// firmware image. 0 on success, -1 on any failure.
int flash_M16C(RunContext& run);
// One menu operation of the loader tool: 1 it succeeded, 0 its answer did not pass, -1 a wait ran
// past its deadline (95 % of the phase's nbMin minutes from the call, on the run's clock) or the
// link failed.
int FlashBlockM16C(RunContext& run, int operation);
// There is no second co-processor to program: always 0.
int flash_R8C();

}  // namespace rl
