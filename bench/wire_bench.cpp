// rl4093-wire-bench: the two senders against the wire, in real time.
//
// The simulated instrument is served on a pseudo-terminal at time scale 1 and takes what it
// receives at the line rate (115200 baud 8N1, 11520 bytes/s), so a block cannot be acknowledged
// before its bytes have crossed. Measured:
//  - SendXModem1k delivering 256 KiB into a partition, and SendXModem delivering a 64 KiB S-record
//    file into the co-processor, each split into the set-up (up to the first block), the block
//    phase (first block to the EOT) and the end (EOT to the return), with the design's pauses (the
//    senders' Delay calls) summed apart;
//  - the block phase against the floor the line sets: the wire time of the bytes sent, or, for a
//    write followed by a longer design pause, that pause (the co-processor sender waits 50 ms
//    after each block, longer than its 11.5 ms on the wire, and sends a block holding a zero byte
//    byte by byte with 10 ms after each);
//  - lrzsz's sx as the peer, into the same receivers: "sx -k" (1K blocks, CRC-16) with the same
//    256 KiB, "sx" (128-byte blocks, checksum) with the same S-record file; its run from start to
//    exit counts as its block phase (its start-up and EOT take a few milliseconds of it);
//  - CPU time and peak resident memory of a whole simulated update: rl4093-demo --auto --headless
//    as a child process (loader, simulator and pseudo-terminal all in it), at a time scale.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "link/shell_protocol.h"
#include "platform/clock.h"
#include "platform/serial.h"
#include "platform/ui.h"
#include "platform/ui_headless.h"
#include "platform/uir.h"
#include "shell/run_context.h"
#include "sim/pty_front.h"
#include "xfer/xmodem.h"
#include "xfer/xmodem1k.h"

namespace rl {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

constexpr double kWireBytesPerSecond = 11520.0;  // 115200 baud, 8N1
constexpr std::size_t kImage1k = 256 * 1024;
constexpr std::size_t kImageSrec = 64 * 1024;
constexpr std::uint32_t kSrecBase = 0x0D8000;  // co-processor flash block 3, erased before each run
constexpr int kWaitLimitMs = 120000;
constexpr double kDemoTimeScale = 50.0;

double Seconds(Steady::time_point a, Steady::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Real time; every pause of the loader is recorded with its start.
class PauseClock : public Clock {
 public:
  struct Pause {
    double at;
    double seconds;
  };
  double Now() override { return real_.Now(); }
  void Sleep(double seconds) override {
    const double at = Now();
    real_.Sleep(seconds);
    const std::lock_guard<std::mutex> lock(mutex_);
    pauses_.push_back({at, Now() - at});
  }
  double RealSeconds(double seconds) override { return seconds; }
  std::chrono::system_clock::time_point WallNow() override { return real_.WallNow(); }
  std::vector<Pause> Take() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(pauses_, {});
  }

 private:
  RealClock real_;
  std::mutex mutex_;
  std::vector<Pause> pauses_;
};

// The system's backend; every write is recorded with its start, its size and its first byte.
class WriteLogBackend : public SerialBackend {
 public:
  struct Sent {
    double at;
    int count;
    int first;
  };
  explicit WriteLogBackend(std::shared_ptr<SerialBackend> inner) : inner_(std::move(inner)) {}
  int Open(int port, const SerialSettings& s) override { return inner_->Open(port, s); }
  int Close(int port) override { return inner_->Close(port); }
  int FlushInput(int port) override { return inner_->FlushInput(port); }
  int FlushOutput(int port) override { return inner_->FlushOutput(port); }
  int Write(int port, const std::uint8_t* data, int count) override {
    writes_.push_back({CurrentClock().Now(), count, count > 0 ? data[0] : -1});
    return inner_->Write(port, data, count);
  }
  ReadResult Read(int port, std::uint8_t* buf, int max, int terminator, double timeout) override {
    return inner_->Read(port, buf, max, terminator, timeout);
  }
  std::vector<Sent> Take() { return std::exchange(writes_, {}); }

 private:
  std::shared_ptr<SerialBackend> inner_;
  std::vector<Sent> writes_;
};

// A raw terminal on the instrument's line, to bring it where a transfer starts and to hand the line
// to sx.
class Terminal {
 public:
  explicit Terminal(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY)) {
    termios tio{};
    if (fd_ >= 0 && ::tcgetattr(fd_, &tio) == 0) {
      ::cfmakeraw(&tio);
      ::tcsetattr(fd_, TCSANOW, &tio);
    }
  }
  ~Terminal() {
    if (fd_ >= 0) ::close(fd_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  int Fd() const { return fd_; }
  bool Say(const std::string& text) {
    return ::write(fd_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  // Reads one byte at a time up to and including `marker`; false when it did not come.
  bool Until(const std::string& marker) {
    std::string got;
    const auto deadline = Steady::now() + std::chrono::milliseconds(kWaitLimitMs);
    while (got.find(marker) == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
      if (left <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char c;
      if (::read(fd_, &c, 1) != 1) break;
      got.push_back(c);
    }
    if (got.find(marker) == std::string::npos) {
      std::fprintf(stderr, "wire-bench: no \"%s\" from the instrument; got \"%s\"\n",
                   marker.c_str(), got.c_str());
      return false;
    }
    return true;
  }

 private:
  int fd_;
};

// Runs argv with the terminal as its standard input and output; the wall time of the run, or a
// negative value when it failed.
double RunOnTerminal(const Terminal& term, std::vector<std::string> argv) {
  const auto start = Steady::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(term.Fd(), 0);
    ::dup2(term.Fd(), 1);
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 2);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double took = Seconds(start, Steady::now());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1.0;
}

// --- images ---------------------------------------------------------------------------------

std::string WorkDir() {
  static const std::string dir = [] {
    const fs::path d = fs::temp_directory_path() / ("rl4093-wire-bench-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d.string();
  }();
  return dir;
}

std::string BinaryImage() {
  const std::string path = WorkDir() + "/image1k.bin";
  std::mt19937 gen(7);
  std::string data(kImage1k, '\0');
  for (char& c : data) c = static_cast<char>(gen());
  std::ofstream(path, std::ios::binary) << data;
  return path;
}

std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

// One S-record line with its checksum.
std::string Record(char type, std::uint32_t address, int addressBytes,
                   const std::vector<std::uint8_t>& data) {
  const unsigned count = static_cast<unsigned>(addressBytes + data.size() + 1);
  unsigned sum = count;
  for (int i = 0; i < addressBytes; ++i) sum += (address >> (8 * i)) & 0xFF;
  std::string line = std::string("S") + type + Hex(count, 2) + Hex(address, addressBytes * 2);
  for (std::uint8_t b : data) {
    line += Hex(b, 2);
    sum += b;
  }
  return line + Hex(~sum & 0xFF, 2) + "\n";
}

// Exactly kImageSrec bytes (whole 128-byte blocks, so no block is filled): a header whose text
// takes up the slack, S2 records of 32 bytes from kSrecBase, and the S8 end.
std::string SrecImage() {
  const std::string end = Record('8', 0, 3, {});
  constexpr std::size_t kRecord = 77;  // "S2" count, 3-byte address, 32 bytes, sum, "\n"
  constexpr std::size_t kBareHeader = 11;  // "S0" count "0000" sum "\n", two digits per text byte
  std::size_t records = (kImageSrec - end.size() - kBareHeader) / kRecord;
  while ((kImageSrec - end.size() - kBareHeader - records * kRecord) % 2 != 0) --records;
  const std::size_t headerText = (kImageSrec - end.size() - kBareHeader - records * kRecord) / 2;
  std::string text = Record('0', 0, 2, std::vector<std::uint8_t>(headerText, 'W'));
  std::mt19937 gen(9);
  for (std::size_t r = 0; r < records; ++r) {
    std::vector<std::uint8_t> data(32);
    for (auto& b : data) b = static_cast<std::uint8_t>(gen());
    text += Record('2', kSrecBase + static_cast<std::uint32_t>(32 * r), 3, data);
  }
  text += end;
  const std::string path = WorkDir() + "/image128.mot";
  std::ofstream(path, std::ios::binary) << text;
  return text.size() == kImageSrec ? path : std::string();
}

// --- phases of a sender's run -----------------------------------------------------------------

struct Phases {
  bool ok = false;
  double total = 0, setup = 0, blocks = 0, end = 0;
  double pauses = 0, blockPauses = 0;
  long frames = 0;      // blocks sent, resent ones included
  long bytes = 0;       // written during the block phase
  double wire = 0;      // bytes / line rate
  double floor = 0;     // per write: its wire time, or the pause after it when longer
};

Phases Analyse(double t0, double t1, const std::vector<WriteLogBackend::Sent>& writes,
               const std::vector<PauseClock::Pause>& pauses, int frameSize, int frameStart) {
  Phases p;
  p.total = t1 - t0;
  for (const auto& z : pauses) p.pauses += z.seconds;
  std::size_t first = writes.size();
  for (std::size_t i = 0; i < writes.size(); ++i) {
    if (writes[i].count == frameSize && writes[i].first == frameStart) {
      first = i;
      break;
    }
  }
  std::size_t eot = writes.size();
  for (std::size_t i = first; i < writes.size(); ++i) {
    if (writes[i].count == 1 && writes[i].first == 0x04) {
      eot = i;
      break;
    }
  }
  if (first == writes.size() || eot == writes.size()) return p;
  const double b0 = writes[first].at;
  const double b1 = writes[eot].at;
  p.setup = b0 - t0;
  p.blocks = b1 - b0;
  p.end = t1 - b1;
  for (std::size_t i = first; i < eot; ++i) {
    const auto& w = writes[i];
    const double next = writes[i + 1].at;
    double after = 0;
    for (const auto& z : pauses) {
      if (z.at >= w.at && z.at < next) after += z.seconds;
    }
    p.blockPauses += after;
    p.bytes += w.count;
    p.floor += std::max(after, w.count / kWireBytesPerSecond);
  }
  // A frame holding a zero byte goes out byte by byte: blocks are counted by their bytes.
  p.frames = p.bytes / frameSize;
  p.wire = p.bytes / kWireBytesPerSecond;
  p.ok = true;
  return p;
}

void PrintPhases(const char* name, const Phases& p) {
  std::printf("%s\n", name);
  std::printf("  total %.3f s = set-up %.3f + blocks %.3f + end %.3f; design pauses %.3f s in all\n",
              p.total, p.setup, p.blocks, p.end, p.pauses);
  std::printf("  block phase: %ld blocks, %ld bytes; wire limit %.3f s; design pauses in it %.3f s;"
              " floor %.3f s\n",
              p.frames, p.bytes, p.wire, p.blockPauses, p.floor);
  std::printf("  per block: %.2f ms, floor %.2f ms, overhead %.3f ms\n",
              1000 * p.blocks / static_cast<double>(p.frames),
              1000 * p.floor / static_cast<double>(p.frames),
              1000 * (p.blocks - p.floor) / static_cast<double>(p.frames));
}

// --- the bench --------------------------------------------------------------------------------

struct Bench {
  sim::PtyFront* front = nullptr;
  std::string line;
  int port = -1;
  std::shared_ptr<PauseClock> clock;
  std::shared_ptr<WriteLogBackend> backend;

  bool OpenPort() {
    RunContext& run = CurrentRun();
    if (OpenComConfig(port, "", kBaud115200, kNoParity, 8, 1, 2048, 2048) != 0) return false;
    SetComTime(port, kStandingTimeout);
    run.line.portCom = port;
    return true;
  }

  template <typename Send>
  Phases Measure(Send send, int frameSize, int frameStart) {
    if (!OpenPort()) return {};
    clock->Take();
    backend->Take();
    const double t0 = clock->Now();
    const int rc = send().code;
    const double t1 = clock->Now();
    CloseCom(port);
    if (rc != 0) {
      std::fprintf(stderr, "wire-bench: the sender returned %d\n", rc);
      return {};
    }
    return Analyse(t0, t1, backend->Take(), clock->Take(), frameSize, frameStart);
  }

  bool ErasePartition() {
    Terminal term(line);
    return term.Say("boot -e /dev/hd/hdc\r") && term.Until("erase ok") && term.Until("tarvik#2 ");
  }

  // The co-processor tool in its menu with block 3 erased.
  bool CoprocessorMenu() {
    Terminal term(line);
    return term.Say("m16lsh -r -f -p\r") && term.Until("BL#2> ") && term.Say("83o") &&
           term.Until("Ok") && term.Until("BL#2> ");
  }

  double Sx1k(const std::string& image) {
    if (!ErasePartition()) return -1;
    Terminal term(line);
    if (!term.Say("xmodem -r -k /dev/hd/hdc\r") || !term.Until("\n")) return -1;
    const double took = RunOnTerminal(term, {"sx", "-k", "-q", image});
    return term.Until("bytes written") && term.Until("tarvik#2 ") ? took : -1;
  }

  double Sx128(const std::string& image) {
    if (!CoprocessorMenu()) return -1;
    Terminal term(line);
    if (!term.Say("4o") || !term.Until("download\r\n")) return -1;
    const double took = RunOnTerminal(term, {"sx", "-q", image});
    const bool ok = term.Until("Programming flash ... OK") && term.Say("9") && term.Until("tarvik#2");
    return ok ? took : -1;
  }
};

struct Usage {
  bool ok = false;
  double wall = 0, user = 0, system = 0;
  long maxRssKiB = 0;
};

Usage RunDemo(const std::string& demo) {
  Usage u;
  const std::string dir = WorkDir() + "/demo";
  const std::string scale = std::to_string(kDemoTimeScale);
  const auto start = Steady::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    ::execl(demo.c_str(), demo.c_str(), "--auto", "--headless", "--time-scale", scale.c_str(),
            "--dir", dir.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  u.wall = Seconds(start, Steady::now());
  u.user = static_cast<double>(ru.ru_utime.tv_sec) + ru.ru_utime.tv_usec / 1e6;
  u.system = static_cast<double>(ru.ru_stime.tv_sec) + ru.ru_stime.tv_usec / 1e6;
  u.maxRssKiB = ru.ru_maxrss;
  u.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return u;
}

int Main(int argc, char** argv) {
  RunContext& run = CurrentRun();
  const auto benchStart = Steady::now();
  const fs::path here = fs::canonical("/proc/self/exe").parent_path();
  const std::string demo = argc > 1 ? argv[1] : (here / "rl4093-demo").string();

  const std::string image1k = BinaryImage();
  const std::string imageSrec = SrecImage();
  if (imageSrec.empty()) {
    std::fprintf(stderr, "wire-bench: could not make the S-record image\n");
    return 1;
  }

  sim::InstrumentConfig cfg;  // receives at the line rate, 11520 bytes/s
  cfg.eraseSeconds["/dev/hd/hdc"] = 0.5;
  cfg.m16EraseSecondsPerBlock = 0.1;
  cfg.m16ProgramSeconds = 0.2;
  sim::PtyFront front(cfg, 1.0);
  std::string error;
  if (!front.Start("", error)) {
    std::fprintf(stderr, "wire-bench: %s\n", error.c_str());
    return 1;
  }

  Bench b;
  b.front = &front;
  b.line = front.SlavePath();
  b.clock = std::make_shared<PauseClock>();
  InstallClock(b.clock);
  b.backend = std::make_shared<WriteLogBackend>(MakeSystemSerialBackend());
  InstallSerialBackend(b.backend);
  InstallUiBackend(std::make_shared<HeadlessUi>());
  run.panel1 = LoadPanel(0, kUirFile, PANEL);
  b.port = RegisterPortPath(b.line);

  std::printf("rl4093-wire-bench: senders into the simulated instrument on a pseudo-terminal, real "
              "time,\nline in at %.0f bytes/s (115200 baud 8N1)\n\n",
              kWireBytesPerSecond);
  std::fflush(stdout);

  if (!b.ErasePartition()) return 1;
  const Phases ours1k = b.Measure(
      [&] { return SendXModem1k(run, image1k, "xmodem -r -k /dev/hd/hdc\r", 8); }, 1029, 0x02);
  if (!ours1k.ok) return 1;
  PrintPhases("SendXModem1k, 256 KiB into /dev/hd/hdc", ours1k);
  const double sx1k = b.Sx1k(image1k);
  if (sx1k < 0) return 1;
  std::printf("sx -k, the same 256 KiB: %.3f s (%.2f ms per block)\n\n", sx1k,
              1000 * sx1k / static_cast<double>(ours1k.frames));
  std::fflush(stdout);

  if (!b.CoprocessorMenu()) return 1;
  const Phases ours128 = b.Measure([&] { return SendXModem(run, imageSrec, 18); }, 132, 0x01);
  if (!ours128.ok) return 1;
  PrintPhases("SendXModem, 64 KiB S-record file into the co-processor", ours128);
  const double sx128 = b.Sx128(imageSrec);
  if (sx128 < 0) return 1;
  const double wire128 = static_cast<double>(ours128.frames) * 132 / kWireBytesPerSecond;
  std::printf("sx (128-byte blocks, checksum), the same file: %.3f s (%.2f ms per block, "
              "overhead over the wire %.3f ms)\n\n",
              sx128, 1000 * sx128 / static_cast<double>(ours128.frames),
              1000 * (sx128 - wire128) / static_cast<double>(ours128.frames));
  std::fflush(stdout);
  front.Stop();

  const Usage u = RunDemo(demo);

  std::printf("Ratios (goal: block phase / floor <= 1.03, ours / sx <= 1.0)\n");
  std::printf("  SendXModem1k block phase / wire limit         %.4f\n", ours1k.blocks / ours1k.wire);
  std::printf("  SendXModem   block phase / floor              %.4f"
              "   (/ wire limit alone: %.3f; the floor is the 50-ms pause after each block)\n",
              ours128.blocks / ours128.floor, ours128.blocks / ours128.wire);
  std::printf("  SendXModem1k block phase / sx -k              %.4f\n", ours1k.blocks / sx1k);
  std::printf("  SendXModem   block phase / sx                 %.4f"
              "   (overhead per block beyond each one's floor, ours / sx: %.3f / %.3f ms)\n",
              ours128.blocks / sx128,
              1000 * (ours128.blocks - ours128.floor) / static_cast<double>(ours128.frames),
              1000 * (sx128 - wire128) / static_cast<double>(ours128.frames));
  std::printf("\nWhole simulated update (rl4093-demo --auto --headless --time-scale %.0f): %s\n",
              kDemoTimeScale, u.ok ? "completed" : "FAILED");
  std::printf("  wall %.1f s, CPU %.2f s (user %.2f + system %.2f), peak resident %.1f MiB\n",
              u.wall, u.user + u.system, u.user, u.system, u.maxRssKiB / 1024.0);
  std::printf("\nrl4093-wire-bench took %.0f s\n", Seconds(benchStart, Steady::now()));
  std::error_code ec;
  fs::remove_all(WorkDir(), ec);
  return u.ok ? 0 : 1;
}

}  // namespace
}  // namespace rl

int main(int argc, char** argv) { return rl::Main(argc, argv); }
