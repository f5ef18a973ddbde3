#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "app/demo/demo_ui.h"
#include "e2e_fixture.h"
#include "image/srecord.h"
#include "link/line_lock.h"
#include "link/shell_protocol.h"
#include "update/run_record.h"

#ifndef _WIN32
#include "tests/support/viewer_stand_in.h"
#endif

namespace rl::test {
namespace {

// ---- The update from the button to the success end ------------------------------------------

TEST_F(E2eTest, UpdateButtonRunsTheWholeUpdateToItsSuccessEnd) {
  RunContext& run = CurrentRun();
  Connect();
  OperatorFollowsInstructions();
  Press(PANEL_UPGRADE, 2.0);

  EXPECT_EQ(LoaderMain(), 0);

  EXPECT_TRUE(Shown(AvertUtil));
  EXPECT_TRUE(SuccessShown());
  EXPECT_FALSE(Shown(OpStop));
  EXPECT_EQ(run.EnvoiActif.load(), 1);
  EXPECT_EQ(run.finAppli.load(), 1);
  EXPECT_EQ(run.line.portCom.load(), 0);
  EXPECT_EQ(run.current_pool.load(), 0) << "the exit waits for the worker and discards its pool";
  EXPECT_TRUE(PartitionHolds("/dev/hd/hdc", images_.application));
  EXPECT_TRUE(PartitionHolds("/dev/hd/hdd", images_.data));
  EXPECT_EQ(sim_->M16Flash(images_.coprocessorBase, images_.coprocessorBytes.size()),
            images_.coprocessorBytes);
  EXPECT_TRUE(MarkersGone());
  EXPECT_TRUE(sim_->AdjustmentSurvived());
  // The clock ran while the worker worked, and the gauge was completed in green.
  EXPECT_GT(run.sec_chrono.load(), 60);
  EXPECT_EQ(LastOnMain("PANEL_GAUGE", "fill_color"), std::to_string(VAL_GREEN));
  EXPECT_EQ(LastOnMain("PANEL_GAUGE", "val"), "100");
  // A success reads as one: the clock and the status line end in green.
  EXPECT_EQ(LastOnMain("PANEL_CHRONO", "text_color"), std::to_string(VAL_DK_GREEN));
  EXPECT_EQ(LastOnMain("PANEL_STATUS", "text_color"), std::to_string(VAL_DK_GREEN));
  EXPECT_EQ(LastOnMain("PANEL_UPGRADE", "dimmed"), "1");
  EXPECT_EQ(LastOnMain("PANEL_CLEANUP", "dimmed"), "1");
  EXPECT_TRUE(std::filesystem::exists(dir_ / "RL4093-loader.ini"));

  // The duration line: the estimate, then the overall progress, never going back, below 100 until
  // the success end, and 100 then.
  const std::string overall = Msg(Avancement).substr(0, Msg(Avancement).find("%s"));
  std::vector<int> percents;
  double successAt = -1;
  std::string last;
  for (const auto& r : ui_->Records()) {
    if (r.what == "generic" && r.text.rfind(Msg(procedure) + ": " + Msg(OpFin), 0) == 0)
      successAt = r.time;
    if (r.control != "PANEL_DURATION" || r.what != "val") continue;
    last = r.text;
    if (r.text != Msg(AvancementFin) && r.text.rfind(overall, 0) == 0) percents.push_back(std::stoi(r.text.substr(overall.size())));
  }
  ASSERT_GT(percents.size(), 60u);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_LT(percents.back(), 100);
  EXPECT_GT(percents.back(), percents.front()) << "the line moved with the run";
  EXPECT_EQ(last, Msg(AvancementFin));
  EXPECT_GT(successAt, 0);
}

// The demo's interactive hook: the operator only presses Next on the restart pop-ups; the demo
// holds the simulated instrument's keys at that moment, as the instructions ask of a technician.
TEST_F(E2eTest, DemoHoldsTheKeysWhenNextIsPressedOnARestartPopUp) {
  sim::InstrumentConfig config;
  config.AddFault("old-bootloader-1");  // the OK-key restart as well as the four-key ones
  Connect(config);
  int fourKeys = 0;
  int okKey = 0;
  std::set<int> ports;  // where the keys were held: the pop-up's run's port
  demo::DemoHands hands;
  hands.holdFourKeys = [&](int port) {
    ++fourKeys;
    ports.insert(port);
    sim_->HoldFourKeys(clock_->Now());
  };
  hands.holdOkKey = [&](int port) {
    ++okKey;
    ports.insert(port);
    sim_->HoldOkKey(clock_->Now());
  };
  InstallUiBackend(std::make_shared<demo::DemoUi>(ui_, false, hands));
  ui_->OnPopup(USBINSTR, 3.0, {}, USBINSTR_NEXT);
  ui_->OnPopup(OKINSTR, 3.0, {}, OKINSTR_NEXT);
  Press(PANEL_UPGRADE, 2.0);

  EXPECT_EQ(LoaderMain(), 0);

  EXPECT_TRUE(SuccessShown());
  EXPECT_GE(okKey, 1);
  EXPECT_GE(fourKeys, 2) << "the restoration's two four-key restarts";
  EXPECT_EQ(ports, std::set<int>{RegisterPortPath(kDevice)});
  EXPECT_TRUE(PartitionHolds("/dev/hd/hdb", images_.bootloader2)) << "the new bootloader";
}

// The demo's co-processor image is a proper S-record file whose sum is the one the settings
// carry, as the loader's own image check computes them.
TEST_F(E2eTest, DemoCoprocessorImagePassesTheImageCheck) {
  RunContext& run = CurrentRun();
  run.RepBuff = dir_.string();
  run.CV1 = images_.coprocessorSum;
  EXPECT_EQ(detection_code_Appli(run), 0);
  EXPECT_EQ(ReadHexFile(run, (dir_ / "version" / "tarvik_mixt_stdln-v01r04b20.mot").string(), 0),
            0);
  const std::size_t offset = images_.coprocessorBase - 0x80000;
  EXPECT_TRUE(std::equal(images_.coprocessorBytes.begin(), images_.coprocessorBytes.end(),
                         run.Buffer.begin() + static_cast<std::ptrdiff_t>(offset)));
}

// ---- Refusals ---------------------------------------------------------------------------------

struct Refusal {
  const char* name;
  std::function<void(sim::InstrumentConfig&)> configure;
  const MessageTable* shown;
  bool logged;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class RefusalTest : public E2eTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusalTest, EndsTheProgramWithoutStartingTheWorker) {
  RunContext& run = CurrentRun();
  sim::InstrumentConfig config;
  GetParam().configure(config);
  Connect(config);
  OperatorFollowsInstructions();
  Press(PANEL_UPGRADE, 2.0);

  EXPECT_EQ(LoaderMain(), 0);

  EXPECT_TRUE(Shown(*GetParam().shown));
  if (GetParam().logged) {
    EXPECT_NE(Log().find(ErrorLine(*GetParam().shown)), std::string::npos);
  }
  EXPECT_EQ(run.current_pool.load(), 0);
  EXPECT_EQ(run.finAppli.load(), 1);
  EXPECT_EQ(run.line.portCom.load(), 0);
  EXPECT_FALSE(SuccessShown());
  EXPECT_FALSE(Shown(OpStop));
  EXPECT_EQ(sim_->Count().transfers, 0);
  EXPECT_GE(sim_->Count().restarts, 1) << "a refused instrument is restarted";
  if (GetParam().shown == &MsgErreurUserBoot) return;
  // A refused identity is a run of its own: its message says where the report is (and offers to
  // open it), and the report is there when the operator reads it.
  for (const auto& m : ui_->Messages()) {
    if (!IsMessage(m.text, *GetParam().shown)) continue;
    const std::string lead = Msg(RecRapportDans).substr(0, Msg(RecRapportDans).find("%s"));
    const size_t from = m.text.find(lead);
    ASSERT_NE(from, std::string::npos) << m.text;
    const std::string report =
        m.text.substr(from + lead.size(), m.text.find('\n', from) - from - lead.size());
    EXPECT_TRUE(std::filesystem::exists(report)) << m.text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusalTest,
    ::testing::Values(Refusal{"GenericIdentity",
                              [](sim::InstrumentConfig& c) {
                                c.usbDescription = std::string(sim::kDescriptionGeneric);
                              },
                              &IdentUSB, true},
                      Refusal{"SiblingByDescription",
                              [](sim::InstrumentConfig& c) {
                                // Any "n" (as in "Installation") would make it a 4092N, which is
                                // accepted.
                                c.usbDescription = "R.L 4092";
                              },
                              &Ident4092, true},
                      Refusal{"SiblingByModel",
                              [](sim::InstrumentConfig& c) {
                                c.AddFault("model-4092");
                                // The converter says 4093: only the inventory finds the sibling
                                // model.
                                c.usbDescription = std::string(sim::kDescription4093);
                              },
                              &Ident4092, true},
                      Refusal{"SilentAfterCoprocessorReset",
                              [](sim::InstrumentConfig& c) { c.AddFault("m16-silent"); },
                              &MsgErreurUserBoot, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(E2eTest, UnreadableVersionsForceTheUpdate) {
  RunContext& run = CurrentRun();
  sim::InstrumentConfig config;
  config.AddFault("cannot-version-files=appli,m16c");
  Connect(config);
  OperatorFollowsInstructions();
  Press(PANEL_UPGRADE, 2.0);

  EXPECT_EQ(LoaderMain(), 0);

  EXPECT_EQ(run.ProgAppli.load(), 1);
  EXPECT_EQ(run.ProgM16C.load(), 1);
  EXPECT_TRUE(SuccessShown());
  EXPECT_TRUE(PartitionHolds("/dev/hd/hdc", images_.application));
  EXPECT_EQ(sim_->M16Flash(images_.coprocessorBase, images_.coprocessorBytes.size()),
            images_.coprocessorBytes);
}

// A shell that does not answer the probe gets no update: the operator is told, the port is
// closed and the program stays open for another try.
TEST_F(E2eTest, SilentInstrumentIsNotUpdated) {
  RunContext& run = CurrentRun();
  sim::InstrumentConfig config;
  config.start = sim::StartState::kApplication;  // its PC link holds the line: no prompt
  Connect(config);
  OperatorFollowsInstructions();
  Press(PANEL_UPGRADE, 2.0);
  Press(PANEL_UPGRADE, 60.0);
  Press(PANEL_EXIT, 120.0);

  EXPECT_EQ(LoaderMain(), 0);

  EXPECT_EQ(TimesShown(AucunCOM), 2) << "the second press tries again";
  EXPECT_EQ(TimesShown(AvertUtil), 2);
  EXPECT_EQ(run.current_pool.load(), 0) << "no worker";
  EXPECT_EQ(run.finAppli.load(), 0);
  EXPECT_EQ(sim_->Count().commands, 0) << "nothing but the prompt probe";
  EXPECT_EQ(sim_->Count().erases, 0);
  EXPECT_NE(Log().find(ErrorLine(AucunCOM)), std::string::npos);
}

// ---- Clean-up ---------------------------------------------------------------------------------

TEST_F(E2eTest, CleanUpRemovesTheMarkersRestartsAndEnds) {
  RunContext& run = CurrentRun();
  Connect();
  sim_->WriteFile("/etc/.prod", "");
  sim_->WriteFile("/etc/.no_mdbfsd", "");
  sim_->WriteFile("/etc/key.cfg", "k");
  OperatorFollowsInstructions();
  Press(PANEL_CLEANUP, 2.0);

  EXPECT_EQ(LoaderMain(), 0);

  EXPECT_FALSE(Shown(AvertUtil)) << "a clean-up asks no confirmation";
  EXPECT_TRUE(Shown(RepairFin));
  EXPECT_FALSE(Shown(AucunCOM));
  EXPECT_TRUE(MarkersGone());
  EXPECT_GE(sim_->Count().restarts, 1);
  EXPECT_EQ(sim_->Count().erases, 0);
  EXPECT_EQ(run.current_pool.load(), 0);
  EXPECT_EQ(run.finAppli.load(), 1);
  EXPECT_EQ(run.flag_mdbfs.load(), 0);
}

TEST_F(E2eTest, CleanUpOnAShellThatFallsSilentReportsNoInstrument) {
  RunContext& run = CurrentRun();
  Connect({}, [](std::shared_ptr<sim::Instrument> s) {
    return std::make_shared<SilentAfter>(std::move(s), "rm /etc/key.cfg\r");
  });
  OperatorFollowsInstructions();
  Press(PANEL_CLEANUP, 2.0);

  EXPECT_EQ(LoaderMain(), 0);

  EXPECT_FALSE(Shown(RepairFin));
  EXPECT_TRUE(Shown(AucunCOM));
  EXPECT_NE(Log().find(ErrorLine(AucunCOM)), std::string::npos);
  EXPECT_EQ(run.line.portCom.load(), 0);
  EXPECT_EQ(run.finAppli.load(), 1);
}

// ---- Leaving: the exit button and the close box at each state ---------------------------------

TEST_F(E2eTest, IdleCloseBoxReportsTheInterruptionButTheExitButtonDoesNot) {
  Connect();
  ui_->Schedule(2.0, [this] { ui_->Close(ui_->PanelHandle(PANEL)); });
  EXPECT_EQ(LoaderMain(), 0);
  EXPECT_EQ(TimesShown(OpStop), 1);
  EXPECT_EQ(Count(Log(), ErrorLine(OpStop)), 1);
}

TEST_F(E2eTest, IdleExitButtonLeavesSilently) {
  Connect();
  Press(PANEL_EXIT, 2.0);
  EXPECT_EQ(LoaderMain(), 0);
  EXPECT_TRUE(ui_->Messages().empty());
  EXPECT_EQ(Count(Log(), ErrorLine(OpStop)), 0);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "RL4093-loader.ini"));
}

TEST_F(E2eTest, ClosingTheInstructionsAbandonsTheRunQuietly) {
  Connect();
  ui_->OnPopupClose(USBINSTR, 3.0);
  Press(PANEL_UPGRADE, 2.0);
  ui_->Schedule(20.0, [this] {
    RunContext& run = CurrentRun();
    EXPECT_FALSE(ui_->PopupShown(USBINSTR));
    EXPECT_EQ(run.panel2.load(), 0);
    EXPECT_EQ(ui_->CtrlDimmed(PANEL, PANEL_UPGRADE), 0) << "back to idle";
    ui_->Commit(ui_->PanelHandle(PANEL), PANEL_EXIT);
  });
  EXPECT_EQ(LoaderMain(), 0);
  EXPECT_EQ(sim_->Count().commands, 0) << "no discovery after the pop-up was closed";
  EXPECT_EQ(TimesShown(OpStop), 0);
}

TEST_F(E2eTest, RefusedConfirmationStaysIdle) {
  RunContext& run = CurrentRun();
  Connect();
  ui_->QueueMessageAnswer(2);
  Press(PANEL_UPGRADE, 2.0);
  Press(PANEL_EXIT, 10.0);
  EXPECT_EQ(LoaderMain(), 0);
  EXPECT_TRUE(Shown(AvertUtil));
  EXPECT_EQ(run.panel2.load(), 0);
  EXPECT_EQ(sim_->Count().commands, 0);
}

TEST_F(E2eTest, NoConverterLeavesTheProgramIdleForAnotherTry) {
  RunContext& run = CurrentRun();
  InstallConverterLister(std::make_shared<InjectedLister>(std::vector<Converter>{}));
  ui_->OnPopup(USBINSTR, 3.0, {}, USBINSTR_NEXT);
  Press(PANEL_UPGRADE, 2.0);
  Press(PANEL_UPGRADE, 30.0);
  Press(PANEL_EXIT, 60.0);
  EXPECT_EQ(LoaderMain(), 0);
  EXPECT_EQ(TimesShown(AvertUtil), 2) << "the second press starts again with the confirmation";
  EXPECT_EQ(TimesShown(AucunCOM), 2);
  EXPECT_EQ(run.current_pool.load(), 0);
  EXPECT_EQ(run.finAppli.load(), 0);
}

// A clean-up abandoned at its instructions must not turn the next update into a clean-up.
TEST_F(E2eTest, UpdateAfterAnAbandonedCleanUpIsAnUpdate) {
  RunContext& run = CurrentRun();
  Connect();
  ui_->OnPopupClose(USBINSTR, 3.0, 1);
  ui_->QueueMessageAnswer(2);  // the update's confirmation, refused: enough to see which path
  Press(PANEL_CLEANUP, 2.0);
  Press(PANEL_UPGRADE, 20.0);
  Press(PANEL_EXIT, 40.0);
  EXPECT_EQ(LoaderMain(), 0);
  EXPECT_TRUE(Shown(AvertUtil));
  EXPECT_EQ(run.flag_clean.load(), 0);
  EXPECT_FALSE(Shown(RepairFin));
  EXPECT_EQ(sim_->Count().commands, 0);
}

// The instrument's line, which stops answering once `trigger` has been written to it, and answers
// again from the first marker removal on; `onTrigger` runs on the loader's thread at that moment.
// What the loader writes is kept with its program time.
class FallsSilentOn : public SerialPeer {
 public:
  FallsSilentOn(std::shared_ptr<sim::Instrument> sim, std::string trigger,
                std::function<void()> onTrigger)
      : sim_(std::move(sim)), trigger_(std::move(trigger)), onTrigger_(std::move(onTrigger)) {}

  void OnOpen(double now) override { sim_->OnOpen(now); }
  void OnClose(double now) override { sim_->OnClose(now); }
  void Receive(std::span<const std::uint8_t> bytes, double now) override {
    sim_->Receive(bytes, now);
    const std::string text(bytes.begin(), bytes.end());
    writes.emplace_back(now, text);
    heard_ += text;
    if (silent_ && heard_.find("rm /etc/") != std::string::npos) silent_ = false;
    if (onTrigger_ && heard_.find(trigger_) != std::string::npos) {
      heard_.clear();
      silent_ = true;
      std::exchange(onTrigger_, nullptr)();
    }
    if (heard_.size() > 4096) heard_.erase(0, heard_.size() - 256);
  }
  void Advance(double now) override {
    sim_->Advance(now);
    if (silent_) sim_->DiscardPending();
  }
  std::size_t Take(std::span<std::uint8_t> out) override { return silent_ ? 0 : sim_->Take(out); }
  void DiscardPending() override { sim_->DiscardPending(); }
  double NextEventTime() const override { return silent_ ? kNever : sim_->NextEventTime(); }

  // The program time at which the loader first wrote something starting with `text`; -1 if never.
  double FirstWriteOf(const std::string& text) const {
    for (const auto& [time, bytes] : writes)
      if (bytes.rfind(text, 0) == 0) return time;
    return -1;
  }
  std::vector<std::pair<double, std::string>> writes;

 private:
  std::shared_ptr<sim::Instrument> sim_;
  std::string trigger_;
  std::function<void()> onTrigger_;
  std::string heard_;
  bool silent_ = false;
};

// Discovery and the preparation run off the window's thread. The operator presses Exit while the
// loader waits on a silent instrument: the wait is interrupted, the worker goes no further than
// the exchange it was in, the window stays until the instrument is left in a known state, and
// the message then says which state that is.
class StopWhileWaitingTest : public E2eTest {
 protected:
  // Presses Exit as the loader writes `trigger`, and holds the loader there until the stop is
  // asked, so that the press lands at that moment however the threads are scheduled.
  void ExitWhenWritten(const std::string& trigger) {
    Connect({}, [this, trigger](std::shared_ptr<sim::Instrument> sim) {
      line_ = std::make_shared<FallsSilentOn>(sim, trigger, [this] {
        std::promise<void> asked;
        ui_->Schedule(0, [this, &asked] {
          stopAt_ = clock_->Now();
          clockAtStop_ = LastOnMain("PANEL_CHRONO", "val");
          ui_->Commit(ui_->PanelHandle(PANEL), PANEL_EXIT);
          asked.set_value();
        });
        asked.get_future().wait();
      });
      return line_;
    });
    OperatorFollowsInstructions();
    Press(PANEL_UPGRADE, 2.0);
    ASSERT_EQ(LoaderMain(), 0);
    ASSERT_GT(stopAt_, 0) << "the window was not served while the loader waited";
    EXPECT_FALSE(Shown(ConfirmArret)) << "nothing is being written yet";
    EXPECT_FALSE(Shown(AucunCOM)) << "an interrupted read says nothing of the instrument";
    EXPECT_FALSE(Shown(OpStop));
    EXPECT_EQ(CurrentRun().current_pool.load(), 0);
    EXPECT_EQ(CurrentRun().line.portCom.load(), 0);
    EXPECT_EQ(sim_->ReceivedLog().find("boot -e"), std::string::npos) << "nothing is erased";
  }

  // The stop's end message, and when it was shown; the window is still there then.
  HeadlessUi::Message EndMessageShown(double* at) const {
    HeadlessUi::Message found;
    for (const auto& r : ui_->Records())
      if (r.what == "generic" && r.text.rfind(Msg(MsgAttention) + ": " + Msg(StatutArret), 0) == 0)
        *at = r.time;
    for (const auto& m : ui_->Messages())
      if (m.text.rfind(Msg(StatutArret), 0) == 0) found = m;
    double closedAt = -1;
    for (const auto& r : ui_->Records())
      if (r.what == "discard" && r.resource == PANEL) closedAt = r.time;
    EXPECT_GE(closedAt, *at) << "the window went before the operator was told";
    return found;
  }

  std::shared_ptr<FallsSilentOn> line_;
  double stopAt_ = -1;
  std::string clockAtStop_;
};

TEST_F(StopWhileWaitingTest, DuringDiscoveryTheProbeIsNotWaitedOut) {
  // Discovery's probe is a lone carriage return, answered within the standing time-out.
  ASSERT_NO_FATAL_FAILURE(ExitWhenWritten("\r"));
  double shownAt = -1;
  const HeadlessUi::Message end = EndMessageShown(&shownAt);
  EXPECT_LT(shownAt - stopAt_, kStandingTimeout) << "the probe's read was waited out";
  EXPECT_NE(end.text.find(Msg(ArretRienModifie)), std::string::npos) << end.text;
  EXPECT_EQ(line_->writes.size(), 1u) << "nothing but the probe reached the instrument";
  EXPECT_EQ(CurrentRun().finAppli.load(), 1);
}

TEST_F(StopWhileWaitingTest, DuringThePreparationItStopsBetweenItsExchanges) {
  ASSERT_NO_FATAL_FAILURE(ExitWhenWritten("touch /etc/.prod"));
  RunContext& run = CurrentRun();
  EXPECT_NE(clockAtStop_, "00:00") << "the clock runs during the preparation";
  // The exchange in progress ends after its pause, its reads interrupted: without the
  // interruption its echo, answer and prompt probe would each have waited out their time-out.
  const double removalAt = line_->FirstWriteOf("rm /etc/");
  ASSERT_GT(removalAt, 0) << "the markers were not removed";
  EXPECT_LT(removalAt - stopAt_, 5.0 + kStandingTimeout);
  for (const auto& [time, bytes] : line_->writes)
    EXPECT_FALSE(time >= stopAt_ && bytes.rfind("shutdown", 0) == 0)
        << "the preparation went on after the stop";
  EXPECT_TRUE(MarkersGone());
  double shownAt = -1;
  const HeadlessUi::Message end = EndMessageShown(&shownAt);
  EXPECT_GT(shownAt, removalAt) << "told before the instrument was in a known state";
  EXPECT_NE(end.text.find(Msg(RecArretOperateur)), std::string::npos) << end.text;
  const RunRecord record = CurrentRunRecord(run);
  EXPECT_EQ(record.result, kResultAborted);
  ASSERT_TRUE(record.failure.has_value());
  EXPECT_EQ(record.failure->cause, Msg(RecArretOperateur));
}

// The last messages of failed runs that start with `header`: those that say what to do next (the
// notice before a four-key restart does not).
std::vector<HeadlessUi::Message> EndMessagesOf(const HeadlessUi& ui, const MessageTable& header) {
  std::vector<HeadlessUi::Message> ends;
  for (const auto& m : ui.Messages())
    if (m.text.rfind(Msg(header) + "\n\n", 0) == 0 &&
        m.text.find(Msg(RapSuite) + " : ") != std::string::npos)
      ends.push_back(m);
  return ends;
}

bool WorkerBusyProgramming() {
  RunContext& run = CurrentRun();
  return run.current_pool.load() == 1 && run.finTrans.load() == 0 && run.flag_transfert.load() == 1;
}

// The close box and Exit, both confirmed, stop an update the same way: the window stays while the
// worker leaves the instrument in a known state, and the abort message says what it is left with
// before the program ends.
TEST_F(E2eTest, CloseBoxOrExitDuringTheUpdateStopsItWithTheSameMessage) {
  for (const bool closeBox : {true, false}) {
    SCOPED_TRACE(closeBox ? "close box" : "Exit");
    ResetLoader();
    ui_ = std::make_shared<HeadlessUi>();
    InstallUiBackend(ui_);
    window_ = ReportToWindow(CurrentRun());
    RunContext& run = CurrentRun();
    Connect();
    OperatorFollowsInstructions();
    Press(PANEL_UPGRADE, 2.0);
    WhenThen(WorkerBusyProgramming, [this, closeBox] {
      if (closeBox)
        ui_->Close(ui_->PanelHandle(PANEL));
      else
        ui_->Commit(ui_->PanelHandle(PANEL), PANEL_EXIT);
    });

    EXPECT_EQ(LoaderMain(), 0);

    EXPECT_TRUE(Shown(ConfirmArret));
    const std::vector<HeadlessUi::Message> ends = EndMessagesOf(*ui_, StatutArret);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_FALSE(Shown(OpStop)) << "the abort message, not the bare interruption";
    const std::string& end = ends[0].text;
    EXPECT_NE(end.find(Msg(RecArretOperateur)), std::string::npos) << end;
    EXPECT_NE(end.find(Msg(RapSuite)), std::string::npos) << "what to do next";
    EXPECT_NE(end.find(Msg(FermeApresOK)), std::string::npos);
    EXPECT_EQ(TimesShown(StatutArret), 1) << "the operator who leaves is not asked for the keys";
    EXPECT_FALSE(SuccessShown());
    EXPECT_EQ(run.current_pool.load(), 0) << "the worker ended and was awaited";
    EXPECT_EQ(run.finAppli.load(), 1);
    EXPECT_EQ(run.line.portCom.load(), 0);
    EXPECT_TRUE(MarkersGone());
    EXPECT_EQ(WrittenRunResult(run), kResultAborted);
    EXPECT_TRUE(std::filesystem::exists(dir_ / "RL4093-loader.ini"));
  }
}

// Closes the main window once, the first time the program shows a message box or sets its cursor
// while `when` holds: wherever the program then is, as an operator's click on the close box.
class CloseOnceUi : public HeadlessUi {
 public:
  explicit CloseOnceUi(std::function<bool()> when) : when_(std::move(when)) {}
  int GenericMessagePopup(std::string_view title, std::string_view text, std::string_view b1,
                          std::string_view b2, std::string_view b3, DefaultButton enter) override {
    CloseIfDue();
    return HeadlessUi::GenericMessagePopup(title, text, b1, b2, b3, enter);
  }
  int SetWaitCursor(int on) override {
    const int result = HeadlessUi::SetWaitCursor(on);
    CloseIfDue();
    return result;
  }
  bool closed = false;

 private:
  void CloseIfDue() {
    if (closed || !when_()) return;
    closed = true;
    Close(PanelHandle(PANEL));
  }
  std::function<bool()> when_;
};

// A run that has reached its end is not interrupted by the close box: closed while the success's
// final message is up, or once the clean-up has ended and its record is being written, it neither
// says "Transfer interrupted!" nor sends anything more to the instrument.
class CloseAfterTheEndTest : public E2eTest {
 protected:
  void RunAndCloseWhen(int button, std::function<bool()> ended) {
    RunContext& run = CurrentRun();
    auto ui = std::make_shared<CloseOnceUi>(std::move(ended));
    ui_ = ui;
    InstallUiBackend(ui_);
    Connect();
    sim_->WriteFile("/etc/.prod", "");
    OperatorFollowsInstructions();
    Press(button, 2.0);
    EXPECT_EQ(LoaderMain(), 0);
    EXPECT_TRUE(ui->closed) << "the window was never closed";
    EXPECT_EQ(TimesShown(OpStop), 0);
    EXPECT_EQ(Count(Log(), ErrorLine(OpStop)), 0);
    EXPECT_FALSE(Shown(ConfirmArret)) << "nothing is left to stop";
    EXPECT_EQ(run.finAppli.load(), 1);
    // The run's restart is the last thing the instrument hears: no removal after it.
    const std::string heard = sim_->ReceivedLog();
    const std::size_t restart = heard.rfind("shutdown -r\r");
    ASSERT_NE(restart, std::string::npos);
    EXPECT_EQ(heard.find("rm ", restart), std::string::npos) << heard.substr(restart);
  }
};

TEST_F(CloseAfterTheEndTest, AfterASuccessfulUpdate) {
  RunContext& run = CurrentRun();
  RunAndCloseWhen(PANEL_UPGRADE, [&] { return WrittenRunResult(run) == kResultSuccess; });
  EXPECT_TRUE(SuccessShown());
  EXPECT_EQ(WrittenRunResult(run), kResultSuccess);
  EXPECT_TRUE(PartitionHolds("/dev/hd/hdc", images_.application));
}

TEST_F(CloseAfterTheEndTest, AfterAFinishedCleanUp) {
  RunAndCloseWhen(PANEL_CLEANUP, [] {
    RunContext& run = CurrentRun();
    return run.flag_clean.load() == 1 && run.finTrans.load() == 1;
  });
  EXPECT_TRUE(Shown(RepairFin));
  EXPECT_EQ(WrittenRunResult(CurrentRun()), kResultSuccess);
  EXPECT_TRUE(MarkersGone());
}

TEST_F(E2eTest, AfterAnAbortTheButtonsStayGreyedUntilTheOperatorCloses) {
  RunContext& run = CurrentRun();
  sim::InstrumentConfig config;
  config.AddFault("can=1");
  Connect(config);
  OperatorFollowsInstructions();
  Press(PANEL_UPGRADE, 2.0);
  WhenThen(
      [] {
        RunContext& run = CurrentRun();
        return run.finTrans.load() == 1 && run.current_pool.load() == 1;
      },
      [this] {
        RunContext& run = CurrentRun();
        EXPECT_EQ(run.finAppli.load(), 0);
        EXPECT_EQ(ui_->CtrlDimmed(PANEL, PANEL_UPGRADE), 1);
        EXPECT_EQ(ui_->CtrlDimmed(PANEL, PANEL_CLEANUP), 1);
        ui_->Schedule(30.0, [this] { ui_->Close(ui_->PanelHandle(PANEL)); });
      });

  EXPECT_EQ(LoaderMain(), 0);

  // The worker's abort message told the operator what to do, and waited for OK; the close box
  // then has nothing left to interrupt and closes without a second, older message.
  const std::vector<HeadlessUi::Message> ends = EndMessagesOf(*ui_, StatutArret);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_NE(ends[0].text.find(Msg(RelancerProgramme)), std::string::npos) << ends[0].text;
  EXPECT_EQ(TimesShown(OpStop), 0);
  EXPECT_FALSE(SuccessShown());
  EXPECT_EQ(run.line.portCom.load(), 0);
  EXPECT_FALSE(sim_->FileContents("/etc/.prod"));
}

#ifndef _WIN32
// An end message waits for its OK, and its second button opens the run's service report in the
// desktop's viewer (a stand-in here that says what it was given) and brings the message back.
TEST_F(E2eTest, AbortMessageWaitsForOkAndOpensTheReport) {
  RunContext& run = CurrentRun();
  ViewerStandIn viewer(dir_ / "launcher");

  sim::InstrumentConfig config;
  config.AddFault("can=1");
  Connect(config);
  OperatorFollowsInstructions();
  ui_->QueueMessageAnswer(1);  // the update's confirmation
  ui_->QueueMessageAnswer(2);  // the end message: open the report
  Press(PANEL_UPGRADE, 2.0);
  WhenThen([&run] { return run.finTrans.load() == 1 && run.current_pool.load() == 1; },
           [this] { ui_->Commit(ui_->PanelHandle(PANEL), PANEL_EXIT); });

  EXPECT_EQ(LoaderMain(), 0);

  const std::vector<HeadlessUi::Message> ends = EndMessagesOf(*ui_, StatutArret);
  ASSERT_EQ(ends.size(), 2u) << "the message came back after the report was opened";
  EXPECT_EQ(ends[0].answer, 2);
  EXPECT_EQ(ends[1].answer, 1);
  EXPECT_EQ(ends[0].text, ends[1].text);
  // The four-key restart was announced, with the cause, before its instructions came up.
  EXPECT_EQ(TimesShown(StatutArret), 3);
  const std::string opened = viewer.Opened();
  // The run's report (its record when no PDF writer is installed).
  ASSERT_FALSE(opened.empty());
  EXPECT_TRUE(std::filesystem::exists(opened));
  EXPECT_NE(ends[0].text.find(opened), std::string::npos) << "the message says where it is";
}
#endif

}  // namespace
}  // namespace rl::test
