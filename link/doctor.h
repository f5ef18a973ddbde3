// The port check: what stands between this system and the instrument's serial port (no converter,
// no driver, no right to open the port, ModemManager, another program holding it, a slow latency
// timer), judged from the facts the platform gathers. Each finding is one line: the problem and
// its fix. rl4093-tool doctor prints them; discovery adds them to its refusal of a port it cannot
// use.
#pragma once

#include <string>
#include <vector>

#include "platform/port_facts.h"

namespace rl {

enum class Check {
  kNoConverter,      // no converter of the instrument is attached
  kNoDriver,         // a converter of the maker without a driver, hence without a COM port
  kRefusedIdentity,  // a converter the loader refuses for its USB identity
  kPortMissing,      // the device does not exist
  kAccess,           // this user may not open the device
  kModemManager,     // ModemManager runs and is not told to leave the device alone
  kHeld,             // another program holds the device
  kLatency,          // the converter's latency timer slows every short exchange
};

struct Finding {
  Check check;
  std::string text;  // one line, in the run's language: the problem, then its fix
};

// The findings, in the order of the checks above; none when all is well.
std::vector<Finding> Diagnose(const SystemFacts& facts);

// The line that says all is well with the ports examined (or the converters found).
std::string AllIsWell(const SystemFacts& facts);

// The facts of the system and of `device`, gathered and judged.
std::vector<Finding> CheckPort(const std::string& device);

// The findings, one a line, under a line that says they come from the port check; "" for none.
std::string FindingsBlock(const std::vector<Finding>& findings);

}  // namespace rl
