#include "update/m16c.h"

#include <string>

#include "link/exchange.h"
#include "link/shell_protocol.h"
#include "platform/clock.h"
#include "platform/serial.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "platform/uir.h"
#include "shell/catalogue.h"
#include "shell/log.h"
#include "shell/run_context.h"
#include "update/flash.h"
#include "update/run_record.h"
#include "update/steps.h"
#include "xfer/image_file.h"
#include "xfer/xmodem.h"

namespace rl {

namespace {

constexpr std::string_view kLoaderCommand = "m16lsh -r -f -p\r";
constexpr std::string_view kM16cImage = kImageCoprocessor;
constexpr int kBlockCount = 8;
// The loader's menu prompt once it is ready for the next key.
constexpr std::string_view kMenuPrompt = "BL#2";
// The budget of the erase phase, in minutes; a menu operation run on its own gets it too.
constexpr int kErasePhaseMinutes = 3;
// The share of the phase's budget a loader's wait may use: the progress gauge starts again from 0
// once a wait has used it.
constexpr double kLoaderShareOfPhase = 0.95;
// Flag_chrono while a loader's wait asks the progress timer for that one restart of the gauge.
constexpr int kGaugeRestartAsked = 1;

// How long the loader is given, on the run's clock. The phase's budget counts while its progress
// does (flag_transfert at 1: from the start of the erase to the end of each menu operation, and
// from the first answer of the check on); once 95 % of it has been spent, the wait that meets it
// gives up, and the next wait has the same allowance again from that moment, as the gauge shows
// it starting again from 0. The window's timer only shows this.
class LoaderDeadline {
 public:
  explicit LoaderDeadline(int phaseMinutes)
      : allowance_((phaseMinutes > 0 ? phaseMinutes : kErasePhaseMinutes) * 60.0 *
                   kLoaderShareOfPhase),
        deadline_(CurrentClock().Now() + allowance_) {}

  // The phase's progress counts again (flag_transfert set to 1).
  void Count() {
    if (!paused_) return;
    paused_ = false;
    deadline_ += CurrentClock().Now() - pausedAt_;
  }
  // It stands still (flag_transfert set to 0).
  void Pause() {
    if (paused_) return;
    paused_ = true;
    pausedAt_ = CurrentClock().Now();
  }
  // True once the allowance is spent; the allowance then starts afresh.
  bool Passed() {
    const double now = CurrentClock().Now();
    if (paused_ || now <= deadline_) return false;
    deadline_ = now + allowance_;
    return true;
  }

 private:
  double allowance_;
  double deadline_;
  bool paused_ = false;
  double pausedAt_ = 0.0;
};

void Send(RunContext& run, std::string_view keys) { ComWrt(run.line.portCom.load(), keys); }

enum class Wait { kFound, kWatchdog, kLinkLost };

// Reads chunks of up to `count` characters until one contains `marker` (letter case ignored),
// raising flag_transfert after every read; the loader's deadline bounds the wait.
Wait ReadUntil(RunContext& run, std::string_view marker, int count, std::string& last,
               LoaderDeadline& deadline) {
  run.Flag_chrono = kGaugeRestartAsked;
  for (;;) {
    const ComReadResult got = ComRead(run.line.portCom.load(), count);
    last = got.bytes;
    run.flag_transfert = 1;
    deadline.Count();
    if (ContainsNoCase(last, marker)) return Wait::kFound;
    if (got.Failed()) {
      LogFailure(run, Msg(RecM16Liaison));
      return Wait::kLinkLost;
    }
    if (deadline.Passed()) {
      LogFailure(run, Msg(RecM16Chien));
      return Wait::kWatchdog;
    }
  }
}

// After every operation the menu is called back with a line ending.
Wait BackToMenu(RunContext& run, std::string& last, LoaderDeadline& deadline) {
  Send(run, "\r\n");
  Write_Log(run, "\r\n");
  const Wait wait = ReadUntil(run, kMenuPrompt, 500, last, deadline);
  if (wait == Wait::kFound) {
    Write_Log(run, last + "\r");
    FlushPort(run);
  }
  return wait;
}

int EraseBlocks(RunContext& run, LoaderDeadline& deadline) {
  int result = 0;
  std::string last;
  run.flag_transfert = 1;
  deadline.Count();
  Trace(run, "8\r");
  int erased = 0;
  for (int block = 0; block < kBlockCount; ++block) {
    const std::string digit(1, static_cast<char>('0' + block));
    FlushPort(run);
    Send(run, "8");
    Write_Log(run, " 8\n");
    Delay(0.5);
    Send(run, digit);
    Write_Log(run, " " + digit + "\n");
    Delay(0.5);
    FlushOutQ(run.line.portCom.load());
    Send(run, "o");
    Write_Log(run, " o\n");
    // The loader confirms each block with a text ending in "k" ("Ok" when the block is erased).
    if (ReadUntil(run, "k", 1000, last, deadline) != Wait::kFound) {
      result = -1;
      break;
    }
    Trace(run, " - ");
    Write_Log(run, last);
    FlushInQ(run.line.portCom.load());
    if (ContainsNoCase(last, "Ok")) {
      ++erased;
    } else {
      LogFailure(run, MsgWith(RecM16Bloc, {digit}));
    }
    if (erased == kBlockCount && result == 0) {
      Trace(run, "Ok\n");
      result = 1;
    }
    const Wait menu = BackToMenu(run, last, deadline);
    if (menu == Wait::kLinkLost) {
      result = -1;
      break;
    }
    if (menu == Wait::kWatchdog) result = -1;
  }
  Trace(run, last + "\n");
  return result;
}

int Check(RunContext& run, LoaderDeadline& deadline) {
  int result = 0;
  Send(run, "1");
  Write_Log(run, "1");
  Trace(run, "1\r");
  std::string got;
  ComRd(run.line.portCom.load(), got, 500);
  Write_Log(run, " " + got + "\n");
  run.line.reponse = got;
  traduc_reponse(run.line);
  // The check lists the blocks in groups of nine condensed characters, each ending in "k".
  const std::string& condensed = run.line.rep_buf.str();
  if (ContainsNoCase(condensed, "Ok")) {
    int marks = 0;
    for (std::size_t pos = 9; pos <= 90; pos += 9)
      if (pos < condensed.size() && condensed[pos] == 'k') ++marks;
    if (marks == 10) {
      Trace(run, "Ok\r");
      result = 1;
    }
  }
  if (result != 1) LogFailure(run, Msg(RecM16Verif));
  std::string last;
  if (BackToMenu(run, last, deadline) != Wait::kFound) result = -1;
  Trace(run, last + "\n");
  return result;
}

int FlashBlock(RunContext& run, int operation, LoaderDeadline& deadline) {
  LineGuard line = HoldLine(run.line);
  SetComTime(run.line.portCom.load(), kStandingTimeout);
  int result = 0;
  if (operation == kM16cEraseBlocks) {
    result = EraseBlocks(run, deadline);
  } else if (operation == kM16cCheck) {
    result = Check(run, deadline);
  }
  run.flag_transfert = 0;
  deadline.Pause();
  return result;
}

}  // namespace

int FlashBlockM16C(RunContext& run, int operation) {
  LoaderDeadline deadline(run.nbMin.load());
  return FlashBlock(run, operation, deadline);
}

int flash_M16C(RunContext& run) {
  // The image is read once more before the loader tool is even started, and those bytes are what
  // is sent once the co-processor's flash has been erased.
  ImageBytes image;
  std::string sha256;
  if (!ReadImageAsChecked(run, kM16cImage, image, sha256)) return -1;
  FlushPort(run);
  SetWaitCursor(1);
  TimedPhase(run, 3);
  const Result check = OnLine(run, [&] {
    return EnvoiCommande_m16lsh(run, kLoaderCommand, {.timeout = 3, .choice = kLoaderExitChoice});
  });
  if (check.code < 0) {
    if (check.code == kExchangeLoaderLost) {
      RecordFailure(run, Msg(MsgErreurUserBoot));
      MessagePopup(Msg(MsgAttention), Msg(MsgErreurUserBoot));
      Write_LogLine(run, Msg(Erreur) + " : " + Msg(MsgErreurUserBoot));
    } else {
      LogFailure(run, Msg(RecM16Outil));
    }
    return -1;
  }
  // Left in its menu: a loader that did not start makes the erase fail.
  OnLine(run, [&] {
    return EnvoiCommande(run, kLoaderCommand, {.timeout = 10, .mode = ExchangeMode::kLoader});
  });
  run.flag_transfert = 1;
  // One allowance for the erase and the check together, counted from here.
  LoaderDeadline deadline(run.nbMin.load());
  // From the first block's erase the flash is no longer what it was; it is erased once the
  // loader's check has seen every block blank.
  AimPiece(run, Piece::kCoprocessor, kM16cImage);
  SetPiece(run, Piece::kCoprocessor, PieceState::kEraseAsked);
  if (FlashBlock(run, kM16cEraseBlocks, deadline) != 1) {
    run.flag_transfert = 0;
    return -1;
  }
  if (FlashBlock(run, kM16cCheck, deadline) != 1) {
    run.flag_transfert = 0;
    return -1;
  }
  SetPiece(run, Piece::kCoprocessor, PieceState::kErased);
  TimedPhase(run, 16);
  SetPiece(run, Piece::kCoprocessor, PieceState::kBeingWritten);
  run.flag_transfert = 1;
  Write_Log(run, std::string(kM16cImage) + "\n");
  const Result sent = OnLine(run, [&] { return SendXModem(run, image, 18); });
  run.flag_transfert = 0;
  if (!sent.ok()) {
    SetPiece(run, Piece::kCoprocessor, PieceState::kFailed);
    LogFailure(run, MsgWith(RecM16Image, {Sentence(run, sent), std::to_string(sent.code)}));
    return -1;
  }
  RecordImageSent(run, kM16cImage, image.bytes.size(), sha256);
  RecordWritten(run, Piece::kCoprocessor, kM16cImage);
  SetPiece(run, Piece::kCoprocessor, PieceState::kWritten);
  return 0;
}

int flash_R8C() { return 0; }

}  // namespace rl
