// Reading what the instrument holds: versions, serial number, model.
#pragma once

#include "link/result.h"
#include "shell/run_context.h"

namespace rl {

// Each reads on `run.line` and fills the run's versions (and the selection they decide: ProgBoot,
// ProgSans555, ProgAppli, ProgData, ProgM16C). The result's code is 0 when the instrument
// answered, -1 otherwise, with the cause (the command, what was awaited or seen).
Result Lect_Num_Bootloader(RunContext& run);
Result Lect_Num_Appli(RunContext& run);
Result Lect_Num_Data(RunContext& run);
Result Lect_Num_idm16C(RunContext& run);
// Restarts the instrument with its marker files in place (flag_key_cfg, flag_mdbfs, firstpass),
// reads its serial number and model into the run, then for a known model the versions above.
// Returns the exchange's result of removing "/etc/key.cfg".
Result Recup_num_versions(RunContext& run);

}  // namespace rl
