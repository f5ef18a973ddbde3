// The simulated instruments in the loader's own process: the in-process serial backend leads each
// of the loader's ports to its instrument, and the instruments run on the installed clock (scaled
// for the demo) as the loader reads and writes. The converter listing shows them on COM port names
// of their own, so the loader's discovery, identity checks and port numbering run as they do on a
// technician's PC.
#include <utility>

#include "app/demo/simulated_line.h"
#include "platform/clock.h"
#include "platform/ftdi.h"
#include "platform/serial.h"
#include "platform/serial_peer.h"

namespace rl::demo {
namespace {

// Port numbers no converter of the PC is likely to hold, from COM9 up; nothing of the system is
// opened anyway.
constexpr int kFirstComNumber = 9;

std::string DeviceName(std::size_t i) {
  return "COM" + std::to_string(kFirstComNumber + static_cast<int>(i));
}

class InProcessLines : public SimulatedLines {
 public:
  InProcessLines(std::vector<sim::InstrumentConfig> configs, std::string statePath)
      : configs_(std::move(configs)),
        statePath_(std::move(statePath)),
        instruments_(configs_.size()),
        ports_(configs_.size(), -1) {}

  bool Start(const std::string& /*folder*/, std::string& error) override {
    backend_ = std::make_shared<InProcessSerialBackend>();
    std::vector<Converter> listing;
    for (std::size_t i = 0; i < configs_.size(); ++i) {
      const std::string device = DeviceName(i);
      const int port = PortForDevice(device);
      if (port < 0) {
        error = "no port number for " + device;
        return false;
      }
      std::shared_ptr<sim::Instrument> instrument = KeptInstrument(
          configs_[i], InstrumentStatePath(statePath_, static_cast<int>(i) + 1), error);
      if (!instrument) return false;
      backend_->Attach(port, instrument);
      ports_[i] = port;
      instruments_[i] = std::move(instrument);
      listing.push_back(sim::DescribeConverter(configs_[i], device));
    }
    InstallSerialBackend(backend_);
    InstallConverterLister(std::make_shared<InjectedLister>(listing));
    listing_ = std::move(listing);
    return true;
  }
  int Count() const override { return static_cast<int>(configs_.size()); }
  std::string Device(int i) const override {
    return i >= 0 && i < Count() ? DeviceName(static_cast<std::size_t>(i)) : std::string();
  }
  int PortOf(int i) const override {
    return i >= 0 && i < Count() ? ports_[static_cast<std::size_t>(i)] : -1;
  }
  std::vector<Converter> Listing() const override { return listing_; }
  void HoldFourKeys(int port) override {
    if (sim::Instrument* instrument = OnPort(port)) instrument->HoldFourKeys(CurrentClock().Now());
  }
  void HoldOkKey(int port) override {
    if (sim::Instrument* instrument = OnPort(port)) instrument->HoldOkKey(CurrentClock().Now());
  }
  std::vector<sim::Counters> Stop() override {
    std::vector<sim::Counters> counts(configs_.size());
    for (std::size_t i = 0; i < instruments_.size(); ++i) {
      if (!instruments_[i]) continue;
      if (backend_) backend_->Detach(ports_[i]);
      counts[i] = instruments_[i]->Count();
      KeepInstrument(*instruments_[i], InstrumentStatePath(statePath_, static_cast<int>(i) + 1));
      instruments_[i].reset();
    }
    backend_.reset();
    return counts;
  }

 private:
  sim::Instrument* OnPort(int port) {
    for (std::size_t i = 0; i < instruments_.size(); ++i)
      if (instruments_[i] && ports_[i] == port && port > 0) return instruments_[i].get();
    return nullptr;
  }

  std::vector<sim::InstrumentConfig> configs_;
  std::string statePath_;
  std::vector<std::shared_ptr<sim::Instrument>> instruments_;
  std::vector<int> ports_;
  std::vector<Converter> listing_;
  std::shared_ptr<InProcessSerialBackend> backend_;
};

}  // namespace

std::unique_ptr<SimulatedLines> MakeSimulatedLines(std::vector<sim::InstrumentConfig> configs,
                                                   double /*timeScale*/, std::string statePath) {
  return std::make_unique<InProcessLines>(std::move(configs), std::move(statePath));
}

}  // namespace rl::demo
