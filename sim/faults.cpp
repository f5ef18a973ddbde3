// The faults that make the instrument misbehave like a faulty or older unit (the list is in
// sim/instrument.h). Their names and parameters are checked as they are given, and the presets
// they stand for (model, bootloader version, memory size) go into the configuration at once; the
// behaviours themselves live where the instrument does the work.
#include <algorithm>
#include <stdexcept>

#include "sim/impl.h"

namespace rl::sim {

namespace {

bool ParseBlockParam(const std::string& p, bool allowTimes) {
  const std::size_t x = p.find('x');
  auto digits = [](const std::string& s) {
    return !s.empty() && s.size() < 9 &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (x == std::string::npos) return digits(p) && std::stoi(p) > 0;
  return allowTimes && digits(p.substr(0, x)) && digits(p.substr(x + 1)) &&
         std::stoi(p.substr(0, x)) > 0;
}

bool AllDigits(const std::string& s) {
  return !s.empty() && s.size() < 12 &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

void InstrumentConfig::AddFault(std::string_view text) {
  Fault f;
  const std::size_t eq = text.find('=');
  f.name = std::string(text.substr(0, eq));
  if (eq != std::string_view::npos) f.param = std::string(text.substr(eq + 1));
  auto bad = [&](const char* why) {
    throw std::invalid_argument("fault \"" + std::string(text) + "\": " + why);
  };
  const std::string& n = f.name;
  const bool noParam = f.param.empty();
  if (n == "no-erase-device" || n == "ok-split" || n == "m16-silent" || n == "m16-no-menu" ||
      n == "no-adjust-in-mnt") {
    if (!noParam) bad("takes no parameter");
  } else if (n == "nak" || n == "m16-nak") {
    if (!ParseBlockParam(f.param, true)) bad("expects BLOCK or BLOCKxTIMES");
  } else if (n == "can" || n == "m16-can") {
    if (!ParseBlockParam(f.param, false)) bad("expects a block number");
  } else if (n == "no-prompt-after-restart") {
    if (!noParam && !AllDigits(f.param)) bad("expects a restart number");
  } else if (n == "error-mount") {
    if (noParam || f.param[0] != '/') bad("expects a directory");
  } else if (n == "cannot-version-files") {
    std::string list = "," + f.param + ",";
    for (const char* known : {"boot", "fsetup", "appli", "data", "m16c"}) {
      for (std::size_t p; (p = list.find("," + std::string(known) + ",")) != std::string::npos;) {
        list.erase(p, std::string(known).size() + 1);
      }
    }
    if (!noParam && list != ",") bad("expects a list of boot, fsetup, appli, data, m16c");
  } else if (n == "model-4092") {
    if (!noParam) bad("takes no parameter");
    model = 4092;
  } else if (n == "old-bootloader-1" || n == "old-bootloader-2") {
    if (!noParam) bad("takes no parameter");
    bootloader = n.back() == '1' ? Version{1, 5, 3} : Version{2, 10, 1};
  } else if (n == "df-size") {
    if (!AllDigits(f.param)) bad("expects a size in 1-KB blocks");
    memoryKiB = std::stol(f.param);
  } else if (n == "nul-bytes") {
    if (!noParam && (!AllDigits(f.param) || std::stol(f.param) == 0)) bad("expects a period");
  } else if (n == "pull-cable") {
    if (!AllDigits(f.param)) bad("expects a byte count");
  } else {
    bad("unknown fault");
  }
  faults.push_back(std::move(f));
}

bool InstrumentConfig::HasFault(std::string_view name) const { return FindFault(name) != nullptr; }

const Fault* InstrumentConfig::FindFault(std::string_view name) const {
  for (const Fault& f : faults) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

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
