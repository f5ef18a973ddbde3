// Classic XMODEM (128-byte blocks, 8-bit sum) to the co-processor loader tool on the instrument.
#include "xfer/xmodem.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "link/chatter.h"
#include "link/line_lock.h"
#include "link/result.h"
#include "link/shell_protocol.h"
#include "link/trace.h"
#include "platform/clock.h"
#include "platform/serial.h"
#include "platform/text.h"
#include "shell/catalogue.h"
#include "shell/log.h"
#include "shell/run_context.h"
#include "xfer/image_file.h"
#include "xfer/transfer_failure.h"
#include "xfer/xmodem_frame.h"

namespace rl {
namespace {

constexpr int kResultPromptLost = -1;
constexpr int kResultFailed = kTransferFailed;

constexpr int kMaxAttempts = 5;
constexpr double kMenuKeyPause = 0.5;
constexpr double kAnswerTimeout = 5.0;
constexpr double kOneWritePause = 0.05;
constexpr double kBytePause = 0.01;
constexpr double kRetryPause = 0.1;
constexpr double kEotPause = 5.0;
constexpr double kLeavePause = 5.0;
constexpr int kTextReadLength = 1000;
constexpr int kPromptReadLength = 2000;
constexpr double kGaugeRestart = 102.0;
// The loader answers its menu keys and the end of a transfer within a few seconds; two minutes
// without the awaited text means it has stopped talking.
constexpr double kLoaderTextLimit = 120.0;
// Five attempts at 5-s reads end a block in well under a minute; this bound, counted from the
// block's first sending, still holds when the port itself is slow to take the frames.
constexpr double kBlockTimeLimit = 120.0;

Result Fail(RunContext& run, int code, const MessageTable& cause,
            std::vector<std::string> detail = {}) {
  return TransferFailed(run, code, "XMODEM", cause, std::move(detail));
}

// What the loader said to a block, for the log line of a block given up.
std::string DescribeAnswer(int answer) {
  if (answer < 0) return Msg(XfSilence);
  if (answer == kNak) return "NAK";
  if (answer == kCan) return "CAN";
  char text[16];
  std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(answer));
  return text;
}

// Reads until `marker` has come, even split between two reads. A failure when the loader stays
// without it for kLoaderTextLimit (silent or talking of something else) or the port fails. What it
// says meanwhile is shown and logged within the budget of `chatter`.
Result WaitForText(RunContext& run, int port, std::string_view marker, ChatterTrace& chatter) {
  const double deadline = CurrentClock().Now() + kLoaderTextLimit;
  std::string text;
  std::string carry;  // the end of the previous read, too short to hold the marker itself
  for (;;) {
    text.clear();
    ComRd(port, text, kTextReadLength);
    const int status = GetRs232Err();
    run.flag_transfert = 1;
    if (ContainsNoCase(carry + text, marker)) {
      Trace(run, text + "\n");
      Write_Log(run, text);
      FlushInQ(port);
      FlushOutQ(port);
      chatter.Finish(run);
      return Passed();
    }
    if (const std::string_view shown = chatter.Take(text); !shown.empty()) {
      Trace(run, std::string(shown) + "\n");
      Write_Log(run, shown);
    }
    carry += text;
    if (carry.size() >= marker.size()) carry.erase(0, carry.size() - (marker.size() - 1));
    if (status < 0 && status != kRs232Timeout) {
      chatter.Finish(run);
      return Fail(run, kResultFailed, XfPortTexte, {std::string(marker)});
    }
    if (CurrentClock().Now() >= deadline) {
      chatter.Finish(run);
      return Fail(run, kResultFailed, XfTexteAbsent,
                  {std::string(marker), std::to_string(static_cast<int>(kLoaderTextLimit))});
    }
  }
}

// A frame holding a zero byte (block number 0, complement 0, sum 0) or whose fill ran past the
// data field goes out byte by byte with a pause after each data byte and the sum, as the loader
// tool has always been fed such frames; any other frame goes out in one write.
bool WriteFrame(int port, const Frame128& f) {
  if (f.oneWrite) {
    const bool ok = ComWrt(port, f.bytes.data(), static_cast<int>(f.bytes.size())) ==
                    static_cast<int>(f.bytes.size());
    Delay(kOneWritePause);
    return ok;
  }
  for (std::size_t i = 0; i < kHeaderSize; ++i)
    if (ComWrtByte(port, f.bytes[i]) < 0) return false;
  for (std::size_t i = kHeaderSize; i < f.bytes.size(); ++i) {
    if (ComWrtByte(port, f.bytes[i]) < 0) return false;
    Delay(kBytePause);
  }
  return true;
}

}  // namespace

Frame128 BuildFrame128(std::uint8_t block, const std::uint8_t* at) {
  Frame128 f;
  f.bytes[0] = kSoh;
  f.bytes[1] = block;
  f.bytes[2] = static_cast<std::uint8_t>(~block);
  const std::size_t piece = static_cast<std::size_t>(std::find(at, at + kBlockSize128, 0) - at);
  if (piece == 0) return f;
  bool overshoot = false;
  if (piece < kBlockSize128) {
    // The piece is repeated whole until the field is full; when its length does not divide 128
    // the last copy runs past the field, and such a frame never goes out in one write.
    for (std::size_t i = 0; i < kBlockSize128; ++i) f.bytes[kHeaderSize + i] = at[i % piece];
    overshoot = kBlockSize128 % piece != 0;
    f.last = true;
  } else {
    std::copy(at, at + kBlockSize128, f.bytes.begin() + kHeaderSize);
  }
  unsigned sum = 0;
  for (std::size_t i = 0; i < kBlockSize128; ++i) sum += f.bytes[kHeaderSize + i];
  f.bytes[kHeaderSize + kBlockSize128] = static_cast<std::uint8_t>(sum & 0xFF);
  f.oneWrite = !overshoot && std::find(f.bytes.begin(), f.bytes.end(), 0) == f.bytes.end();
  f.valid = true;
  return f;
}

Result SendXModem(RunContext& run, const ImageBytes& imageBytes, int /*minutes*/) {
  Line& line = run.line;
  // The transfer is one exchange: nothing else may go out on the line between its blocks.
  const LineGuard held = HoldLine(line);
  // The image is checked before the loader is asked for anything, so a bad one leaves it in its
  // menu.
  std::vector<std::uint8_t> image;
  std::size_t size = 0;
  if (Result loaded = LoadImageBytes(run, imageBytes, kBlockSize128, image, size); !loaded.ok())
    return loaded;
  if (const void* nul = std::memchr(image.data(), 0, size)) {
    const auto at = static_cast<const std::uint8_t*>(nul) - image.data();
    return Fail(run, kResultFailed, XfNul, {imageBytes.path, std::to_string(at)});
  }
  const int port = line.portCom.load();

  FlushInQ(port);
  FlushOutQ(port);
  ComWrt(port, "4");
  Write_Log(run, " 4\n");
  Delay(kMenuKeyPause);
  FlushOutQ(port);
  ComWrt(port, "o");
  Write_Log(run, " o\n");
  run.Flag_chrono = 1;

  ChatterTrace chatter;
  if (Result started = WaitForText(run, port, "Start", chatter); !started.ok()) return started;
  run.flag_transfert = 0;
  Trace(run, "\r");
  SetComTime(port, kAnswerTimeout);
  run.flag_transfert = 1;

  std::uint8_t block = 1;
  std::size_t offset = 0;
  Result abandoned;  // why a block was given up
  bool lastSent = false;
  while (offset < size && abandoned.ok() && !lastSent) {
    const std::size_t blockNumber = offset / kBlockSize128 + 1;
    const double firstSent = CurrentClock().Now();
    Frame128 frame = BuildFrame128(block, image.data() + offset);
    FlushInQ(port);
    FlushOutQ(port);
    // Every round counts against the block, silent or answered: a loader that answers by turns
    // with a NAK and with silence would otherwise keep the sender going for ever.
    for (int attempt = 1;; ++attempt) {
      run.flag_transfert = 1;
      if (!WriteFrame(port, frame)) {
        abandoned = Fail(run, kResultFailed, XfBlocNonEcrit, {std::to_string(blockNumber)});
        break;
      }
      if (run.val_db.load() > kGaugeRestart) run.val_chrono = 0;
      int answer = ComRdByte(port);
      if (answer == kCan) {
        // The loader tool cancels with two CANs in a row, followed by its menu: the frame is not
        // sent again into that menu. A lone CAN is taken for line noise and the byte after it for
        // the answer.
        answer = ComRdByte(port);
        if (answer == kCan) {
          abandoned = Fail(run, kResultFailed, XfAnnuleBloc, {std::to_string(blockNumber)});
          break;
        }
        if (answer < 0 && GetRs232Err() == kRs232Timeout) answer = kCan;
      }
      if (answer == kAck) {
        offset += kBlockSize128;
        ++block;
        lastSent = frame.last;
        break;
      }
      const bool silent = answer < 0;
      if (silent && GetRs232Err() != kRs232Timeout) {
        abandoned = Fail(run, kResultFailed, XfPortBloc, {std::to_string(blockNumber)});
        break;
      }
      if (answer == kNak) Delay(kRetryPause);
      if (attempt == kMaxAttempts) {
        abandoned = Fail(
            run, kResultFailed, XfBlocTentatives,
            {std::to_string(blockNumber), std::to_string(kMaxAttempts), DescribeAnswer(answer)});
        break;
      }
      if (CurrentClock().Now() - firstSent >= kBlockTimeLimit) {
        abandoned =
            Fail(run, kResultFailed, XfBlocDelai,
                 {std::to_string(blockNumber), std::to_string(static_cast<int>(kBlockTimeLimit)),
                  std::to_string(attempt), DescribeAnswer(answer)});
        break;
      }
      if (silent) {
        // After a silence the block is built afresh and both queues emptied, and it goes again
        // without the retry pause, as the loader tool has always been fed.
        frame = BuildFrame128(block, image.data() + offset);
        FlushInQ(port);
        FlushOutQ(port);
      } else {
        Delay(kRetryPause);
      }
    }
    if (run.val_db.load() > kGaugeRestart) run.val_chrono = 0;
  }
  image.clear();
  image.shrink_to_fit();
  if (!abandoned.ok()) return abandoned;

  Result result;
  ComWrtByte(port, kEot);
  Delay(kEotPause);
  if (ComRdByte(port) != kAck) {
    result = Fail(run, kResultFailed, XfFinNonAcquittee);
  } else {
    run.flag_transfert = 1;
    result = WaitForText(run, port, "OK", chatter);
    run.flag_transfert = 0;
    if (result.ok()) {
      Write_Log(run, "\r\n");
      ComWrt(port, "\r\n");
      run.flag_transfert = 1;
      result = WaitForText(run, port, "BL#", chatter);
      run.flag_transfert = 0;
    }
  }

  // Leaving the loader is always tried once the blocks have gone out, so that the shell is back
  // for whatever the caller does next.
  FlushInQ(port);
  FlushOutQ(port);
  ComWrt(port, "9");
  Write_Log(run, " 9\n");
  Delay(kLeavePause);
  ComWrt(port, "\r\n");
  std::string text;
  ComRdTerm(port, text, kPromptReadLength, '$');
  text = WithoutNul(text + "$");
  if (ContainsNoCase(text, kPromptAfterLoader)) {
    Write_Log(run, " " + text + "\n");
    Trace(run, "\n" + text);
  } else {
    result = Fail(run, kResultPromptLost, XfInviteChargeur);
  }
  run.flag_transfert = 0;
  SetComTime(port, kStandingTimeout);
  return result;
}

Result SendXModem(RunContext& run, std::string_view imagePath, int minutes) {
  ImageBytes image;
  if (Result read = ReadImageFile(run, imagePath, image); !read.ok()) return read;
  return SendXModem(run, image, minutes);
}

}  // namespace rl
