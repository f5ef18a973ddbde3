// What the system says about the instrument's serial ports, for the port check (rl4093-tool doctor
// and the loader's discovery when a port cannot be used): facts only, no judgement. Gatherers: the
// system's own (posix/port_facts_posix.cpp reads /proc, /sys and udev's database;
// win32/port_facts_win32.cpp the device registry and the COM port itself), or fixed facts
// installed by tests.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/serial.h"

namespace rl {

enum class HostSystem { kLinux, kWindows };

#ifdef _WIN32
constexpr HostSystem kThisSystem = HostSystem::kWindows;
#else
constexpr HostSystem kThisSystem = HostSystem::kLinux;
#endif

// One serial device as the system has it.
struct PortFacts {
  std::string device;    // as named: "/dev/ttyUSB0", "COM7"
  bool present = false;  // the device exists

  // Who may open it (Linux).
  bool mayOpen = true;               // this user may read and write it
  std::string group;                 // the device node's group ("dialout"); "" when unknown
  bool groupMayOpen = false;         // that group may read and write the node
  bool inGroup = false;              // this session has that group
  bool listedInGroup = false;        // the group database names the user (a new login gives it)
  bool ruleInstalled = false;        // the rl4093-loader package's udev rule is on the system
  bool modemManagerIgnores = false;  // udev tells ModemManager to leave the device alone

  // The converter's latency timer in milliseconds (Linux); -1 when the system does not say (not a
  // converter of the maker, a pseudo-terminal).
  int latencyMs = -1;
  std::string latencyFile;  // where the system keeps it

  // Another program that has it open, with its name and process id when the system tells.
  std::optional<PortHolder> holder;
  // Opening it was refused as in use, the system naming no program (Windows).
  bool held = false;
};

// A converter of the maker as the converter lister saw it.
struct ListedConverter {
  std::string description;  // USB product string
  std::string device;       // its serial device; "" when it has none
};

struct SystemFacts {
  HostSystem system = kThisSystem;
  // The converters were looked for (no port was named): their absence is then a finding.
  bool convertersSought = false;
  std::vector<ListedConverter> converters;
  // USB product strings of the maker's converters attached without a driver, hence without a COM
  // port (Windows).
  std::vector<std::string> withoutDriver;
  long modemManagerPid = 0;  // ModemManager's process id; 0 when it is not running (Linux)
  std::vector<PortFacts> ports;
};

class FactsGatherer {
 public:
  virtual ~FactsGatherer() = default;
  // The facts that concern no port in particular: the system, ModemManager, converters without
  // driver. The converters and the ports are left to the caller.
  virtual SystemFacts System() = 0;
  virtual PortFacts Port(const std::string& device) = 0;
};

#ifndef _WIN32
// Where the Linux gatherer reads the system (a test gives a tree of its own).
struct FactRoots {
  std::string proc = "/proc";
  std::string sys = "/sys";
  std::string udevData = "/run/udev/data";
  // Folders where udev rules are installed: the package's rule is looked for in each.
  std::vector<std::string> udevRules{"/usr/lib/udev/rules.d", "/lib/udev/rules.d",
                                     "/etc/udev/rules.d"};
};
std::shared_ptr<FactsGatherer> MakeLinuxFactsGatherer(FactRoots roots = {});

// Another program that has `device` open, from the open files the processes under `procRoot`
// list; the process `self` and the far end of a pseudo-terminal are not counted.
std::optional<PortHolder> FindDeviceHolder(const std::string& device, const std::string& procRoot,
                                           long self);
#else
std::shared_ptr<FactsGatherer> MakeWin32FactsGatherer();
// USB product strings of the maker's converters attached without a working driver: the device
// registry has them, with a problem and no COM port.
std::vector<std::string> ConvertersWithoutDriver();
#endif
// The gatherer of the system the program runs on (one of the two above).
std::shared_ptr<FactsGatherer> MakeSystemFactsGatherer();

// Installs the gatherer GatherFacts uses; nullptr puts the system's back.
void InstallFactsGatherer(std::shared_ptr<FactsGatherer> gatherer);

// The system's facts and those of each device, through the installed gatherer.
SystemFacts GatherFacts(const std::vector<std::string>& devices);

// The udev rule the rl4093-loader package installs ends its name with this.
inline constexpr char kPackageRuleSuffix[] = "-rl4093.rules";

}  // namespace rl
