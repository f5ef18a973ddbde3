// The simulated instrument the demo's loader talks to, and the operator's hands on its keys. Each
// build links one implementation:
//   line_pty.cpp        on a pseudo-terminal served by a thread of its own, reached through the
//                       POSIX serial code (Linux);
//   line_inprocess.cpp  in the loader's own process, behind the in-process serial backend, on a
//                       COM port name of its own (Windows).
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "sim/instrument.h"
#include "sim/state_file.h"

namespace rl::demo {

class SimulatedLine {
 public:
  virtual ~SimulatedLine() = default;
  // Starts the instrument and installs the serial backend that leads to it and the converter list
  // that shows it. `folder` is the demo's program folder. Returns false with `error` set.
  virtual bool Start(const std::string& folder, std::string& error) = 0;
  // Where the loader finds the instrument ("/dev/pts/3", "COM9"), once started.
  virtual std::string Device() const = 0;
  // The operator's hands: the keys held from now on the instrument's time.
  virtual void HoldFourKeys() = 0;
  virtual void HoldOkKey() = 0;
  // Stops serving; the loader's port then fails. What the instrument did while it served (all 0
  // when it was never started).
  virtual sim::Counters Stop() = 0;
};

// The instrument of `config`, its time running `timeScale` times faster than real time, as the
// installed clock does. With a `statePath` the instrument is the one kept in that file when it
// exists (sim/state_file.h), and Stop leaves it there.
std::unique_ptr<SimulatedLine> MakeSimulatedLine(sim::InstrumentConfig config, double timeScale,
                                                 std::string statePath = {});

// For the lines: the instrument of `config`, or the one kept in `statePath`. Null with `error`
// set when the file is refused.
inline std::shared_ptr<sim::Instrument> KeptInstrument(const sim::InstrumentConfig& config,
                                                       const std::string& statePath,
                                                       std::string& error) {
  auto instrument = std::make_shared<sim::Instrument>(config);
  if (statePath.empty()) return instrument;
  bool loaded = false;
  error = sim::LoadStateFile(statePath, *instrument, &loaded);
  if (!error.empty()) return nullptr;
  if (loaded) {
    std::printf("rl4093-demo: the simulated instrument is the one kept in %s\n", statePath.c_str());
    for (const std::string& fault : sim::FaultsShapingNewInstrument(config))
      std::printf("rl4093-demo: --fault %s left out: it sets what a new instrument holds\n",
                  fault.c_str());
  }
  return instrument;
}

// For the lines: leaves the instrument in `statePath` (when there is one), saying so when it
// cannot.
inline void KeepInstrument(const sim::Instrument& instrument, const std::string& statePath) {
  if (statePath.empty()) return;
  const std::string why = sim::SaveStateFile(statePath, instrument);
  if (why.empty()) {
    std::printf("rl4093-demo: simulated instrument kept in %s\n", statePath.c_str());
  } else {
    std::fprintf(stderr, "rl4093-demo: the simulated instrument is not kept: %s\n", why.c_str());
  }
}

}  // namespace rl::demo
