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
#include "shell/run_context.h"
#include "sim/instrument.h"
#include "tests/support/fixture.h"
#include "tests/support/fresh_run.h"
#include "update/steps.h"
#include "update/window_reporter.h"

namespace rl {
namespace {

class TickTest : public test::LoaderTest {
 protected:
  TickTest() : LoaderTest(Panel::kNone) {}

  // After setup, interv is 1.0. In these tests each tick counts one second: 65 ticks show "01:05".
  void SetUp() override {
    RunContext& run = CurrentRun();
    ASSERT_NO_FATAL_FAILURE(LoaderTest::SetUp());
    RegisterControllerCallbacks();
    ASSERT_NO_FATAL_FAILURE(LoadMainPanel());
    run.interv = 1.0;
  }

  // Sends n timer-tick events straight to Transfert on the main panel.
  void Tick(int n = 1) {
    RunContext& run = CurrentRun();
    for (int i = 0; i < n; ++i)
      Transfert(run.panel1.load(), PANEL_TIMER, EVENT_TIMER_TICK, nullptr, 0, 0);
  }
  double Gauge() const { return ui_->CtrlValue(PANEL, PANEL_GAUGE); }
  std::string GaugeLabel() const { return ui_->CtrlLabel(PANEL, PANEL_GAUGE); }
};

// The chronometer counts every tick (65 + 30 gives "01:35"), while val_chrono counts only once
// flag_transfert is set. The gauge is val_chrono over RapportDureeFlash: 30 / 6.0 = 5 %. A
// 10-minute phase is 600 s, 6.0 per percent.
TEST_F(TickTest, ClockCountsWholeSecondsAndTheGaugeOnlyDuringTransfers) {
  RunContext& run = CurrentRun();
  run.RapportDureeFlash = 6.0;  // 10-minute phase
  Tick(65);
  EXPECT_EQ(ui_->CtrlText(PANEL, PANEL_CHRONO), "01:05");
  EXPECT_EQ(run.val_chrono.load(), 0);
  run.flag_transfert = 1;
  Tick(30);
  EXPECT_EQ(run.val_chrono.load(), 30);
  EXPECT_DOUBLE_EQ(Gauge(), 5.0);
  EXPECT_EQ(GaugeLabel(), "5 %");
  EXPECT_EQ(ui_->CtrlText(PANEL, PANEL_CHRONO), "01:35");
}

// With a budget of 0, the gauge stays at 0, while val_chrono and the chronometer still count.
TEST_F(TickTest, NoPhaseBudgetYetLeavesTheGaugeAlone) {
  RunContext& run = CurrentRun();
  run.RapportDureeFlash = 0.0;
  run.flag_transfert = 1;
  Tick(3);
  EXPECT_DOUBLE_EQ(Gauge(), 0.0);
  EXPECT_EQ(run.val_chrono.load(), 3);
  EXPECT_EQ(ui_->CtrlText(PANEL, PANEL_CHRONO), "00:03");
}

// With a budget of 1.0, the percentage equals val_chrono. 102 is kept; 103 sets both the counter
// and the gauge back to 0. A watchdog that is not armed stays 0.
TEST_F(TickTest, GaugeStartsAgainAbove102Percent) {
  RunContext& run = CurrentRun();
  run.RapportDureeFlash = 1.0;
  run.flag_transfert = 1;
  run.val_chrono = 101;
  Tick();  // 102 %: not above
  EXPECT_EQ(run.val_chrono.load(), 102);
  EXPECT_DOUBLE_EQ(Gauge(), 102.0);
  Tick();  // 103 %
  EXPECT_EQ(run.val_chrono.load(), 0);
  EXPECT_DOUBLE_EQ(Gauge(), 0.0);
  EXPECT_EQ(GaugeLabel(), "0 %");
  EXPECT_EQ(run.Flag_chrono.load(), 0) << "no watchdog was armed";
}

// An armed watchdog (Flag_chrono 1) resets the counter as soon as it passes 95 % and leaves
// Flag_chrono at 22. No longer 1, it does not reset again at 96.
TEST_F(TickTest, ArmedWatchdogRestartsAbove95OnceAndFires) {
  RunContext& run = CurrentRun();
  run.RapportDureeFlash = 1.0;
  run.flag_transfert = 1;
  run.Flag_chrono = 1;
  run.val_chrono = 95;
  Tick();  // 96 %
  EXPECT_EQ(run.val_chrono.load(), 0);
  EXPECT_EQ(run.Flag_chrono.load(), 22);
  run.val_chrono = 95;
  Tick();  // the restart happens once only
  EXPECT_EQ(run.val_chrono.load(), 96);
  EXPECT_EQ(run.Flag_chrono.load(), 22);
}

// With flag_transfert 0, val_chrono stays at 0, so five ticks never reach the watchdog's
// threshold.
TEST_F(TickTest, WatchdogDoesNotFireOnAPhaseThatHasJustStarted) {
  RunContext& run = CurrentRun();
  run.RapportDureeFlash = 1.8;
  run.flag_transfert = 0;  // a new phase: its counter set back to 0, not yet counting
  run.val_chrono = 0;
  run.Flag_chrono = 1;
  Tick(5);
  EXPECT_EQ(run.Flag_chrono.load(), 1);
}

// While the four-key pop-up is up, ticks switch between two states. One shows the warning in the
// status and hides the hint. The other blanks the status with 29 spaces and shows the dimmed hint.
// Both counters stay at 10.
TEST_F(TickTest, FourKeyPopUpStopsTheClockAndBlinksTheHint) {
  RunContext& run = CurrentRun();
  run.panel2 = LoadPanel(0, kUirFile, USBINSTR);
  run.flag_Reboot4T = 1;
  run.flag_transfert = 1;
  run.RapportDureeFlash = 1.0;
  run.sec_chrono = 10;
  run.val_chrono = 10;
  run.bit_warnin = 1;
  Tick();
  EXPECT_EQ(ui_->CtrlText(PANEL, PANEL_STATUS), Msg(avert) + " ");
  EXPECT_EQ(ui_->CtrlVisible(USBINSTR, USBINSTR_HINT), 0);
  EXPECT_EQ(ui_->CtrlDimmed(USBINSTR, USBINSTR_HINT), 0);
  Tick();
  EXPECT_EQ(ui_->CtrlText(PANEL, PANEL_STATUS), std::string(29, ' '));
  EXPECT_EQ(ui_->CtrlVisible(USBINSTR, USBINSTR_HINT), 1);
  EXPECT_EQ(ui_->CtrlDimmed(USBINSTR, USBINSTR_HINT), 1);
  EXPECT_EQ(ui_->CtrlText(USBINSTR, USBINSTR_HINT), Msg(suivresans));
  EXPECT_EQ(run.sec_chrono.load(), 10);
  EXPECT_EQ(run.val_chrono.load(), 10);
}

// flag_green makes the gauge read 100 % in green, though val_chrono only gives 20 %.
TEST_F(TickTest, CompletedGaugeStaysGreenAtFullScale) {
  RunContext& run = CurrentRun();
  run.RapportDureeFlash = 1.0;
  run.flag_transfert = 1;
  run.val_chrono = 20;
  run.flag_green = 1;
  Tick();
  EXPECT_DOUBLE_EQ(Gauge(), 100.0);
  EXPECT_EQ(GaugeLabel(), "100 %");
  EXPECT_EQ(ui_->CtrlAttributeInt(PANEL, PANEL_GAUGE, ATTR_FILL_COLOR), VAL_GREEN);
}

// Both end flags are already set, so the first tick ends RunUserInterface before the chronometer
// moves.
TEST_F(TickTest, TickEndsTheLoopOnceTheRunHasEnded) {
  RunContext& run = CurrentRun();
  run.finTrans = 1;
  run.finAppli = 1;
  SetCtrlAttribute(run.panel1.load(), PANEL_TIMER, ATTR_ENABLED, 1);
  // The loop returns only because a tick saw the end signals.
  EXPECT_EQ(RunUserInterface(), 0);
  EXPECT_EQ(ui_->CtrlText(PANEL, PANEL_CHRONO), "00:00") << "nothing else is done";
}

// After a successful update (EnvoiActif 1), closing asks nothing.
TEST_F(TickTest, CloseAfterASuccessfulUpdateIsIgnored) {
  RunContext& run = CurrentRun();
  run.EnvoiActif = 1;
  Sortir(run.panel1.load(), EVENT_CLOSE, nullptr, 0, 0);
  EXPECT_TRUE(ui_->Messages().empty());
}

// Before an update erases the instrument and before a close stops the worker's writing, Enter and
// Escape answer No: a hurried key changes nothing.
TEST_F(TickTest, EnterOrEscapeOnTheEraseAndStopQuestionsChangesNothing) {
  // The first loop answers the upgrade's question. The second makes a worker look active, so Exit
  // and close each ask ConfirmArret: six questions in all, each answered 2. flag_err never becomes
  // 99, and finTrans stays 0.
  RunContext& run = CurrentRun();
  const int keys[] = {HeadlessUi::kEnterKey, HeadlessUi::kEscapeKey};
  for (const int key : keys) {
    ui_->QueueMessageAnswer(key);
    Transfert(run.panel1.load(), PANEL_UPGRADE, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_FALSE(ui_->PopupShown(USBINSTR)) << "the update must not start, key " << key;
  }
  run.current_pool = 1;
  run.finTrans = 0;
  for (const int key : keys) {
    ui_->QueueMessageAnswer(key);
    Transfert(run.panel1.load(), PANEL_EXIT, EVENT_COMMIT, nullptr, 0, 0);
    ui_->QueueMessageAnswer(key);
    Sortir(run.panel1.load(), EVENT_CLOSE, nullptr, 0, 0);
  }
  const auto messages = ui_->Messages();
  ASSERT_EQ(messages.size(), 6u) << "no interrupted-transfer message follows";
  for (std::size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(messages[i].text, Msg(i < 2 ? AvertUtil : ConfirmArret));
    EXPECT_EQ(messages[i].answer, 2);
  }
  EXPECT_NE(run.flag_err.load(), 99);
  EXPECT_EQ(run.finTrans.load(), 0);
}

// The close is refused while flag_Reboot4T is 1. Once it is 0, the pop-up goes and panel2 is set
// back to 0.
TEST_F(TickTest, FourKeyPopUpCannotBeClosedUnderTheWorker) {
  RunContext& run = CurrentRun();
  run.panel2 = LoadPanel(0, kUirFile, USBINSTR);
  InstallPopup(run.panel2.load());
  run.flag_Reboot4T = 1;
  Sortir(run.panel2.load(), EVENT_CLOSE, nullptr, 0, 0);
  EXPECT_TRUE(ui_->PopupShown(USBINSTR)) << "only its Next ends the worker's wait";
  run.flag_Reboot4T = 0;
  Sortir(run.panel2.load(), EVENT_CLOSE, nullptr, 0, 0);
  EXPECT_FALSE(ui_->PopupShown(USBINSTR));
  EXPECT_EQ(run.panel2.load(), 0);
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

// The window does not wait for the worker's exchange: the stop takes the line from the worker once
// that exchange has ended (an erase with its transfer is one), and hands it to the worker's end,
// which leaves the instrument in a known state.
TEST(CloseHandling, StopsTheWorkerAfterItsExchangeWithoutWaitingForIt) {
  // Builds the setup by hand: virtual clock, in-process serial, counting UI and an instrument
  // simulator on a registered port.
  RunContext& run = CurrentRun();
  test::FreshRun();
  ClearPortPaths();
  InstallClock(std::make_shared<VirtualClock>());
  auto serial = std::make_shared<InProcessSerialBackend>();
  InstallSerialBackend(serial);
  auto ui = std::make_shared<CountingUi>();
  InstallUiBackend(ui);
  // The subscription lives until the test ends, so the controller's status text reaches the window
  // and can be checked at the end.
  const ReporterHub::Subscription window = ReportToWindow(CurrentRun());
  RegisterControllerCallbacks();
  run.panel1 = LoadPanel(0, kUirFile, PANEL);
  const int port = RegisterPortPath("/dev/sim-close");
  auto sim = sim::AttachInstrument(*serial, port);
  ASSERT_EQ(OpenComConfig(port, "", kBaud115200, kNoParity, 8, 1, 2048, 2048), 0);
  run.line.portCom = port;
  // A worker is running and marked the instrument.
  run.current_pool = 1;
  run.finTrans = 0;
  run.flag_mdbfs = 1;

  // holding tells the main thread that the worker owns the line. release lets the worker read
  // portCom while it still holds it; portInside stays -1 until then.
  std::atomic<bool> holding{false};
  std::atomic<bool> release{false};
  std::atomic<int> portInside{-1};
  std::thread worker([&] {
    LineGuard line = HoldLine(run.line);
    holding = true;
    while (!release.load()) std::this_thread::yield();
    portInside = run.line.portCom.load();
  });
  while (!holding.load()) std::this_thread::yield();

  // The line is still held here, and release is set only afterwards. If the close waited for the
  // line, this call would never return.
  Sortir(run.panel1.load(), EVENT_CLOSE, nullptr, 0, 0);
  EXPECT_TRUE(LineBusy(run.line)) << "the close box waited for the worker's exchange";
  EXPECT_TRUE(StopAsked(run));
  release = true;
  worker.join();

  // The stop did not clear portCom while the guard was held.
  EXPECT_EQ(portInside.load(), port) << "the exchange in progress keeps its line to its end";
  EXPECT_EQ(ResumeStoppedLine(run), port) << "the worker's end gets the line back";
  EXPECT_EQ(sim->ReceivedLog().find("rm "), std::string::npos) << "the worker's end removes them";
  EXPECT_TRUE(serial->IsOpen(port));
  // The confirmation is the only message, and the status then shows the stop in progress.
  ASSERT_EQ(ui->Messages().size(), 1u);
  EXPECT_EQ(ui->Messages()[0].text, Msg(ConfirmArret)) << "asked before anything is stopped";
  EXPECT_EQ(ui->CtrlText(PANEL, PANEL_STATUS), Msg(ArretEnCours));
  EXPECT_FALSE(LineBusy(run.line));
  // Closes the port and leaves run.line without one.
  CloseCom(port);
  run.line.portCom = 0;
}

}  // namespace
}  // namespace rl
