// Bringing the instrument back into service after programming: measurement memory, settings,
// co-processor loader, configuration partition with the adjustment file, restarts and clock.
#pragma once

#include <string_view>

#include "update/steps.h"

namespace rl {

// Runs the restoration and names the end the run must take (the caller takes it).
EndPath RestoreInstrument(RunContext& run);

// The size figure of a "df /mem" answer: on the line after the first, the number that follows the
// first number and its two tabs. false when the answer does not have that shape.
bool ParseDfSize(std::string_view answer, int& size);

// Below this figure the measurement memory is not configured properly.
inline constexpr int kMinMeasurementMemory = 8300000;

}  // namespace rl
