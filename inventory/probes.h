// Configuration probes: the settings file back in "/etc" (and the clock set), the adjustment file.
#pragma once

#include <string_view>

#include "shell/run_context.h"

namespace rl {

// On `run.line`: "/etc" is listed and must hold `pattern`; the instrument's clock is then set to
// the run's datecom/heurecom, taken as the probe starts. 0 when confirmed, -1 otherwise.
int Lect_way(RunContext& run, std::string_view pattern);
// 0 when "/etc" on `run.line` holds the adjustment file, -1 otherwise.
int Lect_Presence_adj(RunContext& run);

}  // namespace rl
