#include "update/controller.h"

#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "image/preflight.h"
#include "link/discovery.h"
#include "link/exchange.h"
#include "link/line_lock.h"
#include "link/trace.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/serial.h"
#include "platform/threadpool.h"
#include "platform/ui.h"
#include "platform/uir.h"
#include "shell/catalogue.h"
#include "shell/log.h"
#include "shell/reporter.h"
#include "shell/run_context.h"
#include "shell/startup.h"
#include "update/cleanup.h"
#include "update/prepare.h"
#include "update/progress.h"
#include "update/run_record.h"
#include "update/service_report.h"
#include "update/steps.h"
#include "update/worker.h"
#include "update/bench.h"

namespace rl {
namespace {

// Answer length and time-out of the close handling's marker-file commands.
constexpr int kCloseMaxAnswer = 100;
constexpr double kCloseTimeout = 1.0;
// The instrument needs a moment after removing "/etc/.no_mdbfsd" before the next command.
constexpr double kMdbfsSettle = 0.5;
// The pause between the end of discovery and the worker's launch, so that the prompt probe's
// output has settled before the worker flushes the port.
constexpr double kLaunchSettle = 1.0;
constexpr double kGaugeRestartAbove = 102.0;
// A co-processor loader's wait gives up once 95 % of its phase is spent (it keeps that deadline
// itself); the gauge shows it by starting again from 0 there, once per request (Flag_chrono).
constexpr double kLoaderRestartAbove = 95.0;
constexpr int kFlagChronoAsked = 1;
constexpr int kFlagChronoShown = 22;
constexpr int kExitButton = 99;
// The status line is cleared with blanks rather than emptied so that its height never changes.
constexpr int kStatusBlanks = 29;

// The window's handling of one run.
struct WindowControl {
  // Set once the window's close has been handled: the run is over, whatever a callback still on
  // the stack (a pop-up shown during discovery serves events) would otherwise go on to start.
  std::atomic<bool> closed{false};
  // A close event that arrives while the close handling waits for the line is the same request.
  std::atomic<bool> closing{false};
  // Set while discovery and the preparation run on the worker thread, so that the window keeps
  // being served while they wait on the instrument.
  std::atomic<bool> discovering{false};
  // The port whose instrument answered the prompt probe and went through the preparation without
  // being refused: the only port the worker is ever launched on.
  std::atomic<int> preparedPort{0};
  // Set while the clean-up branch runs: once its procedure has ended (finTrans), the run is over.
  std::atomic<bool> inCleanup{false};
};

WindowControl& Control(RunContext& run) { return run.Part<WindowControl>(); }

void LogError(RunContext& run, const MessageTable& text) {
  run.buff_Log = Msg(Erreur);
  run.buff_Log += " : ";
  run.buff_Log += Msg(text);
  run.buff_Log += "\n";
  Write_Log(run, run.buff_Log);
}

// The update itself runs on the worker (discovery and the preparation before it do not count).
bool WorkerRunning(RunContext& run) {
  return run.current_pool.load() == 1 && run.finTrans.load() == 0 &&
         !Control(run).discovering.load();
}

// The run has reached its end and the program is ending, or the run succeeded (its final message
// may still be up): closing the window then interrupts nothing. A successful update, a finished
// clean-up (whatever its outcome: it has told the operator and ends the program itself), and
// every end that ends the program. An update that ended in failure leaves the program open, and
// its close still reports the interruption.
bool RunOver(RunContext& run) {
  if (run.EnvoiActif.load() == 1 || run.finAppli.load() == 1) return true;
  if (Control(run).inCleanup.load() && run.finTrans.load() == 1) return true;
  const std::string result = WrittenRunResult(run);
  return result == kResultSuccess || result == kResultWarnings;
}

// ---- Start ------------------------------------------------------------------------------------

void Start(RunContext& run) {
  int major = 0;
  int minor = 0;
  GetWinOSVersion(&major, &minor);
  if (major < 3) {
    MessagePopup(Msg(Erreur), Msg(BadOS));
    LogError(run, BadOS);
    return;
  }
  if (run.FirstInstall.load() == 1 && major == 5 && minor == 0) {
    std::string notice = Msg(DriverUSB);
    notice += run.RepBuff.str();
    MessagePopup(Msg(MsgAttention), notice);
    Write_Log(run, notice + "\n");
  }
  // The update erases what the instrument holds: a hurried Enter or Escape must not start it.
  if (run.flag_clean.load() == 0 && GenericMessagePopup(Msg(procedure), Msg(AvertUtil), Msg(MsgOui),
                                                        Msg(MsgNon), DefaultButton::kSecond) != 1) {
    return;
  }
  const int instructions = LoadPanel(0, kUirFile, USBINSTR);
  if (instructions < 0) {
    MessagePopup(Msg(Erreur), Msg(OpStop));
    LogError(run, OpStop);
    return;
  }
  run.panel2 = instructions;
  SetCtrlAttribute(instructions, USBINSTR_HINT, ATTR_VISIBLE, 0);
  SetCtrlAttribute(instructions, USBINSTR_HINT, ATTR_DIMMED, 0);
  SetCtrlVal(instructions, USBINSTR_TEXT, Msg(BranchUSB));
  SetCtrlAttribute(instructions, USBINSTR_NEXT, ATTR_LABEL_TEXT, Msg(MsgNext));
  InstallPopup(instructions);
}

// ---- Launch -----------------------------------------------------------------------------------

void Launch(RunContext& run) {
  const int port = run.line.portCom.load();
  if (port == 0 && StopAsked(run)) {
    StoppedEnd(run);
    return;
  }
  if (port == 0 || port != Control(run).preparedPort.load()) {
    // Only an instrument that answered and was prepared (its model read and accepted) is ever
    // written to.
    SetWaitCursor(0);
    if (port != 0) CloseCom(port);
    run.line.portCom = 0;
    SetCtrlAttribute(run.panel1.load(), PANEL_UPGRADE, ATTR_DIMMED, 0);
    SetCtrlAttribute(run.panel1.load(), PANEL_CLEANUP, ATTR_DIMMED, 0);
    Write_LogLine(run, Msg(LogPasPrepare));
    MessagePopup(Msg(Erreur), Msg(AucunCOM));
    LogError(run, AucunCOM);
    return;
  }
  run.finTrans = 0;
  run.EnvoiActif = 0;
  const int main = run.panel1.load();
  ResetTimer(main, PANEL_TIMER);
  SetCtrlAttribute(main, PANEL_TIMER, ATTR_ENABLED, 1);
  SetCtrlAttribute(main, PANEL_CHRONO, ATTR_TEXT_COLOR, VAL_RED);
  SetCtrlAttribute(main, PANEL_STATUS, ATTR_TEXT_COLOR, VAL_RED);
  SetCtrlAttribute(main, PANEL_CHRONO, ATTR_TEXT_BOLD, 1);
  SetCtrlAttribute(main, PANEL_GAUGE, ATTR_FILL_COLOR, VAL_RED);
  SetCtrlAttribute(main, PANEL_UPGRADE, ATTR_DIMMED, 1);
  SetCtrlAttribute(main, PANEL_CLEANUP, ATTR_DIMMED, 1);
  run.val_chrono = 0;
  run.RapportDureeFlash = run.nbMin.load() * 60.0 / 100.0;

  // Discovery and the preparation ran on the run's worker thread: the update goes on there.
  EnvoiRS(&run);
}

// ---- End of discovery -------------------------------------------------------------------------

void EndRun(RunContext& run) {
  run.EnvoiActif = 0;
  run.finTrans = 1;
  run.finAppli = 1;
  QuitProgram(run);
}

void EndOfDiscovery(RunContext& run) {
  if (run.line.portCom.load() == 0) {
    SetWaitCursor(0);
    EndRun(run);
    return;
  }
  SetCtrlVal(run.panel1.load(), PANEL_TRACE, "\n..........\n");
  if (run.finAppli.load() != 0) {
    run.EnvoiActif = 0;
    run.finTrans = 1;
    QuitProgram(run);
    return;
  }
  if (run.flag_clean.load() == 1) {
    Control(run).inCleanup = true;
    CleanupBranch(run);
    return;
  }
  Delay(kLaunchSettle);
  DefaultCtrl(run.panel1.load(), PANEL_STATUS);
  SetWaitCursor(0);
  // A stop asked during the pause took the line: the run ends as stopped, its record with it.
  if (StopAsked(run)) {
    StoppedEnd(run);
    return;
  }
  if (run.line.portCom.load() == 0) {
    EndRun(run);
    return;
  }
  if (Control(run).closed.load()) return;
  Launch(run);
}

// ---- Continue ---------------------------------------------------------------------------------

void StartButtonsDimmed(RunContext& run, int dimmed) {
  SetCtrlAttribute(run.panel1.load(), PANEL_UPGRADE, ATTR_DIMMED, dimmed);
  SetCtrlAttribute(run.panel1.load(), PANEL_CLEANUP, ATTR_DIMMED, dimmed);
}

// Discovery tells the operator through this, which keeps quiet once the operator has stopped the
// run: what an interrupted read found (no answer) says nothing about the instrument.
class UnlessStopped final : public Reporter {
 public:
  UnlessStopped(RunContext& run, Reporter& to) : run_(run), to_(to) {}
  void Trace(std::string_view text) override { to_.Trace(text); }
  void Light(Indicator which, int state) override {
    if (!StopAsked(run_)) to_.Light(which, state);
  }
  void Status(std::string_view text) override {
    if (!StopAsked(run_)) to_.Status(text);
  }
  void RunEnded(std::string_view text) override { to_.RunEnded(text); }
  void Busy(bool on) override { to_.Busy(on); }
  void Refresh() override { to_.Refresh(); }
  void Notify(Severity severity, std::string_view text) override {
    if (!StopAsked(run_)) to_.Notify(severity, text);
  }
  std::optional<KeyAnswer> AskKeys(KeyRequest request) override { return to_.AskKeys(request); }

 private:
  RunContext& run_;
  Reporter& to_;
};

// Discovery refused the instrument's identity: the run's record is written, then the operator
// reads why, where the report is, and may open it, before the instrument is asked to restart.
bool RefuseIdentity(RunContext& run, int kind) {
  const std::string report = RecordIdentityRefusal(run, kind);
  if (StopAsked(run)) return true;
  const std::string text =
      Msg(kind == 1 ? IdentUSB : Ident4092) + ReportLine(report) + "\n\n" + Msg(FermeApresOK);
  EndMessage(run, Msg(MsgAttention), text, "OK", report);
  return true;
}

// The run's worker: discovery, the preparation, then the clean-up or the update itself, in the
// order and with the traffic they always had, off the window's thread. `data` is the run.
int DiscoverAndRun(void* data) {
  RunContext& run = *static_cast<RunContext*>(data);
  if (run.line.portCom.load() == 0) {
    DiscoveryOutcome outcome;
    UnlessStopped reporter(run, run.reporter);
    const DiscoveryEnd found = Discovery(run, reporter, &outcome);
    if (StopAsked(run)) {
      Control(run).discovering = false;
      StoppedEnd(run);
      return 0;
    }
    // A run that found no instrument leaves its record too, with the cause it was told.
    if (!outcome.cause.empty()) RecordNoInstrument(run, outcome.port, outcome.cause);
    if (found == DiscoveryEnd::kNoDevice || found == DiscoveryEnd::kNoInstrument) {
      // Nothing was found: the program stays for another try, its clock stopped.
      run.finTrans = 1;
      Control(run).discovering = false;
      StartButtonsDimmed(run, 0);
      return 0;
    }
    // More than one instrument answered: they go to the bench, this run's among them.
    if (found == DiscoveryEnd::kInstrument && !outcome.others.empty() && BenchAvailable() &&
        RunBench(run, outcome.others))
      return 0;
    if (found == DiscoveryEnd::kInstrument) {
      const int port = run.line.portCom.load();
      const PrepareOutcome prepared = PrepareInstrument(run);
      if (prepared != PrepareOutcome::kProgramEnds && !StopAsked(run))
        Control(run).preparedPort = port;
    }
  }
  Control(run).discovering = false;
  if (StopAsked(run)) {
    StoppedEnd(run);
    return 0;
  }
  EndOfDiscovery(run);
  return 0;
}

void Continue(RunContext& run, int fromPanel) {
  if (Control(run).discovering.load() || WorkerRunning(run)) return;
  const int instructions = run.panel2.load();
  if (instructions > 0 && fromPanel == instructions) {
    RemovePopup(0);
    DiscardPanel(instructions);
    run.panel2 = 0;
  }
  const int main = run.panel1.load();
  SetActivePanel(main);
  SetCtrlVal(main, PANEL_GAUGE, 0.0);
  SetCtrlAttribute(main, PANEL_GAUGE, ATTR_LABEL_TEXT, "0 %");
  SetCtrlVal(main, PANEL_CHRONO, "00:00");
  // The clock counts the whole run, discovery and the preparation included.
  run.sec_chrono = 0;
  ResetTextBox(main, PANEL_TRACE, "");
  // The images may have changed since start-up: an update only begins with images that can all
  // be written, so that nothing is erased on the instrument that could not be rewritten.
  if (run.flag_clean.load() == 0 && PreflightAndRecord(run, true) != 0) return;
  BeginRunRecord(run, run.flag_clean.load() == 1 ? RunKind::kCleanup : RunKind::kUpdate);
  Control(run).inCleanup = false;
  if (Control(run).closed.load()) return;
  // A pool left by an earlier try whose discovery found nothing has ended its work.
  if (run.current_pool.load() == 1) {
    CmtDiscardThreadPool(run.pool_handle.load());
    run.current_pool = 0;
  }
  int pool = 0;
  int id = 0;
  StartButtonsDimmed(run, 1);
  Control(run).discovering = true;
  // The run has begun: the clock counts from here.
  run.finTrans = 0;
  BeginOverallProgress(run);
  ClearEndStatus(run);
  ResetTimer(main, PANEL_TIMER);
  SetCtrlAttribute(main, PANEL_TIMER, ATTR_ENABLED, 1);
  if (CmtNewThreadPool(1, &pool) < 0 ||
      CmtScheduleThreadPoolFunction(pool, DiscoverAndRun, &run, &id) < 0) {
    // Without a worker the run cannot go on; nothing has been sent to the instrument.
    if (pool > 0) CmtDiscardThreadPool(pool);
    Control(run).discovering = false;
    run.finTrans = 1;
    StartButtonsDimmed(run, 0);
    Write_LogLine(run, Msg(LogTacheImpossible));
    MessagePopup(Msg(Erreur), Msg(OpStop));
    LogError(run, OpStop);
    return;
  }
  run.pool_handle = pool;
  run.fonctionId = id;
  run.current_pool = 1;
}

// ---- Tick -------------------------------------------------------------------------------------

void ShowClock(RunContext& run) {
  char text[16];
  const int seconds = run.sec_chrono.load();
  std::snprintf(text, sizeof text, "%02d:%02d", seconds / 60, seconds % 60);
  SetCtrlVal(run.panel1.load(), PANEL_CHRONO, text);
}

// `display`: the gauge is shown from the design's phase counters (the run's progress shows it
// otherwise); the counters advance either way.
void AdvanceGauge(RunContext& run, bool display) {
  const int main = run.panel1.load();
  // The worker sets the phase's budget only when its first timed phase starts: until then
  // there is no percentage to show.
  const double perPercent = run.RapportDureeFlash.load();
  bool restarted = false;
  if (perPercent > 0.0) {
    const double percent = run.val_chrono.load() / perPercent;
    run.val_db = percent;
    if (percent > kGaugeRestartAbove) {
      run.val_chrono = 0;
      restarted = true;
    }
    if (run.Flag_chrono.load() == kFlagChronoAsked && percent > kLoaderRestartAbove) {
      run.val_chrono = 0;
      restarted = true;
    }
  }
  if (run.flag_green.load() == 0) {
    if (perPercent > 0.0 && display) {
      const double percent = run.val_chrono.load() / perPercent;
      run.val_db = percent;
      SetCtrlVal(main, PANEL_GAUGE, percent);
      char label[32];
      std::snprintf(label, sizeof label, "%d %%", static_cast<int>(percent));
      SetCtrlAttribute(main, PANEL_GAUGE, ATTR_LABEL_TEXT, label);
    }
    // Only a restart made by this tick counts: a phase that has just set its counter back to 0
    // itself has not reached 95 %, and the restart asked for is still to be shown.
    int asked = kFlagChronoAsked;
    if (restarted && run.val_chrono.load() == 0)
      run.Flag_chrono.compare_exchange_strong(asked, kFlagChronoShown);
  } else if (display) {
    SetCtrlVal(main, PANEL_GAUGE, 100.0);
    SetCtrlAttribute(main, PANEL_GAUGE, ATTR_LABEL_TEXT, "100 %");
    SetCtrlAttribute(main, PANEL_GAUGE, ATTR_FILL_COLOR, VAL_GREEN);
    run.flag_green = 1;
  }
}

void Blink(RunContext& run) {
  const int main = run.panel1.load();
  const bool fourKeys = run.flag_Reboot4T.load() == 1;
  const int hint = run.panel2.load();
  if (run.bit_warnin.load() == 1) {
    run.bit_warnin = 0;
    SetCtrlVal(main, PANEL_STATUS, Msg(avert) + " ");
    if (fourKeys && hint > 0) {
      SetCtrlVal(hint, USBINSTR_HINT, Msg(suivresans));
      SetCtrlAttribute(hint, USBINSTR_HINT, ATTR_VISIBLE, 0);
      SetCtrlAttribute(hint, USBINSTR_HINT, ATTR_DIMMED, 0);
    }
  } else {
    run.bit_warnin = 1;
    SetCtrlVal(main, PANEL_STATUS, std::string(kStatusBlanks, ' '));
    if (fourKeys && hint > 0) {
      DefaultCtrl(hint, USBINSTR_HINT);
      SetCtrlVal(hint, USBINSTR_HINT, Msg(suivresans));
      SetCtrlAttribute(hint, USBINSTR_HINT, ATTR_VISIBLE, 1);
      SetCtrlAttribute(hint, USBINSTR_HINT, ATTR_DIMMED, 1);
    }
  }
}

void Tick(RunContext& run) {
  if (run.finTrans.load() != 0) {
    SetWaitCursor(0);
    if (run.finAppli.load() != 0) QuitProgram(run);
    return;
  }
  // While the operator holds the instrument's keys for a restart, the clock and the gauge stand
  // still: that time belongs to no phase.
  if (run.flag_Reboot4T.load() == 0) {
    if (run.incrChrono.load() != 0) {
      const int step = static_cast<int>(run.interv.load());
      run.sec_chrono += step;
      if (run.flag_transfert.load() == 1) run.val_chrono += step;
    }
    ShowClock(run);
    AdvanceGauge(run, !ShowOverallProgress(run));
  } else {
    // The operator's key presses are a step of the run: the line goes on.
    ShowOverallProgress(run);
  }
  // While a stopped run leaves the instrument in a known state, the status line says so.
  if (StopAsked(run))
    SetCtrlVal(run.panel1.load(), PANEL_STATUS, Msg(ArretEnCours));
  else
    Blink(run);
  KeepEndStatus(run);
}

// ---- Close handling ---------------------------------------------------------------------------

void SendMarkerRemoval(RunContext& run, const char* command) {
  EnvoiCommande(run, command, {.timeout = kCloseTimeout, .maxLength = kCloseMaxAnswer});
}

void CloseMainWindow(RunContext& run) {
  // Once handled, the run is over: a second close (the window going away at exit, a second
  // click) has nothing left to do and must not report the interruption again. A run that has
  // reached its end is not interrupted either: its end path says how it ended and ends the
  // program.
  if (RunOver(run) || Control(run).closed.load()) return;
  if (!Control(run).inCleanup.load() && (Control(run).discovering.load() || WorkerRunning(run))) {
    // The worker is stopped where it waits, not waited for: the window goes on being served while
    // the worker leaves the instrument in a known state, and its end tells the operator which
    // state that is and ends the program.
    if (StopAsked(run)) return;
    AskStop(run, WorkerRunning(run));
    SetCtrlVal(run.panel1.load(), PANEL_STATUS, Msg(ArretEnCours));
    Trace(run, "\n" + Msg(ArretEnCours) + "\n");
    return;
  }
  bool expected = false;
  if (!Control(run).closing.compare_exchange_strong(expected, true)) return;
  SetWaitCursor(0);
  run.flag_transfert = 0;
  const bool fromExitButton = run.flag_err.load() == kExitButton;
  // Only the clean-up, which ends the program itself, still runs here.
  const bool workerRunning = WorkerRunning(run);
  {
    // The worker may be in the middle of an exchange on this port: wait for it to finish so our
    // commands never land inside its command line, its answer or a file transfer.
    const bool waited = LineBusy(run.line);
    if (waited) {
      // An erase with its transfer can take minutes: show that the program is busy, not hung.
      SetWaitCursor(1);
      Write_LogLine(run, Msg(LogFermeEchange));
    }
    LineGuard line = HoldLineServingEvents(run);
    if (waited) SetWaitCursor(0);
    if (RunOver(run)) {
      // The run reached its end while we waited: its end path ends the program itself.
      Control(run).closing = false;
      return;
    }
    if (run.flag_key_cfg.load() == 1) {
      SendMarkerRemoval(run, "rm /etc/key.cfg\r");
      run.flag_key_cfg = 0;
    }
    if (run.flag_mdbfs.load() == 1) {
      SendMarkerRemoval(run, "rm /etc/.no_mdbfsd\r");
      Delay(kMdbfsSettle);
    }
    SendMarkerRemoval(run, "rm /etc/.prod\r");
    if (workerRunning) {
      // The operator is told once, here; the worker's abort path stays silent.
      run.flag_err = kExitButton;
      // The markers are gone: the worker must not go on programming (or re-create them) behind
      // the operator's back. With the port closed its next exchange fails and it takes its
      // abort path, which the exit waits for.
      const int port = run.line.portCom.exchange(0);
      if (port > 0) CloseCom(port);
      Write_LogLine(run, Msg(LogFermeMaj));
    }
  }
  Control(run).closed = true;
  // A run whose end was shown and explained has nothing left to interrupt: the window just closes.
  if (!fromExitButton && (workerRunning || !EndStatusShown(run))) {
    MessagePopup(Msg(Erreur), Msg(OpStop));
    LogError(run, OpStop);
  }
  // A running worker ends its run's record on its abort path; any other open run ends here.
  if (!workerRunning) FinishRunRecordWindowClosed(run);
  QuitUserInterface(0);
  Control(run).closing = false;
}

// While the worker writes to the instrument, closing the window stops the update and leaves the
// instrument without a complete firmware: the operator is asked first. Idle, nothing is asked.
bool StopConfirmed(RunContext& run) {
  if (!WorkerRunning(run) || RunOver(run) || Control(run).closed.load()) return true;
  const bool stop = GenericMessagePopup(Msg(procedure), Msg(ConfirmArret), Msg(MsgOui), Msg(MsgNon),
                                        DefaultButton::kSecond) == 1;
  Write_LogLine(
      run, std::string(Msg(ConfirmArret)) + (stop ? " -> " + Msg(MsgOui) : " -> " + Msg(MsgNon)));
  return stop;
}

void CloseInstructions(RunContext& run, int panel) {
  // The four-key restart's pop-up is waited for by the worker, which only its Next ends: closing
  // it would leave the worker waiting for a button that is gone. The operator follows it.
  if (run.flag_Reboot4T.load() == 1) return;
  RemovePopup(0);
  DiscardPanel(panel);
  if (run.panel2.load() == panel) run.panel2 = 0;
}

}  // namespace

int Transfert(int panel, int control, int event, void* /*callbackData*/, int /*eventData1*/,
              int /*eventData2*/) {
  // Registered by name without callback data: the run of the panel (one of a bench), else the
  // window's run.
  RunContext& run = RunOfPanel(panel);
  if (event == EVENT_TIMER_TICK) {
    if (control == PANEL_TIMER) Tick(run);
    return 0;
  }
  if (event != EVENT_COMMIT) return 0;
  switch (control) {
    case PANEL_CLEANUP:
      run.flag_clean = 1;
      if (run.line.portCom.load() != 0)
        Continue(run, panel);
      else
        Start(run);
      break;
    case PANEL_UPGRADE:
      // An update asked for is an update: a clean-up abandoned at its instructions must not
      // turn this press into a clean-up.
      run.flag_clean = 0;
      if (run.line.portCom.load() != 0)
        Continue(run, panel);
      else
        Start(run);
      break;
    case USBINSTR_NEXT:
      Continue(run, panel);
      break;
    case PANEL_EXIT:
      // A stray click must not end a firmware write: the operator confirms first.
      if (!StopConfirmed(run)) break;
      run.flag_err = kExitButton;
      CloseMainWindow(run);
      break;
    default:
      break;
  }
  return 0;
}

int Sortir(int panel, int event, void* /*callbackData*/, int /*eventData1*/, int /*eventData2*/) {
  // Registered by name without callback data: the run of the panel (one of a bench), else the
  // window's run.
  RunContext& run = RunOfPanel(panel);
  if (event != EVENT_CLOSE) return 0;
  if (panel == run.panel1.load()) {
    if (StopConfirmed(run)) CloseMainWindow(run);
  } else if (panel > 0 && panel == run.panel2.load()) {
    CloseInstructions(run, panel);
  }
  return 0;
}

void BeginBenchRun(RunContext& run) {
  const int main = run.panel1.load();
  SetCtrlVal(main, PANEL_GAUGE, 0.0);
  SetCtrlAttribute(main, PANEL_GAUGE, ATTR_LABEL_TEXT, "0 %");
  SetCtrlVal(main, PANEL_CHRONO, "00:00");
  run.sec_chrono = 0;
  run.flag_clean = 0;
  BeginRunRecord(run, RunKind::kUpdate);
  Control(run).inCleanup = false;
  Control(run).discovering = true;
  run.finTrans = 0;
  BeginOverallProgress(run);
  ClearEndStatus(run);
  ResetTimer(main, PANEL_TIMER);
  SetCtrlAttribute(main, PANEL_TIMER, ATTR_ENABLED, 1);
}

bool PrepareOnBench(RunContext& run) {
  const int port = run.line.portCom.load();
  const PrepareOutcome prepared = PrepareInstrument(run);
  if (prepared != PrepareOutcome::kProgramEnds && !StopAsked(run)) {
    Control(run).preparedPort = port;
    return true;
  }
  // The preparation ended the run (and said why), or the operator stopped it.
  Control(run).discovering = false;
  if (StopAsked(run))
    StoppedEnd(run);
  else
    EndOfDiscovery(run);
  return false;
}

void UpdateOnBench(RunContext& run) {
  Control(run).discovering = false;
  if (StopAsked(run)) {
    StoppedEnd(run);
    return;
  }
  EndOfDiscovery(run);
}

void RegisterControllerCallbacks() {
  // Start-up looks into the images with the same check an update runs before it begins.
  InstallFirmwareCheck(PreflightAndRecord);
  // A converter refused at discovery still leaves its record of the run.
  SetIdentityRefusalHook(RefuseIdentity);
  RegisterCallback("Transfert", Transfert);
  RegisterCallback("Rapport", Rapport);
  RegisterPanelCallback("Sortir", Sortir);
  // Several instruments found at once go to the bench.
  RegisterBenchCallbacks();
}

}  // namespace rl
