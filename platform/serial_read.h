// What the system backends share of a read: the deadline on the installed clock, and the bytes a
// backend has taken from the device but not yet handed to the loader.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/clock.h"
#include "platform/serial.h"

namespace rl {

using SteadyClock = std::chrono::steady_clock;

// The real moment a read of `programSeconds` ends. A time-out too long to represent is as good as
// none.
inline SteadyClock::time_point DeadlineAfter(double programSeconds) {
  const double real = CurrentClock().RealSeconds(std::max(0.0, programSeconds));
  if (!(real < 1e9)) return SteadyClock::time_point::max();
  return SteadyClock::now() +
         std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(real));
}

// Moves buffered bytes to the caller, up to `max` or the terminator (consumed, not stored); true
// when the read is satisfied. What is left stays in `pending` for the next read.
inline bool TakePending(std::vector<std::uint8_t>& pending, std::uint8_t* buf, int max,
                        int terminator, ReadResult* result) {
  std::size_t used = 0;
  bool done = false;
  while (used < pending.size() && result->count < max) {
    const std::uint8_t b = pending[used++];
    if (terminator >= 0 && b == static_cast<std::uint8_t>(terminator)) {
      result->stop = ReadStop::kTerminator;
      done = true;
      break;
    }
    buf[result->count++] = b;
  }
  pending.erase(pending.begin(), pending.begin() + static_cast<long>(used));
  if (!done && result->count == max) {
    result->stop = ReadStop::kCount;
    done = true;
  }
  return done;
}

}  // namespace rl
