#include "update/steps.h"

#include <atomic>
#include <string>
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

}  // namespace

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
  Trace(kRestartDots);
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
      Trace(joined + "\n");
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
  if (!report.empty()) text += "\n\n" + MsgWith(RecRapportDans, {report});
  ShowPiecesAtTheEnd(run);
  ShowEndStatus(run, Msg(StatutFin));
  ShowOverallDone(run);
  GenericMessagePopup(Msg(procedure), text, Msg(BoutonFin));
  CloseCom(run.line.portCom.load());
  run.line.portCom = 0;
  run.finTrans = 1;
  run.finAppli = 1;
  run.EnvoiActif = 1;
  QuitUserInterface(0);
}

void UpdateImpossible(RunContext& run, EndPath variant) {
  // A port closed under the run means the window was closed: the operator has been told there.
  if (run.line.portCom.load() == 0) {
    AbortPath(run);
    return;
  }
  RecordEndResult(run, kResultImpossible);
  RecordFailure(run, Msg(MsgErreurUserBoot));
  SetWaitCursor(0);
  if (variant == EndPath::kImpossiblePanelHidden) HideWaitPanel(run);
  MessagePopup(Msg(MsgAttention), Msg(MsgErreurUserBoot));
  Write_LogLine(run, Msg(Erreur) + " : " + Msg(MsgErreurUserBoot));
  if (variant == EndPath::kImpossibleEndLine) Trace(Msg(finOp) + "\n");
  Delay(2);
  AbortPath(run);
}

void AbortPath(RunContext& run) {
  SetWaitCursor(0);
  HideWaitPanel(run);
  run.flag_transfert = 0;
  LogAdjustmentNotRestored(run);
  // The window's close handling closes the port to stop the run, after removing the markers
  // itself: there is then nothing to ask of the instrument, nor of the operator, who is leaving.
  const bool portOpen = run.line.portCom.load() != 0;
  if (!portOpen) {
    Write_LogLine(run, Msg(RecPortFerme));
    RecordWindowClosed(run);
  } else {
    // Before the operator is asked for the four keys, the trace says why the run stops.
    const RunRecord sofar = CurrentRunRecord(run);
    if (sofar.failure && !sofar.failure->cause.empty())
      Trace("\n" + Msg(RapCause) + " : " + sofar.failure->cause + "\n");
    if (run.flag_key_cfg.load() == 1) {
      RemoveMarker(run, "rm /etc/key.cfg\r");
      run.flag_key_cfg = 0;
    }
    InStep(run, kStepReboot4, [&] { return Reboot4T(run); });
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
  const bool tell = run.flag_err.load() != 99;
  if (tell) Write_Log(run, Msg(Erreur) + " : " + Msg(OpStop) + "\n");
  const std::string report = FinishRunRecord(run, kResultAborted);
  if (tell) {
    const std::string explanation = FailureExplanation(run, CurrentRunRecord(run));
    Trace("\n" + explanation + "\n");
    std::string text = Msg(OpStop) + "\n\n" + explanation;
    if (!report.empty()) text += "\n\n" + MsgWith(RecRapportDans, {report});
    MessagePopup(Msg(Erreur), text);
  }
  if (portOpen) CloseCom(run.line.portCom.load());
  run.line.portCom = 0;
  SetWaitCursor(0);
  run.EnvoiActif = 0;
  run.finTrans = 1;
}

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
