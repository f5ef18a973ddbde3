// In-process serial backend: the loader's port talks to an object in the same process (the
// simulated instrument) on the installed clock, with no threads and no operating-system device.
//
// With a VirtualClock a read that finds no data advances the clock to the moment the peer next
// produces output, or to the read's deadline, whichever comes first; so protocol waits cost no
// real time and every run is deterministic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>

#include "platform/serial.h"

namespace rl {

// The far end of an in-process serial line. All times are program seconds on the installed clock.
class SerialPeer {
 public:
  static constexpr double kNever = std::numeric_limits<double>::infinity();

  virtual ~SerialPeer() = default;
  virtual void OnOpen(double /*now*/) {}
  virtual void OnClose(double /*now*/) {}
  // Bytes written by the loader at time `now`.
  virtual void Receive(std::span<const std::uint8_t> bytes, double now) = 0;
  // Lets the peer run everything it has scheduled up to `now` (output, restarts, erases).
  virtual void Advance(double now) = 0;
  // Takes up to out.size() bytes of output that is ready; returns the count.
  virtual std::size_t Take(std::span<std::uint8_t> out) = 0;
  // Discards output that is ready but not yet taken (the loader flushed its input queue).
  virtual void DiscardPending() = 0;
  // Discards bytes the loader wrote that have not crossed the line yet (it flushed its output
  // queue). A peer that takes every byte at once has nothing to discard.
  virtual void DiscardUnsent(double /*now*/) {}
  // How many more bytes Receive takes at `now` before it loses them (a front that can make its
  // writer wait reads no more than this); unbounded for a peer that takes every byte at once.
  virtual std::size_t ReceiveRoom(double /*now*/) {
    return std::numeric_limits<std::size_t>::max();
  }
  // The earliest time at which Advance would produce output or change state, kNever when the
  // peer waits for input only.
  virtual double NextEventTime() const = 0;
  // false once the line is broken (cable pulled): reads and writes then fail.
  virtual bool LinkUp() const { return true; }
};

class InProcessSerialBackend : public SerialBackend {
 public:
  InProcessSerialBackend();
  ~InProcessSerialBackend() override;
  // Makes `port` lead to `peer`. A port without a peer fails to open.
  void Attach(int port, std::shared_ptr<SerialPeer> peer);
  void Detach(int port);
  bool IsOpen(int port) const;

  int Open(int port, const SerialSettings& settings) override;
  int Close(int port) override;
  int FlushInput(int port) override;
  int FlushOutput(int port) override;
  int Write(int port, const std::uint8_t* data, int count) override;
  ReadResult Read(int port, std::uint8_t* buf, int max, int terminator,
                  double timeoutSeconds) override;
  int Interrupt(int port, bool on) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace rl
