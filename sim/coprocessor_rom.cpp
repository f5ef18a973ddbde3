// The co-processor's boot ROM in its standard serial programming mode (asynchronous, 8N1), as the
// chip maker documents it for the M16C family. Modelled:
//
//   00 (16 times or more) B0   the bit-rate sync after a reset: the chip measures the zero bytes
//                          to set its bit-rate generator to 9600 baud and echoes the B0; until
//                          then it answers nothing and takes no command
//   FF mid high            page read: 256 bytes of the page at high:mid:00
//   41 mid high d0..d255   page program (bits can only go from 1 to 0; a byte that does not come
//                          out as sent is a program error)
//   20 mid high D0         block erase of the block holding the address
//   A7 D0                  erase of every block that is not locked
//   70                     read status: SRD, then SRD1
//   50                     clear status: SRD's error bits and SRD1's time-out bit (the ID check's
//                          result stays until the chip is reset)
//   71 mid high            read lock bit: one byte, bit 6 = 1 unlocked, 0 locked (other bits 0)
//   77 mid high D0         lock bit program (locks the block)
//   7A / 75                lock bits enabled (at reset) / disabled (locked blocks may be erased
//                          and programmed; an erase unlocks its block)
//   F5 DF FF 0F 07 id1..7  ID check against the flash bytes at 0FFFDF, 0FFFE3, 0FFFEB, 0FFFEF,
//                          0FFFF3, 0FFFF7, 0FFFFB; no answer, the result is in SRD1
//   FB                     version data: 8 ASCII characters
//   B0 B1 B2 B3 B4         baud rate 9600, 19200, 38400, 57600, 115200: the code is echoed at the
//                          old rate, later output goes at the new one (the chip starts at 9600)
//
// SRD: bit 7 ready (0 busy), bit 5 erase error, bit 4 program error. SRD1: bits 3-2 the ID check
// (00 not verified, 01 mismatch, 11 verified), bit 1 a command's bytes stopped coming (the
// command was dropped). Until an ID check has matched, only read status, ID check, version data
// and the baud-rate commands are taken; every other command is read whole and ignored, unless the
// flash is blank. While an erase or program runs only read status is answered; other bytes are
// lost. A locked block (lock bits enabled) is refused: an erase error or a program error. Output
// goes at the current rate, one byte time after the other.
//
// Not modelled: the download and boot-area commands, read check data, the BUSY line.
#include "sim/coprocessor_rom.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace rl::sim {

namespace {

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

constexpr std::uint8_t kSrdReady = 0x80;
constexpr std::uint8_t kSrdEraseError = 0x20;
constexpr std::uint8_t kSrdProgramError = 0x10;
constexpr std::uint8_t kSrd1IdMismatch = 0x04;
constexpr std::uint8_t kSrd1IdVerified = 0x0C;
constexpr std::uint8_t kSrd1Timeout = 0x02;
constexpr std::uint8_t kLockBitUnlocked = 0x40;

constexpr std::array<std::uint32_t, 7> kIdAddresses = {0x0FFFDF, 0x0FFFE3, 0x0FFFEB, 0x0FFFEF,
                                                       0x0FFFF3, 0x0FFFF7, 0x0FFFFB};
constexpr std::array<long, 5> kBauds = {9600, 19200, 38400, 57600, 115200};
constexpr std::string_view kVersionData = "VER.1.00";
constexpr double kAnswerLatency = 0.001;

// Whole length of a command from its first byte (the ID check's is known from its 5th); 0 for a
// byte that is no command.
std::size_t CommandLength(const std::vector<std::uint8_t>& cmd) {
  switch (cmd[0]) {
    case kPageRead:
    case kReadLock:
      return 3;
    case kPageProgram:
      return 3 + kRomPageSize;
    case kBlockErase:
    case kProgramLock:
      return 4;
    case kEraseAll:
      return 2;
    case kReadStatus:
    case kClearStatus:
    case kLockEnable:
    case kLockDisable:
    case kVersion:
      return 1;
    case kIdCheck:
      return cmd.size() < 5 ? 5 : 5 + static_cast<std::size_t>(cmd[4]);
    default:
      return cmd[0] >= 0xB0 && cmd[0] <= 0xB4 ? 1 : 0;
  }
}

bool NeedsId(std::uint8_t code) {
  return code != kReadStatus && code != kIdCheck && code != kVersion &&
         !(code >= 0xB0 && code <= 0xB4);
}

int ParseInt(const std::string& text, int base) {
  return static_cast<int>(std::stol(text, nullptr, base));
}

bool HexDigits(std::string_view s, std::size_t least, std::size_t most) {
  return s.size() >= least && s.size() <= most && std::all_of(s.begin(), s.end(), [](char c) {
           return std::isxdigit(static_cast<unsigned char>(c)) != 0;
         });
}

bool IdCode(std::string_view p) { return HexDigits(p, 14, 14); }
bool Block(std::string_view p) { return p.size() == 1 && p[0] >= '0' && p[0] < '0' + kRomBlocks; }
bool Address(std::string_view p) { return HexDigits(p, 1, 6); }
bool Seconds(std::string_view p) {
  const std::string text(p);
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  return !text.empty() && *end == '\0' && v >= 0 && v <= 1e6;
}

using enum FaultParam;

constexpr FaultInfo kRomFaults[] = {
    {"id", kRequired, "HEX14", "52344C3039330A",
     "the ID code in the flash (7 bytes in hex), which the ID check must give", IdCode,
     "expects 14 hex digits"},
    {"locked", kRequired, "N", "3", "block N (0-7) is locked at power-up", Block,
     "expects a block number 0-7"},
    {"erase-error", kRequired, "N", "7", "erasing block N (0-7) ends with the erase error", Block,
     "expects a block number 0-7"},
    {"program-error", kRequired, "ADDR", "F0100",
     "programming the page at ADDR (hex) ends with the program error", Address,
     "expects an address in hex"},
    {"weak-cell", kRequired, "ADDR", "F00FF",
     "the flash byte at ADDR (hex) keeps bit 0 set when programmed, and the status says nothing",
     Address, "expects an address in hex"},
    {"busy-late", kRequired, "SECONDS", "3", "every erase and program stays busy SECONDS longer",
     Seconds, "expects seconds"},
    {"silent", kNone, "", "", "the chip never answers, not even the bit-rate sync", nullptr, ""},
};

}  // namespace

std::span<const FaultInfo> RomFaults() { return kRomFaults; }

void RomConfig::AddFault(std::string_view text) {
  std::string name;
  std::string param;
  CheckFault(kRomFaults, text, &name, &param);
  if (name == "silent") {
    silent = true;
  } else if (name == "id") {
    for (std::size_t i = 0; i < id.size(); ++i)
      id[i] = static_cast<std::uint8_t>(ParseInt(param.substr(2 * i, 2), 16));
  } else if (name == "locked") {
    lockedBlocks.insert(ParseInt(param, 10));
  } else if (name == "erase-error") {
    eraseErrorBlock = ParseInt(param, 10);
  } else if (name == "program-error") {
    programErrorPage = ParseInt(param, 16) & ~static_cast<int>(kRomPageSize - 1);
  } else if (name == "weak-cell") {
    weakCell = ParseInt(param, 16);
  } else if (name == "busy-late") {
    busyLateSeconds = std::strtod(param.c_str(), nullptr);
  }
}

CoprocessorRom::CoprocessorRom(RomConfig config) : cfg_(std::move(config)) {
  // What the factory left: firmware in the first three blocks, and the vector table at the top of
  // the last one, each vector's top byte one byte of the ID code.
  flash_.assign(static_cast<std::size_t>(kRomBlocks) * kRomBlockSize, 0xFF);
  for (std::size_t i = 0; i < 3 * kRomBlockSize; ++i)
    flash_[i] = static_cast<std::uint8_t>((i * 13 + 5) ^ (i >> 9));
  for (std::uint32_t v = 0x0FFFDC; v < 0x100000; v += 4) {
    flash_[v - kRomFlashBase] = 0x00;
    flash_[v + 1 - kRomFlashBase] = 0x00;
    flash_[v + 2 - kRomFlashBase] = 0x0C;
    flash_[v + 3 - kRomFlashBase] = 0x00;
  }
  for (std::size_t i = 0; i < kIdAddresses.size(); ++i)
    flash_[kIdAddresses[i] - kRomFlashBase] = cfg_.id[i];
  for (int b : cfg_.lockedBlocks) locked_[static_cast<std::size_t>(b)] = true;
}

void CoprocessorRom::Receive(std::span<const std::uint8_t> bytes, double now) {
  received_.append(bytes.begin(), bytes.end());
  if (cfg_.silent) return;
  for (std::uint8_t b : bytes) Byte(b, now);
}

void CoprocessorRom::SyncByte(std::uint8_t b, double now) {
  if (b == 0x00) {
    ++syncZeros_;
    return;
  }
  if (b == kRomSyncCode && syncZeros_ >= kRomSyncZeros) {
    synced_ = true;
    baud_ = kRomStartBaud;
    Emit(std::span(&b, 1), now);
  }
  syncZeros_ = 0;
}

void CoprocessorRom::Byte(std::uint8_t b, double now) {
  if (!synced_) return SyncByte(b, now);
  if (!cmd_.empty() && now - lastByte_ > kRomReceiveTimeout) {
    cmd_.clear();
    srd1_ |= kSrd1Timeout;
  }
  lastByte_ = now;
  if (Busy(now) && cmd_.empty()) {
    // The flash is being written: the chip reads its status command only.
    if (b == kReadStatus) {
      const std::uint8_t out[] = {Srd(now), srd1_};
      Emit(out, now);
    }
    return;
  }
  cmd_.push_back(b);
  const std::size_t length = CommandLength(cmd_);
  if (length == 0) {
    cmd_.clear();
    return;
  }
  if (cmd_.size() < length) return;
  Run(now);
  cmd_.clear();
}

bool CoprocessorRom::Accepts() const { return IdVerified() || FlashBlank(); }

bool CoprocessorRom::FlashBlank() const {
  return std::all_of(flash_.begin(), flash_.end(), [](std::uint8_t v) { return v == 0xFF; });
}

int CoprocessorRom::BlockOf(std::uint32_t address) const {
  if (address < kRomFlashBase || address >= kRomFlashBase + kRomBlocks * kRomBlockSize) return -1;
  return static_cast<int>((address - kRomFlashBase) / kRomBlockSize);
}

bool CoprocessorRom::EraseBlock(int block) {
  if (block < 0 || block == cfg_.eraseErrorBlock) return false;
  if (lockEnabled_ && locked_[static_cast<std::size_t>(block)]) return false;
  std::fill_n(flash_.begin() + static_cast<std::ptrdiff_t>(block) * kRomBlockSize, kRomBlockSize,
              std::uint8_t{0xFF});
  locked_[static_cast<std::size_t>(block)] = false;
  return true;
}

std::uint8_t CoprocessorRom::Srd(double now) const {
  return static_cast<std::uint8_t>((Busy(now) ? 0 : kSrdReady) | errors_);
}

void CoprocessorRom::Run(double now) {
  const std::uint8_t code = cmd_[0];
  if (NeedsId(code) && !Accepts()) return;  // read whole, ignored
  const std::uint32_t address = cmd_.size() >= 3 ? (static_cast<std::uint32_t>(cmd_[2]) << 16) |
                                                       (static_cast<std::uint32_t>(cmd_[1]) << 8)
                                                 : 0;
  const int block = BlockOf(address);
  const double late = cfg_.busyLateSeconds;
  switch (code) {
    case kPageRead: {
      const std::vector<std::uint8_t> page = Flash(address, kRomPageSize);
      Emit(page, now);
      return;
    }
    case kPageProgram: {
      busyUntil_ = now + cfg_.programSeconds + late;
      if (block < 0 || (lockEnabled_ && locked_[static_cast<std::size_t>(block)]) ||
          static_cast<long>(address) == cfg_.programErrorPage) {
        errors_ |= kSrdProgramError;
        return;
      }
      for (std::uint32_t i = 0; i < kRomPageSize; ++i) {
        std::uint8_t& cell = flash_[address - kRomFlashBase + i];
        cell &= cmd_[3 + i];
        if (cell != cmd_[3 + i]) errors_ |= kSrdProgramError;
        if (static_cast<long>(address + i) == cfg_.weakCell) cell |= 0x01;
      }
      return;
    }
    case kBlockErase:
      if (cmd_[3] != kConfirm) return;
      busyUntil_ = now + cfg_.eraseSeconds + late;
      if (!EraseBlock(block)) errors_ |= kSrdEraseError;
      return;
    case kEraseAll: {
      if (cmd_[1] != kConfirm) return;
      int erased = 0;
      for (int b = 0; b < kRomBlocks; ++b) {
        if (lockEnabled_ && locked_[static_cast<std::size_t>(b)]) continue;
        if (!EraseBlock(b)) errors_ |= kSrdEraseError;
        ++erased;
      }
      busyUntil_ = now + cfg_.eraseSeconds * erased + late;
      return;
    }
    case kReadStatus: {
      const std::uint8_t out[] = {Srd(now), srd1_};
      Emit(out, now);
      return;
    }
    case kClearStatus:
      errors_ = 0;
      srd1_ &= static_cast<std::uint8_t>(~kSrd1Timeout);
      return;
    case kReadLock: {
      if (block < 0) return;
      const std::uint8_t out[] = {static_cast<std::uint8_t>(
          locked_[static_cast<std::size_t>(block)] ? 0 : kLockBitUnlocked)};
      Emit(out, now);
      return;
    }
    case kProgramLock:
      if (cmd_[3] != kConfirm) return;
      busyUntil_ = now + cfg_.programSeconds + late;
      if (block < 0) {
        errors_ |= kSrdProgramError;
        return;
      }
      locked_[static_cast<std::size_t>(block)] = true;
      return;
    case kLockEnable:
      lockEnabled_ = true;
      return;
    case kLockDisable:
      lockEnabled_ = false;
      return;
    case kIdCheck: {
      if (cmd_[1] != 0xDF || cmd_[2] != 0xFF || cmd_[3] != 0x0F || cmd_[4] != kIdAddresses.size())
        return;
      bool match = true;
      for (std::size_t i = 0; i < kIdAddresses.size(); ++i)
        match = match && flash_[kIdAddresses[i] - kRomFlashBase] == cmd_[5 + i];
      srd1_ = static_cast<std::uint8_t>((srd1_ & ~kSrd1IdBits) |
                                        (match ? kSrd1IdVerified : kSrd1IdMismatch));
      return;
    }
    case kVersion:
      Emit(std::span(reinterpret_cast<const std::uint8_t*>(kVersionData.data()),
                     kVersionData.size()),
           now);
      return;
    default: {  // B0..B4: the echo still goes at the old rate
      Emit(std::span(&cmd_[0], 1), now);
      baud_ = kBauds[static_cast<std::size_t>(code - 0xB0)];
      return;
    }
  }
}

void CoprocessorRom::Emit(std::span<const std::uint8_t> bytes, double now) {
  const double byteTime = 10.0 / static_cast<double>(baud_);
  double t = now + kAnswerLatency;
  if (!scheduled_.empty()) t = std::max(t, scheduled_.back().first);
  for (std::uint8_t b : bytes) {
    t += byteTime;
    scheduled_.emplace_back(t, b);
  }
}

void CoprocessorRom::Advance(double now) {
  while (!scheduled_.empty() && scheduled_.front().first <= now) {
    ready_.push_back(scheduled_.front().second);
    scheduled_.pop_front();
  }
}

std::size_t CoprocessorRom::Take(std::span<std::uint8_t> out) {
  const std::size_t n = std::min(out.size(), ready_.size());
  std::copy_n(ready_.begin(), n, out.begin());
  ready_.erase(ready_.begin(), ready_.begin() + static_cast<std::ptrdiff_t>(n));
  return n;
}

void CoprocessorRom::DiscardPending() { ready_.clear(); }

double CoprocessorRom::NextEventTime() const {
  return scheduled_.empty() ? kNever : scheduled_.front().first;
}

std::vector<std::uint8_t> CoprocessorRom::Flash(std::uint32_t address, std::size_t count) const {
  std::vector<std::uint8_t> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t a = address + static_cast<std::uint32_t>(i);
    out.push_back(BlockOf(a) >= 0 ? flash_[a - kRomFlashBase] : 0xFF);
  }
  return out;
}

}  // namespace rl::sim
