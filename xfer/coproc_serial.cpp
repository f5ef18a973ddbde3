// The co-processor boot ROM's standard serial programming commands. The ROM answers only what a
// command asks for (no acknowledgement): the status register, read after every command that
// changes something, tells whether it ran, whether the ID check let it run, and how it ended.
#include "xfer/coproc_serial.h"

#include <cstdio>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/serial.h"
#include "shell/log.h"
#include "shell/reporter.h"
#include "shell/run_context.h"

namespace rl {
namespace {

// Command bytes of the boot ROM's serial mode; each sender puts one first in its write, or right
// after kClearStatus.
constexpr std::uint8_t kPageRead = 0xFF;
constexpr std::uint8_t kPageProgram = 0x41;
constexpr std::uint8_t kBlockErase = 0x20;
constexpr std::uint8_t kEraseAll = 0xA7;
constexpr std::uint8_t kReadStatus = 0x70;
constexpr std::uint8_t kClearStatus = 0x50;
constexpr std::uint8_t kReadLock = 0x71;
constexpr std::uint8_t kProgramLock = 0x77;
constexpr std::uint8_t kLockEnable = 0x7A;
constexpr std::uint8_t kLockDisable = 0x75;
constexpr std::uint8_t kIdCheck = 0xF5;
constexpr std::uint8_t kVersion = 0xFB;
constexpr std::uint8_t kConfirm = 0xD0;
// In the one-byte answer to kReadLock, this bit set means unlocked, so a clear bit reads as
// locked.
constexpr std::uint8_t kLockBitUnlocked = 0x40;
// CoprocVersion reads exactly this many bytes and keeps them only when every one is printable
// ASCII.
constexpr std::size_t kVersionSize = 8;

// The ID code's bytes sit at the top of seven interrupt vectors; the command names the first.
constexpr std::uint32_t kIdFirstAddress = 0x0FFFDF;

// Pairs a speed with the command byte that asks for it; the first entry also gives the sync its
// command.
struct BaudCommand {
  long baud;
  std::uint8_t code;
};
constexpr BaudCommand kBaudCommands[] = {
    {9600, 0xB0}, {19200, 0xB1}, {38400, 0xB2}, {57600, 0xB3}, {115200, 0xB4}};

// The bit-rate sync: zero bytes the ROM measures, each given time to be measured (20 to 40 ms
// apart), then the starting speed's own command, which it echoes once it has set its bit rate.
constexpr int kSyncZeros = 16;
// 25 ms between zeros sits inside the 20 to 40 ms window, so the zeros alone take 0.4 s per
// attempt.
constexpr double kSyncZeroPause = 0.025;
constexpr int kSyncAttempts = 3;
// The sync code is taken from the first entry; this keeps it the command for the speed the ROM
// starts at.
static_assert(kBaudCommands[0].baud == kCoprocStartBaud);
constexpr std::uint8_t kSyncCode = kBaudCommands[0].code;

// A short answer comes within a few byte times; a page of 256 bytes takes 0.27 s at 9600 baud.
constexpr double kShortAnswerTimeout = 1.0;
// Three seconds leaves over ten times the 0.27 s a full page needs at the starting speed.
constexpr double kPageAnswerTimeout = 3.0;
// How long the status may say busy: a block erase takes well under a second, programming a page
// or a lock bit some milliseconds; the bounds leave room for a slow chip, not for a dead one.
constexpr double kEraseLimit = 10.0;
// One erase bound per block: 10 s times 8 blocks gives 80 s for the whole flash.
constexpr double kEraseAllLimit = kEraseLimit * kCoprocBlocks;
constexpr double kProgramLimit = 1.0;
// Pause between status reads while busy; with the 1 s program bound this allows at most about
// fifty polls.
constexpr double kBusyPollPause = 0.02;

// Logs the reason with the M16C prefix and hands back `result` unchanged, so each failure path is
// a single return.
int Fail(RunContext& run, int result, const std::string& why) {
  Write_Log(run, "M16C: " + why + "\n");
  return result;
}

// One line of the trace box.
void TraceLine(RunContext& run, const std::string& line) { run.reporter.Trace(line + "\n"); }

// Space-separated two-digit hex, e.g. {0x70, 0x0C} gives "70 0C"; `two` holds the separator, two
// digits and the terminator.
std::string Hex(const std::uint8_t* bytes, std::size_t count) {
  std::string out;
  out.reserve(count * 3);
  char two[4];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(two, sizeof two, "%s%02X", i == 0 ? "" : " ", bytes[i]);
    out += two;
  }
  return out;
}

// Six hex digits, the width of a flash address: 0x0C8000 gives "0C8000".
std::string HexAddress(std::uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "%06X", address);
  return text;
}

// Writes a command after emptying the input queue, so that nothing left from an earlier answer
// is taken for this one's.
int Send(RunContext& run, const std::vector<std::uint8_t>& bytes, const std::string& what) {
  const int port = run.line.portCom.load();
  FlushInQ(port);
  Write_Log(run, "M16C > " + Hex(bytes.data(), bytes.size()) + "\n");
  const int count = static_cast<int>(bytes.size());
  // Any count short of the whole command is a port failure; nothing is retried here.
  if (ComWrt(port, bytes.data(), count) != count)
    return Fail(run, kCoprocPortError, what + ": the command could not be written to the port");
  return kCoprocOk;
}

// Reads exactly `count` bytes within `timeout`; the port's standing time-out is left as it was.
int Receive(RunContext& run, std::uint8_t* out, std::size_t count, double timeout,
            const std::string& what) {
  const int port = run.line.portCom.load();
  // The standing time-out is saved and put back after the read, so later reads on the port keep
  // their own bound.
  const double standing = GetComTime(port);
  SetComTime(port, timeout);
  std::string got;
  ComRd(port, got, static_cast<int>(count));
  const int status = GetRs232Err();
  SetComTime(port, standing);
  Write_Log(run,
            "M16C < " +
                (got.empty() ? std::string("(nothing)")
                             : Hex(reinterpret_cast<const std::uint8_t*>(got.data()), got.size())) +
                "\n");
  // A time-out is not a port failure: it leaves a short answer, which the next test reports as no
  // answer.
  if (status < 0 && status != kRs232Timeout)
    return Fail(run, kCoprocPortError, what + ": the port failed while waiting for the answer");
  // E.g. one byte of the two-byte status answer gives ": 1 of 2 answer bytes within 1.0 s".
  if (got.size() < count) {
    char why[160];
    std::snprintf(why, sizeof why, ": %zu of %zu answer bytes within %.1f s", got.size(), count,
                  timeout);
    return Fail(run, kCoprocNoAnswer, what + why);
  }
  // `out` is filled only on success, so a failed read leaves the caller's buffer as it was.
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(got[i]);
  return kCoprocOk;
}

// The status read without a trace line, for senders that judge the status themselves; its bytes
// are still logged. The first answer byte is SRD, the second SRD1.
int ReadStatusQuietly(RunContext& run, CoprocStatus* status, const std::string& what) {
  if (const int r = Send(run, {kReadStatus}, what); r < 0) return r;
  std::uint8_t answer[2];
  if (const int r = Receive(run, answer, 2, kShortAnswerTimeout, what + " (status)"); r < 0)
    return r;
  status->srd = answer[0];
  status->srd1 = answer[1];
  return kCoprocOk;
}

// The ROM ignores a command that needs the ID check while the check has not passed, silently.
int RequireIdVerified(RunContext& run, const CoprocStatus& status, const std::string& what) {
  // Only both ID bits set passes: mismatch (0x04), not checked (0) and any other value are all
  // refusals.
  if ((status.srd1 & kSrd1IdMask) == kSrd1IdVerified) return kCoprocOk;
  TraceLine(run, what + ": refused, the ID check has not been passed");
  return Fail(run, kCoprocRefused,
              what + ": the ID check has not been passed (" + DescribeCoprocStatus(status) +
                  "); the command was ignored");
}

// After a command that erases or programs: the status read until it says ready, within `limit`,
// then its error bits and the ID check.
int FinishWrite(RunContext& run, double limit, const std::string& what) {
  // The deadline is fixed before the first poll, so time spent in the reads themselves counts
  // against `limit`.
  const double deadline = CurrentClock().Now() + limit;
  CoprocStatus status;
  for (;;) {
    if (const int r = ReadStatusQuietly(run, &status, what); r < 0) return r;
    // Ready is tested before the deadline, so a status that turns ready on the last poll still
    // succeeds.
    if ((status.srd & kSrdReady) != 0) break;
    if (CurrentClock().Now() >= deadline) {
      char why[64];
      std::snprintf(why, sizeof why, ": still busy after %.1f s (", limit);
      TraceLine(run, what + ": still busy");
      return Fail(run, kCoprocBusy, what + why + DescribeCoprocStatus(status) + ")");
    }
    Delay(kBusyPollPause);
  }
  // Tested only once ready: a command the ROM ignored leaves it ready too, so ready alone does not
  // show that the command ran.
  if (const int r = RequireIdVerified(run, status, what); r < 0) return r;
  // Any of the three error bits fails the write; the ID test comes first so a refusal is reported
  // as a refusal, not as an error.
  if ((status.srd & (kSrdEraseError | kSrdProgramError | kSrdBlockError)) != 0) {
    TraceLine(run, what + ": failed, " + DescribeCoprocStatus(status));
    return Fail(run, kCoprocFailed, what + " failed: " + DescribeCoprocStatus(status));
  }
  return kCoprocOk;
}

// Half-open range: kCoprocFlashEnd is 0x100000 (0x0C0000 + 8 * 0x8000), so 0x0FFFFF is the last
// address accepted.
bool InFlash(std::uint32_t address) {
  return address >= kCoprocFlashBase && address < kCoprocFlashEnd;
}

// Address bits 8 to 15 and 16 to 23; the commands built here send no low byte, so 0x0C8123 goes
// out as 81 0C.
std::uint8_t Middle(std::uint32_t address) { return static_cast<std::uint8_t>(address >> 8); }
std::uint8_t High(std::uint32_t address) { return static_cast<std::uint8_t>(address >> 16); }

// A command with no answer of its own that needs the ID check, confirmed by the status read after
// it.
int SendConfirmed(RunContext& run, const std::vector<std::uint8_t>& bytes,
                  const std::string& what) {
  // Unlike FinishWrite there is no busy wait and no error-bit test: only the ID check decides.
  if (const int r = Send(run, bytes, what); r < 0) return r;
  CoprocStatus status;
  if (const int r = ReadStatusQuietly(run, &status, what); r < 0) return r;
  if (const int r = RequireIdVerified(run, status, what); r < 0) return r;
  TraceLine(run, what + ": done");
  return kCoprocOk;
}

// After silence from a command that needs the ID check, the status says whether the check was the
// reason; `result` stands otherwise.
int ExplainSilence(RunContext& run, int result, const std::string& what) {
  // Only silence is explained; a port failure or any other result passes through untouched.
  if (result != kCoprocNoAnswer) return result;
  CoprocStatus status;
  // If the status read itself fails, the result stays kCoprocNoAnswer; a refusal has already been
  // logged by RequireIdVerified.
  if (ReadStatusQuietly(run, &status, what) == kCoprocOk &&
      RequireIdVerified(run, status, what) < 0)
    return kCoprocRefused;
  TraceLine(run, what + ": no answer");
  return result;
}

}  // namespace

// The masks keep each register to two hex digits; e.g. SRD 0xB0 reads "SRD B0 (ready, erase error,
// program error)".
std::string DescribeCoprocStatus(const CoprocStatus& status) {
  char head[48];
  std::snprintf(head, sizeof head, "SRD %02X (", status.srd & 0xFF);
  std::string text = head;
  text += (status.srd & kSrdReady) != 0 ? "ready" : "busy";
  if ((status.srd & kSrdEraseError) != 0) text += ", erase error";
  if ((status.srd & kSrdProgramError) != 0) text += ", program error";
  if ((status.srd & kSrdBlockError) != 0) text += ", block error after program";
  std::snprintf(head, sizeof head, "), SRD1 %02X (", status.srd1 & 0xFF);
  text += head;
  // The two ID bits give four values; the default case catches 0x08, the only one left unnamed.
  switch (status.srd1 & kSrd1IdMask) {
    case kSrd1IdVerified:
      text += "ID verified";
      break;
    case kSrd1IdMismatch:
      text += "ID mismatch";
      break;
    case 0:
      text += "ID not checked";
      break;
    default:
      text += "ID check bits reserved value";
      break;
  }
  if ((status.srd1 & kSrd1Timeout) != 0) text += ", data receive time-out";
  return text + ")";
}

std::uint32_t CoprocBlockAddress(int block) {
  // An out-of-range block gives 0, which lies outside the flash, so any sender given it refuses
  // with kCoprocBadArgument; block 3 gives 0x0D8000.
  if (block < 0 || block >= kCoprocBlocks) return 0;
  return kCoprocFlashBase + static_cast<std::uint32_t>(block) * kCoprocBlockSize;
}

int CoprocSync(RunContext& run) {
  const std::string what = "bit-rate sync";
  const int port = run.line.portCom.load();
  std::string answers;
  for (int attempt = 1; attempt <= kSyncAttempts; ++attempt) {
    // Each attempt starts from an empty input queue, so a late echo from an earlier attempt is not
    // taken for this one's.
    FlushInQ(port);
    char logLine[96];
    std::snprintf(logLine, sizeof logLine, "M16C > 00 x%d, one every %.0f ms (attempt %d of %d)\n",
                  kSyncZeros, kSyncZeroPause * 1000, attempt, kSyncAttempts);
    Write_Log(run, logLine);
    // Written one at a time with a pause after each, so each zero reaches the ROM as a separate
    // byte to measure.
    for (int i = 0; i < kSyncZeros; ++i) {
      const std::uint8_t zero = 0x00;
      if (ComWrt(port, &zero, 1) != 1)
        return Fail(run, kCoprocPortError,
                    what + ": the zero bytes could not be written to the port");
      Delay(kSyncZeroPause);
    }
    // Send empties the input queue again, dropping whatever the zeros drew from the ROM before the
    // echo is awaited.
    if (const int r = Send(run, {kSyncCode}, what); r < 0) return r;
    std::uint8_t echo = 0;
    const int r = Receive(run, &echo, 1, kShortAnswerTimeout, what);
    // A port failure ends the sync at once; silence or a wrong byte only uses up an attempt.
    if (r == kCoprocPortError) return r;
    if (r == kCoprocOk && echo == kSyncCode) {
      TraceLine(run, "boot ROM synchronised at " + std::to_string(kCoprocStartBaud) + " baud");
      return kCoprocOk;
    }
    // Wrong echoes are gathered for the failure message, e.g. " (answered 00, 00", which is closed
    // with ")" there.
    if (r == kCoprocOk) answers += (answers.empty() ? " (answered " : ", ") + Hex(&echo, 1);
  }
  TraceLine(run, what + ": no answer from the boot ROM");
  return Fail(run, kCoprocNoSync,
              what + ": no echo of " + Hex(&kSyncCode, 1) + " after " +
                  std::to_string(kSyncAttempts) + " attempts" +
                  (answers.empty() ? "" : answers + ")") +
                  "; the boot ROM is not in its serial programming mode, or not "
                  "on this line");
}

int CoprocIdCheck(RunContext& run, const CoprocId& id) {
  const std::string what = "ID check";
  // Twelve bytes: the command, the first ID address low, middle and high (DF FF 0F), the length 7,
  // then the seven ID bytes.
  std::vector<std::uint8_t> bytes{kIdCheck, static_cast<std::uint8_t>(kIdFirstAddress),
                                  Middle(kIdFirstAddress), High(kIdFirstAddress),
                                  static_cast<std::uint8_t>(kCoprocIdSize)};
  bytes.insert(bytes.end(), id.begin(), id.end());
  if (const int r = Send(run, bytes, what); r < 0) return r;
  CoprocStatus status;
  // The check has no answer of its own; the status read straight after it tells whether the ROM
  // accepted the code.
  if (const int r = ReadStatusQuietly(run, &status, what); r < 0) return r;
  if ((status.srd1 & kSrd1IdMask) == kSrd1IdVerified) {
    TraceLine(run, "ID check: verified");
    return kCoprocOk;
  }
  TraceLine(run, "ID check: refused");
  return Fail(run, kCoprocRefused,
              "ID " + Hex(id.data(), id.size()) + " refused: " + DescribeCoprocStatus(status));
}

int CoprocReadStatus(RunContext& run, CoprocStatus* status) {
  const int r = ReadStatusQuietly(run, status, "read status");
  // On failure *status is left as it was, because ReadStatusQuietly writes it only after both
  // bytes have come.
  if (r < 0) {
    TraceLine(run, "read status: no answer");
    return r;
  }
  TraceLine(run, "status: " + DescribeCoprocStatus(*status));
  return kCoprocOk;
}

int CoprocClearStatus(RunContext& run) {
  const std::string what = "clear status";
  if (const int r = Send(run, {kClearStatus}, what); r < 0) return r;
  CoprocStatus status;
  if (const int r = ReadStatusQuietly(run, &status, what); r < 0) return r;
  // Clear status needs the ID check; without it the command was ignored, so that is tested before
  // the error bits.
  if (const int r = RequireIdVerified(run, status, what); r < 0) return r;
  // After a clear, any error bit or the receive time-out bit still set means the clear did not
  // take.
  if ((status.srd & (kSrdEraseError | kSrdProgramError | kSrdBlockError)) != 0 ||
      (status.srd1 & kSrd1Timeout) != 0)
    return Fail(run, kCoprocBadAnswer,
                what + ": the status still holds errors: " + DescribeCoprocStatus(status));
  TraceLine(run, "status cleared");
  return kCoprocOk;
}

int CoprocVersion(RunContext& run, std::string* version) {
  const std::string what = "version data";
  if (const int r = Send(run, {kVersion}, what); r < 0) return r;
  std::uint8_t answer[kVersionSize];
  if (const int r = Receive(run, answer, kVersionSize, kShortAnswerTimeout, what); r < 0) {
    TraceLine(run, what + ": no answer");
    return r;
  }
  std::string text;
  // Each of the eight bytes must lie between 0x20 and 0x7E; *version is set only when all of them
  // do.
  for (std::uint8_t c : answer) {
    if (c < 0x20 || c > 0x7E)
      return Fail(run, kCoprocBadAnswer, what + ": not ASCII text: " + Hex(answer, kVersionSize));
    text.push_back(static_cast<char>(c));
  }
  *version = text;
  TraceLine(run, "boot ROM version " + text);
  return kCoprocOk;
}

int CoprocReadLockBit(RunContext& run, std::uint32_t address, bool* locked) {
  const std::string what = "lock bit of " + HexAddress(address);
  if (!InFlash(address)) return Fail(run, kCoprocBadArgument, what + ": not in the flash");
  if (const int r = Send(run, {kReadLock, Middle(address), High(address)}, what); r < 0) return r;
  std::uint8_t answer = 0;
  if (const int r = Receive(run, &answer, 1, kShortAnswerTimeout, what); r < 0)
    return ExplainSilence(run, r, what);
  *locked = (answer & kLockBitUnlocked) == 0;
  TraceLine(run, what + (*locked ? ": locked" : ": unlocked"));
  return kCoprocOk;
}

int CoprocProgramLockBit(RunContext& run, std::uint32_t address) {
  const std::string what = "lock of the block at " + HexAddress(address);
  if (!InFlash(address)) return Fail(run, kCoprocBadArgument, what + ": not in the flash");
  // Clear status goes in the same write, so the error bits FinishWrite reads belong to this
  // command; kConfirm ends it.
  if (const int r =
          Send(run, {kClearStatus, kProgramLock, Middle(address), High(address), kConfirm}, what);
      r < 0)
    return r;
  // A lock bit is bounded like a page program, at 1 s, not like an erase.
  if (const int r = FinishWrite(run, kProgramLimit, what); r < 0) return r;
  TraceLine(run, what + ": locked");
  return kCoprocOk;
}

int CoprocEnableLockBits(RunContext& run) {
  // Enable and disable answer nothing, so success rests on the status read after them.
  return SendConfirmed(run, {kLockEnable}, "lock bits enabled");
}

int CoprocDisableLockBits(RunContext& run) {
  return SendConfirmed(run, {kLockDisable}, "lock bits disabled");
}

int CoprocEraseBlock(RunContext& run, std::uint32_t address) {
  const std::string what = "erase of the block at " + HexAddress(address);
  // Any address in the flash is accepted here; unlike a page, no alignment is required.
  if (!InFlash(address)) return Fail(run, kCoprocBadArgument, what + ": not in the flash");
  if (const int r =
          Send(run, {kClearStatus, kBlockErase, Middle(address), High(address), kConfirm}, what);
      r < 0)
    return r;
  if (const int r = FinishWrite(run, kEraseLimit, what); r < 0) return r;
  TraceLine(run, what + ": erased");
  return kCoprocOk;
}

int CoprocEraseAll(RunContext& run) {
  const std::string what = "erase of all unlocked blocks";
  // No address is sent: the ROM erases every unlocked block, which is why the 80 s bound applies.
  if (const int r = Send(run, {kClearStatus, kEraseAll, kConfirm}, what); r < 0) return r;
  if (const int r = FinishWrite(run, kEraseAllLimit, what); r < 0) return r;
  TraceLine(run, what + ": erased");
  return kCoprocOk;
}

int CoprocProgramPage(RunContext& run, std::uint32_t address, const CoprocPage& data) {
  const std::string what = "program of the page at " + HexAddress(address);
  // A page must start on a 256-byte boundary: 0x0C0100 passes, 0x0C0180 is refused.
  if (!InFlash(address) || address % kCoprocPageSize != 0)
    return Fail(run, kCoprocBadArgument, what + ": not a page of the flash");
  // 260 bytes in one write: clear status, the command, the address's middle and high bytes, then
  // the 256 data bytes.
  std::vector<std::uint8_t> bytes{kClearStatus, kPageProgram, Middle(address), High(address)};
  bytes.insert(bytes.end(), data.begin(), data.end());
  if (const int r = Send(run, bytes, what); r < 0) return r;
  if (const int r = FinishWrite(run, kProgramLimit, what); r < 0) return r;
  TraceLine(run, what + ": programmed");
  return kCoprocOk;
}

int CoprocReadPage(RunContext& run, std::uint32_t address, CoprocPage* data) {
  const std::string what = "read of the page at " + HexAddress(address);
  if (!InFlash(address) || address % kCoprocPageSize != 0)
    return Fail(run, kCoprocBadArgument, what + ": not a page of the flash");
  if (const int r = Send(run, {kPageRead, Middle(address), High(address)}, what); r < 0) return r;
  // Read straight into the caller's page, which Receive fills only once all 256 bytes have come.
  if (const int r = Receive(run, data->data(), kCoprocPageSize, kPageAnswerTimeout, what); r < 0)
    return ExplainSilence(run, r, what);
  TraceLine(run, what + ": read");
  return kCoprocOk;
}

int CoprocSetBaudRate(RunContext& run, long baud) {
  const std::string what = "speed " + std::to_string(baud);
  const BaudCommand* command = nullptr;
  // Only the five table speeds are accepted; e.g. 14400 finds no entry and is refused before
  // anything is written.
  for (const BaudCommand& c : kBaudCommands)
    if (c.baud == baud) command = &c;
  if (!command)
    return Fail(run, kCoprocBadArgument, what + ": not a speed of the programming mode");
  if (const int r = Send(run, {command->code}, what); r < 0) return r;
  std::uint8_t echo = 0;
  // The echo is read at the port's current speed; reopening the port at `baud` is left to the
  // caller.
  if (const int r = Receive(run, &echo, 1, kShortAnswerTimeout, what); r < 0) {
    TraceLine(run, what + ": no answer");
    return r;
  }
  // A byte other than the command's own is refused, even though something did answer.
  if (echo != command->code) {
    char why[64];
    std::snprintf(why, sizeof why, ": answered %02X instead of %02X", echo, command->code);
    return Fail(run, kCoprocBadAnswer, what + why);
  }
  TraceLine(run, "boot ROM now at " + std::to_string(baud) + " baud");
  return kCoprocOk;
}

}  // namespace rl
