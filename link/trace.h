// Small helpers shared by everything that talks to the instrument.
#pragma once

#include <string_view>

#include "platform/serial.h"
#include "shell/reporter.h"
#include "shell/run_context.h"

namespace rl {

// Mirrors what went over the line (the trace box of the window).
inline void Trace(RunContext& run, std::string_view text) { run.reporter.Trace(text); }

// The end of `run`: the clock stops, the blinking warning is over and the status line says how the
// run ended. The end may be reached on the worker while a tick of the window's timer is under way.
// Without a reporter: the run's own.
void ShowEndStatus(RunContext& run, std::string_view text);
void ShowEndStatus(RunContext& run, Reporter& reporter, std::string_view text);
// For the timer's tick, after it has blinked: once the run's end has been shown its text is put
// back, whichever of the two writes came last.
void KeepEndStatus(RunContext& run);
// A new run begins: the status line blinks again.
void ClearEndStatus(RunContext& run);
// Whether the run's end has been shown (and not cleared by a new run since).
bool EndStatusShown(RunContext& run);

// Discards both queues of a port, input first, so that an answer is never mixed with an older one.
inline void FlushBoth(int port) {
  FlushInQ(port);
  FlushOutQ(port);
}

}  // namespace rl
