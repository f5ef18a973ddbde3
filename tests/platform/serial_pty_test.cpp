// The termios backend end to end on a pseudo-terminal: the test plays the instrument on the
// master side, the loader's calls use the slave as their serial device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/serial.h"

namespace rl {
namespace {

// Program time runs this much faster than real time: the loader's 3-s time-out lasts 15 ms.
constexpr double kSpeedUp = 200.0;
// Real milliseconds the test gives the kernel to move bytes across the pseudo-terminal.
constexpr int kKernelWaitMs = 5000;

class PtySerial : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[256] = {};
    ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    InstallClock(std::make_shared<ScaledClock>(kSpeedUp));
    InstallSerialBackend(MakePosixSerialBackend());
    ClearPortPaths();
    port_ = RegisterPortPath(name);
    ASSERT_GT(port_, 0);
    // Modem-line requests fail on a pseudo-terminal; the port opens all the same.
    ASSERT_EQ(OpenComConfig(port_, "", kBaud115200, kNoParity, 8, 1, 2048, 2048), 0);
  }
  void TearDown() override {
    CloseCom(port_);
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }

  // Plays the instrument: writes on the master and waits until the bytes can be read on the
  // loader's side, so that no read below depends on how fast the kernel moves them.
  void Send(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    pollfd p{slave_, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, kKernelWaitMs), 1);
  }

  // What the loader wrote, as the instrument receives it.
  std::string Receive(std::size_t count) {
    std::string got;
    while (got.size() < count) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, kKernelWaitMs) != 1) break;
      char buf[256];
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }

  int master_ = -1;
  int slave_ = -1;
  int port_ = 0;
};

TEST_F(PtySerial, ReadStopsAtCountThenCollectsUntilTheTimeOut) {
  Send("hello world");
  std::string out;
  EXPECT_EQ(ComRd(port_, out, 5), 5);
  EXPECT_EQ(out, "hello");
  EXPECT_GE(GetRs232Err(), 0);
  EXPECT_EQ(ComRd(port_, out, 1000), 6);
  EXPECT_EQ(out, " world");
  EXPECT_EQ(GetRs232Err(), kRs232Timeout);
}

TEST_F(PtySerial, TerminatorIsConsumedAndTheRestKept) {
  Send("tarvik# $rest\nline\n");
  std::string out;
  EXPECT_EQ(ComRdTerm(port_, out, 50, '$'), 8);
  EXPECT_EQ(out, "tarvik# ");
  EXPECT_GE(GetRs232Err(), 0);
  EXPECT_EQ(ComRdTerm(port_, out, 50, '\n'), 4);
  EXPECT_EQ(out, "rest");
  EXPECT_EQ(ComRdTerm(port_, out, 3, '\n'), 3);
  EXPECT_EQ(out, "lin");
  EXPECT_EQ(ComRdByte(port_), 'e');
  EXPECT_EQ(ComRdByte(port_), '\n');
}

TEST_F(PtySerial, SilenceEndsInTheTimeOutStatus) {
  std::string out;
  EXPECT_EQ(ComRdTerm(port_, out, 50, '$'), 0);
  EXPECT_EQ(GetRs232Err(), kRs232Timeout);
  EXPECT_EQ(ComRdByte(port_), kRs232Timeout);
  Send("tarvik#");  // a prompt without its '$' also ends at the time-out, with its bytes
  EXPECT_EQ(ComRdTerm(port_, out, 50, '$'), 7);
  EXPECT_EQ(out, "tarvik#");
  EXPECT_EQ(GetRs232Err(), kRs232Timeout);
}

TEST_F(PtySerial, LineIsRawBothWays) {
  // No echo, no CR/LF translation, no signals, no XON/XOFF: every byte passes unchanged.
  const std::string bytes("\r\n\x03\x11\x13\x00\x7f\xff", 8);
  Send(bytes);
  std::string out;
  EXPECT_EQ(ComRd(port_, out, 8), 8);
  EXPECT_EQ(out, bytes);
  EXPECT_EQ(ComWrt(port_, bytes), 8);
  EXPECT_EQ(Receive(8), bytes);
  EXPECT_GE(ComWrtByte(port_, '\r'), 0);
  EXPECT_EQ(Receive(1), "\r");

  termios tio{};
  ASSERT_EQ(tcgetattr(slave_, &tio), 0);
  EXPECT_EQ(cfgetospeed(&tio), B115200);
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY), 0u);
}

TEST_F(PtySerial, FlushDropsQueuedAndBufferedInput) {
  Send("one$buffered");
  std::string out;
  ASSERT_EQ(ComRdTerm(port_, out, 50, '$'), 3);  // "buffered" now waits inside the port
  Send("queued");                                // and this in the kernel's queue
  ASSERT_EQ(FlushInQ(port_), 0);
  ASSERT_EQ(FlushOutQ(port_), 0);
  EXPECT_EQ(ComRd(port_, out, 50), 0);
  EXPECT_EQ(GetRs232Err(), kRs232Timeout);
  Send("fresh$");
  EXPECT_EQ(ComRdTerm(port_, out, 50, '$'), 5);
  EXPECT_EQ(out, "fresh");
}

TEST_F(PtySerial, VanishedDeviceIsAnErrorNotATimeOut) {
  Send("last words");
  std::string out;
  ASSERT_EQ(ComRd(port_, out, 4), 4);  // " words" now waits inside the port
  close(master_);                      // the cable is pulled
  master_ = -1;
  EXPECT_EQ(ComRd(port_, out, 50), 6);  // what came before is not lost
  EXPECT_EQ(out, " words");
  EXPECT_EQ(GetRs232Err(), kRs232IoError);
  EXPECT_EQ(ComRd(port_, out, 50), 0);
  EXPECT_EQ(GetRs232Err(), kRs232IoError);
  EXPECT_EQ(ComWrt(port_, "x"), kRs232IoError);
}

TEST_F(PtySerial, CloseReleasesAReadWaitingInAnotherThread) {
  // Five program days: were the close not to wake the reader, the test would hang.
  ASSERT_EQ(SetComTime(port_, 5 * 24 * 3600.0), 0);
  int count = -1;
  std::string out;
  std::thread reader([&] { count = ComRd(port_, out, 50); });
  ASSERT_EQ(CloseCom(port_), 0);
  reader.join();
  EXPECT_EQ(count, 0);
  EXPECT_EQ(ComRd(port_, out, 50), 0);
  EXPECT_EQ(GetRs232Err(), kRs232NotOpen);
}

TEST_F(PtySerial, UnknownOrUnusablePortsDoNotOpen) {
  EXPECT_EQ(OpenComConfig(port_ + 7, "", kBaud115200, kNoParity, 8, 1, 2048, 2048),
            kRs232OpenFailed);
  const int notTty = RegisterPortPath("/dev/null");
  EXPECT_EQ(OpenComConfig(notTty, "", kBaud115200, kNoParity, 8, 1, 2048, 2048), kRs232OpenFailed);
  const int missing = RegisterPortPath("/dev/rl4093-no-such-device");
  EXPECT_EQ(OpenComConfig(missing, "", kBaud115200, kNoParity, 8, 1, 2048, 2048), kRs232OpenFailed);
  EXPECT_EQ(OpenComConfig(port_, "", 123456, kNoParity, 8, 1, 2048, 2048), kRs232BadArgument);
}

TEST(PortNumbers, SamePathSameNumber) {
  ClearPortPaths();
  const int a = RegisterPortPath("/dev/ttyUSB0");
  const int b = RegisterPortPath("/dev/ttyUSB1");
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(RegisterPortPath("/dev/ttyUSB0"), a);
  EXPECT_EQ(PortPath(b), "/dev/ttyUSB1");
  EXPECT_EQ(PortPath(3), "");
  EXPECT_EQ(PortPath(0), "");
  EXPECT_LT(RegisterPortPath(""), 0);
  ClearPortPaths();
  EXPECT_EQ(PortPath(a), "");
}

}  // namespace
}  // namespace rl
