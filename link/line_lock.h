// The instrument line carries one exchange at a time.
//
// While the update worker runs, the window's close handling also has commands to send (the marker
// files). Whoever talks to the instrument holds the line for the whole of one exchange (a shell
// command with its answer, a whole file transfer), so the close handling's commands can only go
// out between two exchanges of the worker, never inside one.
//
// The lock is recursive: an exchange may be made of smaller exchanges (a transfer sends its
// receive command through the shell exchange). Never hold it across an operator pop-up.
#pragma once

#include <mutex>

namespace rl {

using LineGuard = std::unique_lock<std::recursive_timed_mutex>;

// Blocks until the line is free (worker side).
[[nodiscard]] LineGuard HoldLine();

// For the operator-interface thread: waits for the line while the window keeps being served,
// because the worker that holds the line may itself be waiting for the window (a trace line
// shown through the operator-interface thread).
[[nodiscard]] LineGuard HoldLineServingEvents();

// True while some thread holds the line (diagnostics and tests).
bool LineBusy();

}  // namespace rl
