#include "link/line_lock.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include "shell/run_context.h"

namespace rl {
namespace {

// Short enough that a waiting window stays responsive, long enough not to spin the processor.
constexpr auto kServeSlice = std::chrono::milliseconds(5);
constexpr auto kYieldSlice = std::chrono::milliseconds(1);

// How many guards this thread holds: a nested exchange never waits for the window, whose turn
// comes when the outer exchange ends.
thread_local int t_depth = 0;

}  // namespace

LineGuard::LineGuard(std::unique_lock<std::recursive_timed_mutex> lock) : lock_(std::move(lock)) {
  if (lock_.owns_lock()) ++t_depth;
}

LineGuard::LineGuard(LineGuard&& other) noexcept : lock_(std::move(other.lock_)) {}

LineGuard& LineGuard::operator=(LineGuard&& other) noexcept {
  if (this != &other) {
    Release();
    lock_ = std::move(other.lock_);
  }
  return *this;
}

LineGuard::~LineGuard() { Release(); }

void LineGuard::Release() {
  if (!lock_.owns_lock()) return;
  --t_depth;
  lock_.unlock();
}

LineGuard HoldLine(Line& line) {
  // Threads of the window waiting for the line: a worker's new exchange lets them go first.
  if (t_depth == 0) {
    while (line.windowWaiting.load() > 0) std::this_thread::sleep_for(kYieldSlice);
  }
  return LineGuard(std::unique_lock<std::recursive_timed_mutex>(line.exchangeLock));
}

LineGuard HoldLineServingEvents(RunContext& run) {
  Line& line = run.line;
  std::unique_lock<std::recursive_timed_mutex> held(line.exchangeLock, std::defer_lock);
  ++line.windowWaiting;
  while (!held.try_lock_for(kServeSlice)) run.reporter.Refresh();
  --line.windowWaiting;
  return LineGuard(std::move(held));
}

bool LineBusy(Line& line) {
  std::unique_lock<std::recursive_timed_mutex> probe(line.exchangeLock, std::try_to_lock);
  // A recursive lock taken by this thread says nothing about other threads; callers ask from a
  // thread that does not hold the line.
  return !probe.owns_lock();
}

bool WindowWaitsForLine(Line& line) { return line.windowWaiting.load() > 0; }

}  // namespace rl
