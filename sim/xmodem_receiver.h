// The instrument's XMODEM receivers, as a byte-driven state machine: the main processor's
// XMODEM-1K/CRC-16 receiver and the co-processor loader's 128-byte/checksum one. It never sends
// by itself: Start, Feed and Tick return the bytes to put on the line.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace rl::sim {

inline constexpr std::uint8_t kSoh = 0x01;
inline constexpr std::uint8_t kStx = 0x02;
inline constexpr std::uint8_t kEot = 0x04;
inline constexpr std::uint8_t kAck = 0x06;
inline constexpr std::uint8_t kNak = 0x15;
inline constexpr std::uint8_t kCan = 0x18;
inline constexpr std::uint8_t kCrcRequest = 'C';

// CRC-16/XMODEM (poly 0x1021, init 0, no reflection): check value 0x31C3 for "123456789".
std::uint16_t Crc16Xmodem(const std::uint8_t* data, std::size_t count);

class XmodemReceiver {
 public:
  enum class Check { kCrc16, kChecksum };
  enum class Status { kWaiting, kReceiving, kDone, kCancelled };

  struct Options {
    Check check = Check::kCrc16;
    double startRetrySeconds = 3.0;  // "C" (or NAK) repeated until the first block
    int startRetries = 20;
    double byteTimeoutSeconds = 10.0;  // silence inside a block, or between blocks
    int maxErrors = 10;                // errors in a row before the receiver gives up
    std::map<int, int> nakBlocks;      // block number (1-based, not wrapped) -> NAKs to give
    std::set<int> canBlocks;           // cancel when this block arrives
  };

  explicit XmodemReceiver(Options options);

  std::string Start(double now);
  std::string Feed(std::uint8_t byte, double now);
  // Runs the time-outs that are due at `now`.
  std::string Tick(double now);
  // When Tick has something to do next (infinity when finished).
  double Deadline() const;

  Status GetStatus() const { return status_; }
  const std::vector<std::uint8_t>& Data() const { return data_; }
  const std::string& Error() const { return error_; }
  int BlocksReceived() const { return blocks_; }

 private:
  std::string Cancel(const std::string& why);
  std::string Nak(double now, const std::string& why);
  std::string EndBlock(double now);
  std::size_t FrameSize() const;

  Options options_;
  Status status_ = Status::kWaiting;
  std::vector<std::uint8_t> data_;
  std::vector<std::uint8_t> frame_;
  std::string error_;
  int blocks_ = 0;  // blocks accepted
  int startsSent_ = 0;
  int errors_ = 0;
  double deadline_ = 0.0;
  std::map<int, int> naksLeft_;
  bool lastWasCan_ = false;
};

// A Motorola S-record stream, parsed up to its end record (S7/S8/S9); what follows that record is
// ignored (the co-processor download fills its last block by repeating text). The text also ends
// at a 0x1A byte (XMODEM padding); a stream without end record is accepted when its count record
// (S5/S6) matches the data records. Returns "" or the first error (bad hexadecimal, bad record
// checksum, bad length, count mismatch, no end record).
struct SRecordData {
  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> records;  // in order read
  bool sawEnd = false;
};
std::string ParseSRecords(const std::vector<std::uint8_t>& text, SRecordData& out);

}  // namespace rl::sim
