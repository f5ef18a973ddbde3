// What a service record needs of the system: the PC's name, the moment it was made in a form
// that names one instant anywhere, and a file created only under a name that is still free.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace rl {

// The PC's network name as the operating system reports it; "" when it cannot be read.
std::string HostName();

// ISO 8601 local date and time with the zone's offset, "2025-12-15T11:00:00+01:00": a record read
// on another PC, or after a change of daylight-saving time, still names one moment.
std::string IsoLocalTime(std::chrono::system_clock::time_point when);

// IsoLocalTime of the installed clock's calendar time (the virtual clock's in tests).
std::string IsoNow();

// Creates `path` and writes `bytes` to it, never replacing a file already there: 0 when written,
// kFileExists when a file of that name exists (nothing is touched), otherwise the negative errno
// value of the failure (a file that could not be written whole is removed again).
inline constexpr int kFileExists = 1;
int WriteNewFile(const std::string& path, std::string_view bytes);

}  // namespace rl
