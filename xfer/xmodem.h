// XMODEM with an 8-bit checksum to the co-processor loader tool.
#pragma once

#include <string_view>

namespace rl {

// 0 success; -4 the image is empty or unreadable (nothing is sent), a block was not acknowledged
// within its attempts or its time, or the end was not acknowledged; -1 the shell prompt did not
// come back after leaving the loader.
int SendXModem(std::string_view imagePath, int minutes);

}  // namespace rl
