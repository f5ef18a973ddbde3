// The simulated instrument in the loader's own process: the in-process serial backend leads the
// loader's port to it, and the instrument runs on the installed clock (scaled for the demo) as the
// loader reads and writes. The converter list shows it on a COM port name of its own, so the
// loader's discovery, identity checks and port numbering run as they do on a technician's PC.
#include <utility>

#include "app/demo/simulated_line.h"
#include "platform/clock.h"
#include "platform/ftdi.h"
#include "platform/serial.h"
#include "platform/serial_peer.h"

namespace rl::demo {
namespace {

// A port number no converter of the PC is likely to hold; nothing of the system is opened anyway.
constexpr const char* kDevice = "COM9";

class InProcessLine : public SimulatedLine {
 public:
  InProcessLine(sim::InstrumentConfig config, std::string statePath)
      : config_(std::move(config)), statePath_(std::move(statePath)) {}

  bool Start(const std::string& /*folder*/, std::string& error) override {
    port_ = PortForDevice(kDevice);
    if (port_ < 0) {
      error = std::string("no port number for ") + kDevice;
      return false;
    }
    instrument_ = KeptInstrument(config_, statePath_, error);
    if (!instrument_) return false;
    backend_ = std::make_shared<InProcessSerialBackend>();
    backend_->Attach(port_, instrument_);
    InstallSerialBackend(backend_);
    InstallConverterLister(std::make_shared<InjectedLister>(
        std::vector<Converter>{sim::DescribeConverter(config_, kDevice)}));
    return true;
  }
  std::string Device() const override { return kDevice; }
  void HoldFourKeys() override {
    if (instrument_) instrument_->HoldFourKeys(CurrentClock().Now());
  }
  void HoldOkKey() override {
    if (instrument_) instrument_->HoldOkKey(CurrentClock().Now());
  }
  sim::Counters Stop() override {
    if (backend_) backend_->Detach(port_);
    backend_.reset();
    sim::Counters counts;
    if (instrument_) {
      counts = instrument_->Count();
      KeepInstrument(*instrument_, statePath_);
    }
    instrument_.reset();
    return counts;
  }

 private:
  sim::InstrumentConfig config_;
  std::string statePath_;
  int port_ = -1;
  std::shared_ptr<sim::Instrument> instrument_;
  std::shared_ptr<InProcessSerialBackend> backend_;
};

}  // namespace

std::unique_ptr<SimulatedLine> MakeSimulatedLine(sim::InstrumentConfig config, double /*timeScale*/,
                                                 std::string statePath) {
  return std::make_unique<InProcessLine>(std::move(config), std::move(statePath));
}

}  // namespace rl::demo
