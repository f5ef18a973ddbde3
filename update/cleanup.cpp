/*
 * Removes the instrument's marker files over the serial line, restarts it and shows the outcome.
 * CleanupBranch runs suppress_mdbfs as a step of the run, logs a failure, writes the run's record
 * and then ends the program whatever the result.
 */
#include "update/cleanup.h"

#include "link/exchange.h"
#include "link/shell_protocol.h"
#include "link/trace.h"
#include "platform/clock.h"
#include "platform/serial.h"
#include "platform/ui.h"
#include "platform/uir.h"
#include "shell/catalogue.h"
#include "shell/log.h"
#include "shell/run_context.h"
#include "update/run_record.h"

namespace rl {
namespace {

constexpr double kRemoveTimeout = 1.0;

int Remove(RunContext& run, const char* command) {
  // Any exchange that EnvoiCommande does not report as ok counts as a failed removal.
  return EnvoiCommande(run, command, {.timeout = kRemoveTimeout}).ok() ? 0 : -1;
}

}  // namespace

int suppress_mdbfs(RunContext& run) {
  int result = 0;
  // Every marker is removed even when an earlier removal failed: whatever can still be cleaned
  // is cleaned.
  if (Remove(run, "rm /etc/key.cfg\r") != 0) result = -1;
  if (Remove(run, "rm /etc/.no_mdbfsd\r") != 0) result = -1;
  // flag_mdbfs is cleared once the "/etc/.no_mdbfsd" removal has been sent, whether or not it was
  // answered.
  run.flag_mdbfs = 0;
  run.firstpass = 1;
  if (Remove(run, "rm /etc/.prod\r") != 0) result = -1;
  run.firstpass = 0;

  SetWaitCursor(1);
  // The restart's answer is not checked: the result reflects only the three removals.
  EnvoiCommande(run, "shutdown -r\r", {.timeout = kRemoveTimeout});
  const int main = run.panel1.load();
  SetCtrlVal(main, PANEL_TRACE, kRestartDots);
  SetCtrlAttribute(main, PANEL_CLEANUP, ATTR_DIMMED, 1);
  ProcessDrawEvents();
  // The closing message must not appear before the instrument has visibly started to restart.
  Delay(kAfterRestart);
  // With one unanswered removal, result is -1, StatutArret is shown and no pop-up appears.
  ShowEndStatus(run, Msg(result == 0 ? StatutNettoyage : StatutArret));
  if (result == 0) MessagePopup("Clean-up", Msg(RepairFin));
  run.finTrans = 1;
  run.finAppli = 0;
  run.EnvoiActif = 0;
  SetWaitCursor(0);
  return result;
}

void CleanupBranch(RunContext& run) {
  RecordInstrument(run, run.line.portCom.load());
  SetCtrlVal(run.panel1.load(), PANEL_STATUS, Msg(attente_1) + " ");
  const int cleaned = InStep(run, kStepCleanup, [&] { return suppress_mdbfs(run); });
  if (cleaned == 0) {
    Write_LogLine(run, Msg(RecNettoyageFait));
  } else {
    LogFailure(run, Msg(RecNettoyageEchec));
    RecordMarkersMayRemain(run);
    SetWaitCursor(0);
    // The port is zeroed before it is closed, so the run never keeps a closed port number.
    const int port = run.line.portCom.exchange(0);
    if (port > 0) CloseCom(port);
    MessagePopup(Msg(Erreur), Msg(AucunCOM));
    run.buff_Log = Msg(Erreur);
    run.buff_Log += " : ";
    run.buff_Log += Msg(AucunCOM);
    run.buff_Log += "\n";
    Write_Log(run, run.buff_Log);
  }
  // Only a clean run counts as success; any failed removal records the run as aborted.
  FinishRunRecord(run, cleaned == 0 ? kResultSuccess : kResultAborted);
  run.EnvoiActif = 0;
  run.finTrans = 1;
  run.finAppli = 1;
  QuitUserInterface(0);
}

}  // namespace rl
