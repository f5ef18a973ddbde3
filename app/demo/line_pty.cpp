// The simulated instruments on pseudo-terminals (linked as "ttyRL4093", "ttyRL4093-2", ... in the
// program folder), reached through the POSIX serial code as converters' devices would be.
#include <utility>

#include "app/demo/simulated_line.h"
#include "platform/files.h"
#include "platform/ftdi.h"
#include "platform/serial.h"
#include "sim/pty_front.h"

namespace rl::demo {
namespace {

// Each instrument gets its own PtyFront, its simulated time running timeScale_ times faster than
// real time. fronts_ and ports_ follow configs_ position by position, and ports_ holds -1 until
// that instrument's front has started.
class PtyLines : public SimulatedLines {
 public:
  PtyLines(std::vector<sim::InstrumentConfig> configs, double timeScale, std::string statePath)
      : configs_(std::move(configs)),
        timeScale_(timeScale),
        statePath_(std::move(statePath)),
        fronts_(configs_.size()),
        ports_(configs_.size(), -1) {}

  // Instrument k (1-based) is taken from its state file or made new, then served on
  // folder/LineName(k). If any step fails the loop returns at once, and the fronts already started
  // stay in fronts_ for Stop to take down. The POSIX backend and the listing are installed only
  // after every front has started.
  bool Start(const std::string& folder, std::string& error) override {
    std::vector<Converter> listing;
    for (std::size_t i = 0; i < configs_.size(); ++i) {
      const int k = static_cast<int>(i) + 1;
      std::shared_ptr<sim::Instrument> instrument =
          KeptInstrument(configs_[i], InstrumentStatePath(statePath_, k), error);
      if (!instrument) return false;
      auto front = std::make_unique<sim::PtyFront>(std::move(instrument), timeScale_);
      if (!front->Start(JoinPath(folder, LineName(k)), error)) return false;
      ports_[i] = PortForDevice(front->SlavePath());
      listing.push_back(sim::DescribeConverter(configs_[i], front->SlavePath()));
      fronts_[i] = std::move(front);
    }
    InstallSerialBackend(MakePosixSerialBackend());
    InstallConverterLister(std::make_shared<InjectedLister>(listing));
    listing_ = std::move(listing);
    return true;
  }
  int Count() const override { return static_cast<int>(configs_.size()); }
  std::string Device(int i) const override {
    const sim::PtyFront* front = At(i);
    return front ? front->SlavePath() : std::string();
  }
  // Gives -1 for an index out of range and for an instrument whose front never started.
  int PortOf(int i) const override {
    return i >= 0 && i < Count() ? ports_[static_cast<std::size_t>(i)] : -1;
  }
  std::vector<Converter> Listing() const override { return listing_; }
  void HoldFourKeys(int port) override {
    if (sim::PtyFront* front = OnPort(port)) front->HoldFourKeys();
  }
  void HoldOkKey(int port) override {
    if (sim::PtyFront* front = OnPort(port)) front->HoldOkKey();
  }
  // Each front is stopped before its instrument is read, so the counts and the kept state are
  // taken once serving has ended. An empty slot, from a Start that failed partway, is skipped and
  // keeps all-zero counts.
  std::vector<sim::Counters> Stop() override {
    std::vector<sim::Counters> counts(configs_.size());
    for (std::size_t i = 0; i < fronts_.size(); ++i) {
      if (!fronts_[i]) continue;
      fronts_[i]->Stop();
      const std::string path = InstrumentStatePath(statePath_, static_cast<int>(i) + 1);
      fronts_[i]->Inspect([&](const sim::Instrument& instrument, double) {
        counts[i] = instrument.Count();
        KeepInstrument(instrument, path);
      });
      fronts_[i].reset();
    }
    return counts;
  }

 private:
  const sim::PtyFront* At(int i) const {
    return i >= 0 && i < Count() ? fronts_[static_cast<std::size_t>(i)].get() : nullptr;
  }
  // The port > 0 test keeps a -1 left in ports_ from ever matching.
  sim::PtyFront* OnPort(int port) {
    for (std::size_t i = 0; i < fronts_.size(); ++i)
      if (fronts_[i] && ports_[i] == port && port > 0) return fronts_[i].get();
    return nullptr;
  }

  std::vector<sim::InstrumentConfig> configs_;
  double timeScale_;
  std::string statePath_;
  std::vector<std::unique_ptr<sim::PtyFront>> fronts_;
  std::vector<int> ports_;
  std::vector<Converter> listing_;
};

}  // namespace

// timeScale reaches every PtyFront through PtyLines.
std::unique_ptr<SimulatedLines> MakeSimulatedLines(std::vector<sim::InstrumentConfig> configs,
                                                   double timeScale, std::string statePath) {
  return std::make_unique<PtyLines>(std::move(configs), timeScale, std::move(statePath));
}

}  // namespace rl::demo
