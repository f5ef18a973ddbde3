// rl4093-tool send1k, sendm16c, srec and crc16: the image transfers and image files on their own.
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "app/tool/tool.h"
#include "image/srecord.h"
#include "shell/state.h"
#include "xfer/xmodem.h"
#include "xfer/xmodem1k.h"

namespace rl::tool {
namespace {

// SHA-256 (FIPS 180-4), enough to fingerprint the 512-KiB image buffer.
class Sha256 {
 public:
  void Update(const std::uint8_t* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      block_[fill_++] = data[i];
      if (fill_ == block_.size()) {
        Compress();
        fill_ = 0;
      }
    }
    bits_ += static_cast<std::uint64_t>(n) * 8;
  }

  std::string HexDigest() {
    const std::uint64_t bits = bits_;
    const std::uint8_t one = 0x80;
    Update(&one, 1);
    const std::uint8_t zero = 0;
    while (fill_ != 56) Update(&zero, 1);
    std::array<std::uint8_t, 8> length{};
    for (int i = 0; i < 8; ++i) length[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    Update(length.data(), length.size());
    std::string hex;
    char two[3];
    for (std::uint32_t word : h_) {
      for (int shift = 24; shift >= 0; shift -= 8) {
        std::snprintf(two, sizeof two, "%02x", (word >> shift) & 0xFF);
        hex += two;
      }
    }
    return hex;
  }

 private:
  static std::uint32_t Rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

  void Compress() {
    static constexpr std::array<std::uint32_t, 64> k = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
        0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
        0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
        0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
        0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
        0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
        0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
        0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
        0xc67178f2};
    std::array<std::uint32_t, 64> w{};
    for (int i = 0; i < 16; ++i)
      w[i] = static_cast<std::uint32_t>(block_[4 * i]) << 24 |
             static_cast<std::uint32_t>(block_[4 * i + 1]) << 16 |
             static_cast<std::uint32_t>(block_[4 * i + 2]) << 8 | block_[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6],
                  h = h_[7];
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t t1 =
          h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      const std::uint32_t t2 =
          (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
    h_[4] += e;
    h_[5] += f;
    h_[6] += g;
    h_[7] += h;
  }

  std::array<std::uint32_t, 8> h_ = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::array<std::uint8_t, 64> block_{};
  std::size_t fill_ = 0;
  std::uint64_t bits_ = 0;
};

int Finish(int result) {
  std::cout << result << "\n";
  std::cout.flush();
  return result >= 0 ? kExitOk : kExitFailed;
}

int Send1k(const std::vector<std::string>& args) {
  Options o =
      ParseOptions(args, {kPortOption, kTimeScaleOption, {"--image", true}, {"--command", true}});
  if (!o.error.empty()) return UsageError("send1k", o.error);
  double timeScale = 1.0;
  if (!o.GetDouble("--time-scale", 1.0, &timeScale)) return UsageError("send1k", o.error);
  if (timeScale <= 0) return UsageError("send1k", "--time-scale must be above 0");
  const std::string device = o.Get("--port");
  const std::string image = o.Get("--image");
  std::string command = Unescape(o.Get("--command"));
  if (device.empty()) return UsageError("send1k", "--port DEVICE is required");
  if (image.empty()) return UsageError("send1k", "--image FILE is required");
  if (command.empty()) return UsageError("send1k", "--command 'RECEIVE COMMAND' is required");
  if (!o.positional.empty()) return UsageError("send1k", "unexpected argument " + o.positional[0]);
  // The shell runs a line only once its carriage return arrives.
  if (command.back() != '\r') command.push_back('\r');

  const int port = SetUpDeviceLink(device, timeScale);
  if (OpenInstrumentPort(port, device) != 0) return kExitFailed;
  const int result = SendXModem1k(image, command, 8);
  CloseInstrumentPort();
  return Finish(result);
}

int SendM16c(const std::vector<std::string>& args) {
  Options o = ParseOptions(args, {kPortOption, kTimeScaleOption, {"--image", true}});
  if (!o.error.empty()) return UsageError("sendm16c", o.error);
  double timeScale = 1.0;
  if (!o.GetDouble("--time-scale", 1.0, &timeScale)) return UsageError("sendm16c", o.error);
  if (timeScale <= 0) return UsageError("sendm16c", "--time-scale must be above 0");
  const std::string device = o.Get("--port");
  const std::string image = o.Get("--image");
  if (device.empty()) return UsageError("sendm16c", "--port DEVICE is required");
  if (image.empty()) return UsageError("sendm16c", "--image FILE is required");
  if (!o.positional.empty())
    return UsageError("sendm16c", "unexpected argument " + o.positional[0]);

  const int port = SetUpDeviceLink(device, timeScale);
  if (OpenInstrumentPort(port, device) != 0) return kExitFailed;
  const int result = SendXModem(image, 18);
  CloseInstrumentPort();
  return Finish(result);
}

int Srec(const std::vector<std::string>& args) {
  Options o = ParseOptions(args, {{"--mode", true}});
  if (!o.error.empty()) return UsageError("srec", o.error);
  int mode = 0;
  if (!o.GetInt("--mode", 0, &mode)) return UsageError("srec", o.error);
  if (mode != 0 && mode != 1) return UsageError("srec", "--mode is 0 or 1");
  if (o.positional.size() != 1) return UsageError("srec", "give exactly one FILE");

  Checksum67 = 0;
  const int result = ReadHexFile(o.positional[0], mode);
  Sha256 sha;
  sha.Update(Buffer.data(), Buffer.size());
  std::cout << result << "\n" << Checksum67.load() << "\n" << sha.HexDigest() << "\n";
  std::cout.flush();
  return result >= 0 ? kExitOk : kExitFailed;
}

int Crc16(const std::vector<std::string>& args) {
  Options o = ParseOptions(args, {});
  if (!o.error.empty()) return UsageError("crc16", o.error);
  if (o.positional.size() != 1) return UsageError("crc16", "give exactly one FILE");
  std::ifstream in(o.positional[0], std::ios::binary);
  if (!in) {
    std::cerr << "rl4093-tool: cannot open " << o.positional[0] << "\n";
    return kExitFailed;
  }
  const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
  if (in.bad()) {
    std::cerr << "rl4093-tool: cannot read " << o.positional[0] << "\n";
    return kExitFailed;
  }
  char hex[8];
  std::snprintf(hex, sizeof hex, "%04X", crc16_ccitt(data.data(), data.size()));
  std::cout << hex << "\n";
  std::cout.flush();
  return kExitOk;
}

const RegisterSubcommand kSend1k(
    "send1k",
    "send1k --port DEVICE --image FILE --command 'xmodem -r -k /dev/hd/hdc\\r' [--time-scale X]",
    Send1k);
const RegisterSubcommand kSendM16c(
    "sendm16c",
    "sendm16c --port DEVICE --image FILE [--time-scale X]   (the loader tool must show its menu)",
    SendM16c);
const RegisterSubcommand kSrec("srec", "srec FILE [--mode 0|1]", Srec);
const RegisterSubcommand kCrc16("crc16", "crc16 FILE", Crc16);

}  // namespace
}  // namespace rl::tool
