// The simulated instruments the demo's loader talks to, each on a line of its own, and the
// operator's hands on their keys. Each build links one implementation:
//   line_pty.cpp        each on a pseudo-terminal served by a thread of its own, reached through
//                       the POSIX serial code (Linux);
//   line_inprocess.cpp  in the loader's own process, behind the in-process serial backend, each on
//                       a COM port name of its own (Windows).
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/ftdi.h"
#include "sim/instrument.h"
#include "sim/state_file.h"

namespace rl::demo {

class SimulatedLines {
 public:
  virtual ~SimulatedLines() = default;
  // Starts the instruments and installs the serial backend that leads to them and one converter
  // listing that shows them all, in order. `folder` is the demo's program folder. Returns false
  // with `error` set (the instruments started so far are stopped again by Stop or the destructor).
  virtual bool Start(const std::string& folder, std::string& error) = 0;
  virtual int Count() const = 0;
  // Where the loader finds instrument i (0-based: "/dev/pts/3", "COM9"), once started.
  virtual std::string Device(int i) const = 0;
  // The loader's port number for instrument i's device, once started.
  virtual int PortOf(int i) const = 0;
  // The converters the listing shows, in order (empty before Start).
  virtual std::vector<Converter> Listing() const = 0;
  // The operator's hands on the instrument the loader reaches on `port`: the keys held from now on
  // that instrument's time. A port that leads to none of them is ignored.
  virtual void HoldFourKeys(int port) = 0;
  virtual void HoldOkKey(int port) = 0;
  // Stops serving; the loader's ports then fail. What each instrument did while it served, in
  // order (all 0 for one never started).
  virtual std::vector<sim::Counters> Stop() = 0;
};

// The instruments of `configs`, their time running `timeScale` times faster than real time, as the
// installed clock does. With a `statePath` each instrument is the one kept in its file
// (InstrumentStatePath) when it exists (sim/state_file.h), and Stop leaves it there.
std::unique_ptr<SimulatedLines> MakeSimulatedLines(std::vector<sim::InstrumentConfig> configs,
                                                   double timeScale, std::string statePath = {});

// Instrument k (1-based) of a bench built from `config`: its own serial number and USB serial
// number, so that runs, records and reports tell them apart. Instrument 1 is `config` unchanged.
inline sim::InstrumentConfig NumberedInstrument(sim::InstrumentConfig config, int k) {
  if (k <= 1) return config;
  config.serialNumber += k - 1;
  // "FT4093A1" for the first: the trailing number is the instrument's.
  std::string& usb = config.usbSerialNumber;
  usb.erase(usb.find_last_not_of("0123456789") + 1);
  usb += std::to_string(k);
  return config;
}

// The name of instrument k's line in the program folder: "ttyRL4093", "ttyRL4093-2", ...
inline std::string LineName(int k) {
  return k <= 1 ? std::string("ttyRL4093") : "ttyRL4093-" + std::to_string(k);
}

// The file that keeps instrument k (1-based) of `statePath`: the first is kept in the file itself,
// so that a one-instrument run goes on with it; instrument k in FILE-k, the number before the
// extension ("bench.state" -> "bench-2.state").
inline std::string InstrumentStatePath(const std::string& statePath, int k) {
  if (statePath.empty() || k <= 1) return statePath;
  const std::filesystem::path path(statePath);
  std::filesystem::path name = path.stem();
  name += "-" + std::to_string(k);
  name += path.extension();
  return (path.parent_path() / name).string();
}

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
