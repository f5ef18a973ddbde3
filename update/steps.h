// The small procedures the update sequence repeats between its steps, and the ways a run ends.
#pragma once

#include <string>
#include <string_view>

#include "link/trace.h"
#include "platform/uir.h"
#include "link/line_lock.h"
#include "link/shell_protocol.h"

namespace rl {

// How the worker leaves a run. Every failure finally goes through the abort path.
enum class EndPath {
  kSuccess,
  kAbort,
  kImpossibleEndLine,      // update impossible: support message, end line in the trace
  kImpossiblePanelHidden,  // update impossible: support message, please-wait panel hidden
};

// Runs one exchange with the instrument holding the line, so that the window's close handling
// cannot put its commands inside it. Never around an operator pop-up.
template <class F>
auto OnLine(F&& exchange) {
  LineGuard line = HoldLine();
  return exchange();
}

// Discards what the instrument sent and what is still waiting to go out.
void FlushPort();

// 0 when the link still answers after an exchange that returned `result`; -1 fails the step.
// A serial error or time-out left by the latest call is settled by probing the prompt.
int LinkCheck(int result = 0);

// Restarts the instrument's shell and checks that the prompt comes back; 0 or -1.
int RestartAndProbe();

// Starts a timed phase of `minutes` for the progress gauge.
void TimedPhase(int minutes);

// Makes the four controls of an operation group usable (flag 1) or greys them (flag 0).
void GroupSetup(const OperationGroup& group, int flag);

// Shows the please-wait panel with the "being reset" text, loading it when it is not there.
void ShowWaitPanel();

// Full path of a firmware image of the "version" folder; "" (and a log line) when the path does
// not fit the loader's path buffer.
std::string ImagePath(std::string_view fileName);

// Waits for the "ok" that the instrument prints when it has finished erasing a partition, raising
// flag_transfert so that the gauge runs meanwhile. 0 when it came; -1 when the link failed or the
// erase outlasted kEraseOkLimitSeconds (both logged).
int WaitEraseOk();
// Four times the longest erase the run budgets for (14 minutes for the final bootloader).
inline constexpr double kEraseOkLimitSeconds = 60.0 * 60.0;

// What the configuration partition "/etc" holds as far as the adjustment file goes; the failure
// paths tell the technician when "/etc" was re-created and the file not copied back.
enum class EtcState {
  kUntouched,       // "/etc" as the instrument had it
  kRecreating,      // the re-creation of "/etc" has been asked for; ".adjust" not back yet
  kAdjustRestored,  // ".adjust" (and ".oldadj") seen in the re-created "/etc"
};
void SetEtcState(EtcState state);
EtcState CurrentEtcState();

// The ends of a run. Each leaves portCom closed and finTrans at 1.
void SuccessEnd();
void UpdateImpossible(EndPath variant);
void AbortPath();
// Runs the end named by `path`.
void TakeEndPath(EndPath path);

}  // namespace rl
