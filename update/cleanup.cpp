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
#include "shell/state.h"
#include "update/run_record.h"

namespace rl {
namespace {

constexpr double kRemoveTimeout = 1.0;

int Remove(const char* command) {
  return EnvoiCommande(command, {.timeout = kRemoveTimeout}) == kExchangeOk ? 0 : -1;
}

}  // namespace

int suppress_mdbfs() {
  int result = 0;
  // Every marker is removed even when an earlier removal failed: whatever can still be cleaned
  // is cleaned.
  if (Remove("rm /etc/key.cfg\r") != 0) result = -1;
  if (Remove("rm /etc/.no_mdbfsd\r") != 0) result = -1;
  flag_mdbfs = 0;
  firstpass = 1;
  if (Remove("rm /etc/.prod\r") != 0) result = -1;
  firstpass = 0;

  SetWaitCursor(1);
  EnvoiCommande("shutdown -r\r", {.timeout = kRemoveTimeout});
  const int main = panel1.load();
  SetCtrlVal(main, PANEL_TRACE, kRestartDots);
  SetCtrlAttribute(main, PANEL_CLEANUP, ATTR_DIMMED, 1);
  ProcessDrawEvents();
  // The closing message must not appear before the instrument has visibly started to restart.
  Delay(kAfterRestart);
  ShowEndStatus(Msg(result == 0 ? StatutNettoyage : StatutArret));
  if (result == 0) MessagePopup("Clean-up", Msg(RepairFin));
  finTrans = 1;
  finAppli = 0;
  EnvoiActif = 0;
  SetWaitCursor(0);
  return result;
}

void CleanupBranch() {
  RecordInstrument(portCom.load());
  SetCtrlVal(panel1.load(), PANEL_STATUS, Msg(attente_1) + " ");
  const int cleaned = InStep(kStepCleanup, suppress_mdbfs);
  if (cleaned == 0) {
    Write_LogLine(Msg(RecNettoyageFait));
  } else {
    LogFailure(Msg(RecNettoyageEchec));
    RecordMarkersMayRemain();
    SetWaitCursor(0);
    const int port = portCom.exchange(0);
    if (port > 0) CloseCom(port);
    MessagePopup(Msg(Erreur), Msg(AucunCOM));
    buff_Log = Msg(Erreur);
    buff_Log += " : ";
    buff_Log += Msg(AucunCOM);
    buff_Log += "\n";
    Write_Log(buff_Log);
  }
  FinishRunRecord(cleaned == 0 ? kResultSuccess : kResultAborted);
  EnvoiActif = 0;
  finTrans = 1;
  finAppli = 1;
  QuitUserInterface(0);
}

}  // namespace rl
