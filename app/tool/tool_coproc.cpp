// rl4093-tool coproc: the co-processor programmed directly through its boot ROM's serial
// programming mode, for a co-processor whose firmware no longer runs the instrument's loader tool.
// The chip must have been started in that mode; the port is its own serial line.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "app/tool/tool.h"
#include "image/srecord.h"
#include "platform/serial.h"
#include "shell/state.h"
#include "xfer/coproc_serial.h"

namespace rl::tool {
namespace {

constexpr char kName[] = "coproc";
// Where the S-record reader puts address 0x80000 in Buffer (its mode 0 window).
constexpr std::uint32_t kBufferBase = 0x80000;
constexpr std::uint8_t kErased = 0xFF;

const std::vector<std::string> kActions = {"id-check",    "status", "clear-status", "version",
                                           "lock-status", "lock",   "erase-block",  "erase-all",
                                           "program",     "read"};

std::string HexText(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%06X", v);
  return text;
}

bool ParseId(std::string text, CoprocId* id) {
  text.erase(std::remove_if(text.begin(), text.end(),
                            [](char c) { return c == ' ' || c == ':' || c == '-'; }),
             text.end());
  if (text.size() != 2 * kCoprocIdSize) return false;
  for (std::size_t i = 0; i < kCoprocIdSize; ++i) {
    const std::string two = text.substr(2 * i, 2);
    if (!std::isxdigit(static_cast<unsigned char>(two[0])) ||
        !std::isxdigit(static_cast<unsigned char>(two[1])))
      return false;
    (*id)[i] = static_cast<std::uint8_t>(std::strtoul(two.c_str(), nullptr, 16));
  }
  return true;
}

bool ParseAddress(const std::string& text, std::uint32_t* address) {
  if (text.empty()) return false;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 16);
  if (*end != '\0' || v > 0xFFFFFF) return false;
  *address = static_cast<std::uint32_t>(v);
  return true;
}

// Reason printed when a command fails; the log on standard error has the bytes.
int Failed(const std::string& what, int result) {
  const char* why = "failed";
  switch (result) {
    case kCoprocNoAnswer:
      why = "no answer (is the chip in its serial programming mode?)";
      break;
    case kCoprocBadAnswer:
      why = "an answer the chip never gives";
      break;
    case kCoprocRefused:
      why = "refused: the ID check has not been passed";
      break;
    case kCoprocFailed:
      why = "the status register reports an error";
      break;
    case kCoprocBusy:
      why = "the chip stayed busy";
      break;
    case kCoprocPortError:
      why = "the port failed";
      break;
    default:
      break;
  }
  std::cout << what << ": " << why << "\n";
  CoprocStatus status;
  if (result == kCoprocFailed || result == kCoprocBusy || result == kCoprocRefused) {
    if (CoprocReadStatus(&status) == kCoprocOk)
      std::cout << "status: " << DescribeCoprocStatus(status) << "\n";
  }
  return kExitFailed;
}

// Opens the chip's line at the speed the boot ROM starts with, and moves both ends to `baud`
// when another is asked for.
int OpenRomPort(int port, const std::string& device, long baud) {
  if (OpenComConfig(port, "", kCoprocStartBaud, kNoParity, 8, 1, 2048, 2048) != 0) {
    std::cerr << "rl4093-tool: cannot open " << device << "\n";
    return -1;
  }
  SetComTime(port, 3.0);
  SetXMode(port, 0);
  SetCTSMode(port, 0);
  portCom = port;
  if (baud == kCoprocStartBaud) return 0;
  if (const int r = CoprocSetBaudRate(baud); r < 0) {
    Failed("speed " + std::to_string(baud), r);
    return -1;
  }
  CloseCom(port);
  portCom = 0;
  if (OpenComConfig(port, "", baud, kNoParity, 8, 1, 2048, 2048) != 0) {
    std::cerr << "rl4093-tool: cannot open " << device << " at " << baud << " baud\n";
    return -1;
  }
  SetComTime(port, 3.0);
  portCom = port;
  return 0;
}

int Program(const std::string& image, bool erase) {
  Checksum67 = 0;
  const int read = ReadHexFile(image, 0);
  if (read != 0) {
    std::cout << image << ": not a readable S-record image (reader result " << read << ")\n";
    return kExitFailed;
  }
  for (std::uint32_t a = kBufferBase; a < kCoprocFlashBase; ++a) {
    if (Buffer[a - kBufferBase] != kErased) {
      std::cout << image << ": holds data at " << HexText(a) << ", outside the flash ("
                << HexText(kCoprocFlashBase) << "-" << HexText(kCoprocFlashEnd - 1) << ")\n";
      return kExitFailed;
    }
  }
  // Only the pages that hold data are written; an all-0xFF page is what the erase leaves.
  std::vector<std::uint32_t> pages;
  std::vector<bool> blocks(kCoprocBlocks, false);
  for (std::uint32_t a = kCoprocFlashBase; a < kCoprocFlashEnd; a += kCoprocPageSize) {
    const auto first = Buffer.begin() + (a - kBufferBase);
    if (std::all_of(first, first + kCoprocPageSize, [](std::uint8_t b) { return b == kErased; }))
      continue;
    pages.push_back(a);
    blocks[(a - kCoprocFlashBase) / kCoprocBlockSize] = true;
  }
  if (pages.empty()) {
    std::cout << image << ": holds no data for the flash\n";
    return kExitFailed;
  }
  if (erase) {
    for (int b = 0; b < kCoprocBlocks; ++b) {
      if (!blocks[static_cast<std::size_t>(b)]) continue;
      if (const int r = CoprocEraseBlock(CoprocBlockAddress(b)); r < 0)
        return Failed("erase of block " + std::to_string(b), r);
      std::cout << "block " << b << " erased\n";
    }
  }
  for (std::uint32_t a : pages) {
    CoprocPage page;
    std::copy_n(Buffer.begin() + (a - kBufferBase), kCoprocPageSize, page.begin());
    if (const int r = CoprocProgramPage(a, page); r < 0)
      return Failed("program of the page at " + HexText(a), r);
    CoprocPage back;
    if (const int r = CoprocReadPage(a, &back); r < 0)
      return Failed("read-back of the page at " + HexText(a), r);
    const auto diff = std::mismatch(page.begin(), page.end(), back.begin());
    if (diff.first != page.end()) {
      const auto at = a + static_cast<std::uint32_t>(diff.first - page.begin());
      char text[96];
      std::snprintf(text, sizeof text, "%06X: written %02X, read back %02X", at, *diff.first,
                    *diff.second);
      std::cout << "the page at " << HexText(a) << " reads back different, first at " << text
                << "\n";
      return kExitFailed;
    }
  }
  std::cout << pages.size() << " pages programmed from " << HexText(pages.front()) << " to "
            << HexText(pages.back() + kCoprocPageSize - 1) << ", each read back and compared\n";
  return kExitOk;
}

int Read(const std::string& out, std::uint32_t from, std::uint32_t to) {
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  if (!file) {
    std::cout << "cannot write " << out << "\n";
    return kExitFailed;
  }
  for (std::uint32_t page = from - from % kCoprocPageSize; page <= to; page += kCoprocPageSize) {
    CoprocPage data;
    if (const int r = CoprocReadPage(page, &data); r < 0)
      return Failed("read of the page at " + HexText(page), r);
    const std::uint32_t begin = std::max(page, from);
    const std::uint32_t end = std::min(page + kCoprocPageSize - 1, to);
    file.write(reinterpret_cast<const char*>(data.data() + (begin - page)),
               static_cast<std::streamsize>(end - begin + 1));
  }
  file.close();
  if (!file) {
    std::cout << "cannot write " << out << "\n";
    return kExitFailed;
  }
  std::cout << (to - from + 1) << " bytes from " << HexText(from) << " to " << HexText(to)
            << " written to " << out << "\n";
  return kExitOk;
}

int Coproc(const std::vector<std::string>& args) {
  Options o = ParseOptions(args, {kPortOption,
                                  kTimeScaleOption,
                                  {"--id", true},
                                  {"--speed", true},
                                  {"--block", true},
                                  {"--image", true},
                                  {"--no-erase", false},
                                  {"--out", true},
                                  {"--from", true},
                                  {"--to", true}});
  if (!o.error.empty()) return UsageError(kName, o.error);
  if (o.positional.size() != 1) return UsageError(kName, "give one action");
  const std::string action = o.positional[0];
  if (std::find(kActions.begin(), kActions.end(), action) == kActions.end())
    return UsageError(kName, "unknown action '" + action + "'");
  double timeScale = 1.0;
  int speed = static_cast<int>(kCoprocStartBaud);
  int block = -1;
  if (!o.GetDouble("--time-scale", 1.0, &timeScale) ||
      !o.GetInt("--speed", static_cast<int>(kCoprocStartBaud), &speed) ||
      !o.GetInt("--block", -1, &block))
    return UsageError(kName, o.error);
  if (timeScale <= 0) return UsageError(kName, "--time-scale must be above 0");
  const std::string device = o.Get("--port");
  if (device.empty()) return UsageError(kName, "--port DEVICE is required");
  CoprocId id{};
  const bool withId = o.Has("--id");
  if (withId && !ParseId(o.Get("--id"), &id))
    return UsageError(kName, "--id needs 7 bytes in hex (14 digits)");
  if (action == "id-check" && !withId) return UsageError(kName, "id-check needs --id HEX");
  const bool needsBlock = action == "lock-status" || action == "lock" || action == "erase-block";
  if (needsBlock && (block < 0 || block >= kCoprocBlocks))
    return UsageError(kName, action + " needs --block 0-" + std::to_string(kCoprocBlocks - 1));
  if (action == "program" && o.Get("--image").empty())
    return UsageError(kName, "program needs --image FILE.mot");
  if (action == "read" && o.Get("--out").empty()) return UsageError(kName, "read needs --out FILE");
  std::uint32_t from = kCoprocFlashBase;
  std::uint32_t to = kCoprocFlashEnd - 1;
  if ((o.Has("--from") && !ParseAddress(o.Get("--from"), &from)) ||
      (o.Has("--to") && !ParseAddress(o.Get("--to"), &to)))
    return UsageError(kName, "--from and --to take an address in hex");
  if (from < kCoprocFlashBase || to >= kCoprocFlashEnd || from > to)
    return UsageError(kName, "the range must lie in the flash, " + HexText(kCoprocFlashBase) +
                                 " to " + HexText(kCoprocFlashEnd - 1));

  const int port = SetUpDeviceLink(device, timeScale);
  if (OpenRomPort(port, device, speed) != 0) {
    CloseInstrumentPort();
    return kExitFailed;
  }
  int status = kExitOk;
  // The ID check's result stays in the chip until it is reset, so an earlier id-check serves
  // later actions; --id on any action checks it first.
  if (withId) {
    if (const int r = CoprocIdCheck(id); r < 0) {
      status = Failed("ID check", r);
    } else {
      std::cout << "ID verified\n";
    }
  }
  if (status == kExitOk && action != "id-check") {
    const std::uint32_t blockAddress = CoprocBlockAddress(block);
    int r = 0;
    if (action == "status") {
      CoprocStatus s;
      r = CoprocReadStatus(&s);
      if (r >= 0) std::cout << DescribeCoprocStatus(s) << "\n";
    } else if (action == "clear-status") {
      r = CoprocClearStatus();
      if (r >= 0) std::cout << "status cleared\n";
    } else if (action == "version") {
      std::string version;
      r = CoprocVersion(&version);
      if (r >= 0) std::cout << "boot ROM version " << version << "\n";
    } else if (action == "lock-status") {
      bool locked = false;
      r = CoprocReadLockBit(blockAddress, &locked);
      if (r >= 0) std::cout << "block " << block << (locked ? " locked\n" : " unlocked\n");
    } else if (action == "lock") {
      r = CoprocProgramLockBit(blockAddress);
      if (r >= 0) std::cout << "block " << block << " locked\n";
    } else if (action == "erase-block") {
      r = CoprocEraseBlock(blockAddress);
      if (r >= 0)
        std::cout << "block " << block << " (" << HexText(blockAddress) << "-"
                  << HexText(blockAddress + kCoprocBlockSize - 1) << ") erased\n";
    } else if (action == "erase-all") {
      r = CoprocEraseAll();
      if (r >= 0) std::cout << "all unlocked blocks erased\n";
    } else if (action == "program") {
      status = Program(o.Get("--image"), !o.Has("--no-erase"));
    } else if (action == "read") {
      status = Read(o.Get("--out"), from, to);
    }
    if (r < 0) status = Failed(action, r);
  }
  std::cout.flush();
  CloseInstrumentPort();
  return status;
}

const RegisterSubcommand kCoproc(
    "coproc",
    "coproc ACTION --port DEVICE [--id HEX] [--speed BAUD] [--time-scale X]   (the co-processor\n"
    "         in its serial programming mode; ACTION is one of: id-check --id HEX, status,\n"
    "         clear-status, version, lock-status --block N, lock --block N, erase-block\n"
    "         --block N, erase-all, program --image FILE.mot [--no-erase], read --out FILE\n"
    "         [--from ADDR --to ADDR])",
    Coproc);

}  // namespace
}  // namespace rl::tool
