#include "update/bootloader.h"

#include "link/boot.h"
#include "link/exchange.h"
#include "platform/ui.h"
#include "platform/uir.h"
#include "shell/catalogue.h"
#include "shell/log.h"
#include "shell/run_context.h"
#include "update/flash.h"
#include "update/run_record.h"
#include "update/steps.h"

namespace rl {

namespace {

// The bootloader images are small: the sender is given a fixed estimate for each.
constexpr int kBootImageEstimate = 8;

// The lights of the step's group show the partition's state while the image is written into it.
int BootStep(RunContext& run, std::string_view partition, std::string_view imageFile, int minutes) {
  const std::string erase = "boot -e " + std::string(partition) + "\r";
  const std::string receive = "xmodem -r -k " + std::string(partition) + "\r";
  run.line.reponse.clear();
  const EraseWriteStep step{erase, receive, imageFile, minutes, 1, kBootImageEstimate, "\r"};
  return EraseAndWrite(run, step);
}

}  // namespace

int ProgBootloader(RunContext& run) {
  run.ProgStrap = 1;
  run.ProgLoader1 = run.ProgSans555.load() == 0 ? 1 : 0;
  run.ProgLoader2 = 1;
  GroupSetup(run, kGroupStep2, run.ProgStrap.load());
  GroupSetup(run, kGroupStep3, run.ProgLoader2.load());
  GroupSetup(run, kGroupStep1, run.ProgLoader1.load());

  if (run.ProgSans555.load() == 0) {
    if (BootStep(run, "/dev/hd/hdb", kImageBootStep1, 10) < 0) return -1;
    run.flag_transfert = 0;
    if (OnLine(run, [&] { return ModeBoot(run, BootProbe::kProd); }) < 0) {
      LogFailure(run, Msg(RecProd));
      return -1;
    }
  }
  FlushPort(run);
  if (BootStep(run, "/dev/hd/hdf", kImageBootstrap, 5) < 0) return -1;
  // The gauge keeps counting through the next erase command.
  run.flag_transfert = 1;
  if (BootStep(run, "/dev/hd/hdb", kImageBootloader, 14) < 0) return -1;

  run.flag_transfert = 0;
  SetWaitCursor(0);
  OnLine(run, [&] { return EnvoiCommande(run, "shutdown\r", {.timeout = 1}); });
  Trace(run, kRestartDots);
  const auto reboot = [&] { return InStep(run, kStepRebootOk, [&] { return RebootT(run); }); };
  if (reboot() < 0 && reboot() < 0) {
    LogFailure(run, Msg(RecToucheOk));
    return -1;
  }
  // The instrument started through the bootstrap and the bootloader just written, and its shell
  // answered: that is the check they get (the bootloader's version is read again at the end).
  SetPiece(run, Piece::kBootstrap, PieceState::kChecked);
  SetPiece(run, Piece::kBootloader, PieceState::kChecked);
  return 0;
}

}  // namespace rl
