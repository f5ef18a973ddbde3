// The demo's simulated instruments: several on lines of their own in one converter listing, each
// with its own numbers and faults, and the options that ask for them.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app/demo/simulated_line.h"
#include "platform/ftdi.h"
#include "platform/serial.h"
#include "sim/instrument.h"
#include "tests/support/child_process.h"
#include "tests/support/fixture.h"

namespace rl::demo {
namespace {

// The shell's prompt before the character a read waits for (and does not keep).
const std::string kPromptStart(sim::kPrompt.substr(0, sim::kPrompt.find('#')));

class DemoLinesTest : public test::LoaderTest {
 protected:
  DemoLinesTest() : LoaderTest(Panel::kNone) {}
  void TearDown() override {
    if (lines_) lines_->Stop();
    InstallConverterLister(nullptr);
    LoaderTest::TearDown();
  }

  // What the instrument on `port` answers to `command`, up to its next prompt's '#'.
  static std::string Ask(int port, const std::string& command) {
    EXPECT_EQ(ComWrt(port, command + "\r"), static_cast<int>(command.size()) + 1);
    std::string answer;
    ComRdTerm(port, answer, 4096, '#');
    return answer;
  }

  std::unique_ptr<SimulatedLines> lines_;
};

// Three instruments, the second a 4092: each is listed on a device of its own, in order, and
// answers on its own line with its own serial number; the fault is the second's alone.
TEST_F(DemoLinesTest, EachInstrumentHasItsLineItsNumbersAndItsFaults) {
  std::vector<sim::InstrumentConfig> configs;
  for (int k = 1; k <= 3; ++k) {
    sim::InstrumentConfig config = NumberedInstrument({}, k);
    if (k == 2) config.AddFault("model-4092");
    configs.push_back(config);
  }
  lines_ = MakeSimulatedLines(configs, 1.0);
  std::string error;
  ASSERT_TRUE(lines_->Start(dir_.string(), error)) << error;
  ASSERT_EQ(lines_->Count(), 3);

  // The listing the loader's discovery reads.
  std::uint32_t listed = 0;
  ASSERT_EQ(FT_ListDevices(nullptr, &listed, FT_LIST_NUMBER_ONLY), FT_OK);
  EXPECT_EQ(listed, 3u);
  const std::vector<Converter> listing = lines_->Listing();
  ASSERT_EQ(listing.size(), 3u);
  std::set<std::string> usbSerials;
  std::set<std::string> devices;
  std::set<int> ports;
  for (int i = 0; i < 3; ++i) {
    const Converter& c = listing[static_cast<std::size_t>(i)];
    EXPECT_EQ(c.description, sim::kDescription4093);
    EXPECT_EQ(c.devicePath, lines_->Device(i));
    usbSerials.insert(c.serialNumber);
    devices.insert(c.devicePath);
    FT_HANDLE handle = nullptr;
    ASSERT_EQ(FT_Open(i, &handle), FT_OK);
    long port = 0;
    EXPECT_EQ(FT_GetComPortNumber(handle, &port), FT_OK);
    EXPECT_EQ(port, lines_->PortOf(i)) << "converter " << i;
    FT_Close(handle);
    ports.insert(lines_->PortOf(i));
  }
  EXPECT_EQ(listing[0].serialNumber, sim::InstrumentConfig{}.usbSerialNumber);
  EXPECT_EQ(usbSerials.size(), 3u);
  EXPECT_EQ(devices.size(), 3u);
  EXPECT_EQ(ports.size(), 3u);

  const long firstSerial = sim::InstrumentConfig{}.serialNumber;
  for (int i = 0; i < 3; ++i) {
    const int port = lines_->PortOf(i);
    ASSERT_EQ(OpenComConfig(port, "", kBaud115200, kNoParity, 8, 1, 4096, 4096), 0);
    SetComTime(port, 3.0);
    EXPECT_TRUE(Ask(port, "").ends_with(kPromptStart)) << "instrument " << i + 1;
    const std::string setup = Ask(port, "cat /usr/share/btb/.fsetup");
    if (i == 2) Ask(port, "ls /");  // a command for the third alone
    EXPECT_NE(setup.find("snum.val=" + std::to_string(firstSerial + i)), std::string::npos)
        << setup;
    // The model is kept as the number whose hexadecimal digits spell it.
    const int model = i == 1 ? 0x4092 : 0x4093;
    EXPECT_NE(setup.find("setup.model=" + std::to_string(model)), std::string::npos) << setup;
    CloseCom(port);
  }
  EXPECT_LT(Now(), 10.0);

  // Each one's counters are its own, in order.
  const std::vector<sim::Counters> counts = lines_->Stop();
  lines_.reset();
  ASSERT_EQ(counts.size(), 3u);
  EXPECT_GT(counts[0].commands, 0);
  EXPECT_EQ(counts[1].commands, counts[0].commands);
  EXPECT_EQ(counts[2].commands, counts[0].commands + 1);
}

// The keys are held on the instrument of the port the hands are given, and on no other: an
// instrument in its application answers on the line only once restarted with the four keys held.
TEST_F(DemoLinesTest, TheHandsHoldTheKeysOfTheGivenPortsInstrument) {
  std::vector<sim::InstrumentConfig> configs;
  for (int k = 1; k <= 2; ++k) {
    sim::InstrumentConfig config = NumberedInstrument({}, k);
    config.start = sim::StartState::kApplication;
    configs.push_back(config);
  }
  lines_ = MakeSimulatedLines(configs, 1.0);
  std::string error;
  ASSERT_TRUE(lines_->Start(dir_.string(), error)) << error;
  lines_->HoldFourKeys(lines_->PortOf(1));
  lines_->HoldFourKeys(-1);  // no instrument's port: nothing happens
  for (int i = 0; i < 2; ++i) {
    const int port = lines_->PortOf(i);
    ASSERT_EQ(OpenComConfig(port, "", kBaud115200, kNoParity, 8, 1, 4096, 4096), 0);
    SetComTime(port, 30.0);
    const std::string answer = Ask(port, "");
    EXPECT_EQ(answer.ends_with(kPromptStart), i == 1) << "instrument " << i + 1 << ": " << answer;
    CloseCom(port);
  }
}

#ifdef RL_DEMO_PATH
int Demo(const std::string& args, std::string* out) {
  test::ChildProcess child(
      {"/bin/sh", "-c",
       "QT_QPA_PLATFORM=offscreen '" + std::string(RL_DEMO_PATH) + "' --auto --headless " + args});
  if (!child.Started()) return -1;
  std::string err;
  const int status = child.Finish(out, &err);
  *out += err;
  return status;
}
#endif

// The demo's instrument options, each refused before anything is made (status 2, saying which
// option and what is wrong), or taken: those are followed by a missing --images folder, the first
// refusal after the instruments are made, so that no update runs.
TEST_F(DemoLinesTest, InstrumentOptionsAreCheckedBeforeAnythingRuns) {
#ifndef RL_DEMO_PATH
  GTEST_SKIP() << "no demo program in this build";
#else
  std::ofstream(dir_ / "bench-2.state") << "not a kept instrument\n";
  const std::string program = " --dir '" + (dir_ / "program").string() + "'";
  const std::string noImages = " --images '" + (dir_ / "none").string() + "'";
  struct Case {
    std::string args;
    std::vector<std::string> said;  // what the refusal names
  };
  const Case cases[] = {
      {"--instruments 0", {"--instruments", "1 to 8"}},
      {"--instruments 9", {"--instruments", "1 to 8"}},
      {"--instruments 2x", {"--instruments"}},
      {"--instruments", {"--instruments"}},
      {"--fault 2:can=150", {"2:can=150", "instrument 1 only"}},
      {"--instruments 3 --fault 4:nak=2", {"4:nak=2", "1 to 3"}},
      {"--instruments 3 --fault 0:nak=2", {"0:nak=2"}},
      {"--instruments 3 --fault 99999999999:nak=2", {"99999999999:nak=2"}},
      {"--instruments 3 --fault 2:no-such-fault", {"instrument 2", "no-such-fault"}},
      {"--instruments 3 --fault 2:can", {"instrument 2", "can"}},
      {"--instruments 3 --fault no-such-fault", {"--fault", "no-such-fault"}},
      {"--instruments 2 --state '" + (dir_ / "bench.state").string() + "'",
       {"--state", "instrument 2"}},
      // Taken: the options in any order, a fault for every instrument whose parameter holds a ':'.
      {"--fault 2:can=150 --instruments 2" + noImages, {"--images"}},
      {"--instruments 8 --fault 8:m16-silent --fault 1:error-mount=/mnt:x" + noImages,
       {"--images"}},
      {"--fault error-mount=/a:b" + noImages, {"--images"}},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(Demo(c.args + program, &out), 2) << c.args << "\n" << out;
    for (const std::string& said : c.said)
      EXPECT_NE(out.find(said), std::string::npos) << c.args << ": " << said << "\n" << out;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "program")) << "a refused option made the folder";
#endif
}

}  // namespace
}  // namespace rl::demo
