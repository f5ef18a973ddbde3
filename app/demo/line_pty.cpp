// The simulated instrument on a pseudo-terminal (linked as "ttyRL4093" in the program folder),
// reached through the POSIX serial code as a converter's device would be.
#include <utility>

#include "app/demo/simulated_line.h"
#include "platform/ftdi.h"
#include "platform/files.h"
#include "platform/serial.h"
#include "sim/pty_front.h"

namespace rl::demo {
namespace {

class PtyLine : public SimulatedLine {
 public:
  PtyLine(sim::InstrumentConfig config, double timeScale, std::string statePath)
      : config_(std::move(config)), timeScale_(timeScale), statePath_(std::move(statePath)) {}

  bool Start(const std::string& folder, std::string& error) override {
    std::shared_ptr<sim::Instrument> instrument = KeptInstrument(config_, statePath_, error);
    if (!instrument) return false;
    front_ = std::make_unique<sim::PtyFront>(std::move(instrument), timeScale_);
    if (!front_->Start(JoinPath(folder, "ttyRL4093"), error)) return false;
    InstallSerialBackend(MakePosixSerialBackend());
    InstallConverterLister(std::make_shared<InjectedLister>(
        std::vector<Converter>{sim::DescribeConverter(config_, front_->SlavePath())}));
    return true;
  }
  std::string Device() const override { return front_ ? front_->SlavePath() : std::string(); }
  void HoldFourKeys() override {
    if (front_) front_->HoldFourKeys();
  }
  void HoldOkKey() override {
    if (front_) front_->HoldOkKey();
  }
  sim::Counters Stop() override {
    sim::Counters counts;
    if (!front_) return counts;
    front_->Stop();
    front_->Inspect([this, &counts](const sim::Instrument& instrument, double) {
      counts = instrument.Count();
      KeepInstrument(instrument, statePath_);
    });
    front_.reset();
    return counts;
  }

 private:
  sim::InstrumentConfig config_;
  double timeScale_;
  std::string statePath_;
  std::unique_ptr<sim::PtyFront> front_;
};

}  // namespace

std::unique_ptr<SimulatedLine> MakeSimulatedLine(sim::InstrumentConfig config, double timeScale,
                                                 std::string statePath) {
  return std::make_unique<PtyLine>(std::move(config), timeScale, std::move(statePath));
}

}  // namespace rl::demo
