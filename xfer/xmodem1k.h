// XMODEM-1K with CRC-16 to the main processor's receiver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "link/result.h"
#include "shell/run_context.h"

namespace rl {

// CRC-16/XMODEM (polynomial 0x1021, initial value 0).
std::uint16_t crc16_ccitt(const std::uint8_t* data, std::size_t count);

struct ImageBytes;

// Sends `image`, the bytes as they were read (and checked) by the caller, on `run.line`; the run's
// progress fields follow the transfer, and the result carries the cause of a failure. Its code:
// 0 success, -1 a block refused six times, -2 the receiver cancelled, -4 any other failure (an
// empty image among them: the receive command is then never sent).
Result SendXModem1k(RunContext& run, const ImageBytes& image, std::string_view receiveCommand,
                    int minutes);
// The same for the file at `imagePath`, read whole first (an unreadable file is -4, nothing sent).
Result SendXModem1k(RunContext& run, std::string_view imagePath, std::string_view receiveCommand,
                    int minutes);

}  // namespace rl
