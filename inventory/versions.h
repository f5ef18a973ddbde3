// Reading what the instrument holds: versions, serial number, model.
#pragma once

#include "shell/run_context.h"

namespace rl {

// Each reads on `run.line` and fills the run's versions (and the selection they decide: ProgBoot,
// ProgSans555, ProgAppli, ProgData, ProgM16C); 0 when the instrument answered, -1 otherwise.
int Lect_Num_Bootloader(RunContext& run);
int Lect_Num_Appli(RunContext& run);
int Lect_Num_Data(RunContext& run);
int Lect_Num_idm16C(RunContext& run);
// Restarts the instrument with its marker files in place (flag_key_cfg, flag_mdbfs, firstpass),
// reads its serial number and model into the run, then for a known model the versions above.
// Returns the exchange's result of removing "/etc/key.cfg".
int Recup_num_versions(RunContext& run);

}  // namespace rl
