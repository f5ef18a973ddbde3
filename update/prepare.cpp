// Preparing an accepted instrument: marker files, restarts, the co-processor loader reset, the
// version inventory and the refusal of the sibling model.
#include "update/prepare.h"

#include <string>

#include "inventory/versions.h"
#include "link/boot.h"
#include "link/exchange.h"
#include "link/trace.h"
#include "platform/clock.h"
#include "platform/serial.h"
#include "platform/ui.h"
#include "platform/uir.h"
#include "shell/catalogue.h"
#include "shell/log.h"
#include "shell/state.h"

namespace rl {
namespace {

constexpr char kEighteenPoints[] = "..................\n";
constexpr double kAfterRestart = 5.0;
constexpr double kAfterMarkerRemoval = 0.5;
constexpr int kSiblingModel = 4092;
// The models this loader's firmware is for: the 4093, and the 4092N (whose setup file says 4091).
constexpr int kModel4093 = 4093;
constexpr int kModel4092N = 4091;

int Send(const char* command, double timeout) {
  return EnvoiCommande(command, timeout, 100, 0, 0, kModePrompt);
}

void Restart() {
  Send("shutdown -r\r", 1.0);
  Trace(kEighteenPoints);
  Delay(kAfterRestart);
}

void RemoveKeyCfg() {
  if (flag_key_cfg.load() != 1) return;
  Send("rm /etc/key.cfg\r", 1.0);
  flag_key_cfg = 0;
}

void RemoveNoMdbfsd() {
  if (flag_mdbfs.load() != 1) return;
  Send("rm /etc/.no_mdbfsd\r", 1.0);
  Delay(kAfterMarkerRemoval);
  // The file is gone: nothing later has to remove it again.
  flag_mdbfs = 0;
}

PrepareOutcome EndProgram() {
  CloseCom(portCom.load());
  portCom = 0;
  EnvoiActif = 0;
  finTrans = 1;
  finAppli = 1;
  return PrepareOutcome::kProgramEnds;
}

}  // namespace

PrepareOutcome PrepareInstrument() {
  SetCtrlVal(panel1.load(), PANEL_STATUS, Msg(attente_1) + " ");
  Trace(Msg(deb_attente));

  const int wait = LoadPanel(0, kUirFile, WAITPANEL);
  if (wait > 0) {
    panel5 = wait;
    DefaultCtrl(wait, WAITPANEL_TEXT);
    SetCtrlVal(wait, WAITPANEL_TEXT, Msg(attente_1));
    DisplayPanel(wait);
  }
  flag_panel5 = 1;

  flag_transfert = 0;
  val_chrono = 0;
  SetWaitCursor(1);

  // An unreadable bootloader version leaves the bootloader as it is: the run goes on, but its end
  // must not read as if the bootloader had been checked.
  flag_boot_inconnu = Lect_Num_Bootloader() < 0 ? 1 : 0;
  if (flag_boot_inconnu.load() == 1)
    Write_Log(Msg(MsgAttention) + " : " + Msg(BootNonVerifie) + "\n");
  FlushBoth(portCom.load());

  Send("touch /etc/.no_mdbfsd\r", 3.0);
  flag_mdbfs = 1;
  Send("touch /etc/.prod\r", 3.0);
  Restart();
  FlushBoth(portCom.load());

  // The co-processor loader is started and left through its menu, which resets it.
  EnvoiCommande("m16lsh -r -f -p\r", 10.0, 100, 9, 0, kModeLoader);
  Trace(Msg(deb_attente) + ".....\n");

  const int shell = Send("\r\n", 1.0);
  Trace(kEighteenPoints);
  Delay(kAfterRestart);

  if (shell < 0) {
    SetWaitCursor(0);
    MessagePopup(Msg(MsgAttention), Msg(MsgErreurUserBoot));
    Reboot4T();
    RemoveNoMdbfsd();
    Send("rm /etc/.prod\r", 1.0);
    Send("shutdown -r\r", 1.0);
    Delay(kAfterRestart);
    return EndProgram();
  }

  Send("rm /etc/.prod\r", 3.0);
  Restart();
  FlushBoth(portCom.load());
  Trace(Msg(procedure) + ".....\n");
  const int inventory = Recup_num_versions();

  if (NumModel.load() == kSiblingModel) {
    RemoveKeyCfg();
    RemoveNoMdbfsd();
    SetWaitCursor(0);
    MessagePopup(Msg(MsgAttention), Msg(Ident4092));
    Write_Log(Msg(Erreur) + " : " + Msg(Ident4092) + "\n");
    Restart();
    return EndProgram();
  }

  const int model = NumModel.load();
  if (model != kModel4093 && model != kModel4092N) {
    // A model that could not be read, or one this firmware is not for: the instrument is left as
    // it is, like the sibling model.
    RemoveKeyCfg();
    RemoveNoMdbfsd();
    SetWaitCursor(0);
    MessagePopup(Msg(MsgAttention), Msg(ModelInconnu));
    Write_Log(Msg(Erreur) + " : " + Msg(ModelInconnu) + "\n");
    Write_Log("model read: " + std::to_string(model) + " (0: none could be read)\n");
    Restart();
    return EndProgram();
  }

  if (inventory < 0) {
    SetWaitCursor(0);
    Reboot4T();
    RemoveKeyCfg();
    RemoveNoMdbfsd();
    ProgAppli = 1;
    ProgM16C = 1;
    return PrepareOutcome::kUpdateForced;
  }

  Send("touch /etc/.prod\r", 3.0);
  firstpass = 0;
  Restart();
  return PrepareOutcome::kPrepared;
}

}  // namespace rl
