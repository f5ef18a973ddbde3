// Serves a simulated instrument on a pseudo-terminal, in real or scaled time, on a thread of its
// own: a terminal program or a test opens the slave side (or the symlink) as if it were the
// instrument's USB-serial port.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "sim/instrument.h"

namespace rl::sim {

class PtyFront {
 public:
  // Instrument time runs `timeScale` times faster than real time (1 = real time).
  PtyFront(InstrumentConfig config, double timeScale = 1.0);
  // Serves an instrument built by the caller (one loaded from a state, sim/state_file.h).
  PtyFront(std::shared_ptr<Instrument> instrument, double timeScale = 1.0);
  // Serves another far end (the co-processor's boot ROM) instead of an instrument; the operator
  // and inspection calls then do nothing.
  PtyFront(std::shared_ptr<SerialPeer> peer, double timeScale = 1.0);
  ~PtyFront();  // stops the thread, closes the terminal, removes the link
  PtyFront(const PtyFront&) = delete;
  PtyFront& operator=(const PtyFront&) = delete;

  // Opens the pseudo-terminal (slave side in raw mode) and, when linkPath is not empty, makes it a
  // symlink to the slave (replacing a symlink already there, never another kind of file). Starts
  // the serving thread. Returns false with `error` set on failure.
  bool Start(const std::string& linkPath, std::string& error);
  void Stop();
  const std::string& SlavePath() const;

  // The operator and inspection calls of the instrument, made under the front's lock with the
  // instrument's current time.
  void HoldFourKeys();
  void HoldOkKey();
  void ReleaseKeys();
  // Runs `fn` on the instrument under the front's lock (inspection from another thread).
  void Inspect(const std::function<void(const Instrument&, double now)>& fn);
  double Now() const;  // instrument seconds since Start

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace rl::sim
