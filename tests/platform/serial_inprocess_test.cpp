// The serial calls over the in-process backend, on the virtual clock.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/serial.h"
#include "platform/serial_peer.h"

namespace rl {
namespace {

// A far end that sends scripted bytes at given program times and records what it receives.
class ScriptPeer : public SerialPeer {
 public:
  // Sends are keyed by program time in a multimap, so several sends at one time keep their order
  // and are released earliest first.
  void SendAt(double t, std::string bytes) { script_.emplace(t, std::move(bytes)); }
  void SetLinkUp(bool up) { linkUp_ = up; }

  // One time is recorded per Receive call, not per byte: a ComWrt and a ComWrtByte give two
  // entries.
  void Receive(std::span<const std::uint8_t> bytes, double now) override {
    received.append(bytes.begin(), bytes.end());
    receiveTimes.push_back(now);
  }
  // Every chunk scripted at or before now becomes ready; the "or" is what lets bytes sent exactly
  // at a read's deadline belong to that read.
  void Advance(double now) override {
    while (!script_.empty() && script_.begin()->first <= now) {
      ready_ += script_.begin()->second;
      script_.erase(script_.begin());
    }
  }
  // At most out.size() bytes are handed over; the rest of ready_ stays for the next Take.
  std::size_t Take(std::span<std::uint8_t> out) override {
    const std::size_t n = std::min(out.size(), ready_.size());
    std::copy_n(ready_.begin(), n, out.begin());
    ready_.erase(0, n);
    return n;
  }
  // Only bytes already produced are dropped: the script stays, so later sends still arrive after a
  // flush.
  void DiscardPending() override { ready_.clear(); }
  // kNever when nothing more is scripted; otherwise the time of the earliest send, which is where
  // a read on the virtual clock wakes (0.5 rather than the 3-s deadline in the first test).
  double NextEventTime() const override {
    return script_.empty() ? kNever : script_.begin()->first;
  }
  bool LinkUp() const override { return linkUp_; }
  void OnOpen(double) override { ++opens; }
  void OnClose(double) override { ++closes; }

  std::string received;
  std::vector<double> receiveTimes;
  int opens = 0;
  int closes = 0;

 private:
  std::multimap<double, std::string> script_;
  std::string ready_;
  bool linkUp_ = true;
};

constexpr int kPort = 4;

class InProcessSerial : public ::testing::Test {
 protected:
  // The clock is installed before anything reads it, and the peer is attached before the backend
  // is installed and port 4 opened, so every test starts with an open port at program time 0.
  void SetUp() override {
    InstallClock(clock_);
    backend_->Attach(kPort, peer_);
    InstallSerialBackend(backend_);
    ASSERT_EQ(OpenComConfig(kPort, "", kBaud115200, kNoParity, 8, 1, 2048, 2048), 0);
  }
  double Now() { return clock_->Now(); }

  // The fixture keeps its own pointers to the clock, peer and backend so that tests can read their
  // state after handing them over.
  std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
  std::shared_ptr<ScriptPeer> peer_ = std::make_shared<ScriptPeer>();
  std::shared_ptr<InProcessSerialBackend> backend_ = std::make_shared<InProcessSerialBackend>();
};

// Eleven bytes arrive at 0.5: the read of 5 returns at once with "hello", and the remaining 6 wait
// in the port.
TEST_F(InProcessSerial, ReadStopsAtCountAndKeepsTheRestForTheNextRead) {
  peer_->SendAt(0.5, "hello world");
  std::string out;
  EXPECT_EQ(ComRd(kPort, out, 5), 5);
  EXPECT_EQ(out, "hello");
  EXPECT_GE(GetRs232Err(), 0);
  EXPECT_DOUBLE_EQ(Now(), 0.5);  // woke when the bytes came, not at the time-out

  // A larger count than what comes collects everything, ending at the standing 3-s time-out.
  EXPECT_EQ(ComRd(kPort, out, 1000), 6);
  EXPECT_EQ(out, " world");
  // Fewer bytes than asked for is a time-out, yet the bytes are still given: 0.5 plus the 3-s
  // time-out ends at 3.5.
  EXPECT_EQ(GetRs232Err(), kRs232Timeout);
  EXPECT_DOUBLE_EQ(Now(), 3.5);
}

TEST_F(InProcessSerial, TimeOutCostsExactlyTheStandingTimeOut) {
  EXPECT_DOUBLE_EQ(GetComTime(kPort), 3.0);
  std::string out = "old";
  // A timed-out read empties the string it was given ("old" becomes "").
  EXPECT_EQ(ComRd(kPort, out, 50), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(GetRs232Err(), kRs232Timeout);
  EXPECT_DOUBLE_EQ(Now(), 3.0);

  // From 3.0, a 12.5-s time-out ends the next read at 15.5.
  ASSERT_EQ(SetComTime(kPort, 12.5), 0);
  EXPECT_EQ(ComRdTerm(kPort, out, 50, '$'), 0);
  EXPECT_EQ(GetRs232Err(), kRs232Timeout);
  EXPECT_DOUBLE_EQ(Now(), 15.5);

  // Reopening brings the default back.
  ASSERT_EQ(OpenComConfig(kPort, "", kBaud115200, kNoParity, 8, 1, 2048, 2048), 0);
  EXPECT_DOUBLE_EQ(GetComTime(kPort), 3.0);
}

TEST_F(InProcessSerial, OutputAfterTheDeadlineWaitsForTheNextRead) {
  peer_->SendAt(5.0, "late$");
  std::string out;
  // The read starting at 0 ends at its 3.0 deadline, before the send at 5.0.
  EXPECT_EQ(ComRdTerm(kPort, out, 50, '$'), 0);
  EXPECT_EQ(GetRs232Err(), kRs232Timeout);
  EXPECT_DOUBLE_EQ(Now(), 3.0);
  // The second read starts at 3.0 with a deadline of 6.0, so the send at 5.0 falls inside it.
  EXPECT_EQ(ComRdTerm(kPort, out, 50, '$'), 4);
  EXPECT_EQ(out, "late");
  EXPECT_DOUBLE_EQ(Now(), 5.0);
}

TEST_F(InProcessSerial, OutputExactlyAtTheDeadlineBelongsToTheRead) {
  peer_->SendAt(3.0, "ab");
  std::string out;
  EXPECT_EQ(ComRd(kPort, out, 2), 2);
  EXPECT_EQ(out, "ab");
  EXPECT_GE(GetRs232Err(), 0);
}

// status is what GetRs232Err gives after the read: the count of bytes on success, a negative code
// otherwise; rest is what a following read still finds.
struct TermCase {
  const char* name;
  std::string input;
  int max;
  int terminator;
  std::string expected;
  int status;  // GetRs232Err after the read
  std::string rest;
};

class TerminatorRead : public InProcessSerial, public ::testing::WithParamInterface<TermCase> {};

TEST_P(TerminatorRead, StopsAndConsumesAsTheLoaderExpects) {
  const TermCase& c = GetParam();
  peer_->SendAt(0.25, c.input);
  std::string out;
  const int n = ComRdTerm(kPort, out, c.max, c.terminator);
  EXPECT_EQ(out, c.expected);
  EXPECT_EQ(n, static_cast<int>(c.expected.size()));
  EXPECT_EQ(GetRs232Err(), c.status);
  // Whatever followed the stop is still there for the next read.
  std::string rest;
  // Reading up to 100 bytes collects all that was left, then times out.
  ComRd(kPort, rest, 100);
  EXPECT_EQ(rest, c.rest);
}

// The cases show that the terminator is consumed but not returned (Prompt leaves "more", not
// "$more"); that reaching max first leaves the terminator in the port; that a terminator met first
// gives 0 bytes with status 0; that NUL bytes are kept; and that 0xFF matches the byte \xff even
// when char is signed.
INSTANTIATE_TEST_SUITE_P(
    Cases, TerminatorRead,
    ::testing::Values(
        TermCase{"Prompt", "tarvik# $more", 50, '$', "tarvik# ", 8, "more"},
        TermCase{"LineFeed", "line one\nline two\n", 100, '\n', "line one", 8, "line two\n"},
        TermCase{"Point", "1.2", 10, '.', "1", 1, "2"},
        TermCase{"TerminatorFirst", "$x", 10, '$', "", 0, "x"},
        TermCase{"MaxBeforeTerminator", "abcdef$", 4, '$', "abcd", 4, "ef$"},
        TermCase{"MaxThenTerminatorIsLeft", "abcd$", 4, '$', "abcd", 4, "$"},
        TermCase{"NoTerminatorTimesOut", "tarvik#", 50, '$', "tarvik#", kRs232Timeout, ""},
        TermCase{"NulBytesKept", std::string("a\0b$", 4), 50, '$', std::string("a\0b", 3), 3, ""},
        TermCase{"HighByteTerminator",
                 "ab\xff"
                 "c",
                 50, 0xFF, "ab", 2, "c"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InProcessSerial, ReplyInPiecesIsCollectedUntilTheTerminator) {
  peer_->SendAt(1.0, "tar");
  peer_->SendAt(2.0, "vik#");
  peer_->SendAt(2.5, "$");
  std::string out;
  // The reply comes in three pieces; the read keeps collecting across them and returns when the
  // terminator arrives at 2.5.
  EXPECT_EQ(ComRdTerm(kPort, out, 50, '$'), 7);
  EXPECT_EQ(out, "tarvik#");
  EXPECT_DOUBLE_EQ(Now(), 2.5);
}

TEST_F(InProcessSerial, ReadByteGivesTheByteOrANegativeAfterTheTimeOut) {
  peer_->SendAt(0.1, "\xe9");
  // The byte comes back as 0..255, so 0xE9 is not sign-extended into a negative that would look
  // like an error.
  EXPECT_EQ(ComRdByte(kPort), 0xE9);
  EXPECT_EQ(ComRdByte(kPort), kRs232Timeout);
  EXPECT_EQ(GetRs232Err(), kRs232Timeout);
  // The second byte read waits the full time-out: 0.1 + 3 = 3.1.
  EXPECT_DOUBLE_EQ(Now(), 3.1);
}

TEST_F(InProcessSerial, WritesReachThePeerAtTheirProgramTime) {
  // Delay moves the virtual clock to 2.0, so the write is stamped 2.0; a write's status is its
  // byte count, 5 here.
  Delay(2.0);
  EXPECT_EQ(ComWrt(kPort, "prod\r"), 5);
  EXPECT_EQ(GetRs232Err(), 5);
  EXPECT_GE(ComWrtByte(kPort, 0x06), 0);
  EXPECT_EQ(peer_->received, "prod\r\x06");
  ASSERT_EQ(peer_->receiveTimes.size(), 2u);
  EXPECT_DOUBLE_EQ(peer_->receiveTimes[0], 2.0);
}

TEST_F(InProcessSerial, FlushDropsOutputAlreadyProducedAndBytesLeftByAnEarlierRead) {
  peer_->SendAt(0.1, "one$stale");
  peer_->SendAt(0.5, "also stale");
  peer_->SendAt(4.0, "fresh$");
  std::string out;
  // At 0.1 "one" is read and "stale" stays in the port; "also stale" comes at 0.5, and Delay(1.0)
  // takes the clock to 1.1.
  ASSERT_EQ(ComRdTerm(kPort, out, 50, '$'), 3);  // "stale" stays behind in the port
  Delay(1.0);
  ASSERT_EQ(FlushInQ(kPort), 0);
  ASSERT_EQ(FlushOutQ(kPort), 0);
  // Both stale pieces were flushed, so this read, whose deadline is 1.1 + 3 = 4.1, waits for
  // "fresh$" at 4.0.
  EXPECT_EQ(ComRdTerm(kPort, out, 50, '$'), 5);
  EXPECT_EQ(out, "fresh");
}

TEST_F(InProcessSerial, BrokenLinkFailsReadsAndWritesAtOnce) {
  peer_->SendAt(0.1, "one$two");
  peer_->SendAt(0.2, "never delivered");
  std::string out;
  ASSERT_EQ(ComRdTerm(kPort, out, 50, '$'), 3);  // "two" has reached the port
  peer_->SetLinkUp(false);
  // The bytes already in the port come back together with the I/O error, and the clock stays at
  // 0.1, so the send at 0.2 never reaches the port.
  EXPECT_EQ(ComRd(kPort, out, 50), 3);  // what had arrived is not lost
  EXPECT_EQ(out, "two");
  EXPECT_EQ(GetRs232Err(), kRs232IoError);
  EXPECT_EQ(ComRd(kPort, out, 50), 0);
  EXPECT_EQ(GetRs232Err(), kRs232IoError);
  EXPECT_DOUBLE_EQ(Now(), 0.1);  // no time-out is waited for on a dead line
  EXPECT_EQ(ComWrt(kPort, "x"), kRs232IoError);
  EXPECT_EQ(peer_->received, "");
  EXPECT_EQ(ComRdByte(kPort), kRs232IoError);
  EXPECT_EQ(FlushInQ(kPort), kRs232IoError);
}

TEST_F(InProcessSerial, CallsOnPortsThatAreNotOpenFail) {
  std::string out;
  // Closing is passed on to the peer once; every later call on the closed port reports
  // kRs232NotOpen, even a second close.
  ASSERT_EQ(CloseCom(kPort), 0);
  EXPECT_EQ(peer_->closes, 1);
  EXPECT_FALSE(backend_->IsOpen(kPort));
  EXPECT_EQ(ComRd(kPort, out, 10), 0);
  EXPECT_EQ(GetRs232Err(), kRs232NotOpen);
  EXPECT_EQ(ComWrt(kPort, "x"), kRs232NotOpen);
  EXPECT_EQ(SetComTime(kPort, 1.0), kRs232NotOpen);
  EXPECT_EQ(CloseCom(kPort), kRs232NotOpen);
  // A port with nothing behind it does not open.
  EXPECT_EQ(OpenComConfig(kPort + 1, "", kBaud115200, kNoParity, 8, 1, 2048, 2048),
            kRs232OpenFailed);
  EXPECT_EQ(GetRs232Err(), kRs232OpenFailed);
  EXPECT_EQ(OpenComConfig(0, "", kBaud115200, kNoParity, 8, 1, 2048, 2048), kRs232BadArgument);
}

TEST_F(InProcessSerial, FlowControlCanOnlyBeTurnedOff) {
  EXPECT_EQ(SetXMode(kPort, 0), 0);
  EXPECT_EQ(SetCTSMode(kPort, 0), 0);
  // Asking for either kind of flow control gives a negative status.
  EXPECT_LT(SetXMode(kPort, 1), 0);
  EXPECT_LT(SetCTSMode(kPort, 1), 0);
}

TEST_F(InProcessSerial, TwoPortsKeepTheirOwnBuffersAndTimeOuts) {
  auto other = std::make_shared<ScriptPeer>();
  backend_->Attach(kPort + 1, other);
  // Port 5 gets a 1-s time-out while port 4 keeps 3 s.
  ASSERT_EQ(OpenComConfig(kPort + 1, "", kBaud115200, kNoParity, 8, 1, 2048, 2048), 0);
  ASSERT_EQ(SetComTime(kPort + 1, 1.0), 0);
  peer_->SendAt(0.0, "A$a");
  other->SendAt(0.0, "B$b");
  std::string out;
  // Both terminated reads find their '$' at 0.0 and return without waiting.
  ComRdTerm(kPort, out, 10, '$');
  EXPECT_EQ(out, "A");
  ComRdTerm(kPort + 1, out, 10, '$');
  EXPECT_EQ(out, "B");
  // "b" is collected, then the read times out on port 5's own 1-s time-out, ending at 1.0.
  EXPECT_EQ(ComRd(kPort + 1, out, 10), 1);
  EXPECT_EQ(out, "b");
  EXPECT_DOUBLE_EQ(Now(), 1.0);
  EXPECT_DOUBLE_EQ(GetComTime(kPort), 3.0);
}

TEST_F(InProcessSerial, ReadGivesItsBytesWithTheirStatus) {
  peer_->SendAt(0.5, "tarvik# $more");
  // ComRead gives the bytes and the status together; the status is the count, 8, just as with
  // ComRdTerm.
  const ComReadResult prompt = ComRead(kPort, 50, '$');
  EXPECT_EQ(prompt.bytes, "tarvik# ");
  EXPECT_EQ(prompt.status, 8);
  const ComReadResult rest = ComRead(kPort, 50);
  EXPECT_EQ(rest.bytes, "more");
  // A time-out still carries the bytes and does not count as Failed; an I/O error does.
  EXPECT_TRUE(rest.TimedOut());
  EXPECT_FALSE(rest.Failed());
  peer_->SetLinkUp(false);
  const ComReadResult dead = ComRead(kPort, 50);
  EXPECT_EQ(dead.status, kRs232IoError);
  EXPECT_TRUE(dead.Failed());
  EXPECT_EQ(GetRs232Err(), kRs232IoError);
}

// Hands the turn from one thread to the other, so that their calls interleave in a known order.
class Turns {
 public:
  // Blocks until Give has set exactly this turn; the predicate also covers a turn given before the
  // wait began.
  void WaitFor(int turn) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return turn_ == turn; });
  }
  // turn_ is set under the lock so that a waiter cannot miss the change between its check and its
  // wait; the notification comes after the lock is released.
  void Give(int turn) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      turn_ = turn;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int turn_ = 0;
};

// The worker reads the instrument while the window removes the marker files on another port:
// each thread's status is that of its own last call, whatever the other did in between.
TEST_F(InProcessSerial, EachThreadReadsTheStatusOfItsOwnLastCall) {
  auto other = std::make_shared<ScriptPeer>();
  backend_->Attach(kPort + 1, other);
  ASSERT_EQ(OpenComConfig(kPort + 1, "", kBaud115200, kNoParity, 8, 1, 2048, 2048), 0);
  peer_->SendAt(4.0, "tarvik#");
  Turns turns;
  int workerAfterWrite = 0;
  int workerAfterRead = 0;
  int windowAfterRead = 0;
  int windowAfterClose = 0;
  std::thread worker([&] {
    std::string out;
    ComRd(kPort, out, 50);  // silence: times out
    // The worker's read has timed out at 3.0; the window may now run.
    turns.Give(1);
    turns.WaitFor(2);
    // Read after the window's write on port 5, yet this is still the worker's own time-out.
    workerAfterWrite = GetRs232Err();
    // The prompt sent at 4.0 is exactly 7 bytes, so this read returns as soon as it arrives.
    ComRd(kPort, out, 7);  // the prompt, whole
    turns.Give(3);
    turns.WaitFor(4);
    workerAfterRead = GetRs232Err();
  });
  std::thread window([&] {
    turns.WaitFor(1);
    ComWrt(kPort + 1, "rm /etc/.prod\r");
    turns.Give(2);
    turns.WaitFor(3);
    std::string out;
    // Port 5 has nothing scripted, so this read waits out its 3-s time-out.
    ComRd(kPort + 1, out, 50);  // silence
    windowAfterRead = GetRs232Err();
    CloseCom(kPort + 1);
    ComWrt(kPort + 1, "x");  // the port is closed
    turns.Give(4);
    // The write on the closed port fails with kRs232NotOpen, whatever the worker has done in the
    // meantime.
    windowAfterClose = GetRs232Err();
  });
  worker.join();
  window.join();
  EXPECT_EQ(workerAfterWrite, kRs232Timeout);
  EXPECT_EQ(workerAfterRead, 7);
  EXPECT_EQ(windowAfterRead, kRs232Timeout);
  EXPECT_EQ(windowAfterClose, kRs232NotOpen);
  EXPECT_EQ(other->received, "rm /etc/.prod\r");
}

// Every backend relies on the checks the calls make first; a call refused for its arguments
// leaves the port as it was.
TEST_F(InProcessSerial, BadArgumentsAreRefusedBeforeAnythingChanges) {
  struct Open {
    const char* name;
    int port;
    long baud;
    int parity;
    int dataBits;
    int stopBits;
    int queue;
  };
  // Each row gets one argument wrong: port 0, an unknown speed, a zero speed, parity 3, 9 data
  // bits, 3 stop bits, a negative queue.
  const Open opens[] = {
      {"port 0", 0, kBaud115200, kNoParity, 8, 1, 2048},
      {"unknown speed", kPort, 123456, kNoParity, 8, 1, 2048},
      {"no speed", kPort, 0, kNoParity, 8, 1, 2048},
      {"parity", kPort, kBaud115200, 3, 8, 1, 2048},
      {"data bits", kPort, kBaud115200, kNoParity, 9, 1, 2048},
      {"stop bits", kPort, kBaud115200, kNoParity, 8, 3, 2048},
      {"queue", kPort, kBaud115200, kNoParity, 8, 1, -1},
  };
  for (const Open& o : opens) {
    EXPECT_EQ(OpenComConfig(o.port, "", o.baud, o.parity, o.dataBits, o.stopBits, o.queue, 2048),
              kRs232BadArgument)
        << o.name;
    EXPECT_EQ(GetRs232Err(), kRs232BadArgument) << o.name;
  }
  EXPECT_EQ(ComWrt(kPort, "x", -1), kRs232BadArgument);
  // A negative count and a null buffer are both refused.
  EXPECT_EQ(ComWrt(kPort, nullptr, 3), kRs232BadArgument);
  std::string out = "old";
  // A refused read still empties its string and returns 0.
  EXPECT_EQ(ComRd(kPort, out, -1), 0);
  EXPECT_EQ(GetRs232Err(), kRs232BadArgument);
  EXPECT_EQ(out, "");
  EXPECT_EQ(SetComTime(kPort, -1.0), kRs232BadArgument);
  // NaN is refused as well as a negative time.
  EXPECT_EQ(SetComTime(kPort, std::nan("")), kRs232BadArgument);
  EXPECT_EQ(SetComTime(0, 1.0), kRs232BadArgument);
  EXPECT_EQ(CloseCom(-2), kRs232BadArgument);

  // The peer has seen only SetUp's open, and the time-out is still the default, so the port still
  // writes normally.
  EXPECT_EQ(peer_->opens, 1);
  EXPECT_EQ(peer_->closes, 0);
  EXPECT_EQ(peer_->received, "");
  EXPECT_DOUBLE_EQ(GetComTime(kPort), 3.0);
  EXPECT_EQ(ComWrt(kPort, "ok"), 2);
  EXPECT_EQ(peer_->received, "ok");
}

// Interrupted reads cost no program time and still take what the far end had sent; resumed, they
// wait for their time-out again.
TEST_F(InProcessSerial, InterruptedReadsReturnAtOnceUntilResumed) {
  peer_->SendAt(1.0, "abc");
  std::string out;
  // The first byte is read at 1.0; "bc" stays in the port.
  ASSERT_EQ(ComRd(kPort, out, 1), 1);
  ASSERT_EQ(InterruptReads(kPort), 0);
  // Interrupted, the read gives what had arrived at once, with kRs232Interrupted rather than a
  // count or a time-out.
  const ComReadResult got = ComRead(kPort, 50);
  EXPECT_EQ(got.bytes, "bc");
  EXPECT_EQ(got.status, kRs232Interrupted);
  EXPECT_EQ(ComRdByte(kPort), kRs232Interrupted);
  EXPECT_DOUBLE_EQ(Now(), 1.0);
  // Writes are unaffected by the interruption.
  EXPECT_EQ(ComWrt(kPort, "rm"), 2);
  EXPECT_EQ(peer_->received, "rm");

  ASSERT_EQ(ResumeReads(kPort), 0);
  // Once resumed, a read waits its full time-out again: 1.0 + 3 = 4.0.
  EXPECT_EQ(ComRead(kPort, 50).status, kRs232Timeout);
  EXPECT_DOUBLE_EQ(Now(), 4.0);
  // A port opened afresh starts with its reads resumed.
  ASSERT_EQ(InterruptReads(kPort), 0);
  // Opening the port again clears the interruption made just before.
  ASSERT_EQ(OpenComConfig(kPort, "", kBaud115200, kNoParity, 8, 1, 2048, 2048), 0);
  EXPECT_EQ(ComRead(kPort, 50).status, kRs232Timeout);
}

// On a clock that runs for real, a read waiting in another thread lets go when interrupted.
TEST(InProcessSerialScaled, InterruptReleasesAReadWaitingInAnotherThread) {
  InstallClock(std::make_shared<ScaledClock>(1000.0));
  auto backend = std::make_shared<InProcessSerialBackend>();
  backend->Attach(1, std::make_shared<ScriptPeer>());
  InstallSerialBackend(backend);
  ASSERT_EQ(OpenComConfig(1, "", kBaud115200, kNoParity, 8, 1, 2048, 2048), 0);
  // A year of program time: were the interruption lost, the test would hang.
  ASSERT_EQ(SetComTime(1, 365 * 24 * 3600.0), 0);
  ComReadResult got;
  // InterruptReads may come before the reader has started to wait; an interruption holds until
  // resumed, so the read still returns kRs232Interrupted.
  std::thread reader([&] { got = ComRead(1, 50); });
  ASSERT_EQ(InterruptReads(1), 0);
  reader.join();
  EXPECT_EQ(got.status, kRs232Interrupted);
  // Interrupting releases the reader without closing the port.
  EXPECT_TRUE(backend->IsOpen(1));
}

// On a clock that runs for real (scaled for speed), the same reads give the same results.
TEST(InProcessSerialScaled, ResultsMatchTheVirtualClock) {
  InstallClock(std::make_shared<ScaledClock>(1000.0));
  auto peer = std::make_shared<ScriptPeer>();
  auto backend = std::make_shared<InProcessSerialBackend>();
  backend->Attach(1, peer);
  InstallSerialBackend(backend);
  ASSERT_EQ(OpenComConfig(1, "", kBaud115200, kNoParity, 8, 1, 2048, 2048), 0);
  // Send times are absolute program times, so the send is placed one second after the clock's
  // current reading rather than at 1.0.
  peer->SendAt(CurrentClock().Now() + 1.0, "tarvik#$");
  std::string out;
  EXPECT_EQ(ComRdTerm(1, out, 50, '$'), 7);
  EXPECT_EQ(out, "tarvik#");
  EXPECT_GE(GetRs232Err(), 0);
  // Nothing more is scripted, so the second read ends only after its time-out on the running
  // clock.
  EXPECT_EQ(ComRd(1, out, 50), 0);
  EXPECT_EQ(GetRs232Err(), kRs232Timeout);
}

}  // namespace
}  // namespace rl
