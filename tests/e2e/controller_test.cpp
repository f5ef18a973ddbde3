// The controller's timer tick and close handling, driven directly on the headless main window.
#include "update/controller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "link/line_lock.h"
#include "platform/clock.h"
#include "platform/serial.h"
#include "platform/serial_peer.h"
#include "platform/ui.h"
#include "platform/ui_headless.h"
#include "platform/uir.h"
#include "shell/catalogue.h"
#include "shell/state.h"
#include "sim/instrument.h"
#include "tests/support/fixture.h"
#include "update/window_reporter.h"

namespace rl {
namespace {

class TickTest : public test::LoaderTest {
 protected:
  TickTest() : LoaderTest(Panel::kNone) {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LoaderTest::SetUp());
    RegisterControllerCallbacks();
    ASSERT_NO_FATAL_FAILURE(LoadMainPanel());
    interv = 1.0;
  }

  void Tick(int n = 1) {
    for (int i = 0; i < n; ++i)
      Transfert(panel1.load(), PANEL_TIMER, EVENT_TIMER_TICK, nullptr, 0, 0);
  }
  double Gauge() const { return ui_->CtrlValue(PANEL, PANEL_GAUGE); }
  std::string GaugeLabel() const { return ui_->CtrlLabel(PANEL, PANEL_GAUGE); }
};

TEST_F(TickTest, ClockCountsWholeSecondsAndTheGaugeOnlyDuringTransfers) {
  RapportDureeFlash = 6.0;  // 10-minute phase
  Tick(65);
  EXPECT_EQ(ui_->CtrlText(PANEL, PANEL_CHRONO), "01:05");
  EXPECT_EQ(val_chrono.load(), 0);
  flag_transfert = 1;
  Tick(30);
  EXPECT_EQ(val_chrono.load(), 30);
  EXPECT_DOUBLE_EQ(Gauge(), 5.0);
  EXPECT_EQ(GaugeLabel(), "5 %");
  EXPECT_EQ(ui_->CtrlText(PANEL, PANEL_CHRONO), "01:35");
}

TEST_F(TickTest, NoPhaseBudgetYetLeavesTheGaugeAlone) {
  RapportDureeFlash = 0.0;
  flag_transfert = 1;
  Tick(3);
  EXPECT_DOUBLE_EQ(Gauge(), 0.0);
  EXPECT_EQ(val_chrono.load(), 3);
  EXPECT_EQ(ui_->CtrlText(PANEL, PANEL_CHRONO), "00:03");
}

TEST_F(TickTest, GaugeStartsAgainAbove102Percent) {
  RapportDureeFlash = 1.0;
  flag_transfert = 1;
  val_chrono = 101;
  Tick();  // 102 %: not above
  EXPECT_EQ(val_chrono.load(), 102);
  EXPECT_DOUBLE_EQ(Gauge(), 102.0);
  Tick();  // 103 %
  EXPECT_EQ(val_chrono.load(), 0);
  EXPECT_DOUBLE_EQ(Gauge(), 0.0);
  EXPECT_EQ(GaugeLabel(), "0 %");
  EXPECT_EQ(Flag_chrono.load(), 0) << "no watchdog was armed";
}

TEST_F(TickTest, ArmedWatchdogRestartsAbove95OnceAndFires) {
  RapportDureeFlash = 1.0;
  flag_transfert = 1;
  Flag_chrono = 1;
  val_chrono = 95;
  Tick();  // 96 %
  EXPECT_EQ(val_chrono.load(), 0);
  EXPECT_EQ(Flag_chrono.load(), 22);
  val_chrono = 95;
  Tick();  // the restart happens once only
  EXPECT_EQ(val_chrono.load(), 96);
  EXPECT_EQ(Flag_chrono.load(), 22);
}

TEST_F(TickTest, WatchdogDoesNotFireOnAPhaseThatHasJustStarted) {
  RapportDureeFlash = 1.8;
  flag_transfert = 0;  // a new phase: its counter set back to 0, not yet counting
  val_chrono = 0;
  Flag_chrono = 1;
  Tick(5);
  EXPECT_EQ(Flag_chrono.load(), 1);
}

TEST_F(TickTest, FourKeyPopUpStopsTheClockAndBlinksTheHint) {
  panel2 = LoadPanel(0, kUirFile, USBINSTR);
  flag_Reboot4T = 1;
  flag_transfert = 1;
  RapportDureeFlash = 1.0;
  sec_chrono = 10;
  val_chrono = 10;
  bit_warnin = 1;
  Tick();
  EXPECT_EQ(ui_->CtrlText(PANEL, PANEL_STATUS), Msg(avert) + " ");
  EXPECT_EQ(ui_->CtrlVisible(USBINSTR, USBINSTR_HINT), 0);
  EXPECT_EQ(ui_->CtrlDimmed(USBINSTR, USBINSTR_HINT), 0);
  Tick();
  EXPECT_EQ(ui_->CtrlText(PANEL, PANEL_STATUS), std::string(29, ' '));
  EXPECT_EQ(ui_->CtrlVisible(USBINSTR, USBINSTR_HINT), 1);
  EXPECT_EQ(ui_->CtrlDimmed(USBINSTR, USBINSTR_HINT), 1);
  EXPECT_EQ(ui_->CtrlText(USBINSTR, USBINSTR_HINT), Msg(suivresans));
  EXPECT_EQ(sec_chrono.load(), 10);
  EXPECT_EQ(val_chrono.load(), 10);
}

TEST_F(TickTest, CompletedGaugeStaysGreenAtFullScale) {
  RapportDureeFlash = 1.0;
  flag_transfert = 1;
  val_chrono = 20;
  flag_green = 1;
  Tick();
  EXPECT_DOUBLE_EQ(Gauge(), 100.0);
  EXPECT_EQ(GaugeLabel(), "100 %");
  EXPECT_EQ(ui_->CtrlAttributeInt(PANEL, PANEL_GAUGE, ATTR_FILL_COLOR), VAL_GREEN);
}

TEST_F(TickTest, TickEndsTheLoopOnceTheRunHasEnded) {
  finTrans = 1;
  finAppli = 1;
  SetCtrlAttribute(panel1.load(), PANEL_TIMER, ATTR_ENABLED, 1);
  // The loop returns only because a tick saw the end signals.
  EXPECT_EQ(RunUserInterface(), 0);
  EXPECT_EQ(ui_->CtrlText(PANEL, PANEL_CHRONO), "00:00") << "nothing else is done";
}

TEST_F(TickTest, CloseAfterASuccessfulUpdateIsIgnored) {
  EnvoiActif = 1;
  Sortir(panel1.load(), EVENT_CLOSE, nullptr, 0, 0);
  EXPECT_TRUE(ui_->Messages().empty());
}

TEST_F(TickTest, FourKeyPopUpCannotBeClosedUnderTheWorker) {
  panel2 = LoadPanel(0, kUirFile, USBINSTR);
  InstallPopup(panel2.load());
  flag_Reboot4T = 1;
  Sortir(panel2.load(), EVENT_CLOSE, nullptr, 0, 0);
  EXPECT_TRUE(ui_->PopupShown(USBINSTR)) << "only its Next ends the worker's wait";
  flag_Reboot4T = 0;
  Sortir(panel2.load(), EVENT_CLOSE, nullptr, 0, 0);
  EXPECT_FALSE(ui_->PopupShown(USBINSTR));
  EXPECT_EQ(panel2.load(), 0);
}

// ---- The close handling and a worker in the middle of an exchange ----------------------------

// Counts the times the window was served while someone waited.
class CountingUi : public HeadlessUi {
 public:
  int ProcessDrawEvents() override {
    ++served;
    return HeadlessUi::ProcessDrawEvents();
  }
  std::atomic<int> served{0};
};

TEST(CloseHandling, WaitsForTheWorkersExchangeThenStopsTheWorker) {
  ResetSharedState();
  ClearPortPaths();
  InstallClock(std::make_shared<VirtualClock>());
  auto serial = std::make_shared<InProcessSerialBackend>();
  InstallSerialBackend(serial);
  auto ui = std::make_shared<CountingUi>();
  InstallUiBackend(ui);
  const ReporterHub::Subscription window = ReportToWindow();
  RegisterControllerCallbacks();
  panel1 = LoadPanel(0, kUirFile, PANEL);
  const int port = RegisterPortPath("/dev/sim-close");
  auto sim = sim::AttachInstrument(*serial, port);
  ASSERT_EQ(OpenComConfig(port, "", kBaud115200, kNoParity, 8, 1, 2048, 2048), 0);
  portCom = port;
  // A worker is running and marked the instrument.
  current_pool = 1;
  finTrans = 0;
  flag_mdbfs = 1;
  sim->WriteFile("/etc/.prod", "");
  sim->WriteFile("/etc/.no_mdbfsd", "");

  std::atomic<bool> holding{false};
  std::atomic<bool> sentWhileHeld{false};
  std::thread worker([&] {
    LineGuard line = HoldLine();
    holding = true;
    // Hold the line until the close handling is seen waiting for it.
    while (ui->served.load() < 3) std::this_thread::yield();
    sentWhileHeld = sim->ReceivedLog().find("rm ") != std::string::npos;
  });
  while (!holding.load()) std::this_thread::yield();

  Sortir(panel1.load(), EVENT_CLOSE, nullptr, 0, 0);
  worker.join();

  EXPECT_FALSE(sentWhileHeld.load()) << "a command went out inside the worker's exchange";
  EXPECT_NE(sim->ReceivedLog().find("rm /etc/.no_mdbfsd\r"), std::string::npos);
  EXPECT_NE(sim->ReceivedLog().find("rm /etc/.prod\r"), std::string::npos);
  EXPECT_FALSE(sim->FileContents("/etc/.prod"));
  EXPECT_EQ(portCom.load(), 0) << "the worker must not go on behind the operator's back";
  EXPECT_FALSE(serial->IsOpen(port));
  EXPECT_EQ(flag_err.load(), 99) << "the worker's abort path must not repeat the message";
  ASSERT_EQ(ui->Messages().size(), 2u);
  EXPECT_EQ(ui->Messages()[0].text, Msg(ConfirmArret)) << "asked before anything is stopped";
  EXPECT_EQ(ui->Messages()[1].text, Msg(OpStop));
  EXPECT_FALSE(LineBusy());
}

}  // namespace
}  // namespace rl
