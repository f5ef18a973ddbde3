// Why the last transfer stopped, kept after the sender has returned so that the run record and
// the abort message can name the cause in the operator's language. The cause belongs to the run.
#pragma once

#include <string>
#include <string_view>

#include "shell/run_context.h"

namespace rl {

// Forgets the cause of an earlier transfer of `run`; each sender calls it before anything else.
void ClearTransferFailure(RunContext& run);
// Logs "PROTOCOL: WHY" (WHY alone without a protocol) on a line of its own, keeps WHY as the
// run's last transfer's cause and returns `result`.
int TransferFailed(RunContext& run, int result, std::string_view protocol, std::string_view why);
// The cause kept by the run's last TransferFailed since ClearTransferFailure; empty when none.
std::string LastTransferFailure(RunContext& run);

}  // namespace rl
