// The instrument line carries one exchange at a time.
//
// While the update worker runs, the window's close handling also has commands to send (the marker
// files). Whoever talks to the instrument holds the line for the whole of one exchange (a shell
// command with its answer, a whole file transfer), so the close handling's commands can only go
// out between two exchanges of the worker, never inside one. The window's thread goes first: once
// it waits for the line, the worker's next exchange waits until the window has had its turn,
// however quickly the worker's exchanges follow one another.
//
// The lock is recursive: an exchange may be made of smaller exchanges (a transfer sends its
// receive command through the shell exchange). Never hold it across an operator pop-up.
#pragma once

#include <mutex>

#include "shell/run_context.h"

namespace rl {

// Holds a line from construction (by HoldLine or HoldLineServingEvents) to destruction.
class LineGuard {
 public:
  LineGuard() = default;
  explicit LineGuard(std::unique_lock<std::recursive_timed_mutex> lock);
  LineGuard(LineGuard&& other) noexcept;
  LineGuard& operator=(LineGuard&& other) noexcept;
  LineGuard(const LineGuard&) = delete;
  LineGuard& operator=(const LineGuard&) = delete;
  ~LineGuard();

  bool owns_lock() const { return lock_.owns_lock(); }

 private:
  void Release();
  std::unique_lock<std::recursive_timed_mutex> lock_;
};

// Blocks until `line` is free (worker side); a first hold on this thread also lets a waiting
// window's thread go first.
[[nodiscard]] LineGuard HoldLine(Line& line);

// For the operator-interface thread: waits for the run's line while the window keeps being served,
// because the worker that holds the line may itself be waiting for the window (a trace line
// shown through the operator-interface thread).
[[nodiscard]] LineGuard HoldLineServingEvents(RunContext& run);

// True while some thread holds `line` (diagnostics and tests).
bool LineBusy(Line& line);
// True while the operator-interface thread waits for `line` (tests).
bool WindowWaitsForLine(Line& line);

}  // namespace rl
