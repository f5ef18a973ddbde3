// The simulated instrument kept in a file between runs (rl4093-sim --state, rl4093-demo --state),
// so that a second run meets the instrument the first one left: its partitions, files, versions,
// co-processor flash and clock. The file is the JSON text of Instrument::SaveState. A file that
// cannot be read or is not such a state is refused, never replaced.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sim/instrument.h"

namespace rl::sim {

// Loads `path` into `instrument` (not served yet) when the file exists: *loaded says whether it
// did. Returns "" (loaded, or no file there) or why the file is refused.
std::string LoadStateFile(const std::string& path, Instrument& instrument, bool* loaded);

// Whether `path` can keep an instrument: "" when it does not exist yet (and its folder does) or
// holds a state this simulator loads, otherwise why not. Reads the file only.
std::string CheckStateFile(const std::string& path);

// Writes the instrument's state to `path` atomically: into a file beside it, then renamed over
// it, so that `path` holds either the old state or the new one whole. Returns "" or why not.
std::string SaveStateFile(const std::string& path, const Instrument& instrument);

// The faults that set what a new instrument holds (its model, bootloader version, missing version
// files, no adjustment in /mnt) rather than how it behaves: an instrument loaded from a state
// holds what the state says instead.
bool FaultShapesNewInstrument(std::string_view name);
// The faults of `config` that FaultShapesNewInstrument names, as given ("old-bootloader-1").
std::vector<std::string> FaultsShapingNewInstrument(const InstrumentConfig& config);

}  // namespace rl::sim
