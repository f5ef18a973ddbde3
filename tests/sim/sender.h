// The sending end of the instrument's two receivers, written here from the protocols' definitions
// (not from the loader's transfer code, so that each checks the other): XMODEM-1K frames with
// CRC-16, 128-byte frames with the 8-bit sum, S-records, and whole images sent through them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "sim/instrument.h"
#include "tests/sim/line.h"

namespace rl::sim::testing {

// CRC-16/XMODEM bit by bit.
inline std::uint16_t BitwiseCrc(const std::string& data) {
  std::uint16_t crc = 0;
  for (unsigned char c : data) {
    for (int i = 7; i >= 0; --i) {
      const bool top = (crc & 0x8000) != 0;
      const bool bit = ((c >> i) & 1) != 0;
      crc = static_cast<std::uint16_t>(crc << 1);
      if (top != bit) crc ^= 0x1021;
    }
  }
  return crc;
}

inline std::string Frame1k(int number, const std::string& payload) {
  std::string data = payload;
  data.resize(1024, '\0');
  const std::uint16_t crc = BitwiseCrc(data);
  std::string f;
  f += '\x02';
  f += static_cast<char>(number & 0xFF);
  f += static_cast<char>(~number & 0xFF);
  f += data;
  f += static_cast<char>(crc >> 8);
  f += static_cast<char>(crc & 0xFF);
  return f;
}

inline std::string Frame128(int number, const std::string& payload) {
  std::string data = payload;
  // The loader fills a short last block by repeating it.
  while (data.size() < 128) data += payload.substr(0, std::min(payload.size(), 128 - data.size()));
  unsigned sum = 0;
  for (unsigned char c : data) sum += c;
  std::string f;
  f += '\x01';
  f += static_cast<char>(number & 0xFF);
  f += static_cast<char>(~number & 0xFF);
  f += data;
  f += static_cast<char>(sum & 0xFF);
  return f;
}

// One Motorola S-record line: S0/S1/S5/S9 with a 2-byte address, S2/S8 with a 3-byte one.
inline std::string SRecord(int type, std::uint32_t addr, const std::vector<std::uint8_t>& data) {
  const int addrBytes = type == 2 || type == 8 ? 3 : 2;
  std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(addrBytes + data.size() + 1)};
  for (int i = addrBytes - 1; i >= 0; --i) {
    bytes.push_back(static_cast<std::uint8_t>(addr >> (8 * i)));
  }
  bytes.insert(bytes.end(), data.begin(), data.end());
  const unsigned sum = std::accumulate(bytes.begin(), bytes.end(), 0u);
  bytes.push_back(static_cast<std::uint8_t>(~sum));
  std::string s = "S" + std::to_string(type);
  char hex[4];
  for (auto b : bytes) {
    std::snprintf(hex, sizeof hex, "%02X", b);
    s += hex;
  }
  return s + "\r\n";
}

// Erases `dev`, sends `image` to "xmodem -r -k DEV" and returns the instrument's report, up to the
// prompt: after the EOT ("N bytes written to DEV"), or after the first block it did not
// acknowledge (a cancel).
inline std::string WriteImage(Line& line, const std::string& dev, const std::string& image) {
  line.Send("boot -e " + dev + "\r");
  line.Until(kPrompt, 600.0);
  line.Send("xmodem -r -k " + dev + "\r");
  line.Until("C", 5.0);
  int number = 1;
  for (std::size_t off = 0; off < image.size(); off += 1024, ++number) {
    line.Send(Frame1k(number, image.substr(off, 1024)));
    std::string answer = line.Until("\x06", 20.0);
    if (answer.empty() || answer.back() != '\x06') {
      if (answer.find(kPrompt) == std::string::npos) answer += line.Until(kPrompt, 20.0);
      return answer;
    }
  }
  line.Send("\x04");
  return line.Until(kPrompt, 20.0);
}

// Starts the co-processor's loader tool, erases its flash, downloads `text` and leaves the tool.
// Returns what the tool answered from the EOT to its prompt ("Programming flash ... OK" or why
// not).
inline std::string DownloadSRecords(Line& line, const std::string& text, bool erase = true) {
  line.Send("m16lsh -r -f -p\r");
  line.Until(kM16Prompt, 30.0);
  for (int b = 0; erase && b < kM16Blocks; ++b) {
    line.Send("8" + std::to_string(b) + "o");
    line.Until("Ok", 10.0);
  }
  line.Send("4");
  line.Run(0.5);
  line.Send("o");
  line.Until("Start", 5.0);
  line.Run(0.2);
  int number = 1;
  for (std::size_t off = 0; off < text.size(); off += 128, ++number) {
    line.Send(Frame128(number, text.substr(off, 128)));
    const std::string answer = line.Until("\x06", 6.0);
    if (answer.empty() || answer.back() != '\x06') {
      ADD_FAILURE() << "co-processor block " << number << " not acknowledged: " << answer;
      break;
    }
  }
  line.Send("\x04");
  const std::string programmed = line.Until(kM16Prompt, 20.0);
  line.Send("9");
  line.Until(kPrompt, 5.0);
  return programmed;
}

}  // namespace rl::sim::testing
