// rl4093-tool coproc as a technician runs it: against rl4093-sim --coprocessor-rom on a
// pseudo-terminal in scaled time, with the demo's co-processor image.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/demo/firmware.h"
#include "tests/support/child_process.h"

namespace {

constexpr char kScale[] = "20";
constexpr char kFactoryId[] = "00000000000000";

using Child = rl::test::ChildProcess;

std::string TempDir(const std::string& name) {
  const std::string dir = ::testing::TempDir() + "coproc_" + name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// One S2 record (24-bit address) holding `data`.
std::string S2(std::uint32_t address, const std::string& data) {
  std::string bytes = {static_cast<char>(data.size() + 4), static_cast<char>(address >> 16),
                       static_cast<char>(address >> 8), static_cast<char>(address)};
  bytes += data;
  unsigned sum = 0;
  std::string text = "S2";
  char two[3];
  for (const char c : bytes) {
    sum += static_cast<unsigned char>(c);
    std::snprintf(two, sizeof two, "%02X", static_cast<unsigned char>(c));
    text += two;
  }
  std::snprintf(two, sizeof two, "%02X", ~sum & 0xFF);
  return text + two + "\n";
}

class CoprocTool : public ::testing::Test {
 protected:
  void Start(const std::vector<std::string>& faults = {}) {
    dir_ = TempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    link_ = dir_ + "/m16c";
    std::vector<std::string> argv{RL_SIM_PATH, "--coprocessor-rom", "--link",
                                  link_,       "--time-scale",      kScale};
    for (const std::string& f : faults) {
      argv.push_back("--rom-fault");
      argv.push_back(f);
    }
    sim_ = std::make_unique<Child>(argv);
    ASSERT_TRUE(sim_->Started());
    ASSERT_NE(sim_->ReadUntil("ready " + link_).find("ready " + link_), std::string::npos);
  }
  // Exit status of "rl4093-tool coproc ACTION ... --port LINK"; `out_` gets what it printed.
  int Coproc(std::vector<std::string> args) {
    std::vector<std::string> argv{RL_TOOL_PATH, "coproc"};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!link_.empty()) {
      argv.insert(argv.end(), {"--port", link_, "--time-scale", kScale, "--speed", "115200"});
    }
    Child tool(argv);
    if (!tool.Started()) return -1;
    out_.clear();
    err_.clear();
    return tool.Finish(&out_, &err_);
  }
  std::string dir_, link_, out_, err_;
  std::unique_ptr<Child> sim_;
};

TEST_F(CoprocTool, ProgramsTheDemoImageAndReadsItBack) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const rl::demo::ImageSet images = rl::demo::MakeImages();
  const std::string mot = dir_ + "/coprocessor.mot";
  std::ofstream(mot, std::ios::binary) << images.coprocessor;

  // Without the ID check the chip takes nothing.
  EXPECT_EQ(Coproc({"program", "--image", mot}), 1) << out_;
  EXPECT_NE(out_.find("ID check has not been passed"), std::string::npos) << out_;
  ASSERT_EQ(Coproc({"id-check", "--id", kFactoryId}), 0) << out_ << err_;
  EXPECT_EQ(out_, "ID verified\n");

  ASSERT_EQ(Coproc({"program", "--image", mot}), 0) << out_ << err_;
  EXPECT_NE(out_.find("48 pages (12288 bytes) programmed at 0F0000-0F2FFF, each read back whole"),
            std::string::npos)
      << out_;
  const std::uint32_t from = images.coprocessorBase;
  const std::uint32_t to = from + static_cast<std::uint32_t>(images.coprocessorBytes.size()) - 1;
  char range[2][16];
  std::snprintf(range[0], sizeof range[0], "%X", from);
  std::snprintf(range[1], sizeof range[1], "%X", to);
  const std::string back = dir_ + "/back.bin";
  ASSERT_EQ(Coproc({"read", "--out", back, "--from", range[0], "--to", range[1]}), 0) << out_;
  EXPECT_EQ(ReadAll(back),
            std::string(images.coprocessorBytes.begin(), images.coprocessorBytes.end()));

  // The whole flash: the factory firmware's first block is still there, the rest of block 6 erased.
  const std::string all = dir_ + "/all.bin";
  ASSERT_EQ(Coproc({"read", "--out", all}), 0) << out_;
  const std::string flash = ReadAll(all);
  ASSERT_EQ(flash.size(), 8u * 0x8000);
  EXPECT_EQ(flash.substr(0, 2), "\x05\x12");
  EXPECT_EQ(flash.substr(to + 1 - 0xC0000, 0xF8000 - (to + 1)),
            std::string(0xF8000 - (to + 1), '\xFF'));
}

TEST_F(CoprocTool, RefusalsAndErrorsExitWith1AndSayWhy) {
  ASSERT_NO_FATAL_FAILURE(Start({"id=52344C3039330A", "program-error=F0000"}));
  EXPECT_EQ(Coproc({"id-check", "--id", kFactoryId}), 1);
  EXPECT_NE(out_.find("ID mismatch"), std::string::npos) << out_;
  ASSERT_EQ(Coproc({"lock", "--block", "3", "--id", "52344C3039330A"}), 0) << out_ << err_;
  ASSERT_EQ(Coproc({"lock-status", "--block", "3"}), 0);
  EXPECT_NE(out_.find("block 3 locked"), std::string::npos) << out_;
  EXPECT_EQ(Coproc({"erase-block", "--block", "3"}), 1);
  EXPECT_NE(out_.find("SRD A0 (ready, erase error)"), std::string::npos) << out_;

  const std::string mot = dir_ + "/page.mot";
  std::ofstream(mot) << "S2080F000001020304DE\nS804000000FB\n";
  EXPECT_EQ(Coproc({"program", "--image", mot}), 1);
  EXPECT_NE(out_.find("program error"), std::string::npos) << out_;
}

// Data the flash cannot take is refused whole, before the line is even opened: below and above
// the reader's window, and inside it but below the flash.
TEST_F(CoprocTool, ImageWithDataOutsideTheFlashIsRefusedBeforeAnythingIsSent) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_EQ(Coproc({"id-check", "--id", kFactoryId}), 0) << out_ << err_;
  const std::string inFlash = S2(0x0F0000, std::string(16, '\x11'));
  struct Case {
    const char* name;
    std::string records;
    const char* named;  // the address the refusal must name
  };
  const Case cases[] = {
      {"below and above the window",
       S2(0x07FFF0, std::string(16, '\x22')) + inFlash + S2(0x100000, std::string(16, '\x33')),
       "07FFF0"},
      {"above the window", inFlash + S2(0x100000, std::string(16, '\x33')), "100000"},
      {"in the window, below the flash", S2(0x0BFFF0, std::string(16, '\x44')) + inFlash,
       "0BFF00-0BFFFF"},
  };
  for (const Case& c : cases) {
    const std::string mot = dir_ + "/outside.mot";
    std::ofstream(mot, std::ios::binary | std::ios::trunc) << c.records << "S804000000FB\n";
    EXPECT_EQ(Coproc({"program", "--image", mot}), 1) << c.name;
    EXPECT_NE(out_.find(c.named), std::string::npos) << c.name << ": " << out_;
    EXPECT_NE(out_.find("0C0000-0FFFFF"), std::string::npos) << c.name << ": " << out_;
    EXPECT_NE(out_.find("nothing was sent"), std::string::npos) << c.name << ": " << out_;
  }
  // The chip was not touched: the page the images would have filled is still erased.
  const std::string back = dir_ + "/back.bin";
  ASSERT_EQ(Coproc({"read", "--out", back, "--from", "F0000", "--to", "F000F"}), 0) << out_;
  EXPECT_EQ(ReadAll(back), std::string(16, '\xFF'));
  // Nor the line: with no chip at all the refusal is the same.
  link_ = dir_ + "/no-such-line";
  EXPECT_EQ(Coproc({"program", "--image", dir_ + "/outside.mot"}), 1);
  EXPECT_NE(out_.find("nothing was sent"), std::string::npos) << out_;
}

// Every byte of every page is compared: a cell that does not hold, at the end of a page, with a
// status that says all went well.
TEST_F(CoprocTool, ReadBackDifferenceAnywhereInThePageFails) {
  ASSERT_NO_FATAL_FAILURE(Start({"weak-cell=F01FF"}));
  ASSERT_EQ(Coproc({"id-check", "--id", kFactoryId}), 0) << out_ << err_;
  const std::string mot = dir_ + "/pages.mot";
  std::string records;
  for (std::uint32_t a = 0x0F0000; a < 0x0F0200; a += 32) records += S2(a, std::string(32, '\x80'));
  std::ofstream(mot, std::ios::binary) << records << "S804000000FB\n";
  EXPECT_EQ(Coproc({"program", "--image", mot}), 1);
  EXPECT_NE(out_.find("the page at 0F0100 reads back different"), std::string::npos) << out_;
  EXPECT_NE(out_.find("1 of its 256 bytes differ, the first at 0F01FF: written 80, read back 81"),
            std::string::npos)
      << out_;
  EXPECT_EQ(out_.find("programmed at"), std::string::npos) << out_;
}

TEST_F(CoprocTool, SilentChipEndsWithinBound) {
  ASSERT_NO_FATAL_FAILURE(Start({"silent"}));
  EXPECT_EQ(Coproc({"version"}), 1);
  EXPECT_NE(
      out_.find("no answer from the co-processor's boot ROM: is it in serial programming mode?"),
      std::string::npos)
      << out_;
}

TEST_F(CoprocTool, BadArgumentsGiveStatus2) {
  EXPECT_EQ(Coproc({"status"}), 2);  // no --port
  link_ = "/nonexistent/tty";
  EXPECT_EQ(Coproc({"format"}), 2);
  EXPECT_EQ(Coproc({"id-check"}), 2);
  EXPECT_EQ(Coproc({"id-check", "--id", "0011"}), 2);
  EXPECT_EQ(Coproc({"erase-block", "--block", "8"}), 2);
  EXPECT_EQ(Coproc({"program"}), 2);
  EXPECT_EQ(Coproc({"read", "--out", "x", "--from", "B0000"}), 2);
  EXPECT_EQ(Coproc({"status"}), 1);  // the port cannot be opened
}

}  // namespace
