// Serial port services of the instrument link.
//
// Ports are addressed by number (1 for the first), as the loader's code knows them. This layer maps
// numbers to what the installed backend opens: COMn for the Windows backend, a device path for the
// POSIX termios backend (RegisterPortPath), a simulated instrument for the in-process backend.
//
// A port is opened for one program at a time, as Windows does it: a port another program holds is
// refused with kRs232PortBusy, the serial log says so, and BusyPortHolder() tells which program
// holds it when the system says.
//
// Every read is bounded by the port's standing time-out (SetComTime), measured on the installed
// clock. A time-out is a status, not an error in the data: the bytes that did arrive are returned,
// and GetRs232Err() then reports kRs232Timeout (-99). ComRead returns that status with the bytes.
//
// The arguments of every call are checked here, once, before any backend sees them; a call refused
// for its arguments changes nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace rl {

constexpr int kRs232Timeout = -99;    // GetRs232Err after a read that timed out
constexpr int kRs232NotOpen = -3;     // the port is not open
constexpr int kRs232OpenFailed = -6;  // the port could not be opened
constexpr int kRs232IoError = -7;     // the device failed or disappeared (cable pulled)
constexpr int kRs232PortBusy = -8;    // another program holds the port
constexpr int kRs232BadArgument = -10;
constexpr int kRs232Interrupted =
    -12;  // the read was interrupted (InterruptReads); port still open

constexpr long kBaud115200 = 115200;
constexpr int kNoParity = 0;

// --- The calls the loader makes ---------------------------------------------------------------

// Opens `port` (deviceName is ignored: the port is named by its number). 0 on success.
int OpenComConfig(int port, std::string_view deviceName, long baud, int parity, int dataBits,
                  int stopBits, int inputQueueSize, int outputQueueSize);
int CloseCom(int port);
int SetXMode(int port, int enable);  // 0: no XON/XOFF
int SetCTSMode(int port, int mode);  // 0: no hardware handshake
int SetComTime(int port, double seconds);
double GetComTime(int port);  // the standing time-out (for tests and diagnostics)
int FlushInQ(int port);
int FlushOutQ(int port);
// Writes `count` bytes; returns the count written or a negative error.
int ComWrt(int port, const void* data, int count);
inline int ComWrt(int port, std::string_view data) {
  return ComWrt(port, data.data(), static_cast<int>(data.size()));
}
int ComWrtByte(int port, int byte);
// Reads until `count` bytes have arrived or the time-out elapsed; `out` receives the bytes.
int ComRd(int port, std::string& out, int count);
// The next byte (0-255), or a negative value when none came within the time-out.
int ComRdByte(int port);
// Reads until the terminator byte (consumed, not stored), `max` bytes, or the time-out.
int ComRdTerm(int port, std::string& out, int max, int terminator);
// Interrupts the read pending on `port` from another thread, and every read on it after that
// until ResumeReads: each returns at once with the bytes that had already arrived, and
// GetRs232Err() reports kRs232Interrupted. The port stays open, its writes and flushes go on: a
// run stopped by the operator stops waiting on the instrument, then resumes the reads to leave
// the instrument in a known state. 0, or kRs232NotOpen / kRs232BadArgument.
int InterruptReads(int port);
int ResumeReads(int port);
// Status of the calling thread's last serial call: 0 or positive on success, negative on failure,
// kRs232Timeout after a read that timed out. Each thread has its own: the window's commands (the
// close handling removes the marker files while the worker runs) never change what the worker
// reads between its call and its check.
int GetRs232Err();

// A read that returns what it got and why it stopped, in one value.
struct ComReadResult {
  std::string bytes;
  // What GetRs232Err() gives after the read: the count read, kRs232Timeout, or another negative
  // status (kRs232IoError when the line is gone, kRs232Interrupted when its reads were
  // interrupted).
  int status = 0;
  [[nodiscard]] bool TimedOut() const { return status == kRs232Timeout; }
  // The read failed for another reason than its time-out: the line is not usable.
  [[nodiscard]] bool Failed() const { return status < 0 && status != kRs232Timeout; }
};
// As ComRd (terminator -1) or ComRdTerm (a byte 0-255), with the standing time-out.
ComReadResult ComRead(int port, int max, int terminator = -1);

// --- Port numbering ---------------------------------------------------------------------------

// Gives `devicePath` a port number (the same number for the same path) and returns it.
int RegisterPortPath(const std::string& devicePath);
// The device path of a registered port number, or "" when none.
std::string PortPath(int port);
// Forgets every registration (tests).
void ClearPortPaths();

// The port as the operator knows it: its device path when it has one, else "COMn".
std::string PortDisplayName(int port);

// The port number of a device as a technician names it: "COM5" (or "\\.\COM5") is port 5 on
// Windows; elsewhere the name is a device path, registered with RegisterPortPath. Negative when the
// name means no port on this system.
int PortForDevice(const std::string& device);

// --- Serial log -------------------------------------------------------------------------------

// Receives the lines the backends write when the system refuses something the caller's status code
// cannot tell (a port held by another program). Standard error until something else is installed;
// an empty function restores it.
void InstallSerialLog(std::function<void(const std::string& line)> log);
void SerialLog(const std::string& line);

// --- A port held by another program -------------------------------------------------------------

struct PortHolder {
  std::string program;  // its name; "" when the system does not tell
  long pid = 0;         // its process id; 0 when the system does not tell
};

// Another program that has `port`'s device open, when the system tells (on Linux, from every
// process's open files; a pseudo-terminal's far end, the process holding its master side, is not
// another program). Windows does not tell: none.
std::optional<PortHolder> FindPortHolder(int port);

// Backends call this when they refuse a port another program holds: the serial log says so, and
// BusyPortHolder() gives `holder` (empty when unknown) until the port is refused again.
void ReportPortBusy(int port, const PortHolder& holder);
PortHolder BusyPortHolder(int port);

// --- Backends ---------------------------------------------------------------------------------

struct SerialSettings {
  long baud = kBaud115200;
  int parity = kNoParity;
  int dataBits = 8;
  int stopBits = 1;
  int inputQueueSize = 2048;
  int outputQueueSize = 2048;
};

enum class ReadStop { kCount, kTerminator, kTimeout, kError, kInterrupted };

struct ReadResult {
  int count = 0;  // bytes stored in the caller's buffer
  ReadStop stop = ReadStop::kTimeout;
};

// The calls reach a backend through the layer above, which has checked their arguments: a port
// number above 0; settings with a supported speed, 5 to 8 data bits, 1 or 2 stop bits and a parity
// of 0 (none), 1 (odd) or 2 (even); a count of at least 1 with its bytes; a buffer of `max` bytes,
// max at least 1; a terminator of -1 or 0-255; a time-out of 0 or more. Read, Write and the
// flushes are only asked of a port opened through that layer, but another thread may close it
// meanwhile: they then answer kRs232NotOpen (a read stops with kError).
class SerialBackend {
 public:
  virtual ~SerialBackend() = default;
  virtual int Open(int port, const SerialSettings& settings) = 0;  // 0 or a negative error
  virtual int Close(int port) = 0;
  virtual int FlushInput(int port) = 0;
  virtual int FlushOutput(int port) = 0;
  // Count written, or a negative error.
  virtual int Write(int port, const std::uint8_t* data, int count) = 0;
  // Reads into buf (at most max bytes) until max bytes, the terminator (consumed, not stored;
  // -1 for none) or `timeoutSeconds` of program time on the installed clock.
  virtual ReadResult Read(int port, std::uint8_t* buf, int max, int terminator,
                          double timeoutSeconds) = 0;
  // on: the pending read and every later one stop at once with kInterrupted (after taking what
  // had already arrived) until called again with off. A backend whose reads cannot be
  // interrupted runs them to their time-out.
  virtual int Interrupt(int /*port*/, bool /*on*/) { return 0; }
};

#ifdef _WIN32
// Win32 communications backend: port n is \\.\COMn, 115200 8N1, no flow control.
std::shared_ptr<SerialBackend> MakeWin32SerialBackend();
#else
// POSIX termios backend: 115200 8N1, raw, no flow control. Works on real serial devices and on
// pseudo-terminals. Ports are opened by their registered device path.
std::shared_ptr<SerialBackend> MakePosixSerialBackend();
#endif
// The backend of the system the program runs on (one of the two above).
std::shared_ptr<SerialBackend> MakeSystemSerialBackend();

// Installs the backend used by every call above (the system's until something else is set).
void InstallSerialBackend(std::shared_ptr<SerialBackend> backend);
SerialBackend& CurrentSerialBackend();

}  // namespace rl
