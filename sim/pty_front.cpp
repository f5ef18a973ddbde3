#include "sim/pty_front.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "platform/clock.h"

namespace rl::sim {

namespace {
// The longest the serving thread sleeps in poll: bounds how late a stop request is seen.
constexpr int kMaxPollMs = 20;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return fd_; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};
}  // namespace

struct PtyFront::Impl {
  Impl(InstrumentConfig c, double scale)
      : instrument(std::make_shared<Instrument>(std::move(c))), peer(instrument), clock(scale) {}
  Impl(std::shared_ptr<Instrument> i, double scale)
      : instrument(std::move(i)), peer(instrument), clock(scale) {}
  Impl(std::shared_ptr<SerialPeer> p, double scale) : peer(std::move(p)), clock(scale) {}

  std::shared_ptr<Instrument> instrument;  // null when the line leads to another far end
  std::shared_ptr<SerialPeer> peer;
  mutable ScaledClock clock;
  mutable std::mutex mutex;
  Fd master;
  Fd slave;  // kept open so that the line survives a client closing its end
  std::string slavePath;
  std::string linkPath;
  std::thread thread;
  std::atomic<bool> stop{false};
  std::string pendingOut;
  bool masterGone = false;

  double Now() const { return clock.Now(); }

  void Serve() {
    std::uint8_t buf[4096];
    while (!stop.load()) {
      double waitSeconds = kMaxPollMs / 1000.0;
      std::size_t room = 0;
      {
        const std::lock_guard<std::mutex> guard(mutex);
        const double now = Now();
        // What the far end's receive queue does not take stays in the terminal's buffer, and the
        // writer waits as it does on a port whose transmit queue is full.
        room = std::min(peer->ReceiveRoom(now), sizeof buf);
        const double next = peer->NextEventTime();
        if (std::isfinite(next) && !masterGone) {
          waitSeconds = std::clamp(clock.RealSeconds(next - now), 0.0, waitSeconds);
        }
      }
      // Nanoseconds, not poll's milliseconds: a wait rounded up to the next millisecond after
      // every block would slow a transfer down by more than the line itself does.
      const auto waitNs = static_cast<long>(waitSeconds * 1e9);
      const timespec wait{waitNs / 1000000000L, waitNs % 1000000000L};
      if (masterGone) {
        ::ppoll(nullptr, 0, &wait, nullptr);
        continue;
      }
      const auto events =
          static_cast<short>((room > 0 ? POLLIN : 0) | (pendingOut.empty() ? 0 : POLLOUT));
      pollfd p{master.Get(), events, 0};
      const int r = ::ppoll(&p, 1, &wait, nullptr);
      if (r < 0 && errno != EINTR) break;
      const std::lock_guard<std::mutex> guard(mutex);
      const double now = Now();
      if (r > 0 && (p.revents & POLLIN) != 0) {
        const ssize_t n = ::read(master.Get(), buf, room);
        if (n > 0)
          peer->Receive(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)), now);
      }
      peer->Advance(now);
      for (std::size_t n; (n = peer->Take(buf)) > 0;) pendingOut.append(buf, buf + n);
      if (!peer->LinkUp()) {
        // The cable is out: hang the line up, so that every read and write of the client fails.
        master.Reset();
        slave.Reset();
        masterGone = true;
        continue;
      }
      while (!pendingOut.empty()) {
        const ssize_t w = ::write(master.Get(), pendingOut.data(), pendingOut.size());
        if (w <= 0) break;  // the terminal's buffer is full: the rest goes on the next round
        pendingOut.erase(0, static_cast<std::size_t>(w));
      }
    }
  }
};

PtyFront::PtyFront(InstrumentConfig config, double timeScale)
    : impl_(std::make_unique<Impl>(std::move(config), timeScale)) {}

PtyFront::PtyFront(std::shared_ptr<Instrument> instrument, double timeScale)
    : impl_(std::make_unique<Impl>(std::move(instrument), timeScale)) {}

PtyFront::PtyFront(std::shared_ptr<SerialPeer> peer, double timeScale)
    : impl_(std::make_unique<Impl>(std::move(peer), timeScale)) {}

PtyFront::~PtyFront() { Stop(); }

bool PtyFront::Start(const std::string& linkPath, std::string& error) {
  int master = -1;
  int slave = -1;
  char name[256] = {};
  if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
    error = std::string("openpty: ") + std::strerror(errno);
    return false;
  }
  impl_->master.Reset(master);
  impl_->slave.Reset(slave);
  impl_->slavePath = name;
  termios tio{};
  if (::tcgetattr(slave, &tio) == 0) {
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B115200);
    ::cfsetospeed(&tio, B115200);
    ::tcsetattr(slave, TCSANOW, &tio);
  }
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  if (!linkPath.empty()) {
    struct stat st {};
    if (::lstat(linkPath.c_str(), &st) == 0) {
      if (!S_ISLNK(st.st_mode)) {
        error = linkPath + " exists and is not a symbolic link; not replaced";
        return false;
      }
      ::unlink(linkPath.c_str());
    }
    if (::symlink(name, linkPath.c_str()) != 0) {
      error = "symlink " + linkPath + ": " + std::strerror(errno);
      return false;
    }
    impl_->linkPath = linkPath;
  }
  impl_->stop = false;
  impl_->thread = std::thread([this] { impl_->Serve(); });
  return true;
}

void PtyFront::Stop() {
  impl_->stop = true;
  if (impl_->thread.joinable()) impl_->thread.join();
  if (!impl_->linkPath.empty()) {
    ::unlink(impl_->linkPath.c_str());
    impl_->linkPath.clear();
  }
  impl_->master.Reset();
  impl_->slave.Reset();
}

const std::string& PtyFront::SlavePath() const { return impl_->slavePath; }

void PtyFront::HoldFourKeys() {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  if (impl_->instrument) impl_->instrument->HoldFourKeys(impl_->Now());
}

void PtyFront::HoldOkKey() {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  if (impl_->instrument) impl_->instrument->HoldOkKey(impl_->Now());
}

void PtyFront::ReleaseKeys() {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  if (impl_->instrument) impl_->instrument->ReleaseKeys(impl_->Now());
}

void PtyFront::Inspect(const std::function<void(const Instrument&, double now)>& fn) {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  if (impl_->instrument) fn(*impl_->instrument, impl_->Now());
}

double PtyFront::Now() const { return impl_->Now(); }

}  // namespace rl::sim
