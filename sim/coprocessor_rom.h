// The co-processor's boot ROM in its standard serial programming mode: what answers on the
// co-processor's own serial line when the chip is started with its programming pins set, whatever
// the firmware in its flash. See the top of coprocessor_rom.cpp for what is modelled.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/serial_peer.h"
#include "sim/faults.h"

namespace rl::sim {

// The flash as the loader tool's simulation lays it out: 8 blocks of 32 KB from kRomFlashBase.
inline constexpr std::uint32_t kRomFlashBase = 0x0C0000;
inline constexpr std::uint32_t kRomBlockSize = 0x8000;
inline constexpr int kRomBlocks = 8;
inline constexpr std::uint32_t kRomPageSize = 256;
inline constexpr double kRomEraseSeconds = 0.6;     // one block
inline constexpr double kRomProgramSeconds = 0.01;  // one page, or one lock bit
// A command whose bytes stop coming for this long is dropped, and SRD1 says so.
inline constexpr double kRomReceiveTimeout = 0.5;
inline constexpr long kRomStartBaud = 9600;
// After a reset the chip answers nothing until the host's bit-rate sync: at least this many 0x00
// bytes, then B0, which it echoes.
inline constexpr int kRomSyncZeros = 16;
inline constexpr std::uint8_t kRomSyncCode = 0xB0;

struct RomConfig {
  // The ID code the firmware in the flash carries (the top byte of seven interrupt vectors).
  std::array<std::uint8_t, 7> id{0, 0, 0, 0, 0, 0, 0};
  double eraseSeconds = kRomEraseSeconds;
  double programSeconds = kRomProgramSeconds;
  std::set<int> lockedBlocks;    // locked at power-up
  int eraseErrorBlock = -1;      // erasing this block ends with the erase error
  long programErrorPage = -1;    // programming the page at this address ends with the error
  long weakCell = -1;            // this flash byte keeps bit 0 set when programmed, unnoticed
  double busyLateSeconds = 0.0;  // every erase and program stays busy this much longer
  bool silent = false;           // the chip never answers (not in its programming mode)

  // A fault as "--rom-fault" gives it, "name" or "name=param", one of RomFaults() (sim/faults.h).
  // Throws std::invalid_argument.
  void AddFault(std::string_view text);
};

// Not thread-safe: its owner (the pseudo-terminal front, a test) serialises the calls.
class CoprocessorRom : public SerialPeer {
 public:
  explicit CoprocessorRom(RomConfig config = {});

  void Receive(std::span<const std::uint8_t> bytes, double now) override;
  void Advance(double now) override;
  std::size_t Take(std::span<std::uint8_t> out) override;
  void DiscardPending() override;
  double NextEventTime() const override;

  // --- Inspection and set-up by tests ---
  std::vector<std::uint8_t> Flash(std::uint32_t address, std::size_t count) const;
  bool Synced() const { return synced_; }  // the bit-rate sync was received
  bool IdVerified() const { return (srd1_ & kSrd1IdBits) == kSrd1IdBits; }
  bool Locked(int block) const { return locked_[static_cast<std::size_t>(block)]; }
  long Baud() const { return baud_; }
  std::string Received() const { return received_; }  // every byte received, for diagnostics

 private:
  static constexpr std::uint8_t kSrd1IdBits = 0x0C;

  void Byte(std::uint8_t b, double now);
  void SyncByte(std::uint8_t b, double now);  // a byte before the bit-rate sync was complete
  void Run(double now);  // the command in cmd_ is complete
  void Emit(std::span<const std::uint8_t> bytes, double now);
  bool Busy(double now) const { return now < busyUntil_; }
  bool Accepts() const;  // a command that needs the ID check may run
  bool FlashBlank() const;
  int BlockOf(std::uint32_t address) const;  // -1 outside the flash
  bool EraseBlock(int block);                // false: the erase ended in error
  std::uint8_t Srd(double now) const;

  RomConfig cfg_;
  std::vector<std::uint8_t> flash_;
  std::array<bool, kRomBlocks> locked_{};
  bool lockEnabled_ = true;
  std::uint8_t errors_ = 0;  // SRD's error bits
  std::uint8_t srd1_ = 0;
  long baud_ = kRomStartBaud;
  bool synced_ = false;
  int syncZeros_ = 0;  // 0x00 bytes in a row before the sync's B0
  double busyUntil_ = 0.0;
  std::vector<std::uint8_t> cmd_;
  double lastByte_ = 0.0;
  std::deque<std::pair<double, std::uint8_t>> scheduled_;  // output with the time it is ready
  std::vector<std::uint8_t> ready_;
  std::string received_;
};

}  // namespace rl::sim
