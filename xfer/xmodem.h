// XMODEM with an 8-bit checksum to the co-processor loader tool.
#pragma once

#include <string_view>

namespace rl {

// 0 success; -4 the transfer failed or its end was not acknowledged; -1 the shell prompt did not
// come back after leaving the loader.
int SendXModem(std::string_view imagePath, int minutes);

}  // namespace rl
