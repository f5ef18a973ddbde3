// The loader's serial calls: the argument checks every backend relies on, the standing time-out
// of each port, the status of each thread's last call, and the dispatch to the installed backend.
#include "platform/serial.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

namespace rl {

namespace {

// Until the loader sets its own, an open port waits this long for a reply.
constexpr double kDefaultTimeout = 3.0;

// One per thread: a status is read by the thread whose call set it, whatever the other threads
// do with their ports meanwhile.
thread_local int t_lastStatus = 0;

int Status(int value) {
  t_lastStatus = value;
  return value;
}

// The speeds a port opens at on every system.
constexpr std::array<long, 12> kSupportedBauds = {1200,  2400,   4800,   9600,   19200,  38400,
                                                  57600, 115200, 230400, 460800, 921600, 300};

bool ValidPort(int port) { return port > 0; }

bool ValidSettings(const SerialSettings& s) {
  const bool knownBaud =
      std::find(kSupportedBauds.begin(), kSupportedBauds.end(), s.baud) != kSupportedBauds.end();
  return knownBaud && s.dataBits >= 5 && s.dataBits <= 8 && (s.stopBits == 1 || s.stopBits == 2) &&
         s.parity >= 0 && s.parity <= 2 && s.inputQueueSize >= 0 && s.outputQueueSize >= 0;
}

struct PortTable {
  std::mutex mutex;
  std::map<int, double> timeouts;  // open ports and their standing time-outs
};

PortTable& Ports() {
  static PortTable table;
  return table;
}

// Backends are kept alive once installed: a thread may still be inside a call of the old one.
struct BackendSlot {
  std::mutex mutex;
  std::shared_ptr<SerialBackend> current;
  std::vector<std::shared_ptr<SerialBackend>> retired;
};

BackendSlot& Backends() {
  static BackendSlot slot;
  return slot;
}

std::shared_ptr<SerialBackend> Backend() {
  BackendSlot& slot = Backends();
  std::lock_guard<std::mutex> lock(slot.mutex);
  if (!slot.current) slot.current = MakeSystemSerialBackend();
  return slot.current;
}

bool IsOpenPort(int port) {
  PortTable& table = Ports();
  std::lock_guard<std::mutex> lock(table.mutex);
  return table.timeouts.count(port) != 0;
}

// Checks shared by the calls that need an open port; 0 when the call may go on.
int CheckOpen(int port) {
  if (!ValidPort(port)) return kRs232BadArgument;
  if (!IsOpenPort(port)) return kRs232NotOpen;
  return 0;
}

// One read with the port's standing time-out: the bytes and the status, which is also left for
// GetRs232Err(). The count of bytes is never negative: callers index their buffers with it (the
// prompt probe appends its '$' there), and the failure is in the status.
ComReadResult Read(int port, int max, int terminator) {
  ComReadResult got;
  if (const int err = CheckOpen(port); err < 0) {
    got.status = Status(err);
    return got;
  }
  if (max < 0 || terminator < -1 || terminator > 255) {
    got.status = Status(kRs232BadArgument);
    return got;
  }
  if (max == 0) {
    got.status = Status(0);
    return got;
  }
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(max));
  const ReadResult r = Backend()->Read(port, buf.data(), max, terminator, GetComTime(port));
  const int count = std::max(0, std::min(r.count, max));
  got.bytes.assign(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(count));
  switch (r.stop) {
    case ReadStop::kTimeout:
      got.status = kRs232Timeout;
      break;
    case ReadStop::kError:
      got.status = kRs232IoError;
      break;
    case ReadStop::kInterrupted:
      got.status = kRs232Interrupted;
      break;
    case ReadStop::kCount:
    case ReadStop::kTerminator:
      got.status = count;
      break;
  }
  Status(got.status);
  return got;
}

int ReadInto(int port, std::string& out, int max, int terminator) {
  ComReadResult got = Read(port, max, terminator);
  out = std::move(got.bytes);
  return static_cast<int>(out.size());
}

}  // namespace

int OpenComConfig(int port, std::string_view /*deviceName*/, long baud, int parity, int dataBits,
                  int stopBits, int inputQueueSize, int outputQueueSize) {
  SerialSettings settings;
  settings.baud = baud;
  settings.parity = parity;
  settings.dataBits = dataBits;
  settings.stopBits = stopBits;
  settings.inputQueueSize = inputQueueSize;
  settings.outputQueueSize = outputQueueSize;
  if (!ValidPort(port) || !ValidSettings(settings)) return Status(kRs232BadArgument);
  const int rc = Backend()->Open(port, settings);
  PortTable& table = Ports();
  std::lock_guard<std::mutex> lock(table.mutex);
  if (rc < 0) {
    table.timeouts.erase(port);
    return Status(rc);
  }
  table.timeouts[port] = kDefaultTimeout;
  return Status(0);
}

int CloseCom(int port) {
  if (!ValidPort(port)) return Status(kRs232BadArgument);
  const bool wasOpen = IsOpenPort(port);
  const int rc = Backend()->Close(port);
  {
    PortTable& table = Ports();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.timeouts.erase(port);
  }
  if (!wasOpen) return Status(kRs232NotOpen);
  return Status(rc < 0 ? rc : 0);
}

// The instrument link never uses flow control; the port is opened without it, so turning it off
// only has to be accepted, and turning it on is refused rather than silently ignored.
int SetXMode(int port, int enable) {
  if (const int err = CheckOpen(port); err < 0) return Status(err);
  return Status(enable == 0 ? 0 : kRs232BadArgument);
}

int SetCTSMode(int port, int mode) {
  if (const int err = CheckOpen(port); err < 0) return Status(err);
  return Status(mode == 0 ? 0 : kRs232BadArgument);
}

int SetComTime(int port, double seconds) {
  if (!ValidPort(port) || !(seconds >= 0.0)) return Status(kRs232BadArgument);
  PortTable& table = Ports();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.timeouts.find(port);
  if (it == table.timeouts.end()) return Status(kRs232NotOpen);
  it->second = seconds;
  return Status(0);
}

double GetComTime(int port) {
  PortTable& table = Ports();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.timeouts.find(port);
  return it == table.timeouts.end() ? kDefaultTimeout : it->second;
}

int FlushInQ(int port) {
  if (const int err = CheckOpen(port); err < 0) return Status(err);
  const int rc = Backend()->FlushInput(port);
  return Status(rc < 0 ? rc : 0);
}

int FlushOutQ(int port) {
  if (const int err = CheckOpen(port); err < 0) return Status(err);
  const int rc = Backend()->FlushOutput(port);
  return Status(rc < 0 ? rc : 0);
}

int ComWrt(int port, const void* data, int count) {
  if (const int err = CheckOpen(port); err < 0) return Status(err);
  if (count < 0 || (count > 0 && data == nullptr)) return Status(kRs232BadArgument);
  if (count == 0) return Status(0);
  return Status(Backend()->Write(port, static_cast<const std::uint8_t*>(data), count));
}

int ComWrtByte(int port, int byte) {
  const auto b = static_cast<std::uint8_t>(byte & 0xFF);
  const int rc = ComWrt(port, &b, 1);
  return rc == 1 ? Status(byte & 0xFF) : rc;
}

int ComRd(int port, std::string& out, int count) { return ReadInto(port, out, count, -1); }

int ComRdByte(int port) {
  const ComReadResult one = Read(port, 1, -1);
  if (one.bytes.size() == 1) return Status(static_cast<unsigned char>(one.bytes[0]));
  return one.status < 0 ? one.status : Status(kRs232Timeout);
}

int ComRdTerm(int port, std::string& out, int max, int terminator) {
  return ReadInto(port, out, max, terminator & 0xFF);
}

ComReadResult ComRead(int port, int max, int terminator) {
  return Read(port, max, terminator < 0 ? -1 : terminator & 0xFF);
}

int InterruptReads(int port) {
  if (const int err = CheckOpen(port); err < 0) return Status(err);
  const int rc = Backend()->Interrupt(port, true);
  return Status(rc < 0 ? rc : 0);
}

int ResumeReads(int port) {
  if (const int err = CheckOpen(port); err < 0) return Status(err);
  const int rc = Backend()->Interrupt(port, false);
  return Status(rc < 0 ? rc : 0);
}

int GetRs232Err() { return t_lastStatus; }

// --- Port numbering ----------------------------------------------------------------------------

namespace {

struct PathRegistry {
  std::mutex mutex;
  std::vector<std::string> paths;  // port number n is paths[n - 1]
};

PathRegistry& Paths() {
  static PathRegistry registry;
  return registry;
}

}  // namespace

int RegisterPortPath(const std::string& devicePath) {
  if (devicePath.empty()) return kRs232BadArgument;
  PathRegistry& reg = Paths();
  std::lock_guard<std::mutex> lock(reg.mutex);
  for (std::size_t i = 0; i < reg.paths.size(); ++i)
    if (reg.paths[i] == devicePath) return static_cast<int>(i + 1);
  reg.paths.push_back(devicePath);
  return static_cast<int>(reg.paths.size());
}

std::string PortPath(int port) {
  PathRegistry& reg = Paths();
  std::lock_guard<std::mutex> lock(reg.mutex);
  if (port <= 0 || static_cast<std::size_t>(port) > reg.paths.size()) return "";
  return reg.paths[static_cast<std::size_t>(port - 1)];
}

void ClearPortPaths() {
  PathRegistry& reg = Paths();
  std::lock_guard<std::mutex> lock(reg.mutex);
  reg.paths.clear();
}

std::string PortDisplayName(int port) {
  const std::string path = PortPath(port);
  return path.empty() ? "COM" + std::to_string(port) : path;
}

// --- Serial log --------------------------------------------------------------------------------

namespace {

struct LogSlot {
  std::mutex mutex;
  std::function<void(const std::string&)> log;
};

LogSlot& TheLog() {
  static LogSlot slot;
  return slot;
}

}  // namespace

void InstallSerialLog(std::function<void(const std::string& line)> log) {
  LogSlot& slot = TheLog();
  std::lock_guard<std::mutex> lock(slot.mutex);
  slot.log = std::move(log);
}

void SerialLog(const std::string& line) {
  std::function<void(const std::string&)> log;
  {
    LogSlot& slot = TheLog();
    std::lock_guard<std::mutex> lock(slot.mutex);
    log = slot.log;
  }
  if (log) {
    log(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  }
}

// --- A port held by another program ------------------------------------------------------------

namespace {

struct BusyPorts {
  std::mutex mutex;
  std::map<int, PortHolder> holders;
};

BusyPorts& Busy() {
  static BusyPorts busy;
  return busy;
}

}  // namespace

void ReportPortBusy(int port, const PortHolder& holder) {
  {
    BusyPorts& busy = Busy();
    std::lock_guard<std::mutex> lock(busy.mutex);
    busy.holders[port] = holder;
  }
  std::string line = PortDisplayName(port) + " is in use by another program";
  if (holder.pid > 0)
    line += ": " + (holder.program.empty() ? std::string("?") : holder.program) + " (pid " +
            std::to_string(holder.pid) + ")";
  SerialLog(line);
}

PortHolder BusyPortHolder(int port) {
  BusyPorts& busy = Busy();
  std::lock_guard<std::mutex> lock(busy.mutex);
  const auto it = busy.holders.find(port);
  return it == busy.holders.end() ? PortHolder{} : it->second;
}

// --- Backends ----------------------------------------------------------------------------------

void InstallSerialBackend(std::shared_ptr<SerialBackend> backend) {
  if (!backend) backend = MakeSystemSerialBackend();
  BackendSlot& slot = Backends();
  std::lock_guard<std::mutex> lock(slot.mutex);
  if (slot.current) slot.retired.push_back(slot.current);
  slot.current = std::move(backend);
  // Ports opened through the old backend are not open on the new one.
  PortTable& table = Ports();
  std::lock_guard<std::mutex> tableLock(table.mutex);
  table.timeouts.clear();
}

SerialBackend& CurrentSerialBackend() { return *Backend(); }

}  // namespace rl
