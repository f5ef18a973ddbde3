// The instrument's end of a pseudo-terminal, for the serial backend tests: the test (or, for the
// tests of the Windows backend under Wine, the rl4093-ptypeer helper on their behalf) writes and
// reads the master side, while the backend under test opens the slave as its serial device.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace rl::test {

class PtyPeer {
 public:
  // Real milliseconds the peer gives the kernel to move bytes across the pseudo-terminal.
  static constexpr int kKernelWaitMs = 5000;

  PtyPeer() {
    char name[256] = {};
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return;
    // A program started meanwhile (Wine, for the helper) must not hold the line open: the cable
    // could then never be pulled.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    slavePath_ = name;
  }
  PtyPeer(const PtyPeer&) = delete;
  PtyPeer& operator=(const PtyPeer&) = delete;
  ~PtyPeer() {
    HangUp();
    if (slave_ >= 0) close(slave_);
  }

  bool Ready() const { return !slavePath_.empty(); }
  const std::string& SlavePath() const { return slavePath_; }

  // Writes on the master and waits until the bytes can be read on the slave, so that no read of
  // the backend depends on how fast the kernel moves them. The peer keeps a descriptor of the
  // slave open for that, as the simulator does: it never reads from it.
  bool Send(const std::string& bytes) {
    if (master_ < 0) return false;
    if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
      return false;
    pollfd p{slave_, POLLIN, 0};
    return poll(&p, 1, kKernelWaitMs) == 1;
  }

  // What the backend wrote, as the instrument receives it: `count` bytes, or fewer when nothing
  // more comes for kKernelWaitMs.
  std::string Receive(std::size_t count) {
    std::string got;
    while (master_ >= 0 && got.size() < count) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, kKernelWaitMs) != 1) break;
      char buf[256];
      const ssize_t n = read(master_, buf, std::min(sizeof buf, count - got.size()));
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }

  // The cable is pulled.
  void HangUp() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

  // The line settings the backend gave the device, in words.
  std::string Settings() const {
    termios tio{};
    if (tcgetattr(slave_, &tio) != 0) return "unreadable";
    std::string text = "speed=";
    switch (cfgetospeed(&tio)) {
      case B9600:
        text += "9600";
        break;
      case B115200:
        text += "115200";
        break;
      default:
        text += "other";
        break;
    }
    const tcflag_t size = tio.c_cflag & CSIZE;
    text += size == CS8 ? " data=8" : size == CS7 ? " data=7" : " data=other";
    text += (tio.c_cflag & PARENB) == 0   ? " parity=none"
            : (tio.c_cflag & PARODD) != 0 ? " parity=odd"
                                          : " parity=even";
    text += (tio.c_cflag & CSTOPB) != 0 ? " stop=2" : " stop=1";
    text += (tio.c_cflag & CRTSCTS) != 0 ? " rtscts=on" : " rtscts=off";
    text += (tio.c_iflag & (IXON | IXOFF | IXANY)) != 0 ? " xonxoff=on" : " xonxoff=off";
    return text;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
};

}  // namespace rl::test
