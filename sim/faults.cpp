// The faults that make the instrument misbehave like a faulty or older unit (what each does is
// told at length in sim/instrument.h). Their names and parameters are checked against the table
// below as they are given, and the presets they stand for (model, bootloader version, memory size)
// go into the configuration at once; the behaviours themselves live where the instrument does the
// work.
#include "sim/faults.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "sim/impl.h"

namespace rl::sim {

namespace {

// True only for a non-empty run of ASCII digits no longer than `longest`, so signs, spaces and
// "0x" fail; 9 digits at most is at most 999999999, which fits a 32-bit int.
bool Digits(std::string_view s, std::size_t longest) {
  return !s.empty() && s.size() <= longest &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Small enough for every integer type the instrument keeps it in.
bool Count(std::string_view s) { return Digits(s, 9); }

// Up to 8 digits with at least one non-zero digit: "0" and "000" fail, "007" passes.
bool Positive(std::string_view s) {
  return Digits(s, 8) && s.find_first_not_of('0') != std::string_view::npos;
}

// "B" or "BxN", each a positive number (N may be 0: no NAK at all).
bool BlockTimes(std::string_view p) {
  // Splits at the first 'x': "3x2" passes; "3x0" passes; "3x" fails because Digits rejects an
  // empty count; "x2" fails; "3x2x1" fails because "2x1" is not all digits.
  const std::size_t x = p.find('x');
  if (x == std::string_view::npos) return Positive(p);
  return Positive(p.substr(0, x)) && Digits(p.substr(x + 1), 8);
}

// Only the leading slash is checked; whether the directory exists is decided when the mount runs.
bool Directory(std::string_view p) { return !p.empty() && p[0] == '/'; }

// Each comma-separated item must be one of the five names, and repeats are accepted. "boot," fails
// at the empty remainder, and ",boot" fails on the empty first item; an empty list passes, but
// CheckFault never calls a check with an empty parameter.
bool VersionFileList(std::string_view p) {
  constexpr std::array<std::string_view, 5> kKnown = {"boot", "fsetup", "appli", "data", "m16c"};
  while (!p.empty()) {
    const std::size_t comma = p.find(',');
    const std::string_view item = p.substr(0, comma);
    if (std::find(kKnown.begin(), kKnown.end(), item) == kKnown.end()) return false;
    if (comma == std::string_view::npos) break;
    p.remove_prefix(comma + 1);
    if (p.empty()) return false;
  }
  return true;
}

using enum FaultParam;

// One row per fault: name, parameter kind, how help writes the parameter, an example the parser
// takes, what it does, the parameter's check (null takes any) and the refusal text.
constexpr FaultInfo kInstrumentFaults[] = {
    {"no-erase-device", kNone, "", "",
     "the erase output says \"erasing /dev/hd/hdX\" instead of \"erase device\"", nullptr, ""},
    {"erase-chatty", kNone, "", "",
     "an erase never ends: it answers \".\" and a line end again and again, nothing else", nullptr,
     ""},
    {"ok-split", kNone, "", "",
     "the erase's final \"ok\" comes as \"o\", 4 s of silence, then \"k\"", nullptr, ""},
    {"nak", kRequired, "B[xN]", "3x2",
     "the XMODEM-1K receiver NAKs block B (1-based) N times (default 1)", BlockTimes,
     "expects BLOCK or BLOCKxTIMES"},
    {"can", kRequired, "B", "2", "the XMODEM-1K receiver cancels when block B arrives", Positive,
     "expects a block number"},
    {"m16-nak", kRequired, "B[xN]", "3x2",
     "the co-processor download NAKs block B (1-based) N times (default 1)", BlockTimes,
     "expects BLOCK or BLOCKxTIMES"},
    {"m16-can", kRequired, "B", "2", "the co-processor download cancels when block B arrives",
     Positive, "expects a block number"},
    {"m16-silent", kNone, "", "",
     "after \"m16lsh\" resets the co-processor nothing answers until a key-held restart", nullptr,
     ""},
    {"m16-no-menu", kNone, "", "",
     "the loader tool never shows its menu and swallows input until Ctrl-C or a restart", nullptr,
     ""},
    {"no-prompt-after-restart", kOptional, "K", "2",
     "restart number K (every restart without K) ends its boot text without the prompt", Count,
     "expects a restart number"},
    {"error-mount", kRequired, "DIR", "/mnt",
     "\"mount ... DIR\" answers \"mount: error:mount DEV on DIR\" and fails", Directory,
     "expects a directory"},
    {"cannot-version-files", kOptional, "LIST", "appli,m16c",
     "the version files of LIST (boot, fsetup, appli, data, m16c; default all) are missing",
     VersionFileList, "expects a list of boot, fsetup, appli, data, m16c"},
    {"model-4092", kNone, "", "", "the model value is 0x4092 (the USB description stays)", nullptr,
     ""},
    {"old-bootloader-1", kNone, "", "", "the bootloader is version 1.05.3", nullptr, ""},
    {"old-bootloader-2", kNone, "", "", "the bootloader is version 2.10.1", nullptr, ""},
    {"df-size", kRequired, "N", "8300000", "\"df /mem\" reports N 1-KB blocks", Count,
     "expects a size in 1-KB blocks"},
    {"no-adjust-in-mnt", kNone, "", "", "\"/mnt\" holds no \".adjust\"", nullptr, ""},
    {"nul-bytes", kOptional, "P", "3",
     "a NUL byte after every P-th byte of text output (default 3)", Positive, "expects a period"},
    {"pull-cable", kRequired, "N", "5000",
     "the cable is pulled once N bytes have crossed the line: every later read and write fails",
     Count, "expects a byte count"},
};

}  // namespace

std::span<const FaultInfo> InstrumentFaults() { return kInstrumentFaults; }

// For example "nak" gives "nak=B[xN]" and "nul-bytes" gives "nul-bytes[=P]".
std::string FaultUsage(const FaultInfo& fault) {
  std::string text(fault.name);
  switch (fault.param) {
    case FaultParam::kNone:
      break;
    case FaultParam::kOptional:
      text += "[=" + std::string(fault.paramName) + "]";
      break;
    case FaultParam::kRequired:
      text += "=" + std::string(fault.paramName);
      break;
  }
  return text;
}

// Splits at the first '=', so "error-mount=/a=b" has the parameter "/a=b", and "name=" counts as
// no parameter. *name and *param are set before any check, so they hold the split even when it
// throws.
const FaultInfo& CheckFault(std::span<const FaultInfo> table, std::string_view text,
                            std::string* name, std::string* param) {
  const std::size_t eq = text.find('=');
  *name = std::string(text.substr(0, eq));
  *param = eq == std::string_view::npos ? "" : std::string(text.substr(eq + 1));
  auto bad = [&](std::string_view why) {
    throw std::invalid_argument("fault \"" + std::string(text) + "\": " + std::string(why));
  };
  const auto entry =
      std::find_if(table.begin(), table.end(), [&](const FaultInfo& f) { return f.name == *name; });
  if (entry == table.end()) {
    std::string known;
    for (const FaultInfo& f : table) known += (known.empty() ? "" : ", ") + FaultUsage(f);
    bad("unknown fault (known: " + known + ")");
  }
  if (entry->param == FaultParam::kNone && !param->empty()) bad("takes no parameter");
  if (entry->param == FaultParam::kRequired && param->empty()) bad(entry->expects);
  if (!param->empty() && entry->valid != nullptr && !entry->valid(*param)) bad(entry->expects);
  return *entry;
}

// Presets are written into the configuration at once, and a later old-bootloader fault overrides
// an earlier one. std::stol cannot fail here because Count allows 9 digits at most. The fault is
// stored too, so FindFault sees it; a repeated fault is stored twice.
void InstrumentConfig::AddFault(std::string_view text) {
  Fault f;
  CheckFault(kInstrumentFaults, text, &f.name, &f.param);
  const std::string& n = f.name;
  if (n == "model-4092") {
    model = 4092;
  } else if (n == "old-bootloader-1" || n == "old-bootloader-2") {
    bootloader = n.back() == '1' ? Version{1, 5, 3} : Version{2, 10, 1};
  } else if (n == "df-size") {
    memoryKiB = std::stol(f.param);
  }
  faults.push_back(std::move(f));
}

bool InstrumentConfig::HasFault(std::string_view name) const { return FindFault(name) != nullptr; }

// Returns the first match, as a pointer into `faults` that a later push_back in AddFault can
// invalidate.
const Fault* InstrumentConfig::FindFault(std::string_view name) const {
  for (const Fault& f : faults) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// The parameters were checked by AddFault, so std::stoi does not throw. NAK counts add up over
// repeats: "nak=3" and "nak=3x2" give naks[3] = 3, while "3x0" leaves an entry of 0.
std::pair<std::map<int, int>, std::set<int>> Instrument::Impl::FaultBlocks(
    const InstrumentConfig& cfg, const std::string& nakName, const std::string& canName) {
  std::map<int, int> naks;
  std::set<int> cans;
  for (const Fault& f : cfg.faults) {
    if (f.name == nakName) {
      const std::size_t x = f.param.find('x');
      const int block = std::stoi(f.param.substr(0, x));
      const int times = x == std::string::npos ? 1 : std::stoi(f.param.substr(x + 1));
      naks[block] += times;
    } else if (f.name == canName) {
      cans.insert(std::stoi(f.param));
    }
  }
  return {naks, cans};
}

}  // namespace rl::sim
