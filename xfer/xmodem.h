// XMODEM with an 8-bit checksum to the co-processor loader tool.
#pragma once

#include <string_view>

#include "link/result.h"
#include "shell/run_context.h"

namespace rl {

struct ImageBytes;

// Sends `image`, the bytes as they were read (and checked) by the caller, on `run.line`; the run's
// progress fields follow the transfer, and the result carries the cause of a failure. Its code:
// 0 success; -4 the image is empty or holds a NUL byte (nothing is sent), a block was not
// acknowledged within its attempts or its time, or the end was not acknowledged; -1 the shell
// prompt did not come back after leaving the loader.
Result SendXModem(RunContext& run, const ImageBytes& image, int minutes);
// The same for the file at `imagePath`, read whole first (an unreadable file is -4, nothing sent).
Result SendXModem(RunContext& run, std::string_view imagePath, int minutes);

}  // namespace rl
