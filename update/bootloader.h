// Replacing the main processor's bootloader, before anything else is programmed.
#pragma once

namespace rl {

struct RunContext;

// Writes the bootloader images (three steps, or two when the installed bootloader is of version
// 2) and has the operator restart the instrument with its OK key. 0 when the new bootloader
// answers; -1 on any failure (the caller takes the abort path).
int ProgBootloader(RunContext& run);

}  // namespace rl
