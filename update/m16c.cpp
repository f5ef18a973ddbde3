#include "update/m16c.h"

#include <string>

#include "link/exchange.h"
#include "platform/clock.h"
#include "platform/serial.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "platform/uir.h"
#include "shell/catalogue.h"
#include "shell/log.h"
#include "shell/state.h"
#include "update/flash.h"
#include "update/run_record.h"
#include "update/steps.h"
#include "xfer/image_file.h"
#include "xfer/transfer_failure.h"
#include "xfer/xmodem.h"

namespace rl {

namespace {

constexpr std::string_view kLoaderCommand = "m16lsh -r -f -p\r";
constexpr std::string_view kM16cImage = kImageCoprocessor;
constexpr int kBlockCount = 8;
// The loader's menu prompt once it is ready for the next key.
constexpr std::string_view kMenuPrompt = "BL#2";
// Watchdog values of Flag_chrono: armed by a wait, fired by the progress timer.
constexpr int kWatchdogArmed = 1;

bool WatchdogFired() { return Flag_chrono.load() > kWatchdogArmed; }

// A read that failed for another reason than its time-out means the line is gone.
bool LinkLost() {
  const int status = GetRs232Err();
  return status < 0 && status != kRs232Timeout;
}

void Send(std::string_view keys) { ComWrt(portCom.load(), keys); }

enum class Wait { kFound, kWatchdog, kLinkLost };

// Reads chunks of up to `count` characters until one contains `marker` (letter case ignored),
// raising flag_transfert after every read; the watchdog bounds the wait.
Wait ReadUntil(std::string_view marker, int count, std::string& last) {
  Flag_chrono = kWatchdogArmed;
  for (;;) {
    last.clear();
    ComRd(portCom.load(), last, count);
    flag_transfert = 1;
    if (ContainsNoCase(last, marker)) return Wait::kFound;
    if (LinkLost()) {
      LogFailure(Msg(RecM16Liaison));
      return Wait::kLinkLost;
    }
    if (WatchdogFired()) {
      LogFailure(Msg(RecM16Chien));
      return Wait::kWatchdog;
    }
  }
}

// After every operation the menu is called back with a line ending.
Wait BackToMenu(std::string& last) {
  Send("\r\n");
  Write_Log("\r\n");
  const Wait wait = ReadUntil(kMenuPrompt, 500, last);
  if (wait == Wait::kFound) {
    Write_Log(last + "\r");
    FlushPort();
  }
  return wait;
}

int EraseBlocks() {
  int result = 0;
  std::string last;
  flag_transfert = 1;
  Trace("8\r");
  int erased = 0;
  for (int block = 0; block < kBlockCount; ++block) {
    const std::string digit(1, static_cast<char>('0' + block));
    FlushPort();
    Send("8");
    Write_Log(" 8\n");
    Delay(0.5);
    Send(digit);
    Write_Log(" " + digit + "\n");
    Delay(0.5);
    FlushOutQ(portCom.load());
    Send("o");
    Write_Log(" o\n");
    // The loader confirms each block with a text ending in "k" ("Ok" when the block is erased).
    if (ReadUntil("k", 1000, last) != Wait::kFound) {
      result = -1;
      break;
    }
    Trace(" - ");
    Write_Log(last);
    FlushInQ(portCom.load());
    if (ContainsNoCase(last, "Ok")) {
      ++erased;
    } else {
      LogFailure(MsgWith(RecM16Bloc, {digit}));
    }
    if (erased == kBlockCount && result == 0) {
      Trace("Ok\n");
      result = 1;
    }
    const Wait menu = BackToMenu(last);
    if (menu == Wait::kLinkLost) {
      result = -1;
      break;
    }
    if (menu == Wait::kWatchdog) result = -1;
  }
  Trace(last + "\n");
  return result;
}

int Check() {
  int result = 0;
  Send("1");
  Write_Log("1");
  Trace("1\r");
  std::string got;
  ComRd(portCom.load(), got, 500);
  Write_Log(" " + got + "\n");
  reponse = got;
  traduc_reponse();
  // The check lists the blocks in groups of nine condensed characters, each ending in "k".
  const std::string& condensed = rep_buf.str();
  if (ContainsNoCase(condensed, "Ok")) {
    int marks = 0;
    for (std::size_t pos = 9; pos <= 90; pos += 9)
      if (pos < condensed.size() && condensed[pos] == 'k') ++marks;
    if (marks == 10) {
      Trace("Ok\r");
      result = 1;
    }
  }
  if (result != 1) LogFailure(Msg(RecM16Verif));
  std::string last;
  if (BackToMenu(last) != Wait::kFound) result = -1;
  Trace(last + "\n");
  return result;
}

}  // namespace

int FlashBlockM16C(int operation) {
  LineGuard line = HoldLine();
  SetComTime(portCom.load(), 3);
  int result = 0;
  if (operation == kM16cEraseBlocks) {
    result = EraseBlocks();
  } else if (operation == kM16cCheck) {
    result = Check();
  }
  flag_transfert = 0;
  return result;
}

int flash_M16C() {
  // The image is read once more before the loader tool is even started, and those bytes are what
  // is sent once the co-processor's flash has been erased.
  ImageBytes image;
  std::string sha256;
  if (!ReadImageAsChecked(kM16cImage, image, sha256)) return -1;
  FlushPort();
  SetWaitCursor(1);
  TimedPhase(3);
  const int check =
      OnLine([] { return EnvoiCommande_m16lsh(kLoaderCommand, 3, 100, 9, 0, kModeLoader); });
  if (check < 0) {
    if (check == kExchangeLoaderLost) {
      RecordFailure(Msg(MsgErreurUserBoot));
      MessagePopup(Msg(MsgAttention), Msg(MsgErreurUserBoot));
      Write_LogLine(Msg(Erreur) + " : " + Msg(MsgErreurUserBoot));
    } else {
      LogFailure(Msg(RecM16Outil));
    }
    return -1;
  }
  // Left in its menu: a loader that did not start makes the erase fail.
  OnLine([] { return EnvoiCommande(kLoaderCommand, 10, 100, 0, 0, kModeLoader); });
  flag_transfert = 1;
  // From the first block's erase the flash is no longer what it was; it is erased once the
  // loader's check has seen every block blank.
  AimPiece(Piece::kCoprocessor, kM16cImage);
  SetPiece(Piece::kCoprocessor, PieceState::kEraseAsked);
  if (FlashBlockM16C(kM16cEraseBlocks) != 1) {
    flag_transfert = 0;
    return -1;
  }
  if (FlashBlockM16C(kM16cCheck) != 1) {
    flag_transfert = 0;
    return -1;
  }
  SetPiece(Piece::kCoprocessor, PieceState::kErased);
  TimedPhase(16);
  SetPiece(Piece::kCoprocessor, PieceState::kBeingWritten);
  flag_transfert = 1;
  Write_Log(std::string(kM16cImage) + "\n");
  const int sent = OnLine([&] { return SendXModem(image, 18); });
  flag_transfert = 0;
  if (sent != 0) {
    SetPiece(Piece::kCoprocessor, PieceState::kFailed);
    LogFailure(MsgWith(RecM16Image, {LastTransferFailure(), std::to_string(sent)}));
    return -1;
  }
  RecordImageSent(kM16cImage, image.bytes.size(), sha256);
  RecordWritten(Piece::kCoprocessor, kM16cImage);
  SetPiece(Piece::kCoprocessor, PieceState::kWritten);
  return 0;
}

int flash_R8C() { return 0; }

}  // namespace rl
