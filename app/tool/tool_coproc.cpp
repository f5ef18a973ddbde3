// rl4093-tool coproc: the co-processor programmed directly through its boot ROM's serial
// programming mode, for a co-processor whose firmware no longer runs the instrument's loader tool.
// The chip must have been started in that mode; the port is its own serial line.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/tool/tool.h"
#include "image/preflight.h"
#include "image/srecord.h"
#include "platform/cp1252.h"
#include "platform/serial.h"
#include "shell/catalogue.h"
#include "shell/run_context.h"
#include "shell/startup.h"
#include "xfer/coproc_serial.h"

namespace rl::tool {
namespace {

namespace fs = std::filesystem;

// Passed to UsageError so each usage error here is printed together with the usage registered
// under the same name at the end of this file.
constexpr char kName[] = "coproc";
// Where the S-record reader puts address 0x80000 in Buffer (its mode 0 window).
constexpr std::uint32_t kBufferBase = 0x80000;
// An erased flash byte. A page made only of this value is treated as holding no data, both in the
// window below the flash and inside it.
constexpr std::uint8_t kErased = 0xFF;
// Picks, from the per-language texts FaultReason returns, the one that is printed.
constexpr int kEnglish = 1;

// The actions Coproc accepts. A first positional argument not listed here is a usage error,
// reported before the port is opened.
const std::vector<std::string> kActions = {"id-check",    "status", "clear-status", "version",
                                           "lock-status", "lock",   "erase-block",  "erase-all",
                                           "program",     "read"};

// Six upper-case hex digits, zero-padded, as the chip's 24-bit addresses are shown; for example
// 0xF0000 becomes "0F0000".
std::string HexText(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%06X", v);
  return text;
}

// Spaces, colons and hyphens are dropped first, so "00:11:22..." and "00 11 22..." both parse.
// What remains must be exactly 2 * kCoprocIdSize hex digits, each pair becoming one byte in order.
// The text is taken by value, so the caller's string is not changed. On a false return *id may
// already be partly filled.
bool ParseId(std::string text, CoprocId* id) {
  text.erase(std::remove_if(text.begin(), text.end(),
                            [](char c) { return c == ' ' || c == ':' || c == '-'; }),
             text.end());
  if (text.size() != 2 * kCoprocIdSize) return false;
  for (std::size_t i = 0; i < kCoprocIdSize; ++i) {
    const std::string two = text.substr(2 * i, 2);
    // Both characters are tested because strtoul alone would also accept a sign or white space.
    if (!std::isxdigit(static_cast<unsigned char>(two[0])) ||
        !std::isxdigit(static_cast<unsigned char>(two[1])))
      return false;
    (*id)[i] = static_cast<std::uint8_t>(std::strtoul(two.c_str(), nullptr, 16));
  }
  return true;
}

bool ParseAddress(const std::string& text, std::uint32_t* address) {
  // Needed because strtoul on "" consumes nothing, leaves *end at '\0' and returns 0, which would
  // otherwise pass as address 0.
  if (text.empty()) return false;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 16);
  // Hex digits only, with no "0x" required. Anything past a 24-bit address is refused, matching
  // the six digits HexText prints.
  if (*end != '\0' || v > 0xFFFFFF) return false;
  *address = static_cast<std::uint32_t>(v);
  return true;
}

// Reason printed when a command fails; the log on standard error has the bytes.
int Failed(const std::string& what, int result) {
  RunContext& run = CurrentRun();
  const char* why = "failed";
  // Each known result code gets its own reason; any other negative code is printed as plain
  // "failed".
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
    case kCoprocNoSync:
      why = "no answer from the co-processor's boot ROM: is it in serial programming mode?";
      break;
    default:
      break;
  }
  std::cout << what << ": " << why << "\n";
  CoprocStatus status;
  // Only these three results concern the chip's state, so only for them is its status register
  // read and shown. If that read itself fails, nothing more is printed and the first reason
  // stands.
  if (result == kCoprocFailed || result == kCoprocBusy || result == kCoprocRefused) {
    if (CoprocReadStatus(run, &status) == kCoprocOk)
      std::cout << "status: " << DescribeCoprocStatus(status) << "\n";
  }
  // Always kExitFailed, so callers can return Failed(...) directly.
  return kExitFailed;
}

// Opens the chip's line at the speed the boot ROM starts with, and moves both ends to `baud`
// when another is asked for.
int OpenRomPort(int port, const std::string& device, long baud) {
  RunContext& run = CurrentRun();
  // The boot ROM is first spoken to at its start speed; the sync and any speed change both happen
  // at that speed.
  if (OpenComConfig(port, "", kCoprocStartBaud, kNoParity, 8, 1, 2048, 2048) != 0) {
    std::cerr << "rl4093-tool: cannot open " << device << "\n";
    return -1;
  }
  SetComTime(port, 3.0);
  SetXMode(port, 0);
  SetCTSMode(port, 0);
  // The Coproc* calls receive only the run context, so the open port is placed in run.line.portCom
  // before the first of them.
  run.line.portCom = port;
  if (const int r = CoprocSync(run); r < 0) {
    Failed("bit-rate sync", r);
    return -1;
  }
  // When --speed is left at its default, or given as the start speed, the line stays as the sync
  // left it.
  if (baud == kCoprocStartBaud) return 0;
  // The chip is told the new speed while both ends still share the start speed; only after it
  // accepts is the local end reopened at `baud`.
  if (const int r = CoprocSetBaudRate(run, baud); r < 0) {
    Failed("speed " + std::to_string(baud), r);
    return -1;
  }
  CloseCom(port);
  // While the port is closed, portCom is zeroed. If the reopen below fails, the caller's
  // CloseInstrumentPort then finds no open port to close.
  run.line.portCom = 0;
  if (OpenComConfig(port, "", baud, kNoParity, 8, 1, 2048, 2048) != 0) {
    std::cerr << "rl4093-tool: cannot open " << device << " at " << baud << " baud\n";
    return -1;
  }
  SetComTime(port, 3.0);
  run.line.portCom = port;
  return 0;
}

// A folder of its own under the system's temporary folder, removed with what it holds.
class StagingFolder {
 public:
  // path_ stays empty when the system gives no temporary folder or when 100 random names all fail.
  // create_directory returns false for a name that already exists, so a folder of another run is
  // never taken over. Callers test path().empty().
  StagingFolder() {
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) return;
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      char name[48];
      std::snprintf(name, sizeof name, "rl4093-coproc-%08x", static_cast<unsigned>(random()));
      if (fs::create_directory(base / name, ec)) path_ = base / name;
    }
  }
  // Everything inside, including the copied image, is removed on every return path of the owner;
  // removal errors are ignored.
  ~StagingFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  // Not copyable, so exactly one object removes the folder.
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The image as it will be written: the pages of the flash that hold data, the blocks they lie in.
struct FlashPlan {
  // Indexed by address minus kCoprocFlashBase, from kCoprocFlashBase up to kCoprocFlashEnd
  // (exclusive).
  std::vector<std::uint8_t> flash;  // the whole flash as the image fills it, 0xFF where it does not
  // Start addresses of the pages holding at least one non-0xFF byte, in ascending order.
  std::vector<std::uint32_t> pages;
  // Indices of the blocks those pages lie in, ascending and each listed once.
  std::vector<int> blocks;
};

// Consecutive pages as "0F0000-0F2FFF, 0F4000-0F40FF".
std::string PageRanges(const std::vector<std::uint32_t>& pages) {
  std::string text;
  // Expects ascending page addresses. With page size P, pages A, A+P and C (where C > A+2P) print
  // as "A-(A+2P-1), C-(C+P-1)", each shown with HexText.
  for (std::size_t i = 0; i < pages.size();) {
    std::size_t j = i;
    while (j + 1 < pages.size() && pages[j + 1] == pages[j] + kCoprocPageSize) ++j;
    text += (text.empty() ? "" : ", ") + HexText(pages[i]) + "-" +
            HexText(pages[j] + kCoprocPageSize - 1);
    i = j + 1;
  }
  return text;
}

// kCoprocFlashEnd is one past the last byte, hence the -1 for an inclusive range.
std::string FlashRange() { return HexText(kCoprocFlashBase) + "-" + HexText(kCoprocFlashEnd - 1); }

// The image passes the loader's own check of a co-processor image, and holds no byte outside the
// flash: otherwise the reason is printed and nothing is sent. The check and the layout read one
// copy of the file, so a file changed meanwhile cannot slip past the check.
int PlanProgram(const std::string& image, FlashPlan* plan) {
  RunContext& run = CurrentRun();
  std::string motName;
  // The copy takes the name of the last ".mot" entry of kFirmwareImages, so the folder check
  // judges it as that image.
  for (const FirmwareImage& f : kFirmwareImages)
    if (std::string_view(f.name).ends_with(".mot")) motName = f.name;
  // Lives only until PlanProgram returns; the copy is read twice before then, so it must still
  // exist for ReadHexFile.
  const StagingFolder staging;
  if (staging.path().empty()) {
    std::cout << "no temporary folder to check " << image << " in\n";
    return kExitFailed;
  }
  const fs::path copy = staging.path() / motName;
  std::error_code ec;
  // A directory or other non-regular path is refused before copying. The printed reason includes
  // the system's message when the filesystem call set one.
  if (!fs::is_regular_file(image, ec) || !fs::copy_file(image, copy, ec)) {
    std::cout << image << ": cannot be read" << (ec ? ": " + ec.message() : std::string()) << "\n";
    return kExitFailed;
  }
  // The sum argument is 0, which the check tool's usage describes as skipping the sum. Only the
  // verdict for motName counts; verdicts for other names are passed over.
  for (const ImageVerdict& v : PreflightFolder(run, staging.path().string(), 0, false)) {
    if (v.name != motName || v.passed()) continue;
    std::cout << image
              << ": refused by the image check: " << Utf8FromCp1252(FaultReason(v.fault)[kEnglish])
              << " (" << v.detail << ")";
    if (v.fault == ImageFault::kSrecOutside)
      std::cout << "; this tool writes only the flash, " << FlashRange();
    std::cout << "; nothing was sent\n";
    return kExitFailed;
  }
  run.Checksum67 = 0;
  // The reader is given the staged copy, not `image`, so a file changed after the check is not
  // what gets laid out. Any nonzero result refuses the image.
  if (const int read = ReadHexFile(run, copy.string(), 0); read != 0) {
    std::cout << image << ": not a readable S-record image (reader result " << read << ")\n";
    return kExitFailed;
  }
  // The reader's window starts below the flash: whatever lands there cannot be written.
  std::vector<std::uint32_t> below;
  // Each page of the reader's window from kBufferBase up to the flash start that is not all 0xFF
  // is collected, so every such range can be named in one message.
  for (std::uint32_t a = kBufferBase; a < kCoprocFlashBase; a += kCoprocPageSize) {
    const auto first = run.Buffer.begin() + (a - kBufferBase);
    if (!std::all_of(first, first + kCoprocPageSize, [](std::uint8_t b) { return b == kErased; }))
      below.push_back(a);
  }
  if (!below.empty()) {
    std::cout << image << ": holds data outside the flash this tool can write (" << FlashRange()
              << "), in " << PageRanges(below) << "; nothing was sent\n";
    return kExitFailed;
  }
  // Buffer index equals address minus kBufferBase, so this slice is exactly the flash range, from
  // kCoprocFlashBase to kCoprocFlashEnd.
  plan->flash.assign(run.Buffer.begin() + (kCoprocFlashBase - kBufferBase),
                     run.Buffer.begin() + (kCoprocFlashEnd - kBufferBase));
  // Only the pages that hold data are written; an all-0xFF page is what the erase leaves.
  for (std::uint32_t a = kCoprocFlashBase; a < kCoprocFlashEnd; a += kCoprocPageSize) {
    const auto first = plan->flash.begin() + (a - kCoprocFlashBase);
    if (std::all_of(first, first + kCoprocPageSize, [](std::uint8_t b) { return b == kErased; }))
      continue;
    plan->pages.push_back(a);
    // Pages are visited in ascending order, so checking only the last block listed is enough to
    // keep blocks free of duplicates. For example, two pages in block 3 and one in block 4 give
    // blocks {3, 4}.
    const int block = static_cast<int>((a - kCoprocFlashBase) / kCoprocBlockSize);
    if (plan->blocks.empty() || plan->blocks.back() != block) plan->blocks.push_back(block);
  }
  // A flash range holding only 0xFF is refused here rather than sent as a plan with nothing to
  // write.
  if (plan->pages.empty()) {
    std::cout << image << ": holds no data for the flash\n";
    return kExitFailed;
  }
  return kExitOk;
}

// Erases the image's blocks (unless told not to), programs its pages, and reads each one back
// whole: every byte of every page is compared with the image.
int Program(const FlashPlan& plan, bool erase) {
  RunContext& run = CurrentRun();
  if (erase) {
    // Every block is erased before any page is written. The first failure stops the run, leaving
    // the blocks erased so far erased.
    for (const int b : plan.blocks) {
      if (const int r = CoprocEraseBlock(run, CoprocBlockAddress(b)); r < 0)
        return Failed("erase of block " + std::to_string(b), r);
      std::cout << "block " << b << " erased\n";
    }
  }
  for (const std::uint32_t a : plan.pages) {
    CoprocPage page;
    std::copy_n(plan.flash.begin() + (a - kCoprocFlashBase), kCoprocPageSize, page.begin());
    // Each page is read back right after it is programmed, so a mismatch stops the run before any
    // later page is written.
    if (const int r = CoprocProgramPage(run, a, page); r < 0)
      return Failed("program of the page at " + HexText(a), r);
    CoprocPage back;
    if (const int r = CoprocReadPage(run, a, &back); r < 0)
      return Failed("read-back of the page at " + HexText(a), r);
    std::size_t differing = 0;
    std::size_t first = kCoprocPageSize;
    for (std::size_t i = 0; i < kCoprocPageSize; ++i) {
      if (page[i] == back[i]) continue;
      // first records the index of the first mismatch. It is left at kCoprocPageSize only when
      // nothing differs, and in that case it is never printed.
      if (differing++ == 0) first = i;
    }
    if (differing != 0) {
      char text[128];
      std::snprintf(text, sizeof text,
                    "%zu of its %u bytes differ, the first at %06X: written %02X, read back %02X",
                    differing, kCoprocPageSize, a + static_cast<std::uint32_t>(first), page[first],
                    back[first]);
      std::cout << "the page at " << HexText(a) << " reads back different: " << text << "\n";
      return kExitFailed;
    }
  }
  // The byte count is pages times kCoprocPageSize, since whole pages are written even where the
  // image fills only part of one.
  std::cout << plan.pages.size() << " pages (" << plan.pages.size() * kCoprocPageSize
            << " bytes) programmed at " << PageRanges(plan.pages)
            << ", each read back whole and equal to the image\n";
  return kExitOk;
}

int Read(const std::string& out, std::uint32_t from, std::uint32_t to) {
  RunContext& run = CurrentRun();
  // Truncated at open: if a read fails later, the file holds only the pages read before the
  // failure.
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  if (!file) {
    std::cout << "cannot write " << out << "\n";
    return kExitFailed;
  }
  // from and to are inclusive and lie inside the flash, as checked by Coproc. Reading starts at
  // the page containing from, because the chip is read page by page. For example, if from and to
  // fall in the same page, there is one read and to-from+1 bytes are written.
  for (std::uint32_t page = from - from % kCoprocPageSize; page <= to; page += kCoprocPageSize) {
    CoprocPage data;
    if (const int r = CoprocReadPage(run, page, &data); r < 0)
      return Failed("read of the page at " + HexText(page), r);
    // Only the part of each page that lies within [from, to] is written, so the file starts at
    // from and ends at to.
    const std::uint32_t begin = std::max(page, from);
    const std::uint32_t end = std::min(page + kCoprocPageSize - 1, to);
    file.write(reinterpret_cast<const char*>(data.data() + (begin - page)),
               static_cast<std::streamsize>(end - begin + 1));
  }
  // Closing flushes, so checking the stream after close also catches write errors that were still
  // buffered.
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
  RunContext& run = CurrentRun();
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
  // Every argument is validated, and a program image fully planned, before SetUpDeviceLink or the
  // port is touched.
  if (!o.error.empty()) return UsageError(kName, o.error);
  if (o.positional.size() != 1) return UsageError(kName, "give one action");
  const std::string action = o.positional[0];
  if (std::find(kActions.begin(), kActions.end(), action) == kActions.end())
    return UsageError(kName, "unknown action '" + action + "'");
  double timeScale = 1.0;
  int speed = static_cast<int>(kCoprocStartBaud);
  int block = -1;
  // GetDouble and GetInt put their reason in o.error, which is what gets reported here.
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
  // Only these three actions use --block. For other actions block stays -1, and the value computed
  // from it below is not used.
  const bool needsBlock = action == "lock-status" || action == "lock" || action == "erase-block";
  if (needsBlock && (block < 0 || block >= kCoprocBlocks))
    return UsageError(kName, action + " needs --block 0-" + std::to_string(kCoprocBlocks - 1));
  if (action == "program" && o.Get("--image").empty())
    return UsageError(kName, "program needs --image FILE.mot");
  if (action == "read" && o.Get("--out").empty()) return UsageError(kName, "read needs --out FILE");
  // Without --from and --to, the range is the whole flash, with an inclusive end.
  std::uint32_t from = kCoprocFlashBase;
  std::uint32_t to = kCoprocFlashEnd - 1;
  if ((o.Has("--from") && !ParseAddress(o.Get("--from"), &from)) ||
      (o.Has("--to") && !ParseAddress(o.Get("--to"), &to)))
    return UsageError(kName, "--from and --to take an address in hex");
  if (from < kCoprocFlashBase || to >= kCoprocFlashEnd || from > to)
    return UsageError(kName, "the range must lie in the flash, " + HexText(kCoprocFlashBase) +
                                 " to " + HexText(kCoprocFlashEnd - 1));

  // The image is checked before the chip is touched: a refused one sends nothing at all.
  FlashPlan plan;
  if (action == "program" && PlanProgram(o.Get("--image"), &plan) != kExitOk) {
    std::cout.flush();
    return kExitFailed;
  }

  const int port = SetUpDeviceLink(device, timeScale);
  if (OpenRomPort(port, device, speed) != 0) {
    // Also closes the port when it was opened but the sync or the speed change failed afterwards.
    CloseInstrumentPort();
    return kExitFailed;
  }
  int status = kExitOk;
  // The ID check's result stays in the chip until it is reset, so an earlier id-check serves
  // later actions; --id on any action checks it first.
  if (withId) {
    if (const int r = CoprocIdCheck(run, id); r < 0) {
      status = Failed("ID check", r);
    } else {
      std::cout << "ID verified\n";
    }
  }
  // A failed ID check skips the action; an id-check action does nothing beyond the check.
  if (status == kExitOk && action != "id-check") {
    const std::uint32_t blockAddress = CoprocBlockAddress(block);
    // Left at 0 for program and read: they set status themselves and print their own failures
    // through Failed.
    int r = 0;
    if (action == "status") {
      CoprocStatus s;
      r = CoprocReadStatus(run, &s);
      if (r >= 0) std::cout << DescribeCoprocStatus(s) << "\n";
    } else if (action == "clear-status") {
      r = CoprocClearStatus(run);
      if (r >= 0) std::cout << "status cleared\n";
    } else if (action == "version") {
      std::string version;
      r = CoprocVersion(run, &version);
      if (r >= 0) std::cout << "boot ROM version " << version << "\n";
    } else if (action == "lock-status") {
      bool locked = false;
      r = CoprocReadLockBit(run, blockAddress, &locked);
      if (r >= 0) std::cout << "block " << block << (locked ? " locked\n" : " unlocked\n");
    } else if (action == "lock") {
      r = CoprocProgramLockBit(run, blockAddress);
      if (r >= 0) std::cout << "block " << block << " locked\n";
    } else if (action == "erase-block") {
      r = CoprocEraseBlock(run, blockAddress);
      if (r >= 0)
        std::cout << "block " << block << " (" << HexText(blockAddress) << "-"
                  << HexText(blockAddress + kCoprocBlockSize - 1) << ") erased\n";
    } else if (action == "erase-all") {
      r = CoprocEraseAll(run);
      if (r >= 0) std::cout << "all unlocked blocks erased\n";
    } else if (action == "program") {
      status = Program(plan, !o.Has("--no-erase"));
    } else if (action == "read") {
      status = Read(o.Get("--out"), from, to);
    }
    // The action's name is used as the label of the printed reason.
    if (r < 0) status = Failed(action, r);
  }
  std::cout.flush();
  // Runs on both success and failure once the port is open.
  CloseInstrumentPort();
  return status;
}

// Built during static initialisation; the registration makes "coproc" available with this usage
// text.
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
