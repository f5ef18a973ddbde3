// The instrument as the line and the operator see it. Every byte it receives crosses the line at
// the line rate and, once across, goes to whatever runs at that moment (the shell, a transfer, the co-processor tool; nobody while it restarts, is
// halted, hangs or its application holds the line), and everything it says leaves at the line
// rate, one chunk after the other. What it does later (answers, boot text, erase dots, time-outs)
// waits in its event queue and runs in time order when the program's clock gets there. The keys
// and the cable act at the moment the operator gives.
#include "sim/instrument.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>

#include "sim/calendar.h"
#include "sim/impl.h"

namespace rl::sim {

namespace {

// Infinity stands for "nothing pending", so `std::min` over the wake-up sources ignores a source
// with nothing queued, and RunUntil stops for any finite target once no source has work.
constexpr double kNeverTime = std::numeric_limits<double>::infinity();

}  // namespace

// `seq` breaks ties between events at the same time in the order they were queued. An event whose
// `generation` no longer matches the current one is skipped by RunUntil and NextEventTime, and
// RunUntil erases it.
void Instrument::Impl::At(double t, std::function<void()> fn) {
  events.push_back(Event{t, seq++, generation, std::move(fn)});
}

// The count runs across the whole text, so with the default period 3, "abcdefg" becomes
// "abc\0def\0g".
std::string Instrument::Impl::WithNuls(std::string_view text) const {
  const Fault* f = cfg.FindFault("nul-bytes");
  if (f == nullptr) return std::string(text);
  const long period = f->param.empty() ? 3 : std::stol(f->param);
  std::string s;
  long n = 0;
  for (char c : text) {
    s.push_back(c);
    if (++n % period == 0) s.push_back('\0');
  }
  return s;
}

// Output is serialised on one line: a chunk starts when the line is free (or now, if that is
// later) and is ready once all its bytes have been sent at 11520 bytes/s. For example, 115 bytes
// at now 1.0 with the line free since 0.5 are ready at about 1.00998, and the next chunk cannot
// start before then.
void Instrument::Impl::EmitRaw(std::string bytes) {
  if (bytes.empty() || cablePulled) return;
  const double start = std::max(now, lineFreeAt);
  const double ready = start + static_cast<double>(bytes.size()) / kBytesPerSecond;
  lineFreeAt = ready;
  out.push_back(Chunk{ready, std::move(bytes)});
}

// A receiver object that is still present only wakes the clock while a transfer is actually
// running; in any other state its deadline is ignored.
double Instrument::Impl::NextReceiverDeadline() const {
  if (!receiver) return kNeverTime;
  if (state == RunState::kXmodem || (state == RunState::kM16Tool && m16Receiving)) {
    return receiver->Deadline();
  }
  return kNeverTime;
}

// Handles the earliest pending source again and again: a current-generation event (earliest time,
// then lowest `seq`), a receiver deadline, or the next incoming byte. `now` only moves forward and
// ends at `target`.
void Instrument::Impl::RunUntil(double target) {
  for (;;) {
    std::size_t best = events.size();
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events[i].generation != generation) continue;
      if (best == events.size() || events[i].at < events[best].at ||
          (events[i].at == events[best].at && events[i].seq < events[best].seq)) {
        best = i;
      }
    }
    const double eventAt = best < events.size() ? events[best].at : kNeverTime;
    const double rxAt = NextReceiverDeadline();
    const double inAt = NextArrival();
    // Work due exactly at `target` still runs, because the loop only stops when everything is
    // strictly later.
    if (std::min({eventAt, rxAt, inAt}) > target) break;
    // A byte that arrives at a receiver's deadline is in time.
    if (inAt < eventAt && inAt <= rxAt) {
      now = std::max(now, inAt);
      Arrive();
      continue;
    }
    // A receiver deadline that falls at the same time as an event comes after that event.
    if (rxAt < eventAt) {
      now = std::max(now, rxAt);
      ReceiverTick();
      continue;
    }
    now = std::max(now, eventAt);
    // The callback is moved out and erased before it runs, because it may call At, which grows
    // `events` and would invalidate `best`.
    std::function<void()> fn = std::move(events[best].fn);
    events.erase(events.begin() + static_cast<std::ptrdiff_t>(best));
    fn();
  }
  std::erase_if(events, [this](const Event& e) { return e.generation != generation; });
  now = std::max(now, target);
}

// The byte at index `done` of the front write arrives at `start + (done+1)/rate`. For example, at
// 11520 bytes/s a write starting at 2.0 delivers its first byte at about 2.0000868. Later writes
// start no earlier than the end of this one, so only the front write can hold the next byte.
double Instrument::Impl::NextArrival() const {
  if (in.empty()) return kNeverTime;
  const Incoming& first = in.front();
  return first.start + static_cast<double>(first.done + 1) / cfg.receiveBytesPerSecond;
}

void Instrument::Impl::Arrive() {
  Incoming& first = in.front();
  const auto c = static_cast<std::uint8_t>(first.bytes[first.done++]);
  // `inQueued` counts bytes that have not crossed yet, so ReceiveRoom grows as each byte arrives.
  --inQueued;
  if (first.done == first.bytes.size()) in.pop_front();
  Received(c);
}

void Instrument::Impl::Received(std::uint8_t c) {
  // If the line refuses the byte because the cable is pulled, it is lost and not logged.
  if (!CrossLine()) return;
  received.push_back(static_cast<char>(c));
  Input(c);
}

void Instrument::Impl::Input(std::uint8_t c) {
  switch (state) {
    case RunState::kShell:
    case RunState::kBusy:
      // kBusy bytes also go to the shell handler.
      ShellByte(c);
      return;
    case RunState::kXmodem:
      XmodemByte(c);
      return;
    case RunState::kM16Tool:
      M16Byte(c);
      return;
    case RunState::kApplication:
    case RunState::kRestarting:
    case RunState::kHalted:
    case RunState::kHung:
      return;  // nobody reads the line
  }
}

// Both directions pass through here (Received for input, Take for output), so `bytesCrossed`
// counts all traffic. With pull-cable=3, three bytes cross and the fourth attempt pulls the cable.
bool Instrument::Impl::CrossLine() {
  if (cablePulled) return false;
  if (const Fault* f = cfg.FindFault("pull-cable")) {
    if (bytesCrossed >= std::stoll(f->param)) {
      cablePulled = true;
      // Pulling the cable drops everything still queued in both directions.
      out.clear();
      in.clear();
      inQueued = 0;
      return false;
    }
  }
  ++bytesCrossed;
  return true;
}

// --- Instrument ---

Instrument::Instrument(InstrumentConfig config) {
  // Faults put straight into the struct are checked, and their presets applied, like AddFault's.
  InstrumentConfig applied = config;
  // The list is cleared and every fault is added again through AddFault, so its presets apply and
  // a malformed fault throws, without keeping duplicate entries.
  applied.faults.clear();
  for (const Fault& f : config.faults) {
    applied.AddFault(f.param.empty() ? f.name : f.name + "=" + f.param);
  }
  // `!(x >= 0.0)` rejects both negative values and NaN. A rate of 0 is accepted even with an empty
  // queue, but a positive rate needs a queue of at least one byte.
  if (!(applied.receiveBytesPerSecond >= 0.0) || std::isinf(applied.receiveBytesPerSecond) ||
      (applied.receiveBytesPerSecond > 0.0 && applied.receiveQueueBytes == 0)) {
    throw std::invalid_argument("the line in needs a finite rate of 0 (off) or more and a queue");
  }
  impl_ = std::make_unique<Impl>(std::move(applied));
  impl_->BuildInitialState();
}

Instrument::~Instrument() = default;

void Instrument::Receive(std::span<const std::uint8_t> bytes, double now) {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  Impl& m = *impl_;
  // Catching up first makes sure everything due before `now` happens before these bytes are
  // handled.
  m.RunUntil(now);
  if (!m.Paced()) {
    for (std::uint8_t c : bytes) {
      // Without pacing, a cable pulled partway through the write drops the remaining bytes without
      // counting them as overruns.
      if (m.cablePulled) return;
      m.Received(c);
    }
    return;
  }
  if (m.cablePulled || bytes.empty()) return;
  const std::size_t capacity = m.cfg.receiveQueueBytes;
  const std::size_t room = capacity > m.inQueued ? capacity - m.inQueued : 0;
  const std::size_t taken = std::min(room, bytes.size());
  // Bytes beyond the free room are counted as overruns. For example, with a capacity of 4096, 4000
  // bytes queued and a 200-byte write, 96 bytes are taken and 104 are lost.
  m.counters.overruns += static_cast<long>(bytes.size() - taken);
  if (taken == 0) return;
  // A write starts sending when the previous write has finished, or now if that is later.
  const double start = std::max(m.now, m.inLineFreeAt);
  m.inLineFreeAt = start + static_cast<double>(taken) / m.cfg.receiveBytesPerSecond;
  m.in.push_back(Impl::Incoming{start, std::string(bytes.begin(), bytes.begin() + static_cast<long>(taken))});
  m.inQueued += taken;
}

void Instrument::DiscardUnsent(double now) {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  impl_->RunUntil(now);
  impl_->in.clear();
  impl_->inQueued = 0;
  // The line-free time is pulled back to now so the next write does not wait behind dropped bytes;
  // `min` keeps an earlier value unchanged.
  impl_->inLineFreeAt = std::min(impl_->inLineFreeAt, impl_->now);
}

std::size_t Instrument::ReceiveRoom(double now) {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  impl_->RunUntil(now);
  const std::size_t capacity = impl_->cfg.receiveQueueBytes;
  // Without pacing, the full capacity is always reported.
  if (!impl_->Paced()) return capacity;
  return capacity > impl_->inQueued ? capacity - impl_->inQueued : 0;
}

void Instrument::Advance(double now) {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  impl_->RunUntil(now);
}

// Time is not advanced here: only chunks that were ready as of the last catch-up are handed out. A
// chunk that is only partly taken keeps its remaining bytes at the front of the queue.
std::size_t Instrument::Take(std::span<std::uint8_t> out) {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  std::size_t n = 0;
  auto& q = impl_->out;
  while (n < out.size() && !q.empty() && q.front().ready <= impl_->now) {
    std::string& chunk = q.front().bytes;
    std::size_t i = 0;
    while (i < chunk.size() && n < out.size()) {
      if (!impl_->CrossLine()) return n;
      out[n++] = static_cast<std::uint8_t>(chunk[i++]);
    }
    chunk.erase(0, i);
    if (chunk.empty()) q.pop_front();
  }
  return n;
}

void Instrument::DiscardPending() {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  auto& q = impl_->out;
  while (!q.empty() && q.front().ready <= impl_->now) q.pop_front();
}

double Instrument::NextEventTime() const {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  double t = kNeverTime;
  for (const auto& e : impl_->events) {
    if (e.generation == impl_->generation) t = std::min(t, e.at);
  }
  t = std::min(t, impl_->NextReceiverDeadline());
  // The loader's oldest write still crossing wakes a reader once it is all across.
  if (!impl_->in.empty()) {
    const Impl::Incoming& first = impl_->in.front();
    t = std::min(t, first.start + static_cast<double>(first.bytes.size()) /
                                      impl_->cfg.receiveBytesPerSecond);
  }
  // A chunk that is already ready adds no wake-up time, because Take can collect it now.
  if (!impl_->out.empty() && impl_->out.front().ready > impl_->now) {
    t = std::min(t, impl_->out.front().ready);
  }
  return t;
}

bool Instrument::LinkUp() const {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  return !impl_->cablePulled;
}

void Instrument::HoldFourKeys(double now) {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  impl_->RunUntil(now);
  impl_->keyHeld = true;
  // The restart starts whatever state the instrument is in, and `keyHeld` is set first so that
  // this boot's key check sees the key.
  impl_->BeginRestart();
}

void Instrument::HoldOkKey(double now) {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  impl_->RunUntil(now);
  impl_->keyHeld = true;
  // In any state other than halted, the held key only takes effect at the next boot's key check.
  if (impl_->state == RunState::kHalted) impl_->BeginRestart();
}

void Instrument::ReleaseKeys(double now) {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  impl_->RunUntil(now);
  impl_->keyHeld = false;
}

void Instrument::PullCable(double now) {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  impl_->RunUntil(now);
  impl_->cablePulled = true;
  // This clears the queues in the same way as the pull-cable fault, but at the time the operator
  // gives.
  impl_->out.clear();
  impl_->in.clear();
  impl_->inQueued = 0;
}

const InstrumentConfig& Instrument::Config() const { return impl_->cfg; }
RunState Instrument::State() const {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  return impl_->state;
}
bool Instrument::InBootMode() const {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  return impl_->bootMode;
}

std::vector<std::uint8_t> Instrument::PartitionData(std::string_view device) const {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  const auto it = impl_->bootArea.find(std::string(device));
  return it == impl_->bootArea.end() ? std::vector<std::uint8_t>{} : it->second;
}

bool Instrument::PartitionErased(std::string_view device) const {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  const auto it = impl_->erased.find(std::string(device));
  return it != impl_->erased.end() && it->second;
}

std::optional<std::string> Instrument::FileContents(std::string_view path) const {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  // Paths are normalised against "/".
  const FileNode* node = impl_->tree.Find(NormalizePath("/", std::string(path)));
  if (node == nullptr || node->dir) return std::nullopt;
  return node->data;
}

std::vector<std::string> Instrument::ListDir(std::string_view dir) const {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  return impl_->tree.List(NormalizePath("/", std::string(dir)));
}

bool Instrument::IsMounted(std::string_view dir) const {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  return impl_->tree.MountedAt(NormalizePath("/", std::string(dir))) != nullptr;
}

bool Instrument::AdjustmentSurvived() const {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  const FileNode* adj = impl_->tree.Find("/etc/.adjust");
  // The adjustment counts as survived only if the contents match byte for byte.
  return adj != nullptr && !adj->dir && adj->data == impl_->cfg.adjustment;
}

std::vector<std::uint8_t> Instrument::M16Flash(std::uint32_t address, std::size_t count) const {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  std::vector<std::uint8_t> bytes;
  // The flash ends at 0x0C0000 + 8 × 0x8000 = 0x100000.
  const std::uint32_t end = kM16FlashBase + kM16Blocks * kM16BlockSize;
  for (std::size_t i = 0; i < count; ++i) {
    // The address is computed in 64 bits so `address + i` cannot wrap. For example, from 0xFFFFE a
    // count of 4 gives two flash bytes followed by 0xFF, 0xFF.
    const std::uint64_t a = static_cast<std::uint64_t>(address) + i;
    bytes.push_back(a >= kM16FlashBase && a < end ? impl_->m16Flash[a - kM16FlashBase] : 0xFF);
  }
  return bytes;
}

bool Instrument::M16BlockBlank(int block) const {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  // A block number outside 0–7 reports false.
  return block >= 0 && block < kM16Blocks && impl_->M16BlockBlankAt(block);
}

std::string Instrument::ClockText(double now) const {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  // The fraction of `now` is truncated, so at 59.9 s the clock has advanced by 59 seconds.
  return FormatClock(impl_->clockBase + static_cast<long long>(now) + impl_->clockOffset);
}

Counters Instrument::Count() const {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  return impl_->counters;
}
bool Instrument::ProductionMode() const {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  return impl_->production;
}
std::string Instrument::ReceivedLog() const {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  return impl_->received;
}

void Instrument::WriteFile(std::string_view path, std::string contents) {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  impl_->tree.Write(NormalizePath("/", std::string(path)), contents, impl_->ClockNow(), true);
}

void Instrument::RemoveFile(std::string_view path) {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  impl_->tree.Remove(NormalizePath("/", std::string(path)));
}

}  // namespace rl::sim
