// The system's serial backend end to end on a pseudo-terminal: the test plays the instrument on
// the master side, the loader's calls use the slave as their serial device. On Linux the test holds
// the pseudo-terminal itself and the POSIX backend opens the slave's path; under Wine the Win32
// backend opens COMn, which the Wine prefix links to the slave of a pseudo-terminal that the
// rl4093-ptypeer helper holds for the test (and asks for over a loopback connection). The same
// cases run against both.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/serial.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include "tests/platform/held_port.h"
#include "tests/platform/pty_peer.h"
#endif

namespace rl {
namespace {

// Program time runs this much faster than real time: the loader's 3-s time-out lasts 15 ms.
constexpr double kSpeedUp = 200.0;

// The instrument's end of the line.
class LinePeer {
 public:
  virtual ~LinePeer() = default;
  // The device as a technician names it to the loader.
  virtual std::string Device() const = 0;
  // Writes, and returns once the loader's side can read the bytes.
  virtual bool Send(const std::string& bytes) = 0;
  // What the loader wrote: `count` bytes, or fewer when no more come.
  virtual std::string Receive(std::size_t count) = 0;
  // The cable is pulled.
  virtual void HangUp() = 0;
  // The line settings of the device, in words.
  virtual std::string Settings() = 0;
};

#ifdef _WIN32
class RemotePeer : public LinePeer {
 public:
  // The helper's peer, when the test runs under it.
  static std::unique_ptr<LinePeer> Connect() {
    const char* com = std::getenv("RL_PEER_COM");
    const char* tcp = std::getenv("RL_PEER_TCP");
    if (com == nullptr || tcp == nullptr) return nullptr;
    WSADATA data{};
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return nullptr;
    auto peer = std::make_unique<RemotePeer>(com);
    peer->socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(std::atoi(tcp)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (peer->socket_ == INVALID_SOCKET ||
        connect(peer->socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      return nullptr;
    return peer;
  }
  explicit RemotePeer(std::string com) : com_(std::move(com)) {}
  ~RemotePeer() override {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
    WSACleanup();
  }

  std::string Device() const override { return com_; }
  bool Send(const std::string& bytes) override {
    return Ask('S', bytes) && Answer(1) == std::string(1, 1);
  }
  std::string Receive(std::size_t count) override {
    std::string size(4, '\0');
    for (int i = 0; i < 4; ++i)
      size[static_cast<std::size_t>(i)] = static_cast<char>(count >> (8 * i));
    return Ask('R', size) ? Answer(Length()) : std::string();
  }
  void HangUp() override {
    if (Ask('H', "")) Answer(1);
  }
  std::string Settings() override { return Ask('T', "") ? Answer(Length()) : std::string(); }

 private:
  bool Ask(char what, const std::string& payload) {
    std::string request(1, what);
    for (int i = 0; i < 4; ++i) request.push_back(static_cast<char>(payload.size() >> (8 * i)));
    request += payload;
    for (std::size_t done = 0; done < request.size();) {
      const int n =
          send(socket_, request.data() + done, static_cast<int>(request.size() - done), 0);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  std::string Answer(std::size_t size) {
    std::string got(size, '\0');
    for (std::size_t done = 0; done < size;) {
      const int n = recv(socket_, got.data() + done, static_cast<int>(size - done), 0);
      if (n <= 0) return {};
      done += static_cast<std::size_t>(n);
    }
    return got;
  }
  std::size_t Length() {
    const std::string bytes = Answer(4);
    std::size_t size = 0;
    for (int i = 3; i >= 0 && bytes.size() == 4; --i)
      size = (size << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    return size;
  }

  std::string com_;
  SOCKET socket_ = INVALID_SOCKET;
};

std::unique_ptr<LinePeer> MakePeer() { return RemotePeer::Connect(); }
#else
class LocalPeer : public LinePeer {
 public:
  std::string Device() const override { return pty_.SlavePath(); }
  bool Send(const std::string& bytes) override { return pty_.Send(bytes); }
  std::string Receive(std::size_t count) override { return pty_.Receive(count); }
  void HangUp() override { pty_.HangUp(); }
  std::string Settings() override { return pty_.Settings(); }
  bool Ready() const { return pty_.Ready(); }

 private:
  test::PtyPeer pty_;
};

std::unique_ptr<LinePeer> MakePeer() {
  auto peer = std::make_unique<LocalPeer>();
  if (!peer->Ready()) return nullptr;
  return peer;
}
#endif

class SerialLine : public ::testing::Test {
 protected:
  void SetUp() override {
    peer_ = MakePeer();
#ifdef _WIN32
    if (!peer_) GTEST_SKIP() << "needs the pseudo-terminal of rl4093-ptypeer (make test-windows)";
#endif
    ASSERT_TRUE(peer_) << "no pseudo-terminal";
    InstallClock(std::make_shared<ScaledClock>(kSpeedUp));
    InstallSerialBackend(MakeSystemSerialBackend());
    ClearPortPaths();
    port_ = PortForDevice(peer_->Device());
    ASSERT_GT(port_, 0);
    // Modem-line requests fail on a pseudo-terminal; the port opens all the same.
    ASSERT_EQ(OpenComConfig(port_, "", kBaud115200, kNoParity, 8, 1, 2048, 2048), 0);
  }
  void TearDown() override {
    if (port_ > 0) CloseCom(port_);
    InstallSerialLog(nullptr);
  }

  void Send(const std::string& bytes) { ASSERT_TRUE(peer_->Send(bytes)); }
  std::string Receive(std::size_t count) { return peer_->Receive(count); }

  std::unique_ptr<LinePeer> peer_;
  int port_ = 0;
};

TEST_F(SerialLine, ReadStopsAtCountThenCollectsUntilTheTimeOut) {
  Send("hello world");
  std::string out;
  EXPECT_EQ(ComRd(port_, out, 5), 5);
  EXPECT_EQ(out, "hello");
  EXPECT_GE(GetRs232Err(), 0);
  EXPECT_EQ(ComRd(port_, out, 1000), 6);
  EXPECT_EQ(out, " world");
  EXPECT_EQ(GetRs232Err(), kRs232Timeout);
}

TEST_F(SerialLine, TerminatorIsConsumedAndTheRestKept) {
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

TEST_F(SerialLine, SilenceEndsInTheTimeOutStatus) {
  std::string out;
  EXPECT_EQ(ComRdTerm(port_, out, 50, '$'), 0);
  EXPECT_EQ(GetRs232Err(), kRs232Timeout);
  EXPECT_EQ(ComRdByte(port_), kRs232Timeout);
  Send("tarvik#");  // a prompt without its '$' also ends at the time-out, with its bytes
  EXPECT_EQ(ComRdTerm(port_, out, 50, '$'), 7);
  EXPECT_EQ(out, "tarvik#");
  EXPECT_EQ(GetRs232Err(), kRs232Timeout);
}

TEST_F(SerialLine, LineIsRawBothWays) {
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
  EXPECT_EQ(peer_->Settings(), "speed=115200 data=8 parity=none stop=1 rtscts=off xonxoff=off");
}

TEST_F(SerialLine, FlushDropsQueuedAndBufferedInput) {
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

TEST_F(SerialLine, VanishedDeviceIsAnErrorNotATimeOut) {
  Send("last words");
  std::string out;
  ASSERT_EQ(ComRd(port_, out, 4), 4);  // " words" now waits inside the port
  peer_->HangUp();
  EXPECT_EQ(ComRd(port_, out, 50), 6);  // what came before is not lost
  EXPECT_EQ(out, " words");
  EXPECT_EQ(GetRs232Err(), kRs232IoError);
  EXPECT_EQ(ComRd(port_, out, 50), 0);
  EXPECT_EQ(GetRs232Err(), kRs232IoError);
  EXPECT_EQ(ComWrt(port_, "x"), kRs232IoError);
}

TEST_F(SerialLine, CloseReleasesAReadWaitingInAnotherThread) {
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

// A stopped run interrupts the read its worker waits in: the read lets go with what had arrived,
// the port stays open for the commands that leave the instrument in a known state, and reads wait
// again once resumed.
TEST_F(SerialLine, InterruptReleasesAWaitingReadUntilResumedAndKeepsThePortOpen) {
  ASSERT_EQ(SetComTime(port_, 5 * 24 * 3600.0), 0);
  Send("partial");
  std::string first;
  ASSERT_EQ(ComRdTerm(port_, first, 3, '$'), 3);  // "tial" now waits inside the port
  ComReadResult got;
  std::thread reader([&] { got = ComRead(port_, 50, '$'); });
  ASSERT_EQ(InterruptReads(port_), 0);
  reader.join();
  EXPECT_EQ(got.bytes, "tial");
  EXPECT_EQ(got.status, kRs232Interrupted);
  EXPECT_TRUE(got.Failed());

  // Until resumed, the next reads do not wait either; writes go on as before.
  EXPECT_EQ(ComRead(port_, 50).status, kRs232Interrupted);
  EXPECT_EQ(ComWrt(port_, "rm\r"), 3);
  EXPECT_EQ(Receive(3), "rm\r");

  ASSERT_EQ(ResumeReads(port_), 0);
  ASSERT_EQ(SetComTime(port_, 3.0), 0);
  EXPECT_EQ(ComRead(port_, 50, '$').status, kRs232Timeout) << "a resumed read waits again";
  Send("tarvik#$");
  got = ComRead(port_, 50, '$');
  EXPECT_EQ(got.bytes, "tarvik#");
  EXPECT_GE(got.status, 0);
  EXPECT_EQ(InterruptReads(port_ + 1), kRs232NotOpen);
}

TEST_F(SerialLine, UnknownOrUnusablePortsDoNotOpen) {
#ifdef _WIN32
  // COM249 is linked to nothing in the test's prefix.
  EXPECT_EQ(OpenComConfig(249, "", kBaud115200, kNoParity, 8, 1, 2048, 2048), kRs232OpenFailed);
#else
  EXPECT_EQ(OpenComConfig(port_ + 7, "", kBaud115200, kNoParity, 8, 1, 2048, 2048),
            kRs232OpenFailed);
  const int notTty = RegisterPortPath("/dev/null");
  EXPECT_EQ(OpenComConfig(notTty, "", kBaud115200, kNoParity, 8, 1, 2048, 2048), kRs232OpenFailed);
  const int missing = RegisterPortPath("/dev/rl4093-no-such-device");
  EXPECT_EQ(OpenComConfig(missing, "", kBaud115200, kNoParity, 8, 1, 2048, 2048), kRs232OpenFailed);
#endif
  EXPECT_EQ(OpenComConfig(port_, "", 123456, kNoParity, 8, 1, 2048, 2048), kRs232BadArgument);
}

TEST_F(SerialLine, APortHeldByAnotherProgramIsRefusedUntilItIsClosed) {
#ifdef _WIN32
  // Windows' serial drivers give a port to one opener at a time; Wine does not.
  if (GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr)
    GTEST_SKIP() << "Wine lets a COM port be opened twice; Windows itself refuses the second";
#endif
  std::vector<std::string> log;
  InstallSerialLog([&](const std::string& line) { log.push_back(line); });
  // Another program's serial code, opening the device the loader holds.
  const auto other = MakeSystemSerialBackend();
  EXPECT_EQ(other->Open(port_, SerialSettings{}), kRs232PortBusy);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("in use by another program"), std::string::npos) << log[0];
  EXPECT_NE(log[0].find(peer_->Device()), std::string::npos) << log[0];
  ASSERT_EQ(CloseCom(port_), 0);
  EXPECT_EQ(other->Open(port_, SerialSettings{}), 0);
  // And the other way round: the loader waits its turn.
  EXPECT_EQ(OpenComConfig(port_, "", kBaud115200, kNoParity, 8, 1, 2048, 2048), kRs232PortBusy);
  EXPECT_EQ(other->Close(port_), 0);
  EXPECT_EQ(OpenComConfig(port_, "", kBaud115200, kNoParity, 8, 1, 2048, 2048), 0);
}

#ifndef _WIN32
// A program that opened the device before the loader keeps it, whether it asked for the lock or
// not (a terminal program usually does not): the loader refuses the port and names the program.
TEST_F(SerialLine, APortAnotherProcessOpenedFirstIsRefusedAndItsHolderNamed) {
  std::vector<std::string> log;
  InstallSerialLog([&](const std::string& line) { log.push_back(line); });
  ASSERT_EQ(CloseCom(port_), 0);
  for (const bool lock : {true, false}) {
    SCOPED_TRACE(lock ? "held with its lock" : "held without a lock");
    log.clear();
    test::HeldPort other(peer_->Device(), lock);
    ASSERT_TRUE(other.Held());
    const long pid = other.Pid();

    EXPECT_EQ(OpenComConfig(port_, "", kBaud115200, kNoParity, 8, 1, 2048, 2048), kRs232PortBusy);
    const PortHolder holder = BusyPortHolder(port_);
    EXPECT_EQ(holder.program, test::HeldPort::kProgram);
    EXPECT_EQ(holder.pid, pid);
    ASSERT_EQ(log.size(), 1u);
    for (const std::string& part : {peer_->Device(), std::string("in use by another program"),
                                    std::string(test::HeldPort::kProgram), std::to_string(pid)})
      EXPECT_NE(log[0].find(part), std::string::npos) << log[0];

    other.Release();
    ASSERT_EQ(OpenComConfig(port_, "", kBaud115200, kNoParity, 8, 1, 2048, 2048), 0);
    ASSERT_EQ(CloseCom(port_), 0);
  }
}
#endif

TEST(PortNumbers, DevicesAsTechniciansNameThem) {
  ClearPortPaths();
#ifdef _WIN32
  EXPECT_EQ(PortForDevice("COM5"), 5);
  EXPECT_EQ(PortForDevice("com12"), 12);
  EXPECT_EQ(PortForDevice("\\\\.\\COM27"), 27);
  EXPECT_LT(PortForDevice("/dev/ttyUSB0"), 0);
  EXPECT_LT(PortForDevice("COM0"), 0);
#else
  EXPECT_EQ(PortForDevice("/dev/ttyUSB0"), 1);
  EXPECT_EQ(PortForDevice("/dev/ttyUSB0"), 1);
  EXPECT_EQ(PortPath(PortForDevice("COM5")), "COM5");  // a path like any other
#endif
  EXPECT_LT(PortForDevice(""), 0);
  ClearPortPaths();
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
