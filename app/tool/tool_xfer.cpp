// rl4093-tool send1k, sendm16c, srec and crc16: the image transfers and image files on their own.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "app/tool/tool.h"
#include "image/srecord.h"
#include "platform/sha256.h"
#include "shell/run_context.h"
#include "xfer/xmodem.h"
#include "xfer/xmodem1k.h"

namespace rl::tool {
namespace {

// Prints the sender's result code as a line on stdout for scripts. Any negative code gives
// kExitFailed.
int Finish(int result) {
  std::cout << result << "\n";
  std::cout.flush();
  return result >= 0 ? kExitOk : kExitFailed;
}

// Requires --port, --image and --command, and takes no positional arguments. --time-scale defaults
// to 1.0 and must be positive. The command goes through Unescape before the carriage-return check.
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

  // The port number from SetUpDeviceLink is opened first. If opening fails, the command returns at
  // once, before any transfer or close.
  const int port = SetUpDeviceLink(device, timeScale);
  if (OpenInstrumentPort(port, device) != 0) return kExitFailed;
  const int result = SendXModem1k(CurrentRun(), image, command, 8).code;
  CloseInstrumentPort();
  return Finish(result);
}

// Works the same way as Send1k but takes no command. The loader tool on the instrument must
// already show its menu.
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
  const int result = SendXModem(CurrentRun(), image, 18).code;
  CloseInstrumentPort();
  return Finish(result);
}

// Reads one S-record FILE with --mode 0 or 1. It prints three lines: ReadHexFile's result,
// Checksum67, and the SHA-256 of run.Buffer. All three are printed even when the result is
// negative.
int Srec(const std::vector<std::string>& args) {
  RunContext& run = CurrentRun();
  Options o = ParseOptions(args, {{"--mode", true}});
  if (!o.error.empty()) return UsageError("srec", o.error);
  int mode = 0;
  if (!o.GetInt("--mode", 0, &mode)) return UsageError("srec", o.error);
  if (mode != 0 && mode != 1) return UsageError("srec", "--mode is 0 or 1");
  if (o.positional.size() != 1) return UsageError("srec", "give exactly one FILE");

  // Starts from 0 so the printed checksum is what ReadHexFile leaves for this file alone.
  run.Checksum67 = 0;
  const int result = ReadHexFile(run, o.positional[0], mode);
  Sha256 sha;
  sha.Update(run.Buffer.data(), run.Buffer.size());
  std::cout << result << "\n" << run.Checksum67.load() << "\n" << sha.HexDigest() << "\n";
  std::cout.flush();
  return result >= 0 ? kExitOk : kExitFailed;
}

// Prints crc16_ccitt of the whole file as four or more uppercase hex digits.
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
  // bad() separates a read error from the normal end of file that stops the iterator.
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

// Usage lines registered for each transfer and file command.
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
