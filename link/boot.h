// Prompt probe and operator-guided reboots.
#pragma once

#include "link/shell_protocol.h"
#include "shell/reporter.h"

namespace rl {

// The prompt probe: sends the probe's line and reads up to the prompt within kRestartTimeout.
// Non-negative when the prompt came back, -1 otherwise.
int ModeBoot(BootProbe probe);
// A reboot the operator completes on the instrument's keys: `reporter` asks for them and blocks
// until the operator has pressed Next, then the restart's output is read up to the prompt. 0 when
// the prompt came back, -1 otherwise; the wait cursor is on when it returns.
int GuidedReboot(Reporter& reporter, KeyRequest keys);
// The OK-key and four-key reboots, reporting to CurrentReporter().
int RebootT();
int Reboot4T();

}  // namespace rl
