// Configuration probes: the settings file back in "/etc" (and the clock set), the adjustment file.
#pragma once

#include <string_view>

#include "link/result.h"
#include "shell/run_context.h"

namespace rl {

// On `run.line`: "/etc" is listed and must hold `pattern`; the instrument's clock is then set to
// the run's datecom/heurecom, taken as the probe starts. Code 0 when confirmed, -1 otherwise,
// with the cause.
Result Lect_way(RunContext& run, std::string_view pattern);
// Code 0 when "/etc" on `run.line` holds the adjustment file, -1 otherwise, with the cause.
Result Lect_Presence_adj(RunContext& run);

}  // namespace rl
