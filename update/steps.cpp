#include "update/steps.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/boot.h"
#include "link/exchange.h"
#include "link/trace.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/serial.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "shell/catalogue.h"
#include "shell/log.h"
#include "shell/run_context.h"
#include "update/bench.h"
#include "update/progress.h"
#include "update/run_record.h"
#include "update/service_report.h"

namespace rl {

namespace {

// A step under way: an erase asked and not yet confirmed, a transfer not yet ended.
constexpr int kLightUnderWay = 0xFFB000;

// The technician must learn from the record that the instrument is left without its adjustment
// file in "/etc", and where the file still is.
void LogAdjustmentNotRestored(RunContext& run) {
  if (!CurrentPieces(run).AdjustmentOnlyInMnt()) return;
  Write_LogLine(run, Msg(RecAjustNonRestaure));
  RecordWarning(run, Msg(RecAjustNonRestaure));
}

// The group whose lights show `piece`: the bootloader partition is written twice, by the first
// and the third bootloader step.
const OperationGroup* GroupOf(Piece piece, const PieceEntry& entry) {
  switch (piece) {
    case Piece::kBootloader:
      return entry.image == kImageBootStep1 ? &kGroupStep1 : &kGroupStep3;
    case Piece::kBootstrap:
      return &kGroupStep2;
    case Piece::kApplication:
      return &kGroupAppli;
    case Piece::kData:
      return &kGroupData;
    case Piece::kCoprocessor:
      return &kGroupM16C;
    default:
      return nullptr;
  }
}

void ShowPiece(RunContext& run, const PieceTable& pieces, Piece piece, bool runOver) {
  const OperationGroup* group = GroupOf(piece, pieces[piece]);
  const int panel = run.panel1.load();
  if (group == nullptr || panel <= 0) return;
  const GroupLights lights = LightsFor(pieces.State(piece), runOver);
  SetCtrlAttribute(panel, group->erase, ATTR_FILL_COLOR, lights.eraseColor);
  SetCtrlVal(panel, group->erase, lights.erase);
  SetCtrlAttribute(panel, group->write, ATTR_FILL_COLOR, lights.writeColor);
  SetCtrlVal(panel, group->write, lights.write);
}

// At the end of a run, whatever was left under way shows as not done.
void ShowPiecesAtTheEnd(RunContext& run) {
  const PieceTable pieces = CurrentPieces(run);
  for (Piece piece : kFirmwarePieces)
    if (pieces.State(piece) != PieceState::kAsFound) ShowPiece(run, pieces, piece, true);
}

void HideWaitPanel(RunContext& run) {
  if (run.flag_panel5.load() == 1) {
    HidePanel(run.panel5.load());
    run.flag_panel5 = 0;
    ProcessDrawEvents();
  }
}

void DiscardWaitPanel(RunContext& run) {
  if (run.panel5.load() > 0) DiscardPanel(run.panel5.load());
  run.panel5 = 0;
  run.flag_panel5 = 0;
}

int Command(RunContext& run, std::string_view command, double timeout) {
  return OnLine(run, [&] { return EnvoiCommande(run, command, {.timeout = timeout}); }).code;
}

// A marker removal whose result is not known to be good may have left the marker behind.
void RemoveMarker(RunContext& run, std::string_view command) {
  RecordMarkerRemoval(run, Command(run, command, 1) == kExchangeOk);
}

// The operator's stop of a run.
struct StopRequest {
  std::atomic<bool> asked{false};
  std::atomic<bool> ended{false};
  std::atomic<int> port{0};  // the line taken from the run's exchanges, kept for its end
  // Takes the line from an update between two of its exchanges (an erase and its transfer are
  // one), so that the instrument is never left inside a transfer.
  std::thread taker;
  std::mutex takerLock;
  ~StopRequest() {
    if (taker.joinable()) taker.join();
  }
};

StopRequest& Stop(RunContext& run) { return run.Part<StopRequest>(); }

void ClosePort(RunContext& run) {
  const int port = run.line.portCom.exchange(0);
  if (port > 0) CloseCom(port);
}

// What the failure recorded so far gives as its cause, "" when none.
std::string RecordedCause(RunContext& run) {
  const RunRecord sofar = CurrentRunRecord(run);
  return sofar.failure ? sofar.failure->cause : std::string();
}

}  // namespace

void AskStop(RunContext& run, bool betweenExchanges) {
  StopRequest& stop = Stop(run);
  if (stop.asked.exchange(true)) return;
  // The stop is the cause, whatever fails because of it afterwards.
  RecordFailure(run, Msg(RecArretOperateur));
  Write_LogLine(run, Msg(LogArretDemande));
  if (betweenExchanges) {
    const std::lock_guard<std::mutex> guard(stop.takerLock);
    stop.taker = std::thread([&run] {
      LineGuard line = HoldLineServingEvents(run);
      Stop(run).port = run.line.portCom.exchange(0);
    });
    return;
  }
  const int port = run.line.portCom.exchange(0);
  stop.port = port;
  if (port > 0) InterruptReads(port);
}

bool StopAsked(RunContext& run) { return Stop(run).asked.load(); }

int ResumeStoppedLine(RunContext& run) {
  {
    StopRequest& stop = Stop(run);
    const std::lock_guard<std::mutex> guard(stop.takerLock);
    if (stop.taker.joinable()) stop.taker.join();
  }
  const int port = Stop(run).port.exchange(0);
  // A port its user closed meanwhile (discovery closes the ports it found silent) stays closed.
  if (port > 0 && ResumeReads(port) == 0) {
    const int current = run.line.portCom.exchange(port);
    if (current > 0 && current != port) CloseCom(current);
  }
  return run.line.portCom.load();
}

std::string ReportLine(const std::string& report) {
  return report.empty() ? std::string() : "\n\n" + MsgWith(RecRapportDans, {report});
}

void EndMessage(RunContext& run, std::string_view title, const std::string& text,
                std::string_view button, const std::string& report) {
  if (OnBench(run)) {
    BenchEnded(run, report);
    return;
  }
  for (;;) {
    if (report.empty()) {
      GenericMessagePopup(title, text, button);
      return;
    }
    if (GenericMessagePopup(title, text, button, Msg(BoutonOuvrirRapport)) != 2) return;
    // The technician may have moved the report away meanwhile: say which file is missing.
    if (GetFileInfo(report) != 1)
      MessagePopup(Msg(Erreur), Msg(MsgErreurOuvertureFichier) + "\n" + report);
    else
      OpenDocumentInDefaultViewer(report, 0);
  }
}

void QuitProgram(RunContext& run) {
  if (!OnBench(run)) QuitUserInterface(0);
}

void StoppedEnd(RunContext& run) {
  if (Stop(run).ended.exchange(true)) return;
  const int port = ResumeStoppedLine(run);
  HideWaitPanel(run);
  DiscardWaitPanel(run);
  run.flag_transfert = 0;
  // Only what the preparation wrote is taken back; discovery sends nothing but carriage returns.
  if (port != 0 && CurrentPieces(run).State(Piece::kMarkers) != PieceState::kAsFound) {
    SetWaitCursor(1);
    if (run.flag_key_cfg.load() == 1) {
      RemoveMarker(run, "rm /etc/key.cfg\r");
      run.flag_key_cfg = 0;
    }
    if (run.flag_mdbfs.load() == 1) {
      RemoveMarker(run, "rm /etc/.no_mdbfsd\r");
      Delay(0.5);
    }
    RemoveMarker(run, "rm /etc/.prod\r");
  }
  SetWaitCursor(0);
  ShowEndStatus(run, Msg(StatutArret));
  const bool recorded = RunRecordOpen(run);
  const std::string report = FinishRunRecord(run, kResultAborted);
  std::string text = Msg(StatutArret) + "\n\n";
  text += recorded ? FailureExplanation(run, CurrentRunRecord(run)) : Msg(ArretRienModifie);
  Trace(run, "\n" + text + "\n");
  Write_LogLine(run, Msg(Erreur) + " : " + Msg(StatutArret));
  text += ReportLine(report) + "\n\n" + Msg(FermeApresOK);
  EndMessage(run, Msg(MsgAttention), text, "OK", report);
  ClosePort(run);
  run.EnvoiActif = 0;
  run.finTrans = 1;
  run.finAppli = 1;
  QuitProgram(run);
}

void FlushPort(RunContext& run) {
  OnLine(run, [&] {
    FlushInQ(run.line.portCom.load());
    FlushOutQ(run.line.portCom.load());
    return 0;
  });
}

int LinkCheck(RunContext& run, int result) {
  if (GetRs232Err() < 0)
    result = OnLine(run, [&] { return ModeBoot(run, BootProbe::kCarriageReturn); });
  return result < 0 ? -1 : 0;
}

int RestartAndProbe(RunContext& run) {
  StepScope step(run, kStepRestart);
  Command(run, "shutdown -r\r", 1);
  Trace(run, kRestartDots);
  Delay(5);
  if (OnLine(run, [&] { return ModeBoot(run, BootProbe::kCarriageReturn); }) < 0) {
    RecordFailure(run, Msg(RecPasDeRedemarrage));
    return -1;
  }
  step.End(true);
  return 0;
}

void TimedPhase(RunContext& run, int minutes) {
  run.nbMin = minutes;
  run.flag_transfert = 0;
  run.val_chrono = 0;
  run.RapportDureeFlash = minutes * 60.0 / 100.0;
}

void GroupSetup(RunContext& run, const OperationGroup& group, int flag) {
  const int dimmed = flag == 1 ? 0 : 1;
  for (int control : {group.marker, group.erase, group.write, group.caption})
    SetCtrlAttribute(run.panel1.load(), control, ATTR_DIMMED, dimmed);
}

void ShowWaitPanel(RunContext& run) {
  // The preparation normally leaves the panel loaded; a run launched without it loads its own.
  if (run.panel5.load() <= 0) run.panel5 = LoadPanel(0, kUirFile, WAITPANEL);
  DefaultCtrl(run.panel5.load(), WAITPANEL_TEXT);
  SetCtrlVal(run.panel5.load(), WAITPANEL_TEXT, Msg(attente_fin));
  DisplayPanel(run.panel5.load());
  run.flag_panel5 = 1;
}

std::string ImagePath(RunContext& run, std::string_view fileName) {
  const std::string path = JoinPath(JoinPath(run.RepBuff.str(), "version"), fileName);
  if (path.size() > Text<300>::kCapacity) {
    LogFailure(run, MsgWith(RecCheminTropLong, {fileName, path}));
    return {};
  }
  return path;
}

int WaitEraseOk(RunContext& run) {
  const double deadline = CurrentClock().Now() + kEraseOkLimitSeconds;
  // The "o" of an "ok" may end one read and its "k" start the next: the last character read is
  // kept and searched together with the following read.
  std::string carry;
  for (;;) {
    Text<500> pass;
    std::string got;
    ComRd(run.line.portCom.load(), got, 50);
    const int status = GetRs232Err();
    pass = got;
    run.flag_transfert = 1;
    const std::string joined = carry + pass.str();
    if (ContainsNoCase(joined, "ok")) {
      Trace(run, joined + "\n");
      Write_Log(run, joined + "\r");
      return 0;
    }
    if (status < 0 && status != kRs232Timeout) {
      LogFailure(run, MsgWith(RecLiaisonEffacement, {std::to_string(status)}));
      return -1;
    }
    if (CurrentClock().Now() >= deadline) {
      LogFailure(run, MsgWith(RecEffacementSansOk,
                              {std::to_string(static_cast<int>(kEraseOkLimitSeconds / 60))}));
      return -1;
    }
    if (!pass.empty()) carry = pass.str().substr(pass.size() - 1);
  }
}

void SetPiece(RunContext& run, Piece piece, PieceState state) {
  RecordPiece(run, piece, state);
  ShowPiece(run, CurrentPieces(run), piece, false);
}

void AimPiece(RunContext& run, Piece piece, std::string_view image) {
  RecordPieceAim(run, piece, image);
}

GroupLights LightsFor(PieceState state, bool runOver) {
  const int underWay = runOver ? VAL_RED : kLightUnderWay;
  GroupLights l{0, VAL_GREEN, 0, VAL_GREEN};
  switch (state) {
    case PieceState::kAsFound:
      break;
    case PieceState::kEraseAsked:
      l.erase = 1;
      l.eraseColor = underWay;
      break;
    case PieceState::kErased:
      l.erase = 1;
      break;
    case PieceState::kBeingWritten:
      l.erase = l.write = 1;
      l.writeColor = underWay;
      break;
    case PieceState::kWritten:
    case PieceState::kChecked:
      l.erase = l.write = 1;
      break;
    case PieceState::kFailed:
      l.erase = l.write = 1;
      l.writeColor = VAL_RED;
      break;
  }
  return l;
}

void SuccessEnd(RunContext& run) {
  if (run.panel5.load() > 0) HidePanel(run.panel5.load());
  DiscardWaitPanel(run);
  run.flag_transfert = 0;
  // The record of the run says how it ended, as the operator was told.
  Write_LogLine(run, Msg(procedure) + " : " + Msg(OpFin));
  if (run.flag_boot_inconnu.load() == 1) {
    // The bootloader's version could not be read: it may still be an old one.
    RecordWarning(run, Msg(BootNonVerifie));
    Write_LogLine(run, Msg(MsgAttention) + " : " + Msg(BootNonVerifie));
  }
  // Every warning of the run (versions that differ after the update, the unchecked bootloader)
  // stands in the final message: a run with warnings never reads as a plain success.
  const std::vector<std::string> warnings = RecordedWarnings(run);
  std::string text = Msg(OpFin);
  for (const std::string& warning : warnings) text += "\n\n" + warning;
  const std::string report =
      FinishRunRecord(run, warnings.empty() ? kResultSuccess : kResultWarnings);
  text += ReportLine(report);
  ShowPiecesAtTheEnd(run);
  // A success reads as one: its clock and its status line in green, or neutral when the run
  // ended with warnings.
  const int endColor = warnings.empty() ? VAL_DK_GREEN : VAL_BLACK;
  SetCtrlAttribute(run.panel1.load(), PANEL_CHRONO, ATTR_TEXT_COLOR, endColor);
  SetCtrlAttribute(run.panel1.load(), PANEL_STATUS, ATTR_TEXT_COLOR, endColor);
  ShowEndStatus(run, Msg(StatutFin));
  ShowOverallDone(run);
  EndMessage(run, Msg(procedure), text, Msg(BoutonFin), report);
  // A stop asked while the end was under way found nothing left to stop.
  ResumeStoppedLine(run);
  ClosePort(run);
  run.finTrans = 1;
  run.finAppli = 1;
  run.EnvoiActif = 1;
  QuitProgram(run);
}

namespace {

// Every failure ends here; `impossible`: this loader cannot update the instrument.
void FailureEnd(RunContext& run, bool impossible) {
  SetWaitCursor(0);
  HideWaitPanel(run);
  run.flag_transfert = 0;
  LogAdjustmentNotRestored(run);
  // A run the operator stopped gets its line back to leave the instrument in a known state; the
  // operator, who is leaving, is not asked to restart it with its keys.
  const bool stopped = StopAsked(run);
  if (stopped) ResumeStoppedLine(run);
  const MessageTable& header = impossible ? MsgErreurUserBoot : StatutArret;
  const bool portOpen = run.line.portCom.load() != 0;
  if (!portOpen) {
    Write_LogLine(run, Msg(RecPortFerme));
    if (stopped)
      RecordMarkersMayRemain(run);
    else
      RecordWindowClosed(run);
  } else {
    const std::string cause = RecordedCause(run);
    if (!cause.empty()) Trace(run, "\n" + Msg(RapCause) + " : " + cause + "\n");
    if (!stopped) {
      // The four-key restart's instructions never come unexplained: why the run stops comes
      // first, and that a restart follows.
      std::string notice = Msg(header);
      if (!cause.empty()) notice += "\n\n" + Msg(RapCause) + " : " + cause;
      notice += "\n\n" + Msg(RedemarrageQuatreTouches);
      MessagePopup(Msg(MsgAttention), notice);
    }
    if (run.flag_key_cfg.load() == 1) {
      RemoveMarker(run, "rm /etc/key.cfg\r");
      run.flag_key_cfg = 0;
    }
    if (!stopped) InStep(run, kStepReboot4, [&] { return Reboot4T(run); });
  }
  DiscardWaitPanel(run);
  if (portOpen) {
    if (run.flag_mdbfs.load() == 1) {
      Write_Log(run, "rm /etc/.no_mdbfsd\r\n");
      RemoveMarker(run, "rm /etc/.no_mdbfsd\r");
      Delay(0.5);
    }
    RemoveMarker(run, "rm /etc/.prod\r");
    Command(run, "shutdown -r\r", 1);
    Delay(5);
  }
  ShowPiecesAtTheEnd(run);
  ShowEndStatus(run, Msg(StatutArret));
  // The record is ended first: the message gives the operator what it holds (the cause, what
  // was erased and not rewritten, where the adjustment file is) and what to do next.
  Write_Log(run, Msg(Erreur) + " : " + Msg(header) + "\n");
  const std::string report = FinishRunRecord(run, kResultAborted);
  const std::string explanation = FailureExplanation(run, CurrentRunRecord(run));
  Trace(run, "\n" + explanation + "\n");
  // The program serves one run: after a failure a new one starts only in a new program, and
  // after a stop the program ends.
  const std::string text = Msg(header) + "\n\n" + explanation + ReportLine(report) + "\n\n" +
                           Msg(stopped ? FermeApresOK : RelancerProgramme);
  EndMessage(run, Msg(Erreur), text, "OK", report);
  ClosePort(run);
  SetWaitCursor(0);
  run.EnvoiActif = 0;
  run.finTrans = 1;
  if (stopped) {
    run.finAppli = 1;
    QuitProgram(run);
  }
}

}  // namespace

void UpdateImpossible(RunContext& run, EndPath variant) {
  // A port closed under the run: nothing more can be asked of the instrument.
  if (run.line.portCom.load() == 0 || StopAsked(run)) {
    FailureEnd(run, false);
    return;
  }
  RecordEndResult(run, kResultImpossible);
  RecordFailure(run, Msg(MsgErreurUserBoot));
  SetWaitCursor(0);
  if (variant == EndPath::kImpossiblePanelHidden) HideWaitPanel(run);
  Write_LogLine(run, Msg(Erreur) + " : " + Msg(MsgErreurUserBoot));
  if (variant == EndPath::kImpossibleEndLine) Trace(run, Msg(finOp) + "\n");
  Delay(2);
  FailureEnd(run, true);
}

void AbortPath(RunContext& run) { FailureEnd(run, false); }

void TakeEndPath(RunContext& run, EndPath path) {
  switch (path) {
    case EndPath::kSuccess:
      SuccessEnd(run);
      return;
    case EndPath::kAbort:
      AbortPath(run);
      return;
    case EndPath::kImpossibleEndLine:
    case EndPath::kImpossiblePanelHidden:
      UpdateImpossible(run, path);
      return;
  }
}

}  // namespace rl
