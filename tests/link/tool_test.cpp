// rl4093-tool exchange against rl4093-sim on a pseudo-terminal, both in scaled time.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#ifndef _WIN32
#include <dirent.h>

#include <fstream>

#include "tests/platform/held_port.h"
#include "tests/platform/pty_peer.h"
#endif

namespace {

// The simulator and the tool are both given this same time scale.
constexpr char kScale[] = "20";

using Child = rl::test::ChildProcess;

// This returns -1 if the tool could not be started; otherwise it returns whatever Finish gives for
// the tool.
int RunTool(const std::vector<std::string>& args, std::string* out, std::string* err) {
  std::vector<std::string> argv{RL_TOOL_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  Child tool(argv);
  if (!tool.Started()) return -1;
  return tool.Finish(out, err);
}

TEST(ToolExchange, SendsOneLineToTheSimulatorAndPrintsCodeAndAnswer) {
  // The directory is emptied and recreated, so the simulator's link path does not survive from an
  // earlier run.
  const std::string dir = ::testing::TempDir() + "tool_exchange";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string link = dir + "/rl4093";
  Child sim({RL_SIM_PATH, "--link", link, "--time-scale", kScale});
  ASSERT_TRUE(sim.Started());
  // Before any exchange, the simulator must report "ready" followed by the link path.
  ASSERT_NE(sim.ReadLineStartingWith("ready ", 30).find("ready " + link), std::string::npos);

  std::string out;
  std::string err;
  // The command is passed as the two characters backslash and r, as it would be typed on a command
  // line.
  EXPECT_EQ(RunTool({"exchange", "--port", link, "--time-scale", kScale, "\\r"}, &out, &err), 0)
      << err;
  // The output starts with the result code 0 on its own line, and the answer follows.
  EXPECT_EQ(out.substr(0, 2), "0\n") << out;
  EXPECT_NE(out.find("tarvik#"), std::string::npos) << out;
  // The trace and the log go to standard error: the command's echo is logged with a blank.
  EXPECT_NE(err.find(" \r"), std::string::npos) << err;

  out.clear();
  err.clear();
  // With --copy, the answer to the model query must appear in the output.
  EXPECT_EQ(RunTool({"exchange", "--port", link, "--time-scale", kScale, "--copy",
                     "btb -f /usr/share/btb/.fsetup setup.model\\r"},
                    &out, &err),
            0)
      << err;
  EXPECT_NE(out.find("setup.model=16531"), std::string::npos) << out;
}

TEST(ToolExchange, BadArgumentsGiveStatus2AndAMissingDeviceStatus1) {
  std::string out;
  std::string err;
  // Without --port, the tool prints its usage and exits with status 2.
  EXPECT_EQ(RunTool({"exchange", "\\r"}, &out, &err), 2);
  EXPECT_NE(err.find("usage"), std::string::npos);
  // A bad mode or a bad time-out gives status 2 even though the device does not exist, so
  // arguments are checked before the port is opened.
  EXPECT_EQ(RunTool({"exchange", "--port", "/nonexistent/tty", "--mode", "7", "\\r"}, &out, &err),
            2);
  EXPECT_EQ(
      RunTool({"exchange", "--port", "/nonexistent/tty", "--timeout", "x", "\\r"}, &out, &err), 2);
  EXPECT_EQ(RunTool({"frobnicate"}, &out, &err), 2);
  err.clear();
  // Valid arguments with a missing device give status 1, and the error names the device.
  EXPECT_EQ(RunTool({"exchange", "--port", "/nonexistent/tty", "\\r"}, &out, &err), 1);
  EXPECT_NE(err.find("/nonexistent/tty"), std::string::npos);
}

#ifndef _WIN32
// Whether ModemManager runs on the machine of the test: a free port is then not all well.
bool ModemManagerRuns() {
  // Each /proc entry's comm file is read. Entries that are not processes fail to open, the getline
  // fails, and the scan moves on.
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  bool found = false;
  for (const dirent* e = ::readdir(proc); e != nullptr && !found; e = ::readdir(proc)) {
    std::ifstream comm(std::string("/proc/") + e->d_name + "/comm");
    std::string name;
    found = std::getline(comm, name) && name == "ModemManager";
  }
  ::closedir(proc);
  return found;
}

TEST(ToolDoctor, AFreePortIsWellAndAHeldOneNamesItsHolderWithStatus1) {
  rl::test::PtyPeer line;
  ASSERT_TRUE(line.Ready());
  const std::string device = line.SlavePath();
  std::string out;
  std::string err;
  // The free-port check is skipped while ModemManager runs, since a free port is then not reported
  // as well.
  if (!ModemManagerRuns()) {
    EXPECT_EQ(RunTool({"doctor", device}, &out, &err), 0) << out << err;
    EXPECT_NE(out.find(device), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << "one line: " << out;
  }

  // Holding the port from another process must make doctor exit with status 1.
  rl::test::HeldPort other(device, false);
  ASSERT_TRUE(other.Held());
  out.clear();
  EXPECT_EQ(RunTool({"doctor", device}, &out, &err), 1) << out << err;
  // The report names the device, the holding program and that program's pid.
  for (const std::string& text :
       {device, std::string(rl::test::HeldPort::kProgram), std::to_string(other.Pid())})
    EXPECT_NE(out.find(text), std::string::npos) << text << " in " << out;
}

TEST(ToolDoctor, AMissingPortAndBadArguments) {
  std::string out;
  std::string err;
  EXPECT_EQ(RunTool({"doctor", "/nonexistent/ttyUSB0"}, &out, &err), 1);
  EXPECT_NE(out.find("/nonexistent/ttyUSB0"), std::string::npos) << out;
  const std::string english = out;
  out.clear();
  // With --lang de the output must differ from the English report of the same missing port.
  EXPECT_EQ(RunTool({"doctor", "--lang", "de", "/nonexistent/ttyUSB0"}, &out, &err), 1);
  EXPECT_NE(out, english) << "the German text";
  // Two devices, or an unknown language, give status 2.
  EXPECT_EQ(RunTool({"doctor", "/dev/a", "/dev/b"}, &out, &err), 2);
  EXPECT_EQ(RunTool({"doctor", "--lang", "xx"}, &out, &err), 2);
}
#endif

}  // namespace
