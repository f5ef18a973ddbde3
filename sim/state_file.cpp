/*
 * Moves the instrument's state between a file and an Instrument: loading reads the file whole and
 * hands its text to Instrument::LoadState, and saving writes SaveState's text beside the target
 * and renames it over. A missing file loads nothing and is no error; a refused file is reported
 * and left untouched. It also picks out of a configuration the faults that shape a new instrument.
 */
#include "sim/state_file.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace rl::sim {

namespace {

namespace fs = std::filesystem;

// FaultShapesNewInstrument matches names exactly against this list.
constexpr std::array<std::string_view, 5> kShapingFaults = {
    "model-4092", "old-bootloader-1", "old-bootloader-2", "cannot-version-files",
    "no-adjust-in-mnt"};

// Reads the whole file: "" with *text set, or why not. *exists says whether there is a file.
std::string ReadStateText(const std::string& path, std::string* text, bool* exists) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  *exists = fs::exists(status);
  if (!*exists) {
    // A missing file is fine when its folder exists, so a first run can start there; any other
    // failure to look is reported.
    if (ec && ec != std::errc::no_such_file_or_directory) {
      return "cannot look at " + path + ": " + ec.message();
    }
    const fs::path folder = fs::path(path).parent_path();
    // A bare file name has an empty parent and counts as the current folder.
    if (!folder.empty() && !fs::is_directory(folder, ec)) {
      return "cannot keep the instrument in " + path + ": no folder " + folder.string();
    }
    return {};
  }
  if (!fs::is_regular_file(status)) return path + " is not a file";
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot read " + path;
  text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return "cannot read " + path;
  return {};
}

std::string Refusal(const std::string& path, const std::string& why) {
  return path + " is refused (left as it is): " + why;
}

}  // namespace

std::string LoadStateFile(const std::string& path, Instrument& instrument, bool* loaded) {
  *loaded = false;
  std::string text;
  bool exists = false;
  if (std::string why = ReadStateText(path, &text, &exists); !why.empty()) return why;
  // No file: nothing is loaded, no complaint is made, and *loaded stays false.
  if (!exists) return {};
  if (std::string why = instrument.LoadState(text); !why.empty()) return Refusal(path, why);
  *loaded = true;
  return {};
}

std::string CheckStateFile(const std::string& path) {
  // A throwaway instrument takes the load, so the check parses and validates just as a real load
  // would.
  Instrument scratch;
  bool loaded = false;
  return LoadStateFile(path, scratch, &loaded);
}

std::string SaveStateFile(const std::string& path, const Instrument& instrument) {
  const std::string text = instrument.SaveState();
  const fs::path target(path);
  fs::path partial = target;
  partial += ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closed before the check, so a failure on close also counts as a failed write.
    out.close();
    if (!out) {
      std::error_code ignored;
      fs::remove(partial, ignored);
      return "cannot write " + partial.string();
    }
  }
  std::error_code ec;
  // rename replaces an existing target, so path holds either the old state or the new one.
  fs::rename(partial, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    return "cannot rename " + partial.string() + " to " + path + ": " + ec.message();
  }
  return {};
}

bool FaultShapesNewInstrument(std::string_view name) {
  return std::find(kShapingFaults.begin(), kShapingFaults.end(), name) != kShapingFaults.end();
}

std::vector<std::string> FaultsShapingNewInstrument(const InstrumentConfig& config) {
  std::vector<std::string> names;
  for (const Fault& f : config.faults) {
    if (FaultShapesNewInstrument(f.name)) {
      // Given as the name, or as name=param when the fault has a parameter.
      names.push_back(f.param.empty() ? f.name : f.name + "=" + f.param);
    }
  }
  return names;
}

}  // namespace rl::sim
