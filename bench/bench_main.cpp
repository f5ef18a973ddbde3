// Benchmarks of the image reader and of the two senders.
//
//  - ReadHexFile on an S-record file holding 1 MiB of data, against srec_cat converting the same
//    file to binary (both in real time, the external program included).
//  - CPU time of each sender per MiB sent to an in-process receiver that answers at once, on the
//    virtual clock (the protocol's pauses cost no real time, so what remains is the sender's own
//    work: framing, checks, writes and reads).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "image/srecord.h"
#include "link/shell_protocol.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/serial.h"
#include "platform/serial_peer.h"
#include "platform/ui.h"
#include "platform/ui_headless.h"
#include "platform/uir.h"
#include "shell/run_context.h"
#include "xfer/xmodem.h"
#include "xfer/xmodem1k.h"

namespace rl {
namespace {

constexpr std::size_t kMiB = 1 << 20;
constexpr int kPort = 1;

std::string WorkDir() {
  static const std::string dir = [] {
    const auto d = std::filesystem::temp_directory_path() / "rl4093-bench";
    std::filesystem::create_directories(d);
    return d.string();
  }();
  return dir;
}

std::string RandomFile(const std::string& name, std::size_t n, bool text) {
  const std::string path = WorkDir() + "/" + name;
  std::mt19937 gen(42);
  std::string data(n, ' ');
  for (char& c : data) c = text ? static_cast<char>('!' + gen() % 90) : static_cast<char>(gen());
  std::ofstream(path, std::ios::binary) << data;
  return path;
}

// The S-record file of 1 MiB of data at the co-processor window, made by srec_cat itself.
const std::string& SrecFile() {
  static const std::string path = [] {
    const std::string bin = RandomFile("image.bin", kMiB, false);
    const std::string mot = WorkDir() + "/image.mot";
    const int rc =
        RunProgram({"srec_cat", bin, "-binary", "-offset", "0x80000", "-o", mot, "-motorola",
                    "-address-length=3", "-disable=data-count", "-execution-start-address=0"});
    return rc == 0 ? mot : std::string();
  }();
  return path;
}

void BM_ReadHexFile(benchmark::State& state) {
  RunContext& run = CurrentRun();
  const std::string& mot = SrecFile();
  if (mot.empty()) {
    state.SkipWithError("srec_cat could not make the S-record file");
    return;
  }
  for (auto _ : state) {
    run.Checksum67 = 0;
    if (ReadHexFile(run, mot, 0) != 0) {
      state.SkipWithError("ReadHexFile failed");
      return;
    }
    benchmark::DoNotOptimize(run.Buffer.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMiB));
}
BENCHMARK(BM_ReadHexFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SrecCatToBinary(benchmark::State& state) {
  const std::string& mot = SrecFile();
  if (mot.empty()) {
    state.SkipWithError("srec_cat could not make the S-record file");
    return;
  }
  const std::string out = WorkDir() + "/out.bin";
  for (auto _ : state) {
    if (RunProgram({"srec_cat", mot, "-motorola", "-o", out, "-binary"}) != 0) {
      state.SkipWithError("srec_cat failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMiB));
}
BENCHMARK(BM_SrecCatToBinary)->Unit(benchmark::kMillisecond)->UseRealTime();

// Answers every frame at once: the shell's echo and two "C" for the 1K receiver, "Start", ACKs,
// "OK", the menu and the prompt for the loader tool.
class InstantReceiver : public SerialPeer {
 public:
  explicit InstantReceiver(std::size_t frameSize) : frameSize_(frameSize) {}
  void Receive(std::span<const std::uint8_t> bytes, double) override {
    for (std::uint8_t b : bytes) {
      if (ended_) {
        if (b == '\n') out_ += "BL# tarvik#2 ";
        continue;
      }
      if (!receiving_) {
        if (frameSize_ == 1029 && b == '\r') {
          out_ += "xmodem\r\nCC";
          receiving_ = true;
        }
        if (frameSize_ == 132 && b == 'o') {
          out_ += "Start";
          receiving_ = true;
        }
        continue;
      }
      if (inFrame_ == 0 && b == 0x04) {
        out_ += frameSize_ == 1029 ? "\x06tarvik# " : "\x06OK";
        receiving_ = false;
        ended_ = true;
        continue;
      }
      if (++inFrame_ == frameSize_) {
        inFrame_ = 0;
        out_ += '\x06';
      }
    }
  }
  void Advance(double) override {}
  std::size_t Take(std::span<std::uint8_t> out) override {
    const std::size_t n = std::min(out.size(), out_.size());
    std::copy(out_.begin(), out_.begin() + static_cast<long>(n), out.begin());
    out_.erase(0, n);
    return n;
  }
  void DiscardPending() override {}  // every answer stands for the latest frame
  double NextEventTime() const override { return kNever; }

 private:
  std::size_t frameSize_;
  std::size_t inFrame_ = 0;
  bool receiving_ = false;
  bool ended_ = false;
  std::string out_;
};

template <typename Send>
void RunSender(benchmark::State& state, std::size_t frameSize, const std::string& image,
               Send send) {
  RunContext& run = CurrentRun();
  InstallClock(std::make_shared<VirtualClock>());
  InstallUiBackend(std::make_shared<HeadlessUi>());
  run.panel1 = LoadPanel(0, kUirFile, PANEL);
  auto backend = std::make_shared<InProcessSerialBackend>();
  InstallSerialBackend(backend);
  for (auto _ : state) {
    state.PauseTiming();
    backend->Detach(kPort);
    backend->Attach(kPort, std::make_shared<InstantReceiver>(frameSize));
    OpenComConfig(kPort, "", kBaud115200, kNoParity, 8, 1, 2048, 2048);
    SetComTime(kPort, kStandingTimeout);
    run.line.portCom = kPort;
    state.ResumeTiming();
    if (!send(image).ok()) {
      state.SkipWithError("the transfer failed");
      return;
    }
    state.PauseTiming();
    CloseCom(kPort);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMiB));
}

void BM_SendXModem1k(benchmark::State& state) {
  const std::string image = RandomFile("image1k.bin", kMiB, false);
  RunSender(state, 1029, image, [](const std::string& path) {
    return SendXModem1k(CurrentRun(), path, "xmodem -r -k /dev/hd/hdc\r", 8);
  });
}
BENCHMARK(BM_SendXModem1k)->Unit(benchmark::kMillisecond);

void BM_SendXModem(benchmark::State& state) {
  const std::string image = RandomFile("image128.mot", kMiB, true);
  RunSender(state, 132, image,
            [](const std::string& path) { return SendXModem(CurrentRun(), path, 18); });
}
BENCHMARK(BM_SendXModem)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace rl

BENCHMARK_MAIN();
