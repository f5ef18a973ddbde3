/*
 * Turns line bytes into an XMODEM transfer and parses the S-record text such a transfer can carry.
 * Start sends the first "C" (or NAK) and arms a deadline. Feed gathers each SOH/STX frame in
 * frame_ until FrameSize is reached, then EndBlock checks it and appends its payload to data_.
 * Tick acts once deadline_ has passed: it repeats the start request while waiting and NAKs a
 * stalled block while receiving. status_, deadline_ and errors_ are shared by all of these, so
 * Start comes first. Every reply is returned to the caller, never written to the line here.
 */
#include "sim/xmodem_receiver.h"

#include <limits>

namespace rl::sim {

namespace {
constexpr std::size_t kHeaderSize = 3;
constexpr std::size_t kSmallBlock = 128;
constexpr std::size_t kLargeBlock = 1024;
constexpr double kNever = std::numeric_limits<double>::infinity();
}  // namespace

// Works MSB-first: each byte is XORed into the top 8 bits, then eight shifts each XOR in 0x1021
// when bit 15 was set. Zero-length input returns 0.
std::uint16_t Crc16Xmodem(const std::uint8_t* data, std::size_t count) {
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < count; ++i) {
    crc = static_cast<std::uint16_t>(crc ^ (data[i] << 8));
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                           : static_cast<std::uint16_t>(crc << 1);
    }
  }
  return crc;
}

// naksLeft_ is declared after options_, so it copies the map already moved in; EndBlock counts it
// down while options_ keeps the configured numbers.
XmodemReceiver::XmodemReceiver(Options options)
    : options_(std::move(options)), naksLeft_(options_.nakBlocks) {}

// This request counts as the first of startRetries. With the defaults (3 s, 20), requests go out
// at 0, 3, … 57 s, and Tick cancels at 60 s.
std::string XmodemReceiver::Start(double now) {
  status_ = Status::kWaiting;
  startsSent_ = 1;
  deadline_ = now + options_.startRetrySeconds;
  return std::string(1, options_.check == Check::kCrc16 ? static_cast<char>(kCrcRequest)
                                                        : static_cast<char>(kNak));
}

// Needs a non-empty frame_. SOH with CRC gives 3 + 128 + 2 = 133 bytes; STX with CRC gives 1029;
// SOH with checksum gives 132.
std::size_t XmodemReceiver::FrameSize() const {
  const std::size_t payload = frame_[0] == kStx ? kLargeBlock : kSmallBlock;
  return kHeaderSize + payload + (options_.check == Check::kCrc16 ? 2 : 1);
}

// With an infinite deadline, Tick does nothing more, and Deadline reports infinity.
std::string XmodemReceiver::Cancel(const std::string& why) {
  status_ = Status::kCancelled;
  error_ = why;
  deadline_ = kNever;
  return std::string(2, static_cast<char>(kCan));
}

// errors_ counts failures in a row. With maxErrors 10, the tenth returns the two CANs instead of a
// NAK.
std::string XmodemReceiver::Nak(double now, const std::string& why) {
  frame_.clear();
  if (++errors_ >= options_.maxErrors) return Cancel("too many errors, last: " + why);
  deadline_ = now + options_.byteTimeoutSeconds;
  return std::string(1, static_cast<char>(kNak));
}

// The deadline only moves for bytes that are kept. So noise while waiting does not delay the next
// "C".
std::string XmodemReceiver::Feed(std::uint8_t byte, double now) {
  if (status_ == Status::kDone || status_ == Status::kCancelled) return {};
  // Only between frames are EOT and CAN control bytes. Inside a frame, every byte is data.
  if (frame_.empty()) {
    if (byte == kEot) {
      status_ = Status::kDone;
      deadline_ = kNever;
      // An EOT is taken at any point between blocks, even before the first one.
      return std::string(1, static_cast<char>(kAck));
    }
    if (byte == kCan) {
      // A lone CAN may be line noise; two in a row are the sender giving up.
      if (lastWasCan_) {
        status_ = Status::kCancelled;
        error_ = "cancelled by the sender";
        deadline_ = kNever;
        return {};
      }
      lastWasCan_ = true;
      return {};
    }
    lastWasCan_ = false;
    if (byte != kSoh && byte != kStx) return {};  // noise between blocks
    // Receiving ends the start requests; from now on a time-out in Tick is a NAK that counts as an
    // error.
    status_ = Status::kReceiving;
  }
  frame_.push_back(byte);
  deadline_ = now + options_.byteTimeoutSeconds;
  if (frame_.size() < FrameSize()) return {};
  return EndBlock(now);
}

// The checks run in this order: number complement, CRC or checksum, duplicate, sequence, injected
// cancel, injected NAK. Only a block that passes them all is appended.
std::string XmodemReceiver::EndBlock(double now) {
  const std::size_t payload = frame_[0] == kStx ? kLargeBlock : kSmallBlock;
  const std::uint8_t number = frame_[1];
  // For block 1, the header holds 0x01 then 0xFE.
  if (static_cast<std::uint8_t>(~frame_[2]) != number) return Nak(now, "bad block number");
  const std::uint8_t* data = frame_.data() + kHeaderSize;
  if (options_.check == Check::kCrc16) {
    // The CRC is sent high byte first.
    const std::uint16_t got = static_cast<std::uint16_t>((frame_[kHeaderSize + payload] << 8) |
                                                         frame_[kHeaderSize + payload + 1]);
    if (got != Crc16Xmodem(data, payload)) return Nak(now, "bad CRC");
  } else {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < payload; ++i) sum = static_cast<std::uint8_t>(sum + data[i]);
    if (sum != frame_[kHeaderSize + payload]) return Nak(now, "bad checksum");
  }
  // sequence is the unwrapped 1-based number that the fault options use. expected wraps: as block
  // 256 is awaited, sequence is 256 and expected is 0.
  const int sequence = blocks_ + 1;
  const auto expected = static_cast<std::uint8_t>(sequence & 0xFF);
  // Checked before the fault options. A block NAKed by nakBlocks was never counted in blocks_, so
  // its resend is not a duplicate.
  if (blocks_ > 0 && number == static_cast<std::uint8_t>(blocks_ & 0xFF)) {
    // The sender missed our ACK and sent the block again.
    frame_.clear();
    errors_ = 0;
    return std::string(1, static_cast<char>(kAck));
  }
  // A wrong number cancels at once instead of NAKing.
  if (number != expected) {
    frame_.clear();
    return Cancel("block " + std::to_string(number) + " out of sequence, expected " +
                  std::to_string(expected));
  }
  if (options_.canBlocks.count(sequence) != 0) {
    frame_.clear();
    return Cancel("cancelled at block " + std::to_string(sequence));
  }
  // This NAK leaves errors_ alone. With nakBlocks {3: 2}, block 3 is NAKed twice and accepted on
  // its third arrival.
  if (auto it = naksLeft_.find(sequence); it != naksLeft_.end() && it->second > 0) {
    --it->second;
    frame_.clear();
    deadline_ = now + options_.byteTimeoutSeconds;
    return std::string(1, static_cast<char>(kNak));
  }
  // The whole payload is kept, including any padding in the last block.
  data_.insert(data_.end(), data, data + payload);
  ++blocks_;
  errors_ = 0;
  frame_.clear();
  return std::string(1, static_cast<char>(kAck));
}

std::string XmodemReceiver::Tick(double now) {
  if (now < deadline_) return {};
  if (status_ == Status::kWaiting) {
    if (startsSent_ >= options_.startRetries) {
      // The CANs returned by Cancel are dropped, so giving up for lack of a sender puts nothing on
      // the line.
      Cancel("no sender");
      return {};
    }
    ++startsSent_;
    deadline_ = now + options_.startRetrySeconds;
    return std::string(1, options_.check == Check::kCrc16 ? static_cast<char>(kCrcRequest)
                                                          : static_cast<char>(kNak));
  }
  if (status_ == Status::kReceiving) return Nak(now, "time-out");
  return {};
}

double XmodemReceiver::Deadline() const {
  return (status_ == Status::kWaiting || status_ == Status::kReceiving) ? deadline_ : kNever;
}

namespace {

// Returns -1 for anything that is not a hexadecimal digit.
int HexDigit(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// Splits the text at CR or LF. Each record must be 'S', a type digit, then hex pairs: a count
// byte, the address, the data and a checksum. For example, "S9030000FC" gives the bytes 03 00 00
// FC. The count of 3 matches the three bytes after it. The sum is 3, and ~3 is 0xFC. The address
// 0x0000 is 2 bytes for S9, so the record ends the stream.
std::string ParseSRecords(const std::vector<std::uint8_t>& text, SRecordData& out) {
  constexpr std::uint8_t kCpmEof = 0x1A;  // XMODEM senders pad the last block with it
  std::size_t pos = 0;
  int lineNo = 0;
  long countRecord = -1;
  while (pos < text.size() && text[pos] != kCpmEof) {
    std::size_t end = pos;
    while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
    // Only one terminator is skipped, so CRLF yields an empty line, which the next pass drops.
    const std::size_t next = end + 1;
    if (end == pos) {
      pos = next;
      continue;
    }
    ++lineNo;
    const std::string where = "record " + std::to_string(lineNo);
    if (text[pos] != 'S' || end - pos < 4) return where + ": not an S-record";
    const int type = HexDigit(text[pos + 1]);
    std::vector<std::uint8_t> bytes;
    // With an odd digit count, the last high digit has no low digit, so lo is -1 and the record
    // fails as bad hexadecimal.
    for (std::size_t i = pos + 2; i + 1 < end + 1 && i < end; i += 2) {
      const int hi = HexDigit(text[i]);
      const int lo = i + 1 < end ? HexDigit(text[i + 1]) : -1;
      if (hi < 0 || lo < 0) return where + ": bad hexadecimal digit";
      bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    if (bytes.empty() || bytes[0] != bytes.size() - 1) return where + ": bad length";
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) sum += bytes[i];
    if (static_cast<std::uint8_t>(~sum) != bytes.back()) return where + ": bad checksum";
    int addressSize = 0;
    switch (type) {
      case 0:
      case 1:
      case 5:
      case 9:
        addressSize = 2;
        break;
      case 2:
      case 6:
      case 8:
        addressSize = 3;
        break;
      case 3:
      case 7:
        addressSize = 4;
        break;
      default:
        return where + ": unknown type S" + std::to_string(type);
    }
    // A record needs at least the count byte, the address and the checksum.
    if (bytes.size() < static_cast<std::size_t>(addressSize) + 2) return where + ": too short";
    std::uint32_t address = 0;
    for (int i = 0; i < addressSize; ++i) address = (address << 8) | bytes[1 + i];
    // Only S1 to S3 keep their data. S0 passes every check but is dropped.
    if (type >= 1 && type <= 3) {
      out.records.emplace_back(
          address, std::vector<std::uint8_t>(bytes.begin() + 1 + addressSize, bytes.end() - 1));
    } else if (type == 5 || type == 6) {
      // The record count comes from the address field; a later S5/S6 overrides an earlier one.
      countRecord = static_cast<long>(address);
    } else if (type >= 7) {
      out.sawEnd = true;
      return {};
    }
    pos = next;
  }
  // Without an end record, a count record that matches tells that nothing was lost.
  if (countRecord >= 0) {
    // Only data records read before the text ran out are counted.
    if (countRecord == static_cast<long>(out.records.size())) return {};
    return "count record says " + std::to_string(countRecord) + " data records, got " +
           std::to_string(out.records.size());
  }
  return "no end record";
}

}  // namespace rl::sim
