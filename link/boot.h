// Prompt probe and operator-guided reboots.
#pragma once

#include "link/shell_protocol.h"
#include "shell/reporter.h"
#include "shell/run_context.h"

namespace rl {

// The prompt probe on `run.line`: sends the probe's line and reads up to the prompt within
// kRestartTimeout. Non-negative when the prompt came back, -1 otherwise. The restart's text is
// traced once the run is past its first restart (firstpass 0).
int ModeBoot(RunContext& run, BootProbe probe);
// A reboot the operator completes on the instrument's keys: `reporter` asks for them and blocks
// until the operator has pressed Next, then the restart's output is read on `run.line` up to the
// prompt. 0 when the prompt came back, -1 otherwise; the wait cursor is on when it returns. While
// the four keys are asked for, the run's flag_Reboot4T is 1 and its please-wait panel is given up
// (flag_panel5 0).
int GuidedReboot(RunContext& run, Reporter& reporter, KeyRequest keys);
// The OK-key and four-key reboots, reporting to the run's own hub (run.reporter).
int RebootT(RunContext& run);
int Reboot4T(RunContext& run);

}  // namespace rl
