// The port check's judgement over a table of system facts: no converter, device, ModemManager or
// other program is needed.
#include "link/doctor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/port_facts.h"
#include "shell/run_context.h"
#include "tests/support/fresh_run.h"

namespace rl::test {
namespace {

// The device, converter description and latency file that the Linux and Windows cases share.
constexpr char kUsb[] = "/dev/ttyUSB0";
constexpr char kInstrument[] = "R.L 4093 Installation Controller";
constexpr char kLatencyFile[] = "/sys/bus/usb-serial/devices/ttyUSB0/latency_timer";

// A converter's port on Linux that nothing stands in the way of.
PortFacts GoodLinuxPort() {
  PortFacts p;
  p.device = kUsb;
  p.present = true;
  p.mayOpen = true;
  p.group = "dialout";
  p.groupMayOpen = true;
  p.modemManagerIgnores = true;
  p.latencyMs = 1;
  p.latencyFile = kLatencyFile;
  return p;
}

// A modemManagerPid of 0 means ModemManager is not running. The ModemManagerNotRunning case
// depends on this.
SystemFacts Linux(PortFacts port, long modemManagerPid = 0) {
  SystemFacts f;
  f.system = HostSystem::kLinux;
  f.modemManagerPid = modemManagerPid;
  f.ports.push_back(std::move(port));
  return f;
}

template <typename Change>
PortFacts LinuxPort(Change change) {
  PortFacts p = GoodLinuxPort();
  change(p);
  return p;
}

// convertersSought is set, so an empty converter list counts as a search that found nothing.
SystemFacts Windows(std::vector<ListedConverter> converters, std::vector<std::string> withoutDriver,
                    std::vector<PortFacts> ports) {
  SystemFacts f;
  f.system = HostSystem::kWindows;
  f.convertersSought = true;
  f.converters = std::move(converters);
  f.withoutDriver = std::move(withoutDriver);
  f.ports = std::move(ports);
  return f;
}

PortFacts Com7(bool held) {
  PortFacts p;
  p.device = "COM7";
  p.present = true;
  p.held = held;
  return p;
}

// mustRead and mustNotRead are searched in the text of all findings joined together, not in each
// finding alone.
struct Case {
  const char* name;
  SystemFacts facts;
  std::vector<Check> checks;          // the findings, in order
  std::vector<std::string> mustRead;  // what the technician must read in them (all findings)
  std::vector<std::string> mustNotRead = {};
};

std::vector<Case> Cases() {
  // Some cases expect no finding at all. Examples are a port ModemManager does not ignore while
  // its pid is 0, a latency of -1, and a Windows converter on an unheld COM7. An unrecognised
  // generic converter yields a refused identity, not "no converter".
  return {
      {"AllWell", Linux(GoodLinuxPort(), 812), {}, {}},
      {"MayNotOpenJoinTheNodesGroup",
       Linux(LinuxPort([](PortFacts& p) { p.mayOpen = false; })),
       {Check::kAccess},
       {kUsb, "rl4093-loader", "sudo usermod -aG dialout $USER", "log in again"}},
      {"GroupJoinedAfterTheSessionBegan",
       Linux(LinuxPort([](PortFacts& p) {
         // The user is already listed in the group but cannot open the port. The advice is to log
         // in again, and usermod is not repeated.
         p.mayOpen = false;
         p.listedInGroup = true;
       })),
       {Check::kAccess},
       {kUsb, "dialout", "log in again"},
       {"usermod"}},
      {"RuleInstalledButNoAccessYet",
       Linux(LinuxPort([](PortFacts& p) {
         // With the device rule already installed, the advice is to replug or run udevadm trigger
         // instead of joining a group.
         p.mayOpen = false;
         p.ruleInstalled = true;
       })),
       {Check::kAccess},
       {kUsb, "plug", "udevadm trigger"},
       {"usermod"}},
      {"NodeOfRootOnlyIsNoGroupToJoin",
       Linux(LinuxPort([](PortFacts& p) {
         // A root-only node offers no group to join, so no usermod line appears.
         p.mayOpen = false;
         p.group = "root";
       })),
       {Check::kAccess},
       {kUsb, "rl4093-loader"},
       {"usermod"}},
      {"ModemManagerNotToldToIgnoreThePort",
       Linux(LinuxPort([](PortFacts& p) { p.modemManagerIgnores = false; }), 812),
       {Check::kModemManager},
       {"ModemManager", "812", kUsb, "sudo systemctl stop ModemManager"}},
      {"ModemManagerNotRunning",
       Linux(LinuxPort([](PortFacts& p) { p.modemManagerIgnores = false; }), 0),
       {},
       {}},
      {"HeldByANamedProgram",
       Linux(LinuxPort([](PortFacts& p) {
         // A known holder is reported by program name and pid.
         p.holder = PortHolder{"minicom", 4321};
       })),
       {Check::kHeld},
       {kUsb, "minicom", "4321"}},
      {"Latency16",
       Linux(LinuxPort([](PortFacts& p) { p.latencyMs = 16; })),
       {Check::kLatency},
       {kUsb, "16 ms", std::string("echo 1 | sudo tee ") + kLatencyFile}},
      {"LatencyUnknownOnAPseudoTerminal",
       Linux(LinuxPort([](PortFacts& p) { p.latencyMs = -1; })),
       {},
       {}},
      {"EverythingAtOnce",
       Linux(LinuxPort([](PortFacts& p) {
               // All four problems at once come out in a fixed order: access, ModemManager,
               // holder, latency.
               p.mayOpen = false;
               p.modemManagerIgnores = false;
               p.holder = PortHolder{"ModemManager", 812};
               p.latencyMs = 16;
             }),
             812),
       {Check::kAccess, Check::kModemManager, Check::kHeld, Check::kLatency},
       {"812"}},
      {"MissingDeviceSaysNothingElse",
       Linux(LinuxPort([](PortFacts& p) {
               // A missing device yields that single finding, despite the other failing facts.
               p.present = false;
               p.mayOpen = false;
             }),
             812),
       {Check::kPortMissing},
       {kUsb}},
      {"NoConverter", Windows({}, {}, {}), {Check::kNoConverter}, {"cable", "driver"}},
      {"WindowsConverterWithoutDriver",
       Windows({}, {kInstrument}, {}),
       {Check::kNoDriver},
       {kInstrument, "driver", "DriverUSB"}},
      {"WindowsConverterOnCom7", Windows({{kInstrument, "COM7"}}, {}, {Com7(false)}), {}, {}},
      {"WindowsCom7Held",
       Windows({{kInstrument, "COM7"}}, {}, {Com7(true)}),
       {Check::kHeld},
       {"COM7", "another program"}},
      {"OnlyAGenericConverterIsNotNoConverter",
       Windows({{"USB <-> Serial", "COM3"}}, {}, {}),
       {Check::kRefusedIdentity},
       {"COM3", "USB <-> Serial"}},
      {"A4092IsRefused",
       Windows({{"R.L 4092", "COM4"}}, {}, {}),
       {Check::kRefusedIdentity},
       {"COM4", "4092"}},
  };
}

// For each case, the checks must match in number and order, and each finding's text must fit on
// one line.
TEST(Doctor, JudgesEachTableOfFacts) {
  // Language 1 is the one whose texts the cases search for.
  FreshRun().langue = 1;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::vector<Finding> findings = Diagnose(c.facts);
    std::vector<Check> checks;
    std::string all;
    for (const Finding& f : findings) {
      checks.push_back(f.check);
      all += f.text + "\n";
      EXPECT_EQ(f.text.find('\n'), std::string::npos) << "one line each: " << f.text;
    }
    EXPECT_EQ(checks, c.checks) << all;
    for (const std::string& text : c.mustRead) EXPECT_NE(all.find(text), std::string::npos) << text;
    for (const std::string& text : c.mustNotRead)
      EXPECT_EQ(all.find(text), std::string::npos) << text;
  }
}

TEST(Doctor, AllIsWellNamesThePortsExaminedInTheRunsLanguage) {
  FreshRun().langue = 1;
  const SystemFacts facts = Windows({{kInstrument, "COM7"}}, {}, {Com7(false)});
  const std::string english = AllIsWell(facts);
  EXPECT_NE(english.find("COM7"), std::string::npos);
  EXPECT_NE(english.find(kInstrument), std::string::npos);
  // Switching the current run's language changes AllIsWell's wording, but the port name stays in
  // the text.
  CurrentRun().langue = 2;
  const std::string german = AllIsWell(facts);
  EXPECT_NE(german, english);
  EXPECT_NE(german.find("COM7"), std::string::npos);
}

}  // namespace
}  // namespace rl::test
