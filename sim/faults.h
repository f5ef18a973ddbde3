// The named faults the simulator takes: "--fault" for the instrument, "--rom-fault" for the
// co-processor's boot ROM. Each has one table, which the parser checks a fault against and which
// rl4093-sim --help prints, so that the two cannot tell different stories.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace rl::sim {

enum class FaultParam {
  kNone,      // "name"
  kOptional,  // "name" or "name=param"
  kRequired,  // "name=param"
};

struct FaultInfo {
  std::string_view name;
  FaultParam param;
  std::string_view paramName;  // how the help writes the parameter ("B[xN]", "DIR"); "" for none
  std::string_view example;    // a parameter the parser takes; "" when the fault takes none
  std::string_view what;       // one line: what the fault does
  bool (*valid)(std::string_view param);  // the parameter's check; null takes any
  std::string_view expects;  // the refusal of a bad parameter ("expects a block number")
};

std::span<const FaultInfo> InstrumentFaults();
std::span<const FaultInfo> RomFaults();

// "nak=B[xN]", "no-prompt-after-restart[=K]", "ok-split": the fault as it is written.
std::string FaultUsage(const FaultInfo& fault);

// Splits "name" or "name=param" and checks it against `table`: the entry, with the name and the
// parameter in *name and *param. Throws std::invalid_argument naming the fault and what is wrong.
const FaultInfo& CheckFault(std::span<const FaultInfo> table, std::string_view text,
                            std::string* name, std::string* param);

}  // namespace rl::sim
