// rl4093-tool send1k, sendm16c, srec and crc16 as a technician runs them: against rl4093-sim on a
// pseudo-terminal in scaled time, and on files checked with independent tools.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace {

constexpr char kScale[] = "20";

using Child = rl::test::ChildProcess;

// Runs the tool binary with the given arguments and returns -1 if it could not start, otherwise
// what Finish returns, which the tests compare with the exit statuses 0, 1 and 2. Standard output
// is cleared first and then refilled, and standard error is thrown away unless a buffer is given.
int RunTool(const std::vector<std::string>& args, std::string* out, std::string* err = nullptr) {
  std::string ignored;
  std::vector<std::string> argv{RL_TOOL_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  Child tool(argv);
  if (!tool.Started()) return -1;
  out->clear();
  return tool.Finish(out, err ? err : &ignored);
}

// The folder is removed and created again, so files left by an earlier run of the same test cannot
// satisfy or upset its checks.
std::string TempDir(const std::string& name) {
  const std::string dir = ::testing::TempDir() + name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// The same seed always gives the same bytes, and each char keeps only the low byte of one
// generator output. The file is opened in binary mode so no byte is translated on the way out.
std::string RandomFile(const std::string& path, std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  std::ofstream(path, std::ios::binary) << s;
  return s;
}

// First word of what a command prints.
std::string Capture(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  // For sha256sum this is the hex digest before the file name. If popen fails, the output is empty
  // and so is the result.
  return out.substr(0, out.find_first_of(" \n"));
}

TEST(ToolFiles, Crc16PrintsFourHexDigits) {
  const std::string dir = TempDir("tool_crc16");
  std::ofstream(dir + "/check.txt") << "123456789";
  std::string out;
  EXPECT_EQ(RunTool({"crc16", dir + "/check.txt"}, &out), 0);
  EXPECT_EQ(out, "31C3\n");
  // A missing input file is a run-time failure, status 1, not a usage error.
  EXPECT_EQ(RunTool({"crc16", dir + "/absent"}, &out), 1);
}

TEST(ToolFiles, SrecPrintsResultSumAndBufferDigest) {
  const std::string dir = TempDir("tool_srec");
  // With the 0x80000 offset the 70000 bytes end at 0x91170, well inside the 512-KiB window that
  // starts at 0x80000.
  RandomFile(dir + "/in.bin", 70000, 1);
  ASSERT_EQ(std::system(("srec_cat " + dir + "/in.bin -binary -offset 0x80000 -o " + dir +
                         "/in.mot -motorola -address-length=3 -disable=data-count "
                         "-execution-start-address=0")
                            .c_str()),
            0);
  // The 512-KiB window as srec_cat sees it, erased bytes 0xFF, hashed by sha256sum.
  ASSERT_EQ(std::system(("srec_cat " + dir + "/in.mot -motorola -crop 0x80000 0x100000 -fill " +
                         "0xFF 0x80000 0x100000 -offset -0x80000 -o " + dir + "/window.bin -binary")
                            .c_str()),
            0);
  const std::string digest = Capture("sha256sum " + dir + "/window.bin");
  // Anything but 64 characters means sha256sum produced no digest, and comparing against it would
  // prove nothing.
  ASSERT_EQ(digest.size(), 64u);
  std::string out;
  EXPECT_EQ(RunTool({"srec", dir + "/in.mot"}, &out), 0);
  const std::string result = out.substr(0, out.find('\n'));
  EXPECT_EQ(result, "0");
  // The digest must appear as a whole line, somewhere after the result line.
  EXPECT_NE(out.find("\n" + digest + "\n"), std::string::npos) << out;

  std::ofstream(dir + "/bad.mot") << "S104C000AB91\n";
  // With --mode 1 this one-record file makes the tool exit with status 1 and print -4 as its first
  // line.
  EXPECT_EQ(RunTool({"srec", dir + "/bad.mot", "--mode", "1"}, &out), 1);
  EXPECT_EQ(out.substr(0, 3), "-4\n");
}

TEST(ToolFiles, BadArgumentsGiveStatus2) {
  std::string out, err;
  EXPECT_EQ(RunTool({"srec"}, &out, &err), 2);
  EXPECT_NE(err.find("usage"), std::string::npos);
  EXPECT_EQ(RunTool({"srec", "a.mot", "--mode", "2"}, &out), 2);
  EXPECT_EQ(RunTool({"crc16"}, &out), 2);
  // Both send1k cases get status 2 because --command or --image is missing, before the port is
  // ever tried.
  EXPECT_EQ(RunTool({"send1k", "--port", "/nonexistent/tty", "--image", "x"}, &out), 2);
  EXPECT_EQ(RunTool({"send1k", "--port", "/nonexistent/tty", "--command", "x"}, &out), 2);
  EXPECT_EQ(RunTool({"sendm16c", "--image", "x"}, &out), 2);
  EXPECT_EQ(RunTool({"sendm16c", "--port", "p", "--image", "x", "--time-scale", "0"}, &out), 2);
  // Here the arguments are complete, so the unopenable port is a run-time failure with status 1.
  EXPECT_EQ(RunTool({"sendm16c", "--port", "/nonexistent/tty", "--image", "x"}, &out), 1);
}

class ToolOnSimulator : public ::testing::Test {
 protected:
  // Each test gets its own folder and link named after the test. The tool is only run once the
  // simulator has printed "ready" with that link path.
  void SetUp() override {
    dir_ = TempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    link_ = dir_ + "/rl4093";
    sim_ = std::make_unique<Child>(
        std::vector<std::string>{RL_SIM_PATH, "--link", link_, "--time-scale", kScale});
    ASSERT_TRUE(sim_->Started());
    ASSERT_NE(sim_->ReadUntil("ready " + link_).find("ready " + link_), std::string::npos);
  }
  // The tool's output is discarded and only its exit status is returned. The command text is
  // passed as written, with "\\r" as a backslash followed by r.
  int Exchange(const std::string& mode, const std::string& timeout, const std::string& command,
               const std::string& choice = "0") {
    std::string out;
    return RunTool({"exchange", "--port", link_, "--time-scale", kScale, "--mode", mode,
                    "--timeout", timeout, "--choice", choice, command},
                   &out);
  }
  std::string dir_, link_;
  std::unique_ptr<Child> sim_;
};

TEST_F(ToolOnSimulator, Send1kWritesAPartition) {
  // The receiver refuses a partition that was not erased; the erase outlasts its exchange, and a
  // prompt exchange waits for its end.
  ASSERT_EQ(Exchange("2", "300", "boot -e /dev/hd/hdf\\r"), 0);
  ASSERT_EQ(Exchange("0", "30", "\\r"), 0);
  RandomFile(dir_ + "/strap.bin", 3000, 2);
  std::string out, err;
  EXPECT_EQ(RunTool({"send1k", "--port", link_, "--image", dir_ + "/strap.bin", "--command",
                     "xmodem -r -k /dev/hd/hdf\\r", "--time-scale", kScale},
                    &out, &err),
            0)
      << err;
  EXPECT_EQ(out, "0\n");
  // The 3000 bytes go out as three 1024-byte blocks, so 3072 bytes are reported as written.
  EXPECT_NE(err.find("3072 bytes written to /dev/hd/hdf"), std::string::npos) << err;
}

TEST_F(ToolOnSimulator, SendM16cProgramsTheCoprocessor) {
  RandomFile(dir_ + "/m16c.bin", 5000, 3);
  ASSERT_EQ(std::system(("srec_cat " + dir_ + "/m16c.bin -binary -offset 0xC0000 -o " + dir_ +
                         "/m16c.mot -motorola -address-length=3 -disable=data-count "
                         "-execution-start-address=0")
                            .c_str()),
            0);
  // The loader tool in its menu, its flash erased block by block.
  ASSERT_EQ(Exchange("3", "10", "m16lsh -r -f -p\\r"), 0);
  // Eight exchanges, for blocks '0' to '7', each sending "8", the block digit, then "o".
  for (char block = '0'; block < '8'; ++block)
    ASSERT_EQ(Exchange("1", "5", std::string("8") + block + "o"), 0) << block;
  std::string out, err;
  EXPECT_EQ(
      RunTool({"sendm16c", "--port", link_, "--image", dir_ + "/m16c.mot", "--time-scale", kScale},
              &out, &err),
      0)
      << err;
  EXPECT_EQ(out, "0\n");
  EXPECT_NE(err.find("OK"), std::string::npos) << err;
  // The shell prompt in the error output shows that the tool left the loader once programming was
  // done.
  EXPECT_NE(err.find("tarvik#2"), std::string::npos) << err;
}

}  // namespace
