// XMODEM-1K with CRC-16 to the instrument's own receiver ("xmodem -r -k <partition>").
#include "xfer/xmodem1k.h"

#include <array>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "link/chatter.h"
#include "link/exchange.h"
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

constexpr int kResultRefused = -1;
constexpr int kResultCancelled = -2;
constexpr int kResultFailed = kTransferFailed;

constexpr int kMaxNaks = 5;  // the sixth NAK for one block gives up
constexpr double kCommandTimeout = 3.0;
constexpr double kAnswerTimeout = 15.0;
constexpr double kEotPause = 1.0;
constexpr double kPromptPause = 5.0;
constexpr double kPromptTimeout = 10.0;
constexpr int kPromptLength = 100;
// The receiver answers a block within a second once it is running; two minutes without an ACK,
// NAK or CAN means it is gone, not slow.
constexpr double kBlockAnswerLimit = 120.0;
// A receiver asks for CRC mode within seconds of its command and repeats its "C" every few seconds;
// a far end that goes on sending anything else for this long is not waited for any longer.
constexpr double kStartLimit = 60.0;
// The progress gauge is run for a 20-minute transfer whatever the caller estimated.
constexpr double kProgressMinutes = 20.0;
constexpr double kGaugeRestart = 102.0;

constexpr std::array<std::uint16_t, 256> MakeCrcTable() {
  std::array<std::uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned crc = i << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
    t[i] = static_cast<std::uint16_t>(crc);
  }
  return t;
}
constexpr std::array<std::uint16_t, 256> kCrcTable = MakeCrcTable();

void TraceAndLog(RunContext& run, std::string_view text) {
  Trace(run, text);
  Write_Log(run, text);
}

// A byte that is not the awaited one, shown and logged one per line while the budget lasts.
void TraceByte(RunContext& run, ChatterTrace& chatter, int byte) {
  const char c = static_cast<char>(byte);
  if (!chatter.Take(std::string_view(&c, 1)).empty()) TraceAndLog(run, std::string{c, '\n'});
}

Result Fail(RunContext& run, int code, const MessageTable& cause,
            std::vector<std::string> detail = {}) {
  return TransferFailed(run, code, "XMODEM-1K", cause, std::move(detail));
}

}  // namespace

std::uint16_t crc16_ccitt(const std::uint8_t* data, std::size_t count) {
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < count; ++i)
    crc = static_cast<std::uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ data[i]) & 0xFF]);
  return crc;
}

void BuildFrame1k(std::uint8_t block, const std::uint8_t* data, Frame1k& frame) {
  frame[0] = kStx;
  frame[1] = block;
  frame[2] = static_cast<std::uint8_t>(~block);
  std::copy(data, data + kBlockSize1k, frame.begin() + kHeaderSize);
  const std::uint16_t crc = crc16_ccitt(data, kBlockSize1k);
  frame[kHeaderSize + kBlockSize1k] = static_cast<std::uint8_t>(crc >> 8);
  frame[kHeaderSize + kBlockSize1k + 1] = static_cast<std::uint8_t>(crc & 0xFF);
}

Result SendXModem1k(RunContext& run, const ImageBytes& imageBytes, std::string_view receiveCommand,
                    int /*minutes*/) {
  Line& line = run.line;
  // The transfer is one exchange: nothing else may go out on the line between its blocks.
  const LineGuard held = HoldLine(line);
  // The whole image is in memory before the receiver is started, so an empty image never leaves
  // the instrument waiting in its receiver. The zero tail pads the last block.
  std::vector<std::uint8_t> image;
  std::size_t size = 0;
  if (Result loaded = LoadImageBytes(run, imageBytes, kBlockSize1k, image, size); !loaded.ok())
    return loaded;

  if (!EnvoiCommande(run, receiveCommand, {.timeout = kCommandTimeout, .mode = ExchangeMode::kEcho})
           .ok())
    return Fail(run, kResultFailed, XfCommandeReception);
  const int port = line.portCom.load();
  // What the far end says instead of its answers is shown and logged up to a budget for the whole
  // transfer; the count of the rest goes in before the cause of a failure.
  ChatterTrace chatter;
  const auto fail = [&run, &chatter](int code, const MessageTable& cause,
                                     std::vector<std::string> detail = {}) {
    chatter.Finish(run);
    return Fail(run, code, cause, std::move(detail));
  };

  // Ends at a 3-s silence or, for a far end that keeps talking without asking, at kStartLimit.
  const double startDeadline = CurrentClock().Now() + kStartLimit;
  int c = -1;
  for (;;) {
    c = ComRdByte(port);
    if (c < 0) break;
    TraceByte(run, chatter, c);
    if (c == kCrcRequest) break;
    if (CurrentClock().Now() >= startDeadline)
      return fail(kResultFailed, XfPasDeCDelai, {std::to_string(static_cast<int>(kStartLimit))});
  }
  if (c < 0) return fail(kResultFailed, XfPasDeC);

  // The receiver repeats its "C" while it waits; the next one is dropped so that it is not taken
  // for the answer to the first block.
  SetComTime(port, kAnswerTimeout);
  ComRdByte(port);
  Trace(run, "\r");

  run.val_chrono = 0;
  run.RapportDureeFlash = kProgressMinutes * 60.0 / 100.0;
  run.flag_transfert = 0;

  Frame1k frame{};
  std::uint8_t block = 1;
  std::size_t offset = 0;
  int naks = 0;
  while (offset < size) {
    BuildFrame1k(block, image.data() + offset, frame);
    if (ComWrt(port, frame.data(), static_cast<int>(frame.size())) !=
        static_cast<int>(frame.size()))
      return fail(kResultFailed, XfBlocNonEcrit, {std::to_string(offset / kBlockSize1k + 1)});
    run.flag_transfert = 1;

    const double deadline = CurrentClock().Now() + kBlockAnswerLimit;
    bool resend = false;
    while (!resend) {
      if (run.val_db.load() > kGaugeRestart) run.val_chrono = 0;
      const int answer = ComRdByte(port);
      if (answer == kAck) {
        ++block;
        offset += kBlockSize1k;
        naks = 0;
        break;
      }
      if (answer == kNak) {
        if (++naks > kMaxNaks)
          return fail(kResultRefused, XfBlocRefuse,
                      {std::to_string(offset / kBlockSize1k + 1), std::to_string(naks)});
        resend = true;
        continue;
      }
      if (answer == kCan) return fail(kResultCancelled, XfAnnule);
      if (answer < 0) {
        if (GetRs232Err() != kRs232Timeout)
          return fail(kResultFailed, XfPortBloc, {std::to_string(offset / kBlockSize1k + 1)});
        // A silent read shows as an empty line, one per time-out.
        TraceAndLog(run, "\n");
      } else {
        TraceByte(run, chatter, answer);
      }
      if (CurrentClock().Now() >= deadline) {
        return fail(kResultFailed, XfSansReponseBloc,
                    {std::to_string(offset / kBlockSize1k + 1),
                     std::to_string(static_cast<int>(kBlockAnswerLimit))});
      }
    }
  }
  chatter.Finish(run);
  image.clear();
  image.shrink_to_fit();

  ComWrtByte(port, kEot);
  Delay(kEotPause);
  if (ComRdByte(port) != kAck) return Fail(run, kResultFailed, XfFinNonAcquittee);

  Delay(kPromptPause);
  SetComTime(port, kPromptTimeout);
  std::string text;
  ComRdTerm(port, text, kPromptLength, '$');
  Trace(run, text + "\n");
  Write_Log(run, " \r" + text);
  if (!ContainsNoCase(text, kPrompt)) return Fail(run, kResultFailed, XfInviteAbsente);
  SetComTime(port, kStandingTimeout);
  return Passed();
}

Result SendXModem1k(RunContext& run, std::string_view imagePath, std::string_view receiveCommand,
                    int minutes) {
  ImageBytes image;
  if (Result read = ReadImageFile(run, imagePath, image); !read.ok()) return read;
  return SendXModem1k(run, image, receiveCommand, minutes);
}

}  // namespace rl
