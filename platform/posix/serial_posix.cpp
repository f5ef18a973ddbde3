// The termios serial backend: the converter's device node, or a pseudo-terminal in the tests.
// Its Windows counterpart is win32/serial_win32.cpp.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/serial.h"
#include "platform/serial_read.h"

namespace rl {

namespace {

// Closes a descriptor once, whatever path leaves the scope that owns it.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~Fd() { reset(); }
  [[nodiscard]] int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

bool SpeedFor(long baud, speed_t* speed) {
  static constexpr std::array<std::pair<long, speed_t>, 12> kSpeeds = {{
      {1200, B1200},
      {2400, B2400},
      {4800, B4800},
      {9600, B9600},
      {19200, B19200},
      {38400, B38400},
      {57600, B57600},
      {115200, B115200},
      {230400, B230400},
      {460800, B460800},
      {921600, B921600},
      {300, B300},
  }};
  for (const auto& [value, code] : kSpeeds) {
    if (value == baud) {
      *speed = code;
      return true;
    }
  }
  return false;
}

// Milliseconds left until `deadline` for poll(), rounded up so that a wait never ends early.
int PollMillis(SteadyClock::time_point deadline) {
  const auto left = deadline - SteadyClock::now();
  if (left <= SteadyClock::duration::zero()) return 0;
  const double ms = std::ceil(std::chrono::duration<double, std::milli>(left).count());
  return ms >= INT_MAX ? INT_MAX : static_cast<int>(ms);
}

struct PosixPort {
  std::mutex io;  // one read, write or flush at a time on this port
  Fd fd;
  Fd wakeRead;  // written to by Close and Interrupt so that a read in another thread lets go
  Fd wakeWrite;
  std::atomic<bool> closing{false};
  std::atomic<bool> interrupted{false};  // reads stop at once until resumed
  std::vector<std::uint8_t> pending;  // read from the device, not yet handed to the loader
  bool gone = false;                  // the device disappeared; only closing helps
  bool exclusive = false;             // the terminal's exclusive mode was asked for
};

class PosixSerialBackend : public SerialBackend {
 public:
  ~PosixSerialBackend() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ports_.clear();
  }

  int Open(int port, const SerialSettings& settings) override {
    speed_t speed = B115200;
    if (!SpeedFor(settings.baud, &speed)) return kRs232BadArgument;
    const std::string path = PortPath(port);
    if (path.empty()) return kRs232OpenFailed;
    Close(port);  // an open port is opened afresh

    auto p = std::make_shared<PosixPort>();
    p->fd = Fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (p->fd.get() < 0) {
      if (errno != EBUSY) return kRs232OpenFailed;
      ReportPortBusy(port, FindPortHolder(port).value_or(PortHolder{}));
      return kRs232PortBusy;
    }
    termios tio{};
    if (::tcgetattr(p->fd.get(), &tio) != 0) return kRs232OpenFailed;  // not a terminal
    // One program at a time on the line, as on Windows: two programs talking to the instrument at
    // once would each take half of its answers. A program that opened the device before us without
    // a lock (a terminal, a modem manager) is seen among the system's open files; the lock keeps
    // out those that ask for it, root included, and the terminal's exclusive mode those that open
    // the device after us. Nothing has been sent on the line yet.
    if (const std::optional<PortHolder> holder = FindPortHolder(port)) {
      ReportPortBusy(port, *holder);
      return kRs232PortBusy;
    }
    if (::flock(p->fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) return kRs232OpenFailed;
      ReportPortBusy(port, FindPortHolder(port).value_or(PortHolder{}));
      return kRs232PortBusy;
    }

    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS);
    static constexpr std::array<tcflag_t, 4> kSizes = {CS5, CS6, CS7, CS8};
    tio.c_cflag |= kSizes[static_cast<std::size_t>(settings.dataBits - 5)] | CLOCAL | CREAD;
    if (settings.stopBits == 2) tio.c_cflag |= CSTOPB;
    if (settings.parity == 1) tio.c_cflag |= PARENB | PARODD;
    if (settings.parity == 2) tio.c_cflag |= PARENB;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(p->fd.get(), TCSANOW, &tio) != 0) return kRs232OpenFailed;
    (void)::ioctl(p->fd.get(), TIOCEXCL);
    p->exclusive = true;

    // The converter powers its side of the line from DTR and RTS; a pseudo-terminal has no modem
    // lines and refuses the request, which is no reason to refuse the port.
    int lines = TIOCM_DTR | TIOCM_RTS;
    (void)::ioctl(p->fd.get(), TIOCMBIS, &lines);
    // Bytes that arrived before the port was ours belong to nobody.
    ::tcflush(p->fd.get(), TCIOFLUSH);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) != 0) return kRs232OpenFailed;
    p->wakeRead = Fd(pipeFds[0]);
    p->wakeWrite = Fd(pipeFds[1]);

    std::lock_guard<std::mutex> lock(mutex_);
    ports_[port] = std::move(p);
    return 0;
  }

  int Close(int port) override {
    std::shared_ptr<PosixPort> p;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = ports_.find(port);
      if (it == ports_.end()) return kRs232NotOpen;
      p = std::move(it->second);
      ports_.erase(it);
    }
    // A read waiting in another thread (a window closed during a run) wakes up at once instead
    // of holding the close for its whole time-out.
    p->closing = true;
    const char wake = 1;
    (void)!::write(p->wakeWrite.get(), &wake, 1);
    std::lock_guard<std::mutex> io(p->io);
    // The exclusive mode belongs to the terminal, not to this descriptor: it would outlive the
    // close while anyone else keeps the device open.
    if (p->exclusive) (void)::ioctl(p->fd.get(), TIOCNXCL);
    p->fd.reset();
    return 0;
  }

  int Interrupt(int port, bool on) override {
    auto p = Find(port);
    if (!p) return kRs232NotOpen;
    p->interrupted = on;
    if (on) {
      const char wake = 1;
      (void)!::write(p->wakeWrite.get(), &wake, 1);
    } else {
      DrainWake(*p);
    }
    return 0;
  }

  int FlushInput(int port) override {
    auto p = Find(port);
    if (!p) return kRs232NotOpen;
    std::lock_guard<std::mutex> io(p->io);
    p->pending.clear();
    if (p->gone || p->fd.get() < 0) return kRs232IoError;
    return ::tcflush(p->fd.get(), TCIFLUSH) == 0 ? 0 : kRs232IoError;
  }

  int FlushOutput(int port) override {
    auto p = Find(port);
    if (!p) return kRs232NotOpen;
    std::lock_guard<std::mutex> io(p->io);
    if (p->gone) return kRs232IoError;
    return ::tcflush(p->fd.get(), TCOFLUSH) == 0 ? 0 : kRs232IoError;
  }

  int Write(int port, const std::uint8_t* data, int count) override {
    auto p = Find(port);
    if (!p) return kRs232NotOpen;
    std::lock_guard<std::mutex> io(p->io);
    if (p->gone || p->fd.get() < 0) return kRs232IoError;
    const auto deadline = DeadlineAfter(GetComTime(port));
    int done = 0;
    while (done < count) {
      const ssize_t n = ::write(p->fd.get(), data + done, static_cast<std::size_t>(count - done));
      if (n > 0) {
        done += static_cast<int>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        p->gone = true;
        return kRs232IoError;
      }
      const int wait = Wait(*p, POLLOUT, deadline);
      if (wait == kWoken && !p->closing) {
        // Interrupted reads leave the writes alone.
        DrainWake(*p);
        continue;
      }
      if (wait == 0) return kRs232Timeout;  // the device takes no more within the time-out
      if (wait != kReady) {
        p->gone = true;
        return kRs232IoError;
      }
    }
    return done;
  }

  ReadResult Read(int port, std::uint8_t* buf, int max, int terminator,
                  double timeoutSeconds) override {
    ReadResult result;
    auto p = Find(port);
    if (!p) {
      result.stop = ReadStop::kError;
      return result;
    }
    std::lock_guard<std::mutex> io(p->io);
    // An interrupted read still takes what the device already holds, without waiting for more.
    auto deadline = p->interrupted ? SteadyClock::now() : DeadlineAfter(timeoutSeconds);
    for (;;) {
      if (TakePending(p->pending, buf, max, terminator, &result)) return result;
      if (p->gone || p->fd.get() < 0) {
        result.stop = ReadStop::kError;
        return result;
      }
      const int wait = Wait(*p, POLLIN, deadline);
      if (wait == 0) break;
      if (wait == kWoken && !p->closing) {
        DrainWake(*p);
        if (p->interrupted) deadline = SteadyClock::now();
        continue;
      }
      if (wait < 0) {
        result.stop = ReadStop::kError;
        return result;
      }
      std::array<std::uint8_t, 4096> chunk{};
      const ssize_t n = ::read(p->fd.get(), chunk.data(), chunk.size());
      const bool retry = n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK);
      if (n > 0) {
        p->pending.insert(p->pending.end(), chunk.begin(), chunk.begin() + n);
      } else if (n == 0 || !retry || wait == kHangUp) {
        // Ready but nothing to read, or EIO: the converter was unplugged.
        p->gone = true;
      }
    }
    if (!TakePending(p->pending, buf, max, terminator, &result))
      result.stop = p->interrupted ? ReadStop::kInterrupted : ReadStop::kTimeout;
    return result;
  }

 private:
  std::shared_ptr<PosixPort> Find(int port) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = ports_.find(port);
    return it == ports_.end() ? nullptr : it->second;
  }

  static constexpr int kReady = 1;
  static constexpr int kHangUp = 2;
  static constexpr int kWoken = -2;

  static void DrainWake(PosixPort& p) {
    std::array<char, 64> sink{};
    while (::read(p.wakeRead.get(), sink.data(), sink.size()) > 0) {
    }
  }

  // Waits until the device is ready for `events`: kReady, kHangUp (the device reports a hang-up or
  // an error), 0 when the deadline passed, kWoken when the port is being closed or its reads
  // interrupted, -1 when poll failed.
  static int Wait(PosixPort& p, short events, SteadyClock::time_point deadline) {
    for (;;) {
      std::array<pollfd, 2> fds{{{p.fd.get(), events, 0}, {p.wakeRead.get(), POLLIN, 0}}};
      const int rc = ::poll(fds.data(), fds.size(), PollMillis(deadline));
      if (rc < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      if (fds[1].revents != 0) return kWoken;
      if (fds[0].revents & POLLNVAL) return -1;
      // A hang-up with data still queued is read first; the empty read that follows tells.
      if (fds[0].revents & (POLLHUP | POLLERR)) return kHangUp;
      if (fds[0].revents & events) return kReady;
      if (rc == 0 && PollMillis(deadline) == 0) return 0;
    }
  }

  std::mutex mutex_;
  std::map<int, std::shared_ptr<PosixPort>> ports_;
};

}  // namespace

std::shared_ptr<SerialBackend> MakePosixSerialBackend() {
  return std::make_shared<PosixSerialBackend>();
}

std::shared_ptr<SerialBackend> MakeSystemSerialBackend() { return MakePosixSerialBackend(); }

int PortForDevice(const std::string& device) {
  return device.empty() ? kRs232BadArgument : RegisterPortPath(device);
}

}  // namespace rl
