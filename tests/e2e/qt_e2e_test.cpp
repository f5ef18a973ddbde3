// The whole program through the real Qt windows (offscreen), the real threads, the POSIX serial
// code and the simulated instrument on a pseudo-terminal, in scaled time. The demo's scripted
// operator plays the technician.
#include <gtest/gtest.h>

#include <QWidget>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/demo/demo_ui.h"
#include "app/demo/firmware.h"
#include "app/demo/qt_hands.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/ftdi.h"
#include "platform/qt/qt_ui.h"
#include "platform/serial.h"
#include "platform/ui.h"
#include "platform/ui_headless.h"
#include "platform/uir.h"
#include "shell/catalogue.h"
#include "shell/run_context.h"
#include "shell/startup.h"
#include "sim/pty_front.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/support/fresh_run.h"
#include "update/controller.h"

namespace rl {
namespace {

namespace fs = std::filesystem;

// Fast enough for a test, slow enough that the loader's shortest serial time-outs still outlast
// the pseudo-terminal's own latency (and the sanitizers' slowness).
#if defined(__SANITIZE_ADDRESS__)
constexpr double kScale = 20.0;
#else
constexpr double kScale = 40.0;
#endif

class QtRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::FreshRun();
    ClearPortPaths();
    dir_ = test::MakeTestFolder();
    ASSERT_FALSE(dir_.empty());
    ASSERT_NO_FATAL_FAILURE(test::UseProgramFolder(dir_, images_));

    InstallClock(std::make_shared<ScaledClock>(kScale));
    front_ = std::make_unique<sim::PtyFront>(sim::InstrumentConfig{}, kScale);
    std::string error;
    ASSERT_TRUE(front_->Start("", error)) << error;
    InstallSerialBackend(MakePosixSerialBackend());
    InstallConverterLister(std::make_shared<InjectedLister>(std::vector<Converter>{
        sim::DescribeConverter(sim::InstrumentConfig{}, front_->SlavePath())}));

    static int argc = 1;
    static char name[] = "e2e_qt_test";
    static char* argv[] = {name, nullptr};
    demo::DemoHands hands;
    hands.holdFourKeys = [this](int) { front_->HoldFourKeys(); };
    hands.holdOkKey = [this](int) { front_->HoldOkKey(); };
    hands.later = demo::LaterOnGui;
    hands.beforeMainWindowGoes = [this] {
      shot_ = (dir_ / "main.png").string();
      shotSaved_ = demo::SaveMainWindow(shot_);
    };
    ui_ = std::make_shared<demo::DemoUi>(MakeQtUiBackend(argc, argv), true, hands);
    InstallUiBackend(ui_);
    window_ = ReportToWindow(CurrentRun());
    RegisterCallback("LangueAppli", LangueAppli);
    RegisterControllerCallbacks();
    // The operator presses the update button once the window is up.
    demo::LaterOnGui(2.0, [] {
      RunContext& run = CurrentRun();
      Transfert(run.panel1.load(), PANEL_UPGRADE, EVENT_COMMIT, nullptr, 0, 0);
    });
  }

  void TearDown() override {
    // The windows and the QApplication go while the test still runs, not among the static
    // destructors at process exit.
    window_.Cancel();
    InstallUiBackend(std::make_shared<HeadlessUi>());
    ui_.reset();
    if (front_) front_->Stop();
    SetProjectDirOverride("");
    SetLogFolderOverride("");
    test::RemoveTestFolder(dir_);
  }

  int TimesShown(const MessageTable& table) const {
    const auto messages = ui_->Messages();
    return static_cast<int>(std::count(messages.begin(), messages.end(), Msg(table)));
  }
  // The success end's message: OpFin, followed by the run's warnings and where its report is.
  int SuccessesShown() const {
    const auto messages = ui_->Messages();
    return static_cast<int>(std::count_if(messages.begin(), messages.end(), [](const auto& m) {
      return m.rfind(Msg(OpFin), 0) == 0;
    }));
  }

  // Runs `action` on the GUI thread at the first look (every 2 program seconds) where `when`
  // holds.
  void WhenThen(std::function<bool()> when, std::function<void()> action) {
    auto check = std::make_shared<std::function<void()>>();
    *check = [when, action, weak = std::weak_ptr<std::function<void()>>(check)] {
      if (when()) {
        action();
        return;
      }
      if (auto self = weak.lock()) demo::LaterOnGui(2.0, *self);
    };
    checks_.push_back(check);
    demo::LaterOnGui(2.0, *check);
  }

  fs::path dir_;
  demo::ImageSet images_;
  std::unique_ptr<sim::PtyFront> front_;
  std::shared_ptr<demo::DemoUi> ui_;
  ReporterHub::Subscription window_;
  std::string shot_;
  bool shotSaved_ = false;
  std::vector<std::shared_ptr<std::function<void()>>> checks_;
};

TEST_F(QtRunTest, WholeUpdateThroughTheWindows) {
  RunContext& run = CurrentRun();
  // A run that ends without success leaves the window open for the operator: the test closes it
  // then, and fails on what follows instead of waiting for ever.
  WhenThen(
      [] {
        RunContext& run = CurrentRun();
        return run.current_pool.load() == 1 && run.finTrans.load() == 1 && run.finAppli.load() == 0;
      },
      [] {
        RunContext& run = CurrentRun();
        Sortir(run.panel1.load(), EVENT_CLOSE, nullptr, 0, 0);
      });
  EXPECT_EQ(LoaderMain(), 0);

  EXPECT_EQ(run.EnvoiActif.load(), 1);
  EXPECT_EQ(run.finAppli.load(), 1);
  EXPECT_EQ(SuccessesShown(), 1);
  EXPECT_EQ(TimesShown(OpStop), 0);
  EXPECT_EQ(run.current_pool.load(), 0);
  bool programmed = false;
  front_->Inspect([&](const sim::Instrument& s, double) {
    const auto app = s.PartitionData("/dev/hd/hdc");
    const auto data = s.PartitionData("/dev/hd/hdd");
    programmed = app.size() >= images_.application.size() &&
                 std::equal(images_.application.begin(), images_.application.end(), app.begin()) &&
                 data.size() >= images_.data.size() &&
                 std::equal(images_.data.begin(), images_.data.end(), data.begin()) &&
                 s.M16Flash(images_.coprocessorBase, images_.coprocessorBytes.size()) ==
                     images_.coprocessorBytes &&
                 !s.FileContents("/etc/.prod") && s.AdjustmentSurvived();
  });
  EXPECT_TRUE(programmed);
  EXPECT_TRUE(shotSaved_);
  EXPECT_GT(fs::file_size(shot_), 1000u);
}

TEST_F(QtRunTest, ClosingTheWindowDuringTheRunEndsTheProgramCleanly) {
  RunContext& run = CurrentRun();
  WhenThen(
      [] {
        RunContext& run = CurrentRun();
        return run.current_pool.load() == 1 && run.finTrans.load() == 0 &&
               run.flag_transfert.load() == 1;
      },
      [] {
        // The window's own close box, as the operator would click it.
        if (QWidget* window = demo::MainWindow()) window->close();
      });

  EXPECT_EQ(LoaderMain(), 0);

  // The stop's end message, once the instrument was left in a known state; it waited for OK.
  const auto messages = ui_->Messages();
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [](const auto& m) {
                            return m.rfind(Msg(StatutArret) + "\n\n", 0) == 0 &&
                                   m.find(Msg(RecArretOperateur)) != std::string::npos;
                          }),
            1);
  EXPECT_EQ(TimesShown(OpStop), 0);
  EXPECT_EQ(SuccessesShown(), 0);
  EXPECT_EQ(run.current_pool.load(), 0) << "the worker ended and was awaited";
  EXPECT_EQ(run.line.portCom.load(), 0);
  EXPECT_TRUE(fs::exists(dir_ / "RL4093-loader.ini"));
  bool markersGone = false;
  front_->Inspect([&](const sim::Instrument& s, double) {
    markersGone = !s.FileContents("/etc/.prod") && !s.FileContents("/etc/.no_mdbfsd");
  });
  EXPECT_TRUE(markersGone);
}

}  // namespace
}  // namespace rl
