// The in-process serial line to the simulated instrument.
#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/clock.h"
#include "platform/serial_peer.h"

namespace rl {

namespace {

// Real seconds a read sleeps at most before it looks at the peer again on a non-virtual clock.
constexpr double kRealSlice = 0.005;
// A peer that keeps announcing an event at the present moment without producing anything would
// hold a read for ever; after this many rounds without progress the read waits for its deadline.
constexpr int kMaxIdleRounds = 1000;

struct Port {
  std::shared_ptr<SerialPeer> peer;
  bool open = false;
  std::vector<std::uint8_t> pending;  // taken from the peer, not yet handed to the loader
};

}  // namespace

struct InProcessSerialBackend::Impl {
  mutable std::mutex mutex;
  std::map<int, std::shared_ptr<Port>> ports;
  // Ports whose reads stop at once until resumed. A lock of their own, taken after `mutex` when
  // both are: the far end may be running code of the caller's under `mutex` (a test's peer) while
  // another thread interrupts the reads.
  mutable std::mutex interruptMutex;
  std::set<int> interrupted;

  bool Interrupted(int port) const {
    std::lock_guard<std::mutex> lock(interruptMutex);
    return interrupted.count(port) != 0;
  }
  void SetInterrupted(int port, bool on) {
    std::lock_guard<std::mutex> lock(interruptMutex);
    if (on)
      interrupted.insert(port);
    else
      interrupted.erase(port);
  }

  // The open port with a peer, or null.
  std::shared_ptr<Port> OpenPort(int port) const {
    auto it = ports.find(port);
    if (it == ports.end() || !it->second->open || !it->second->peer) return nullptr;
    return it->second;
  }
};

InProcessSerialBackend::InProcessSerialBackend() : impl_(std::make_unique<Impl>()) {}
InProcessSerialBackend::~InProcessSerialBackend() = default;

void InProcessSerialBackend::Attach(int port, std::shared_ptr<SerialPeer> peer) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto fresh = std::make_shared<Port>();
  fresh->peer = std::move(peer);
  impl_->ports[port] = std::move(fresh);
}

void InProcessSerialBackend::Detach(int port) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->ports.erase(port);
}

bool InProcessSerialBackend::IsOpen(int port) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->OpenPort(port) != nullptr;
}

int InProcessSerialBackend::Open(int port, const SerialSettings& /*settings*/) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto it = impl_->ports.find(port);
  if (it == impl_->ports.end() || !it->second->peer) return kRs232OpenFailed;
  Port& p = *it->second;
  if (!p.peer->LinkUp()) return kRs232OpenFailed;
  const double now = CurrentClock().Now();
  // Opening an open port starts it afresh, as closing and opening it would.
  if (p.open) p.peer->OnClose(now);
  p.pending.clear();
  impl_->SetInterrupted(port, false);
  p.open = true;
  p.peer->OnOpen(now);
  return 0;
}

int InProcessSerialBackend::Close(int port) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto p = impl_->OpenPort(port);
  if (!p) return kRs232NotOpen;
  p->open = false;
  p->pending.clear();
  p->peer->OnClose(CurrentClock().Now());
  return 0;
}

int InProcessSerialBackend::Interrupt(int port, bool on) {
  impl_->SetInterrupted(port, on);
  return 0;
}

int InProcessSerialBackend::FlushInput(int port) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto p = impl_->OpenPort(port);
  if (!p) return kRs232NotOpen;
  if (!p->peer->LinkUp()) return kRs232IoError;
  // Output the peer has produced by now was in the input queue and goes with it.
  p->peer->Advance(CurrentClock().Now());
  p->pending.clear();
  p->peer->DiscardPending();
  return 0;
}

int InProcessSerialBackend::FlushOutput(int port) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto p = impl_->OpenPort(port);
  if (!p) return kRs232NotOpen;
  if (!p->peer->LinkUp()) return kRs232IoError;
  // What the peer has not taken off the line by now is dropped, as a purge of the port's
  // transmit queue drops it.
  p->peer->DiscardUnsent(CurrentClock().Now());
  return 0;
}

int InProcessSerialBackend::Write(int port, const std::uint8_t* data, int count) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto p = impl_->OpenPort(port);
  if (!p) return kRs232NotOpen;
  if (!p->peer->LinkUp()) return kRs232IoError;
  const double now = CurrentClock().Now();
  // Whatever the peer had scheduled before this moment happens before it sees the new bytes.
  p->peer->Advance(now);
  if (!p->peer->LinkUp()) return kRs232IoError;
  p->peer->Receive(std::span<const std::uint8_t>(data, static_cast<std::size_t>(count)), now);
  return count;
}

ReadResult InProcessSerialBackend::Read(int port, std::uint8_t* buf, int max, int terminator,
                                        double timeoutSeconds) {
  ReadResult result;
  Clock& clock = CurrentClock();
  const double deadline = clock.Now() + std::max(0.0, timeoutSeconds);
  int idleRounds = 0;
  double lastNow = -1.0;

  // Moves ready bytes to the caller; true when the read is satisfied. On a broken line only the
  // bytes that had already reached the port are handed out.
  auto collect = [&](Port& p) {
    const bool linkUp = p.peer->LinkUp();
    if (linkUp) p.peer->Advance(clock.Now());
    std::array<std::uint8_t, 4096> chunk{};
    while (linkUp) {
      const std::size_t n = p.peer->Take(chunk);
      if (n == 0) break;
      p.pending.insert(p.pending.end(), chunk.begin(), chunk.begin() + static_cast<long>(n));
      if (n < chunk.size()) break;
    }
    std::size_t used = 0;
    bool done = false;
    while (used < p.pending.size()) {
      if (result.count == max) break;
      const std::uint8_t b = p.pending[used++];
      if (terminator >= 0 && b == static_cast<std::uint8_t>(terminator)) {
        result.stop = ReadStop::kTerminator;
        done = true;
        break;
      }
      buf[result.count++] = b;
    }
    p.pending.erase(p.pending.begin(), p.pending.begin() + static_cast<long>(used));
    if (!done && result.count == max) {
      result.stop = ReadStop::kCount;
      done = true;
    }
    return done;
  };

  for (;;) {
    double next = SerialPeer::kNever;
    {
      std::lock_guard<std::mutex> lock(impl_->mutex);
      auto p = impl_->OpenPort(port);
      if (!p) {
        result.stop = ReadStop::kError;
        return result;
      }
      if (collect(*p)) return result;
      if (!p->peer->LinkUp()) {
        result.stop = ReadStop::kError;
        return result;
      }
      // Checked after every advance of time: a stop asked while the read waited ends it there.
      if (impl_->Interrupted(port)) {
        result.stop = ReadStop::kInterrupted;
        return result;
      }
      next = p->peer->NextEventTime();
    }
    const double now = clock.Now();
    if (now >= deadline) break;
    if (now > lastNow) {
      lastNow = now;
      idleRounds = 0;
    } else if (++idleRounds > kMaxIdleRounds) {
      next = SerialPeer::kNever;
    }
    const double target = std::min(next, deadline);
    // The backend's lock is not held while time passes: the clock's observer and other ports'
    // users may run meanwhile.
    if (auto* virtualClock = dynamic_cast<VirtualClock*>(&clock)) {
      virtualClock->AdvanceTo(target);
    } else if (target > now) {
      const double slice = kRealSlice / std::max(clock.RealSeconds(1.0), 1e-9);
      clock.Sleep(std::min(target - now, slice));
    }
  }

  // The deadline has come: whatever the peer produced up to it still belongs to this read.
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto p = impl_->OpenPort(port);
  if (!p) {
    result.stop = ReadStop::kError;
    return result;
  }
  if (collect(*p)) return result;
  if (!p->peer->LinkUp())
    result.stop = ReadStop::kError;
  else
    result.stop = impl_->Interrupted(port) ? ReadStop::kInterrupted : ReadStop::kTimeout;
  return result;
}

}  // namespace rl
