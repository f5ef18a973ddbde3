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
  PtyLine(sim::InstrumentConfig config, double timeScale)
      : config_(config), front_(std::move(config), timeScale) {}

  bool Start(const std::string& folder, std::string& error) override {
    if (!front_.Start(JoinPath(folder, "ttyRL4093"), error)) return false;
    InstallSerialBackend(MakePosixSerialBackend());
    InstallConverterLister(std::make_shared<InjectedLister>(
        std::vector<Converter>{sim::DescribeConverter(config_, front_.SlavePath())}));
    return true;
  }
  std::string Device() const override { return front_.SlavePath(); }
  void HoldFourKeys() override { front_.HoldFourKeys(); }
  void HoldOkKey() override { front_.HoldOkKey(); }
  void Stop() override { front_.Stop(); }

 private:
  sim::InstrumentConfig config_;
  sim::PtyFront front_;
};

}  // namespace

std::unique_ptr<SimulatedLine> MakeSimulatedLine(sim::InstrumentConfig config, double timeScale) {
  return std::make_unique<PtyLine>(std::move(config), timeScale);
}

}  // namespace rl::demo
