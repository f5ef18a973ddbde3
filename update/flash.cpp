#include "update/flash.h"

#include <string>

#include "link/exchange.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "platform/uir.h"
#include "shell/log.h"
#include "shell/state.h"
#include "update/steps.h"
#include "xfer/xmodem1k.h"

namespace rl {

namespace {

// The erase is reported as dots and ends with "erase device" before the final "ok".
constexpr std::string_view kEraseStarted = "erase device";

}  // namespace

int EraseAndWrite(const EraseWriteStep& step) {
  // The erase, its wait and the transfer are one exchange: nothing may come in between.
  LineGuard line = HoldLine();
  SetCtrlVal(panel1.load(), step.eraseLed, 1);
  if (EnvoiCommande(step.eraseCommand, 300, 100, 0, 0, kModeProgress) != 0) {
    Write_Log("The erase command got no proper answer from the shell: " +
              std::string(step.eraseCommand) + "\n");
    return -1;
  }
  if (!ContainsNoCase(reponse.str(), kEraseStarted)) {
    Write_Log("The instrument did not start the erase (no \"erase device\"): " +
              std::string(step.eraseCommand) + "\n");
    return -1;
  }
  TimedPhase(step.eraseMinutes);
  if (WaitEraseOk() < 0) return -1;
  val_chrono = 0;
  SetCtrlVal(panel1.load(), step.writeLed, 1);
  flag_transfert = step.transferFlag;
  Write_Log(std::string(step.receiveCommand) + std::string(step.receiveLogEnd));
  Write_Log(std::string(step.imageFile) + " \n");
  const std::string path = ImagePath(step.imageFile);
  if (path.empty()) return -1;
  const int sent = SendXModem1k(path, step.receiveCommand, step.estimate);
  if (sent != 0) {
    Write_Log("The image " + std::string(step.imageFile) + " was not written (sender result " +
              std::to_string(sent) + ").\n");
    return -1;
  }
  return 0;
}

int flash_Appli() {
  FlushPort();
  reponse.clear();
  const EraseWriteStep step{"boot -e /dev/hd/hdc\r",
                            "xmodem -r -k /dev/hd/hdc\r",
                            "application_v02r00b20.elf",
                            PANEL_APPLI_ERASE,
                            PANEL_APPLI_WRITE,
                            10,
                            1,
                            16,
                            "\n"};
  return EraseAndWrite(step);
}

int flash_DATA() {
  FlushPort();
  reponse.clear();
  const EraseWriteStep step{"boot -e /dev/hd/hdd\r",
                            "xmodem -r -k /dev/hd/hdd\r",
                            "hddimg_a0568.bin",
                            PANEL_DATA_ERASE,
                            PANEL_DATA_WRITE,
                            3,
                            0,
                            38,
                            "\n"};
  const int result = EraseAndWrite(step);
  flag_transfert = 0;
  return result;
}

}  // namespace rl
