// Block frames of the two XMODEM senders, built apart from the line so that they can be checked
// byte for byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace rl {

constexpr std::uint8_t kSoh = 0x01;
constexpr std::uint8_t kStx = 0x02;
constexpr std::uint8_t kEot = 0x04;
constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kNak = 0x15;
constexpr std::uint8_t kCan = 0x18;
constexpr std::uint8_t kCrcRequest = 'C';

constexpr std::size_t kHeaderSize = 3;  // start byte, block number, its complement
constexpr std::size_t kBlockSize1k = 1024;
constexpr std::size_t kFrameSize1k = kHeaderSize + kBlockSize1k + 2;
constexpr std::size_t kBlockSize128 = 128;
constexpr std::size_t kFrameSize128 = kHeaderSize + kBlockSize128 + 1;

using Frame1k = std::array<std::uint8_t, kFrameSize1k>;

// STX, number, complement, the 1024 bytes at `data`, CRC-16 high byte first.
void BuildFrame1k(std::uint8_t block, const std::uint8_t* data, Frame1k& frame);

struct Frame128 {
  std::array<std::uint8_t, kFrameSize128> bytes{};
  bool last = false;      // the piece was shorter than 128 bytes: the transfer ends with it
  bool oneWrite = false;  // the frame may go out in one write (else byte by byte, paced)
  bool valid = false;     // false when the piece starts with a NUL and cannot be filled
};

// SOH, number, complement, 128 data bytes, 8-bit sum. `at` must have 128 readable bytes; the piece
// ends at its first zero byte, and a piece shorter than 128 bytes is repeated to fill the field.
Frame128 BuildFrame128(std::uint8_t block, const std::uint8_t* at);

}  // namespace rl
