// The Linux gatherer of the port check's facts against a system laid out in a temporary folder:
// processes under proc/, the converters' attributes under sys/, udev's database and its rules.
#include "platform/port_facts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace rl {
namespace {

namespace fs = std::filesystem;

void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

class PortFactsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Anything left from an earlier run is removed first, because the create_symlink calls below
    // fail when their link path already exists.
    root_ = fs::path(::testing::TempDir()) / "port_facts";
    fs::remove_all(root_);
    usb0_ = (root_ / "dev/ttyUSB0").string();
    usb1_ = (root_ / "dev/ttyUSB1").string();
    Write(usb0_, "");
    Write(usb1_, "");
    // Owner and group get read and write on ttyUSB0 so that TheNodesGroupAndWhoMayOpenIt can
    // expect groupMayOpen; ttyUSB1 keeps whatever mode the new file got.
    fs::permissions(usb0_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::group_write);
    // The package's stable link to the instrument's converter.
    fs::create_symlink(usb0_, root_ / "dev/rl4093-A50285BI");

    // Processes are told apart only by their comm: 812 is the one
    // ModemManagerIsFoundAmongTheProcesses expects, 4321 holds ttyUSB0 through descriptor 3, and
    // 77 holds only /dev/null, so it must never be reported as a holder.
    Write(root_ / "proc/812/comm", "ModemManager\n");
    Write(root_ / "proc/4321/comm", "minicom\n");
    fs::create_directories(root_ / "proc/4321/fd");
    fs::create_symlink(usb0_, root_ / "proc/4321/fd/3");
    Write(root_ / "proc/77/comm", "bash\n");
    fs::create_directories(root_ / "proc/77/fd");
    fs::create_symlink("/dev/null", root_ / "proc/77/fd/0");

    // ttyUSB0: udev told ModemManager to leave it alone; its latency timer is the usual 16 ms.
    Write(root_ / "sys/class/tty/ttyUSB0/dev", "188:0\n");
    // The dev file's 188:0 is what leads to the udev entry c188:0; ttyUSB0's latency is only under
    // bus/usb-serial, while ttyUSB1's is only under the tty's device, so each port's expected
    // latencyFile shows which place was read.
    Write(root_ / "sys/bus/usb-serial/devices/ttyUSB0/latency_timer", "16\n");
    Write(root_ / "run/udev/data/c188:0",
          "S:serial/by-id/usb-R.L_4093-if00-port0\nE:ID_MM_DEVICE_IGNORE=1\nG:uaccess\n");
    // ttyUSB1: no word to ModemManager; its latency only under the tty's device.
    Write(root_ / "sys/class/tty/ttyUSB1/dev", "188:1\n");
    Write(root_ / "sys/class/tty/ttyUSB1/device/latency_timer", "1\n");
    Write(root_ / "run/udev/data/c188:1", "E:ID_MM_DEVICE_IGNORE=0\n");
    // The rule's text does not matter: ruleInstalled is expected to follow only whether a rules
    // folder holds it.
    Write(root_ / "rules/60-rl4093.rules", "# the package's rule\n");
  }

  // The first rules folder never exists, so a rule is found only if the gatherer goes on past a
  // missing folder; withRule false leaves just that missing folder.
  FactRoots Roots(bool withRule = true) const {
    FactRoots roots;
    roots.proc = (root_ / "proc").string();
    roots.sys = (root_ / "sys").string();
    roots.udevData = (root_ / "run/udev/data").string();
    roots.udevRules = {(root_ / "norules").string()};
    if (withRule) roots.udevRules.push_back((root_ / "rules").string());
    return roots;
  }

  fs::path root_;
  std::string usb0_;
  std::string usb1_;
};

TEST_F(PortFactsTest, ModemManagerIsFoundAmongTheProcesses) {
  EXPECT_EQ(MakeLinuxFactsGatherer(Roots())->System().modemManagerPid, 812);
  // With the process gone from proc, 0 is the pid reported when ModemManager is not found.
  fs::remove_all(root_ / "proc/812");
  EXPECT_EQ(MakeLinuxFactsGatherer(Roots())->System().modemManagerPid, 0);
}

TEST_F(PortFactsTest, EachPortHasItsUdevWordLatencyHolderAndRule) {
  const auto gatherer = MakeLinuxFactsGatherer(Roots());
  struct Case {
    std::string device;
    bool ignores;
    int latency;
    std::string latencyFile;
    long holder;
  };
  // The stable link must give the same facts as ttyUSB0 itself, including holder 4321, whose
  // descriptor points at ttyUSB0 rather than at the link.
  const std::string link = (root_ / "dev/rl4093-A50285BI").string();
  for (const Case& c :
       {Case{usb0_, true, 16, (root_ / "sys/bus/usb-serial/devices/ttyUSB0/latency_timer").string(),
             4321},
        Case{link, true, 16, (root_ / "sys/bus/usb-serial/devices/ttyUSB0/latency_timer").string(),
             4321},
        Case{usb1_, false, 1, (root_ / "sys/class/tty/ttyUSB1/device/latency_timer").string(),
             0}}) {
    SCOPED_TRACE(c.device);
    const PortFacts p = gatherer->Port(c.device);
    EXPECT_EQ(p.device, c.device);
    EXPECT_TRUE(p.present);
    EXPECT_TRUE(p.ruleInstalled);
    EXPECT_EQ(p.modemManagerIgnores, c.ignores);
    EXPECT_EQ(p.latencyMs, c.latency);
    EXPECT_EQ(p.latencyFile, c.latencyFile);
    // A holder of 0 in a case means no process is expected; ASSERT stops the case before holder is
    // dereferenced.
    ASSERT_EQ(p.holder.has_value(), c.holder != 0);
    if (p.holder) {
      EXPECT_EQ(p.holder->pid, c.holder);
      EXPECT_EQ(p.holder->program, "minicom");
    }
  }
}

TEST_F(PortFactsTest, TheNodesGroupAndWhoMayOpenIt) {
  const PortFacts p = MakeLinuxFactsGatherer(Roots())->Port(usb0_);
  EXPECT_TRUE(p.groupMayOpen);
  EXPECT_TRUE(p.inGroup) << "the node's group is the test's own";
  EXPECT_TRUE(p.mayOpen);
  // Group read alone is left, and groupMayOpen is expected false, so opening is judged to need
  // write as well.
  fs::permissions(usb1_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_FALSE(MakeLinuxFactsGatherer(Roots())->Port(usb1_).groupMayOpen) << "read only";
  if (::geteuid() != 0) {  // root may open anything
    fs::permissions(usb0_, fs::perms::none);
    EXPECT_FALSE(MakeLinuxFactsGatherer(Roots())->Port(usb0_).mayOpen);
  }
}

TEST_F(PortFactsTest, AMissingDeviceAndAMissingRule) {
  // ttyUSB7 was never written: a missing node has no holder and -1 for its latency.
  const PortFacts missing = MakeLinuxFactsGatherer(Roots())->Port((root_ / "dev/ttyUSB7").string());
  EXPECT_FALSE(missing.present);
  EXPECT_FALSE(missing.holder.has_value());
  EXPECT_EQ(missing.latencyMs, -1);
  // Only the missing rules folder remains, so the rule is reported absent even for a present port.
  EXPECT_FALSE(MakeLinuxFactsGatherer(Roots(false))->Port(usb0_).ruleInstalled);
}

}  // namespace
}  // namespace rl
