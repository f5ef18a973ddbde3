// The simulated instrument the demo's loader talks to, and the operator's hands on its keys. Each
// build links one implementation:
//   line_pty.cpp        on a pseudo-terminal served by a thread of its own, reached through the
//                       POSIX serial code (Linux);
//   line_inprocess.cpp  in the loader's own process, behind the in-process serial backend, on a
//                       COM port name of its own (Windows).
#pragma once

#include <memory>
#include <string>

#include "sim/instrument.h"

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
  // Stops serving; the loader's port then fails.
  virtual void Stop() = 0;
};

// The instrument of `config`, its time running `timeScale` times faster than real time, as the
// installed clock does.
std::unique_ptr<SimulatedLine> MakeSimulatedLine(sim::InstrumentConfig config, double timeScale);

}  // namespace rl::demo
