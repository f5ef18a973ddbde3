// The Win32 communications backend: the converter's COM port. Its POSIX counterpart is
// posix/serial_posix.cpp; both keep the same count, terminator, time-out and flush rules.
//
// Reads never rely on the driver's "return on the first byte" time-out mode: Wine ignores it (every
// read then waits for the whole constant), and drivers differ in how they honour it. A read asks
// for what the driver already holds, or else for one byte with a short total time-out, and the
// loop measures the caller's time-out itself. A short wait also bounds how long a close in another
// thread can be held up if the driver does not cancel the wait.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ftdi.h"
#include "platform/serial.h"
#include "platform/serial_read.h"

namespace rl {

namespace {

// Longest single wait of the driver, in milliseconds.
constexpr DWORD kSliceMs = 50;
constexpr std::size_t kChunk = 4096;

class Handle {
 public:
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  [[nodiscard]] HANDLE get() const { return h_; }
  [[nodiscard]] bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  void reset(HANDLE h = INVALID_HANDLE_VALUE) {
    if (valid()) ::CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

// Milliseconds left until `deadline`, rounded up so that a wait never ends early.
DWORD MillisLeft(SteadyClock::time_point deadline) {
  const auto left = deadline - SteadyClock::now();
  if (left <= SteadyClock::duration::zero()) return 0;
  const double ms = std::ceil(std::chrono::duration<double, std::milli>(left).count());
  return ms >= 1e9 ? static_cast<DWORD>(1e9) : static_cast<DWORD>(ms);
}

struct Win32Port {
  std::mutex io;  // one read, write or flush at a time on this port
  Handle handle;
  std::vector<std::uint8_t> pending;  // read from the device, not yet handed to the loader
  COMMTIMEOUTS timeouts{};            // what the driver was last told
  bool gone = false;                  // the device disappeared; only closing helps
  std::atomic<bool> closing{false};
  // Reads stop at once until resumed. A waiting read sees it within one slice of the driver's
  // wait; the wait itself is not cancelled, so that a write under way is never cut short.
  std::atomic<bool> interrupted{false};

  // Tells the driver only what changed: most reads and writes use the same time-outs.
  bool SetTimeouts(const COMMTIMEOUTS& t) {
    if (t.ReadIntervalTimeout == timeouts.ReadIntervalTimeout &&
        t.ReadTotalTimeoutMultiplier == timeouts.ReadTotalTimeoutMultiplier &&
        t.ReadTotalTimeoutConstant == timeouts.ReadTotalTimeoutConstant &&
        t.WriteTotalTimeoutMultiplier == timeouts.WriteTotalTimeoutMultiplier &&
        t.WriteTotalTimeoutConstant == timeouts.WriteTotalTimeoutConstant)
      return true;
    COMMTIMEOUTS copy = t;
    if (!::SetCommTimeouts(handle.get(), &copy)) return false;
    timeouts = t;
    return true;
  }
};

class Win32SerialBackend : public SerialBackend {
 public:
  ~Win32SerialBackend() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ports_.clear();
  }

  int Open(int port, const SerialSettings& settings) override {
    // No COM device has a higher number.
    if (port > kMaxComPortNumber) return kRs232OpenFailed;
    Close(port);  // an open port is opened afresh

    const std::wstring name = L"\\\\.\\COM" + std::to_wstring(port);
    auto p = std::make_shared<Win32Port>();
    // No sharing: Windows gives a COM port to one program at a time.
    p->handle.reset(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!p->handle.valid()) {
      const DWORD error = ::GetLastError();
      // Windows answers "access denied" for a COM port another program has open.
      if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) return kRs232OpenFailed;
      ReportPortBusy(port, FindPortHolder(port).value_or(PortHolder{}));
      return kRs232PortBusy;
    }
    // The queue sizes are a wish; a driver that keeps its own is no reason to refuse the port.
    (void)::SetupComm(p->handle.get(), static_cast<DWORD>(settings.inputQueueSize),
                      static_cast<DWORD>(settings.outputQueueSize));

    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(p->handle.get(), &dcb)) return kRs232OpenFailed;  // not a serial port
    dcb.BaudRate = static_cast<DWORD>(settings.baud);
    dcb.ByteSize = static_cast<BYTE>(settings.dataBits);
    dcb.StopBits = settings.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    dcb.Parity = settings.parity == 1 ? ODDPARITY : settings.parity == 2 ? EVENPARITY : NOPARITY;
    dcb.fBinary = TRUE;
    dcb.fParity = settings.parity != 0 ? TRUE : FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    // The lines are raised below, on their own: a pseudo-terminal under Wine refuses modem-line
    // requests, and a state that asked for them would be refused whole.
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    if (!::SetCommState(p->handle.get(), &dcb)) return kRs232OpenFailed;

    // The converter powers its side of the line from DTR and RTS; a port without modem lines is
    // still a port.
    (void)::EscapeCommFunction(p->handle.get(), SETDTR);
    (void)::EscapeCommFunction(p->handle.get(), SETRTS);

    COMMTIMEOUTS timeouts{};
    timeouts.ReadTotalTimeoutConstant = kSliceMs;
    timeouts.WriteTotalTimeoutConstant = kSliceMs;
    COMMTIMEOUTS first = timeouts;
    if (!::SetCommTimeouts(p->handle.get(), &first)) return kRs232OpenFailed;
    p->timeouts = timeouts;
    // Bytes that arrived before the port was ours belong to nobody.
    (void)::PurgeComm(p->handle.get(), PURGE_RXCLEAR | PURGE_TXCLEAR);

    std::lock_guard<std::mutex> lock(mutex_);
    ports_[port] = std::move(p);
    return 0;
  }

  int Close(int port) override {
    std::shared_ptr<Win32Port> p;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = ports_.find(port);
      if (it == ports_.end()) return kRs232NotOpen;
      p = std::move(it->second);
      ports_.erase(it);
    }
    // A read waiting in another thread (a window closed during a run) lets go at once instead of
    // holding the close for its whole time-out.
    p->closing = true;
    (void)::CancelIoEx(p->handle.get(), nullptr);
    std::lock_guard<std::mutex> io(p->io);
    p->handle.reset();
    return 0;
  }

  int Interrupt(int port, bool on) override {
    auto p = Find(port);
    if (!p) return kRs232NotOpen;
    p->interrupted = on;
    return 0;
  }

  int FlushInput(int port) override {
    auto p = Find(port);
    if (!p) return kRs232NotOpen;
    std::lock_guard<std::mutex> io(p->io);
    p->pending.clear();
    if (p->gone) return kRs232IoError;
    return ::PurgeComm(p->handle.get(), PURGE_RXCLEAR) ? 0 : kRs232IoError;
  }

  int FlushOutput(int port) override {
    auto p = Find(port);
    if (!p) return kRs232NotOpen;
    std::lock_guard<std::mutex> io(p->io);
    if (p->gone) return kRs232IoError;
    return ::PurgeComm(p->handle.get(), PURGE_TXCLEAR) ? 0 : kRs232IoError;
  }

  int Write(int port, const std::uint8_t* data, int count) override {
    auto p = Find(port);
    if (!p) return kRs232NotOpen;
    std::lock_guard<std::mutex> io(p->io);
    if (p->gone) return kRs232IoError;
    const auto deadline = DeadlineAfter(GetComTime(port));
    int done = 0;
    while (done < count) {
      if (p->closing) return kRs232IoError;
      const DWORD left = MillisLeft(deadline);
      if (left == 0) return kRs232Timeout;  // the device takes no more within the time-out
      COMMTIMEOUTS t = p->timeouts;
      t.WriteTotalTimeoutMultiplier = 0;
      t.WriteTotalTimeoutConstant = std::min(left, kSliceMs);
      if (!p->SetTimeouts(t)) return Vanished(*p);
      DWORD written = 0;
      if (!::WriteFile(p->handle.get(), data + done, static_cast<DWORD>(count - done), &written,
                       nullptr)) {
        if (::GetLastError() == ERROR_OPERATION_ABORTED && p->closing) return kRs232IoError;
        return Vanished(*p);
      }
      done += static_cast<int>(written);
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
    const auto deadline = DeadlineAfter(timeoutSeconds);
    std::array<std::uint8_t, kChunk> chunk{};
    for (;;) {
      if (TakePending(p->pending, buf, max, terminator, &result)) return result;
      if (p->gone || p->closing) {
        result.stop = ReadStop::kError;
        return result;
      }
      DWORD errors = 0;
      COMSTAT status{};
      if (!::ClearCommError(p->handle.get(), &errors, &status)) {
        Vanished(*p);
        continue;
      }
      // An interrupted read takes what the driver already holds, without waiting for more.
      const DWORD left = p->interrupted ? 0 : MillisLeft(deadline);
      // What the driver holds is read whole; when it holds nothing, one byte is waited for, and
      // the rest of a burst is read whole on the next turn.
      DWORD want = std::min<DWORD>(status.cbInQue, kChunk);
      if (want == 0) {
        if (left == 0) break;
        want = 1;
      }
      COMMTIMEOUTS t = p->timeouts;
      t.ReadIntervalTimeout = 0;
      t.ReadTotalTimeoutMultiplier = 0;
      t.ReadTotalTimeoutConstant = std::max<DWORD>(1, std::min(left, kSliceMs));
      if (!p->SetTimeouts(t)) {
        Vanished(*p);
        continue;
      }
      DWORD got = 0;
      if (!::ReadFile(p->handle.get(), chunk.data(), want, &got, nullptr)) {
        if (::GetLastError() == ERROR_OPERATION_ABORTED && p->closing) continue;
        Vanished(*p);
        continue;
      }
      p->pending.insert(p->pending.end(), chunk.begin(), chunk.begin() + got);
    }
    if (!TakePending(p->pending, buf, max, terminator, &result))
      result.stop = p->interrupted ? ReadStop::kInterrupted : ReadStop::kTimeout;
    return result;
  }

 private:
  std::shared_ptr<Win32Port> Find(int port) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = ports_.find(port);
    return it == ports_.end() ? nullptr : it->second;
  }

  // The converter was unplugged, or its driver failed: reported once, by the read or write that
  // met it, and by every call after it until the port is closed.
  static int Vanished(Win32Port& p) {
    p.gone = true;
    return kRs232IoError;
  }

  std::mutex mutex_;
  std::map<int, std::shared_ptr<Win32Port>> ports_;
};

}  // namespace

std::shared_ptr<SerialBackend> MakeWin32SerialBackend() {
  return std::make_shared<Win32SerialBackend>();
}

std::shared_ptr<SerialBackend> MakeSystemSerialBackend() { return MakeWin32SerialBackend(); }

int PortForDevice(const std::string& device) {
  const int port = ParseComPortName(device);
  return port > 0 ? port : kRs232BadArgument;
}

}  // namespace rl
