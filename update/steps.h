// The small procedures the update sequence repeats between its steps, and the ways a run ends.
#pragma once

#include <string>
#include <string_view>

#include "link/line_lock.h"
#include "link/shell_protocol.h"
#include "link/trace.h"
#include "platform/uir.h"
#include "update/pieces.h"

namespace rl {

// How the worker leaves a run. Every failure finally goes through the abort path.
enum class EndPath {
  kSuccess,
  kAbort,
  kImpossibleEndLine,      // update impossible: support message, end line in the trace
  kImpossiblePanelHidden,  // update impossible: support message, please-wait panel hidden
};

// Runs one exchange with the instrument holding the run's line, so that the window's close
// handling cannot put its commands inside it. Never around an operator pop-up.
template <class F>
auto OnLine(RunContext& run, F&& exchange) {
  LineGuard line = HoldLine(run.line);
  return exchange();
}

// Discards what the instrument sent and what is still waiting to go out.
void FlushPort(RunContext& run);

// 0 when the link still answers after an exchange that returned `result`; -1 fails the step.
// A serial error or time-out left by the latest call is settled by probing the prompt.
int LinkCheck(RunContext& run, int result = 0);

// Restarts the instrument's shell and checks that the prompt comes back; 0 or -1.
int RestartAndProbe(RunContext& run);

// Starts a timed phase of `minutes` for the progress gauge.
void TimedPhase(RunContext& run, int minutes);

// Makes the four controls of an operation group usable (flag 1) or greys them (flag 0).
void GroupSetup(RunContext& run, const OperationGroup& group, int flag);

// Shows the please-wait panel with the "being reset" text, loading it when it is not there.
void ShowWaitPanel(RunContext& run);

// Full path of a firmware image of the "version" folder; "" (and a log line) when the path does
// not fit the loader's path buffer.
std::string ImagePath(RunContext& run, std::string_view fileName);

// Waits for the "ok" that the instrument prints when it has finished erasing a partition, raising
// flag_transfert so that the gauge runs meanwhile. 0 when it came; -1 when the link failed or the
// erase outlasted kEraseOkLimitSeconds (both logged).
int WaitEraseOk(RunContext& run);
// Four times the longest erase the run budgets for (14 minutes for the final bootloader).
inline constexpr double kEraseOkLimitSeconds = 60.0 * 60.0;

// Records `state` for `piece` and shows it on the lights of the operation group that shows the
// piece (the group of the image being written into it), when it has one.
void SetPiece(RunContext& run, Piece piece, PieceState state);
// `image` is to be written into `piece`: from now on the piece shows on that image's group.
void AimPiece(RunContext& run, Piece piece, std::string_view image);

// The lights of an operation group for a piece in `state`: the erase light lit once an erase was
// asked (green when confirmed), the write light lit once a transfer began (green when the
// instrument took the image whole, red when it broke off). While the run goes on a step under
// way shows in amber; once it is over, a step left under way shows in red.
struct GroupLights {
  int erase = 0, eraseColor = 0, write = 0, writeColor = 0;
};
GroupLights LightsFor(PieceState state, bool runOver);

// ---- A run stopped by the operator ----
// The operator asked to stop the run (Exit, or the window's close box): the run's exchanges find
// no port from now on, and the port is kept for the worker's own end, which leaves the instrument
// in a known state. Discovery and the preparation stop waiting on the instrument at once: the
// reads waiting on the line are interrupted. An update (`betweenExchanges`) stops at the end of
// its exchange in progress, an erase with its transfer being one, so that the instrument is not
// left inside a transfer; the caller does not wait for it. Any thread; only the first call acts.
void AskStop(RunContext& run, bool betweenExchanges = false);
bool StopAsked(RunContext& run);
// Worker: the stopped run's line back, its reads resumed; the port, 0 when none is left open.
int ResumeStoppedLine(RunContext& run);
// Discovery or the preparation was stopped: the marker files the preparation wrote are removed,
// the record ends, the operator is told what the instrument is left with, and the program ends.
// Only the first call acts.
void StoppedEnd(RunContext& run);

// An end message: waits for `button`; when the run left a service report, a second button opens
// it and the message comes back, until `button` is pressed. A run of a bench shows no message of
// its own: its row says how it ended, and the bench's summary tells them all.
void EndMessage(RunContext& run, std::string_view title, const std::string& text,
                std::string_view button, const std::string& report);
// The run's end ends the program, except on a bench, whose window stays for the other
// instruments.
void QuitProgram(RunContext& run);
// "The service report is in: ..." on a line of its own, "" without a report.
std::string ReportLine(const std::string& report);

// The ends of a run. Each leaves portCom closed and finTrans at 1. A failure end first tells the
// operator why the run stops and that the instrument is to be restarted with its keys; its last
// message says what the instrument is left with. A run the operator stopped ends the program
// once that message is answered.
void SuccessEnd(RunContext& run);
void UpdateImpossible(RunContext& run, EndPath variant);
void AbortPath(RunContext& run);
// Runs the end named by `path`.
void TakeEndPath(RunContext& run, EndPath path);

}  // namespace rl
