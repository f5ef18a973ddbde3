// The line into the instrument: what the loader writes arrives byte after byte at the line rate,
// waits in a bounded queue meanwhile (what does not fit is lost and counted, like an overrun), and
// a flush of the loader's output queue drops what has not crossed. All on the instrument's own
// time.
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/serial.h"
#include "platform/serial_peer.h"
#include "sim/instrument.h"
#include "tests/sim/line.h"
#include "tests/sim/sender.h"

namespace rl::sim {
namespace {

using testing::Frame1k;
using testing::Line;

// An instrument that is off: it takes every byte off the line and does nothing with it, so
// ReceivedLog counts exactly the bytes that have arrived.
InstrumentConfig Silent(double rate, std::size_t queue = kReceiveQueueBytes) {
  InstrumentConfig cfg;
  cfg.start = StartState::kHalted;
  cfg.receiveBytesPerSecond = rate;
  cfg.receiveQueueBytes = queue;
  return cfg;
}

std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t first = 0) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(first + i);
  return v;
}

// The moment halfway between the arrival of byte k (1-based) and that of byte k + 1.
double Between(std::size_t k, double rate) { return (static_cast<double>(k) + 0.5) / rate; }

struct Pace {
  double rate;
  std::size_t queue;
  std::size_t first;   // bytes of the first write, at time 0
  std::size_t second;  // bytes of the second write, once `early` bytes have arrived
  std::size_t early;
};

class SimLineIn : public ::testing::TestWithParam<Pace> {};

TEST_P(SimLineIn, BytesArriveAtTheLineRateAndAFullQueueLosesTheRest) {
  const Pace p = GetParam();
  Instrument ins(Silent(p.rate, p.queue));
  ins.Receive(Bytes(p.first), 0.0);
  const std::size_t kept1 = std::min(p.first, p.queue);
  EXPECT_EQ(ins.Count().overruns, static_cast<long>(p.first - kept1));
  EXPECT_EQ(ins.ReceivedLog().size(), 0u) << "nothing is across at the moment of the write";
  // A reader is woken when the write is across, not before.
  EXPECT_DOUBLE_EQ(ins.NextEventTime(), static_cast<double>(kept1) / p.rate);
  for (std::size_t k : {std::size_t{1}, p.early / 2, p.early}) {
    ins.Advance(Between(k, p.rate));
    EXPECT_EQ(ins.ReceivedLog().size(), k) << "at byte " << k;
  }
  // The queue takes again what has left it.
  EXPECT_EQ(ins.ReceiveRoom(Between(p.early, p.rate)), p.queue - (kept1 - p.early));
  ins.Receive(Bytes(p.second, 100), Between(p.early, p.rate));
  const std::size_t kept2 = std::min(p.second, p.queue - (kept1 - p.early));
  EXPECT_EQ(ins.Count().overruns, static_cast<long>(p.first - kept1 + p.second - kept2));
  // The second write follows the first on the line without a gap.
  const std::size_t total = kept1 + kept2;
  ins.Advance(Between(total - 1, p.rate));
  EXPECT_EQ(ins.ReceivedLog().size(), total - 1);
  ins.Advance(Between(total, p.rate));
  const std::string log = ins.ReceivedLog();
  ASSERT_EQ(log.size(), total);
  EXPECT_EQ(static_cast<std::uint8_t>(log[kept1]), 100) << "bytes arrive in the order written";
  EXPECT_EQ(ins.ReceiveRoom(Between(total, p.rate)), p.queue);
  EXPECT_EQ(ins.NextEventTime(), SerialPeer::kNever);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimLineIn,
    ::testing::Values(Pace{kBytesPerSecond, kReceiveQueueBytes, 1000, 500, 600},  // both fit
                      Pace{kBytesPerSecond, kReceiveQueueBytes, 5000, 2000, 1152},  // overruns
                      Pace{1000.0, 16, 40, 40, 8}));  // a small FIFO, a slow line

TEST(SimLineInOff, RateZeroTakesEveryByteAtOnceWithoutBound) {
  Instrument ins(Silent(0.0));
  ins.Receive(Bytes(3 * kReceiveQueueBytes), 0.0);
  EXPECT_EQ(ins.ReceivedLog().size(), 3 * kReceiveQueueBytes);
  EXPECT_EQ(ins.Count().overruns, 0);
  EXPECT_EQ(ins.NextEventTime(), SerialPeer::kNever);
}

TEST(SimLineInOff, NonsenseRatesAreRefused) {
  for (const double rate : {-1.0, std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_THROW(Instrument(Silent(rate)), std::invalid_argument) << rate;
  }
  EXPECT_THROW(Instrument(Silent(kBytesPerSecond, 0)), std::invalid_argument);
}

// The XMODEM-1K receiver at the line rate: no block can be acknowledged before its 1029 bytes
// have crossed, so a transfer lasts at least its bytes over the rate.
TEST(SimLineInTransfer, BlocksTakeAtLeastTheirBytesOverTheRate) {
  InstrumentConfig cfg;
  cfg.eraseSeconds["/dev/hd/hdc"] = 1.0;
  Instrument ins(cfg);
  Line line(ins);
  line.Command("boot -e /dev/hd/hdc");
  line.Send("xmodem -r -k /dev/hd/hdc\r");
  line.Until("C", 5.0);
  const double start = line.Now();
  constexpr int kBlocks = 8;
  for (int b = 1; b <= kBlocks; ++b) {
    const double sent = line.Now();
    line.Send(Frame1k(b, std::string(1024, static_cast<char>('a' + b))));
    ASSERT_EQ(line.Until("\x06", 20.0).back(), '\x06') << "block " << b;
    EXPECT_GE(line.Now() - sent, 1029.0 / kBytesPerSecond) << "block " << b;
  }
  EXPECT_GE(line.Now() - start, kBlocks * 1029.0 / kBytesPerSecond);
  line.Send("\x04");
  EXPECT_NE(line.Until(kPrompt, 20.0).find("8192 bytes written"), std::string::npos);
  EXPECT_EQ(ins.Count().overruns, 0);
}

// Through the loader's serial calls on the virtual clock: a flush of the output queue drops the
// bytes still on their way, and the line is free again at once.
TEST(SimLineInFlush, FlushOutQDropsWhatHasNotCrossed) {
  constexpr int kPort = 6;
  auto clock = std::make_shared<VirtualClock>();
  InstallClock(clock);
  auto backend = std::make_shared<InProcessSerialBackend>();
  auto ins = AttachInstrument(*backend, kPort, Silent(kBytesPerSecond));
  InstallSerialBackend(backend);
  ASSERT_EQ(OpenComConfig(kPort, "", kBaud115200, kNoParity, 8, 1, 2048, 2048), 0);
  const std::string first(1000, 'a');
  ASSERT_EQ(ComWrt(kPort, first), 1000);
  clock->AdvanceTo(Between(400, kBytesPerSecond));
  ASSERT_EQ(FlushOutQ(kPort), 0);
  const double flushed = clock->Now();
  ASSERT_EQ(ComWrt(kPort, "b"), 1);
  // The byte written after the flush goes out on a free line: one byte time later it is across.
  ins->Advance(flushed + 0.5 / kBytesPerSecond);
  EXPECT_EQ(ins->ReceivedLog(), std::string(400, 'a'));
  ins->Advance(flushed + 1.5 / kBytesPerSecond);
  EXPECT_EQ(ins->ReceivedLog(), std::string(400, 'a') + "b");
  clock->Advance(1.0);
  ins->Advance(clock->Now());
  EXPECT_EQ(ins->ReceivedLog(), std::string(400, 'a') + "b");
  EXPECT_EQ(ins->Count().overruns, 0);
  CloseCom(kPort);
}

}  // namespace
}  // namespace rl::sim
