// The calendar time of a moment in the system's time zone, for the dates and times the loader
// shows and writes.
#pragma once

#include <ctime>

namespace rl {

inline bool ToLocalTime(std::time_t t, std::tm* out) {
#ifdef _WIN32
  return localtime_s(out, &t) == 0;
#else
  return localtime_r(&t, out) != nullptr;
#endif
}

}  // namespace rl
