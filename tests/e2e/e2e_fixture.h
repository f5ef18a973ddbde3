// The whole program against the simulated instrument, on the virtual clock, with the scripted
// operator: start-up, the controller's buttons, discovery, preparation, the worker, the end and
// the exit, exactly as rl4093-loader runs them.
#pragma once

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/demo/firmware.h"
#include "platform/ftdi.h"
#include "shell/catalogue.h"
#include "shell/startup.h"
#include "sim/instrument.h"
#include "tests/support/fixture.h"
#include "update/controller.h"

namespace rl::test {

// The program's folder as an installation holds it, the loader pointed at it: the demo's images,
// the settings file, and the log folder inside.
inline void UseProgramFolder(const std::filesystem::path& dir, demo::ImageSet& images) {
  SetProjectDirOverride(dir.string());
  SetLogFolderOverride((dir / "logs").string());
  images = demo::MakeImages();
  ASSERT_EQ(demo::WriteImages(dir.string(), images), "");
  ASSERT_EQ(demo::WriteSettings(dir.string(), 1, images.coprocessorSum), "");
}

// A line that goes silent once a given command line has been written to it: the instrument still
// runs that command, but from then on nothing more reaches it and nothing comes back.
class SilentAfter : public SerialPeer {
 public:
  SilentAfter(std::shared_ptr<sim::Instrument> sim, std::string trigger)
      : sim_(std::move(sim)), trigger_(std::move(trigger)) {}

  void OnOpen(double now) override { sim_->OnOpen(now); }
  void OnClose(double now) override { sim_->OnClose(now); }
  void Receive(std::span<const std::uint8_t> bytes, double now) override {
    if (silent_) return;
    sim_->Receive(bytes, now);
    line_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (line_.find(trigger_) != std::string::npos) silent_ = true;
    if (line_.size() > 4096) line_.erase(0, line_.size() - 256);
  }
  void Advance(double now) override {
    sim_->Advance(now);
    if (silent_) sim_->DiscardPending();
  }
  std::size_t Take(std::span<std::uint8_t> out) override { return silent_ ? 0 : sim_->Take(out); }
  void DiscardPending() override { sim_->DiscardPending(); }
  double NextEventTime() const override { return silent_ ? kNever : sim_->NextEventTime(); }

 private:
  std::shared_ptr<sim::Instrument> sim_;
  std::string trigger_;
  std::string line_;
  bool silent_ = false;
};

// The instrument's line, which runs `action` once, on the loader's own thread, as soon as `trigger`
// has been written to it: what the action changes is in place before the loader's next step.
class ActsOnHearing : public SerialPeer {
 public:
  ActsOnHearing(std::shared_ptr<sim::Instrument> sim, std::string trigger,
                std::function<void()> action)
      : sim_(std::move(sim)), trigger_(std::move(trigger)), action_(std::move(action)) {}

  void OnOpen(double now) override { sim_->OnOpen(now); }
  void OnClose(double now) override { sim_->OnClose(now); }
  void Receive(std::span<const std::uint8_t> bytes, double now) override {
    sim_->Receive(bytes, now);
    if (!action_) return;
    heard_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (heard_.find(trigger_) != std::string::npos) std::exchange(action_, nullptr)();
    if (heard_.size() > 4096) heard_.erase(0, heard_.size() - 256);
  }
  void Advance(double now) override { sim_->Advance(now); }
  std::size_t Take(std::span<std::uint8_t> out) override { return sim_->Take(out); }
  void DiscardPending() override { sim_->DiscardPending(); }
  void DiscardUnsent(double now) override { sim_->DiscardUnsent(now); }
  std::size_t ReceiveRoom(double now) override { return sim_->ReceiveRoom(now); }
  double NextEventTime() const override { return sim_->NextEventTime(); }
  bool LinkUp() const override { return sim_->LinkUp(); }

 private:
  std::shared_ptr<sim::Instrument> sim_;
  std::string trigger_;
  std::function<void()> action_;
  std::string heard_;
};

class E2eTest : public LoaderTest {
 protected:
  static constexpr const char* kDevice = "/dev/sim-rl4093";

  E2eTest() : LoaderTest(Panel::kNone) {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LoaderTest::SetUp());
    ASSERT_NO_FATAL_FAILURE(UseProgramFolder(dir_, images_));
    RegisterCallback("LangueAppli", LangueAppli);
    RegisterControllerCallbacks();
  }

  // The instrument on the converter list, its line wrapped by `wrap` when given.
  void Connect(
      sim::InstrumentConfig config = {},
      std::function<std::shared_ptr<SerialPeer>(std::shared_ptr<sim::Instrument>)> wrap = {}) {
    const int port = RegisterPortPath(kDevice);
    sim_ = std::make_shared<sim::Instrument>(config);
    backend_->Attach(port, wrap ? wrap(sim_) : std::shared_ptr<SerialPeer>(sim_));
    InstallConverterLister(std::make_shared<InjectedLister>(
        std::vector<Converter>{sim::DescribeConverter(config, kDevice)}));
  }

  // The operator: Next on the connection instructions; on the restart pop-ups, the keys first.
  void OperatorFollowsInstructions() {
    ui_->OnPopup(
        USBINSTR, 3.0,
        [this] {
          RunContext& run = CurrentRun();
          if (run.flag_Reboot4T.load() == 1) sim_->HoldFourKeys(clock_->Now());
        },
        USBINSTR_NEXT);
    ui_->OnPopup(
        OKINSTR, 3.0, [this] { sim_->HoldOkKey(clock_->Now()); }, OKINSTR_NEXT);
  }

  void Press(int control, double at) {
    ui_->Schedule(at, [this, control] { ui_->Commit(ui_->PanelHandle(PANEL), control); });
  }

  // Runs `action` once, on the event loop, at the first check (every `period` program seconds)
  // where `when` holds.
  void WhenThen(std::function<bool()> when, std::function<void()> action, double period = 2.0) {
    auto check = std::make_shared<std::function<void()>>();
    *check = [this, when, action, period, weak = std::weak_ptr<std::function<void()>>(check)] {
      if (when()) {
        action();
        return;
      }
      if (auto self = weak.lock()) ui_->Schedule(period, *self);
    };
    checks_.push_back(check);
    ui_->Schedule(period, *check);
  }

  // A message is the table's text, or that text followed by a blank line and details (the end of a
  // failed run adds its cause, the instrument's state and the next step).
  static bool IsMessage(const std::string& text, const MessageTable& table) {
    return text == Msg(table) || text.rfind(Msg(table) + "\n\n", 0) == 0;
  }
  bool Shown(const MessageTable& table) const {
    const auto messages = ui_->Messages();
    return std::any_of(messages.begin(), messages.end(),
                       [&](const HeadlessUi::Message& m) { return IsMessage(m.text, table); });
  }
  // The success end's message: OpFin, followed by the run's warnings and where its record is.
  bool SuccessShown() const {
    const auto messages = ui_->Messages();
    return std::any_of(messages.begin(), messages.end(), [](const HeadlessUi::Message& m) {
      return m.text.rfind(Msg(OpFin), 0) == 0;
    });
  }
  int TimesShown(const MessageTable& table) const {
    const auto messages = ui_->Messages();
    return static_cast<int>(std::count_if(messages.begin(), messages.end(), [&](const auto& m) {
      return IsMessage(m.text, table);
    }));
  }

  // The last value the main window's control got for an attribute ("fill_color", "dimmed", ...)
  // or its value ("val"), as recorded: the window itself is gone once the program has exited.
  std::string LastOnMain(const std::string& control, const std::string& attribute) const {
    std::string last;
    const std::string prefix = attribute + "=";
    for (const auto& r : ui_->Records()) {
      if (r.resource != PANEL || r.control != control) continue;
      if (attribute == "val" && r.what == "val") last = r.text;
      if (r.what == "attr" && r.text.rfind(prefix, 0) == 0) last = r.text.substr(prefix.size());
    }
    return last;
  }

  // As the record holds it: the log is written in text mode, every line feed as CR LF.
  std::string ErrorLine(const MessageTable& table) const {
    return Crlf(Msg(Erreur) + " : " + Msg(table) + "\n");
  }

  bool PartitionHolds(std::string_view device, const std::vector<std::uint8_t>& image) const {
    const auto data = sim_->PartitionData(device);
    return data.size() >= image.size() && std::equal(image.begin(), image.end(), data.begin());
  }

  bool MarkersGone() const {
    return !sim_->FileContents("/etc/.prod") && !sim_->FileContents("/etc/.no_mdbfsd") &&
           !sim_->FileContents("/etc/key.cfg");
  }

  std::shared_ptr<sim::Instrument> sim_;
  demo::ImageSet images_;
  std::vector<std::shared_ptr<std::function<void()>>> checks_;
};

}  // namespace rl::test
