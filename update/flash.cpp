#include "update/flash.h"

#include <optional>
#include <string>
#include <utility>

#include "image/preflight.h"
#include "link/exchange.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "platform/uir.h"
#include "shell/catalogue.h"
#include "shell/log.h"
#include "shell/run_context.h"
#include "update/run_record.h"
#include "update/steps.h"
#include "xfer/xmodem1k.h"

namespace rl {

namespace {

// The erase is reported as dots and ends with "erase device" before the final "ok".
constexpr std::string_view kEraseStarted = "erase device";
// The erase command's own time-out: a partition erase takes minutes.
constexpr double kEraseTimeout = 300;

// The piece the partition an erase command names holds.
Piece PieceErasedBy(std::string_view eraseCommand) {
  if (eraseCommand.find("/dev/hd/hdb") != std::string_view::npos) return Piece::kBootloader;
  if (eraseCommand.find("/dev/hd/hdf") != std::string_view::npos) return Piece::kBootstrap;
  if (eraseCommand.find("/dev/hd/hdc") != std::string_view::npos) return Piece::kApplication;
  return Piece::kData;
}

std::string WithoutLineEnd(std::string_view command) {
  return std::string(command.substr(0, command.find_first_of("\r\n")));
}

}  // namespace

bool ReadImageAsChecked(RunContext& run, std::string_view name, ImageBytes& image,
                        std::string& sha256) {
  const std::string path = ImagePath(run, name);
  if (path.empty()) return false;
  const std::optional<RecordedImage> checked = RecordedImageOf(run, name);
  ImageReading reading = ReadImage(path);
  const ImageVerdict& now = reading.verdict;
  std::string change;
  if (!checked || checked->sha256.empty()) {
    change = Msg(RecImageSansVerif);
  } else if (!now.passed() && now.fault != ImageFault::kEmpty) {
    change = MsgWith(RecImageRelue, {Msg(FaultReason(now.fault))});
  } else if (now.size != checked->size) {
    change = MsgWith(RecImageTaille, {std::to_string(now.size), std::to_string(checked->size)});
  } else if (now.sha256 != checked->sha256) {
    change = Msg(RecImageContenu);
  }
  if (!change.empty()) {
    if (checked)
      Write_LogLine(run, MsgWith(RecImageEmpreintes, {path, std::to_string(checked->size),
                                                      checked->sha256, std::to_string(now.size),
                                                      now.sha256.empty() ? "-" : now.sha256}));
    if (!now.detail.empty()) Write_LogLine(run, path + " : " + now.detail);
    LogFailure(run, MsgWith(RecImageChangee, {name, change}));
    return false;
  }
  image.path = path;
  image.bytes = std::move(reading.bytes);
  sha256 = now.sha256;
  return true;
}

int EraseAndWrite(RunContext& run, const EraseWriteStep& step) {
  // The erase, its wait and the transfer are one exchange: nothing may come in between.
  LineGuard line = HoldLine(run.line);
  // The file is read once more before anything is erased, and those bytes are what is sent.
  ImageBytes image;
  std::string sha256;
  if (!ReadImageAsChecked(run, step.imageFile, image, sha256)) return -1;
  // Once the command has gone out the partition may be (partly) erased: only the end of the erase
  // that the instrument reports makes it erased. A refusal leaves it at "erase asked".
  const Piece piece = PieceErasedBy(step.eraseCommand);
  AimPiece(run, piece, step.imageFile);
  SetPiece(run, piece, PieceState::kEraseAsked);
  const Result erase = EnvoiCommande(run, step.eraseCommand,
                                     {.timeout = kEraseTimeout, .mode = ExchangeMode::kProgress});
  if (erase.code == kExchangeNoEnd) {
    // The exchange has logged its cause already.
    RecordFailure(run, Sentence(run, erase));
    return -1;
  }
  if (!erase.ok()) {
    LogFailure(run, MsgWith(RecEffacementSansReponse, {WithoutLineEnd(step.eraseCommand)}));
    return -1;
  }
  if (!ContainsNoCase(erase.text, kEraseStarted)) {
    LogFailure(run, MsgWith(RecEffacementNonDemarre, {WithoutLineEnd(step.eraseCommand)}));
    return -1;
  }
  TimedPhase(run, step.eraseMinutes);
  if (WaitEraseOk(run) < 0) return -1;
  SetPiece(run, piece, PieceState::kErased);
  run.val_chrono = 0;
  SetPiece(run, piece, PieceState::kBeingWritten);
  run.flag_transfert = step.transferFlag;
  Write_Log(run, std::string(step.receiveCommand) + std::string(step.receiveLogEnd));
  Write_Log(run, std::string(step.imageFile) + " \n");
  const Result sent = SendXModem1k(run, image, step.receiveCommand, step.estimate);
  if (!sent.ok()) {
    SetPiece(run, piece, PieceState::kFailed);
    LogFailure(run, MsgWith(RecImageNonEcrite,
                            {step.imageFile, Sentence(run, sent), std::to_string(sent.code)}));
    return -1;
  }
  RecordImageSent(run, step.imageFile, image.bytes.size(), sha256);
  RecordWritten(run, piece, step.imageFile);
  SetPiece(run, piece, PieceState::kWritten);
  return 0;
}

int flash_Appli(RunContext& run) {
  FlushPort(run);
  run.line.reponse.clear();
  const EraseWriteStep step{
      "boot -e /dev/hd/hdc\r", "xmodem -r -k /dev/hd/hdc\r", kImageApplication, 10, 1, 16, "\n"};
  return EraseAndWrite(run, step);
}

int flash_DATA(RunContext& run) {
  FlushPort(run);
  run.line.reponse.clear();
  const EraseWriteStep step{
      "boot -e /dev/hd/hdd\r", "xmodem -r -k /dev/hd/hdd\r", kImageData, 3, 0, 38, "\n"};
  const int result = EraseAndWrite(run, step);
  run.flag_transfert = 0;
  return result;
}

}  // namespace rl
