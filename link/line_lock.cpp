#include "link/line_lock.h"

#include <chrono>

#include "platform/ui.h"

namespace rl {
namespace {

std::recursive_timed_mutex& Line() {
  static std::recursive_timed_mutex line;
  return line;
}

// Short enough that a waiting window stays responsive, long enough not to spin the processor.
constexpr auto kServeSlice = std::chrono::milliseconds(5);

}  // namespace

LineGuard HoldLine() { return LineGuard(Line()); }

LineGuard HoldLineServingEvents() {
  LineGuard line(Line(), std::defer_lock);
  while (!line.try_lock_for(kServeSlice)) ProcessDrawEvents();
  return line;
}

bool LineBusy() {
  LineGuard probe(Line(), std::try_to_lock);
  // A recursive lock taken by this thread says nothing about other threads; callers ask from a
  // thread that does not hold the line.
  return !probe.owns_lock();
}

}  // namespace rl
