// Direct programming of the co-processor through its boot ROM's standard serial programming mode:
// one sender per command of that mode, on the run's line (run.line.portCom). For the co-processor
// whose firmware no longer runs the instrument's loader tool; nothing in the update sequence uses
// them.
//
// Every sender writes its command, reads its answer within a bound, traces a line for the
// technician and logs every byte both ways. 0 (or a non-negative count) on success, negative on
// failure; the reason is logged once.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "shell/run_context.h"

namespace rl {

constexpr int kCoprocOk = 0;
constexpr int kCoprocNoAnswer = -1;   // silence, or fewer bytes than the command answers
constexpr int kCoprocBadAnswer = -2;  // an answer the command never gives
constexpr int kCoprocRefused = -3;    // the ID check failed, or was not passed yet
constexpr int kCoprocFailed = -4;     // the status register reports an erase or program error
constexpr int kCoprocBusy = -5;       // the status register still says busy at the end of the bound
constexpr int kCoprocPortError = -6;  // the port failed
constexpr int kCoprocBadArgument = -7;  // an address outside the flash, a speed the mode lacks
constexpr int kCoprocNoSync = -8;       // the boot ROM never echoed the bit-rate sync

// The co-processor's flash in this instrument: 8 blocks of 32 KB, block i from
// kCoprocFlashBase + i * kCoprocBlockSize; erased bytes read 0xFF.
constexpr std::uint32_t kCoprocFlashBase = 0x0C0000;
constexpr std::uint32_t kCoprocBlockSize = 0x8000;
constexpr int kCoprocBlocks = 8;
constexpr std::uint32_t kCoprocFlashEnd = kCoprocFlashBase + kCoprocBlocks * kCoprocBlockSize;
constexpr std::uint32_t kCoprocPageSize = 256;
constexpr std::size_t kCoprocIdSize = 7;
// The boot ROM talks at this speed after a reset into the programming mode.
constexpr long kCoprocStartBaud = 9600;

using CoprocId = std::array<std::uint8_t, kCoprocIdSize>;
using CoprocPage = std::array<std::uint8_t, kCoprocPageSize>;

// The status register (SRD) and status register 1 (SRD1).
struct CoprocStatus {
  int srd = 0;
  int srd1 = 0;
};
constexpr int kSrdReady = 0x80;  // 0 while the flash is being erased or programmed
constexpr int kSrdEraseError = 0x20;
constexpr int kSrdProgramError = 0x10;
constexpr int kSrdBlockError = 0x08;  // block status after program
constexpr int kSrd1IdMask = 0x0C;     // the ID check: 00 not verified, 01 mismatch, 11 verified
constexpr int kSrd1IdMismatch = 0x04;
constexpr int kSrd1IdVerified = 0x0C;
constexpr int kSrd1Timeout = 0x02;  // a command's bytes stopped coming and it was dropped

// "SRD 80 (ready), SRD1 0C (ID verified)" with every bit that is set named.
std::string DescribeCoprocStatus(const CoprocStatus& status);
// The first address of a block; 0 when the block does not exist.
std::uint32_t CoprocBlockAddress(int block);

// After a reset into its programming mode the boot ROM answers nothing until it has measured the
// host's bit rate: every session starts with this sync, at kCoprocStartBaud, before any other
// command. Sixteen 0x00 bytes paced on the run's clock, then B0, which the ROM echoes; a few
// attempts, then kCoprocNoSync.
int CoprocSync(RunContext& run);
// Sends the ID code for the seven ID addresses; 0 when the status register then says verified,
// kCoprocRefused on a mismatch.
int CoprocIdCheck(RunContext& run, const CoprocId& id);
int CoprocReadStatus(RunContext& run, CoprocStatus* status);
int CoprocClearStatus(RunContext& run);
// The boot ROM's eight characters of version data.
int CoprocVersion(RunContext& run, std::string* version);
// `locked` receives whether the block holding `address` is locked.
int CoprocReadLockBit(RunContext& run, std::uint32_t address, bool* locked);
int CoprocProgramLockBit(RunContext& run, std::uint32_t address);
// Locked blocks are refused (the mode starts so).
int CoprocEnableLockBits(RunContext& run);
// Locked blocks may be erased (which unlocks them) and programmed.
int CoprocDisableLockBits(RunContext& run);
int CoprocEraseBlock(RunContext& run, std::uint32_t address);
int CoprocEraseAll(RunContext& run);  // every unlocked block
// Programs the 256-byte page at `address` (a multiple of 256).
int CoprocProgramPage(RunContext& run, std::uint32_t address, const CoprocPage& data);
int CoprocReadPage(RunContext& run, std::uint32_t address, CoprocPage* data);
// Asks the boot ROM for another speed (9600, 19200, 38400, 57600 or 115200); the caller then
// reopens the port at that speed.
int CoprocSetBaudRate(RunContext& run, long baud);

}  // namespace rl
