// S-record reader: files made by srec_cat against the binary they came from, and the damaged or
// unusual files a technician may meet.
#include "image/srecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "shell/run_context.h"
#include "tests/support/fixture.h"
#include "tests/support/fresh_run.h"

namespace rl {
namespace {

class SrecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::FreshRun();
    dir_ = test::MakeTestFolder();
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { test::RemoveTestFolder(dir_); }

  std::string Write(const std::string& name, const std::string& contents) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }

  test::TestFolder dir_;
};

std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(gen());
  return v;
}

// Sum of count, address and data bytes of every record that carries data, worked out from the
// file's lines as the format defines them.
int ExpectedSum(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  unsigned sum = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() < 4) continue;
    const int type = line[1] - '0';
    const int addressLength = type == 0 || type == 1 ? 2 : type == 2 ? 3 : type == 3 ? 4 : -1;
    if (addressLength < 0) continue;
    std::vector<unsigned> bytes;
    for (std::size_t i = 2; i + 1 < line.size(); i += 2)
      bytes.push_back(static_cast<unsigned>(std::stoul(line.substr(i, 2), nullptr, 16)));
    if (bytes.size() <= static_cast<std::size_t>(addressLength) + 2) continue;  // no data
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) sum += bytes[i];
  }
  return static_cast<int>(sum);
}

struct SrecCatCase {
  const char* name;
  int addressLength;
  int mode;
  std::uint32_t address;  // where the binary is placed
  std::size_t size;
};

class SrecCatFiles : public SrecordTest, public ::testing::WithParamInterface<SrecCatCase> {};

TEST_P(SrecCatFiles, ImageAndSumMatchTheBinary) {
  RunContext& run = CurrentRun();
  RL_SKIP_WITHOUT_LINUX_TOOL("srec_cat");
  const SrecCatCase& c = GetParam();
  const auto data = RandomBytes(c.size, c.addressLength * 7 + c.mode);
  const std::string bin = Write("in.bin", std::string(data.begin(), data.end()));
  const std::string mot = dir_ + "/out.mot";
  char cmd[1024];
  std::snprintf(cmd, sizeof cmd,
                "srec_cat '%s' -binary -offset 0x%X -o '%s' -motorola -address-length=%d "
                "-disable=data-count -execution-start-address=0",
                bin.c_str(), c.address, mot.c_str(), c.addressLength);
  ASSERT_EQ(std::system(cmd), 0) << cmd;
  std::ifstream in(mot, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_NE(text.find(std::string("S") + char('0' + c.addressLength - 1)), std::string::npos);

  std::fill(run.Buffer.begin(), run.Buffer.end(), 0x5A);
  ASSERT_EQ(ReadHexFile(run, mot, c.mode), 0);

  const std::uint32_t base = c.mode == 0 ? 0x80000 : 0xC000;
  const std::size_t prefill = c.mode == 0 ? 0x80000 : 0x4000;
  std::vector<std::uint8_t> expected(kBufferSize, 0x5A);
  std::fill_n(expected.begin(), prefill, 0xFF);
  for (std::size_t i = 0; i < data.size(); ++i) {
    const std::uint64_t a = std::uint64_t{c.address} + i;
    if (a >= base && a - base < kBufferSize) expected[a - base] = data[i];
  }
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), run.Buffer.begin()));
  EXPECT_EQ(run.Checksum67.load(), ExpectedSum(text));
}

INSTANTIATE_TEST_SUITE_P(
    Types, SrecCatFiles,
    ::testing::Values(SrecCatCase{"S1_mode1", 2, 1, 0xC000, 0x4000},
                      SrecCatCase{"S2_mode0", 3, 0, 0x80000, 300000},
                      // starts below the window and runs past its end: only the window is kept
                      SrecCatCase{"S3_mode0_straddling", 4, 0, 0x7FF00, 0x80200},
                      SrecCatCase{"S3_mode1", 4, 1, 0xBF00, 0x1000}),
    [](const auto& info) { return std::string(info.param.name); });

struct EdgeCase {
  const char* name;
  const char* text;
  int mode;
  int result;
  int sum;       // Checksum67 afterwards
  int storedAt;  // offset to check, -1 for none
  std::uint8_t storedValue;
};

class EdgeCases : public SrecordTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(EdgeCases, ResultSumAndStoredByte) {
  RunContext& run = CurrentRun();
  const EdgeCase& c = GetParam();
  std::fill(run.Buffer.begin(), run.Buffer.end(), 0x00);
  EXPECT_EQ(ReadHexFile(run, Write("edge.mot", c.text), c.mode), c.result);
  EXPECT_EQ(run.Checksum67.load(), c.sum);
  if (c.storedAt >= 0) {
    EXPECT_EQ(run.Buffer[static_cast<std::size_t>(c.storedAt)], c.storedValue);
  }
  // Whatever happened, the window's pre-filled part outside the stored byte is erased flash.
  const std::size_t prefill = c.mode == 0 ? 0x80000 : 0x4000;
  for (std::size_t i = 0; i < prefill; ++i) {
    if (static_cast<int>(i) != c.storedAt) {
      ASSERT_EQ(run.Buffer[i], 0xFF) << "offset " << i;
    }
  }
}

// S1 record at 0xC000 holding 0xAB: 04 + C0 + 00 + AB = 0x16F, checksum 0x90.
// S1 record at 0x0000 holding 0xAB: 04 + 00 + 00 + AB = 0xAF, checksum 0x50.
INSTANTIATE_TEST_SUITE_P(
    Files, EdgeCases,
    ::testing::Values(
        EdgeCase{"OnlyEndRecord", "S9030000FC\n", 0, 0, 0, -1, 0},
        EdgeCase{"BelowBaseNotStored", "S1040000AB50\nS9030000FC\n", 1, 0, 0xAF, -1, 0},
        EdgeCase{"AtBaseStored", "S104C000AB90\nS9030000FC\n", 1, 0, 0x16F, 0, 0xAB},
        EdgeCase{"LowerCaseHex", "S104c000ab90\nS9030000fc\n", 1, 0, 0x16F, 0, 0xAB},
        EdgeCase{"ChecksumOffByOne", "S104C000AB90\nS104C000AB91\nS9030000FC\n", 1, -4,
                 0x16F + 0x16F, 0, 0xAB},
        EdgeCase{"NoEndRecord", "S104C000AB90\n", 1, -5, 0x16F, 0, 0xAB},
        EdgeCase{"EmptyFile", "", 0, -5, 0, -1, 0},
        EdgeCase{"RecordCountType5", "S5030001FB\n", 0, -3, 0, -1, 0},
        EdgeCase{"Type4", "S104C000AB90\nS4030000FC\n", 1, -3, 0x16F, 0, 0xAB},
        EdgeCase{"NonDigitType", "SX030000FC\n", 0, -3, 0, -1, 0},
        EdgeCase{"NoStartCharacter", "S104C000AB90\n:104C000AB90\n", 1, -2, 0x16F, 0, 0xAB},
        EdgeCase{"CrLfAndLoneCr", "S104C000AB90\r\nS9030000FC\r", 1, 0, 0x16F, 0, 0xAB},
        EdgeCase{"NoLineEnds", "S104C000AB90S9030000FC", 1, 0, 0x16F, 0, 0xAB},
        EdgeCase{"RecordSplitInsideFields", "S1\r\n04C0\n00A\rB9\n0\nS90300\r\n00FC", 1, 0, 0x16F,
                 0, 0xAB},
        // 'G' would be 16 to a reader that takes any character as a digit: "AG" then sums like
        // "B0", and the checksum below is built to match that reading.
        EdgeCase{"NonHexInData", "S104C000AG8B\nS9030000FC\n", 1, -4, 0, 0, 0xFF},
        EdgeCase{"NonHexInCount", "S1G4C000AB90\nS9030000FC\n", 1, -4, 0, -1, 0},
        EdgeCase{"NonHexInChecksum", "S104C000AB9Z\nS9030000FC\n", 1, -4, 0x16F, 0, 0xAB},
        // A count of 2 cannot hold a 2-byte address and the checksum.
        EdgeCase{"CountTooSmall", "S1020000FD\nS9030000FC\n", 0, -4, 0, -1, 0},
        // Far above the window: read and summed, never stored (the buffer ends at 512 KiB).
        EdgeCase{"AboveWindow", "S30600100000AB3E\nS70500000000FA\n", 0, 0, 0xC1, -1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SrecordTest, MissingFileAndUnknownMode) {
  RunContext& run = CurrentRun();
  EXPECT_EQ(ReadHexFile(run, dir_ + "/absent.mot", 0), -1);
  std::fill(run.Buffer.begin(), run.Buffer.end(), 0x11);
  EXPECT_EQ(ReadHexFile(run, Write("a.mot", "S9030000FC\n"), 2), -1);
  EXPECT_EQ(run.Buffer[0], 0x11);  // an undefined mode touches nothing
}

TEST_F(SrecordTest, SumIsNotResetAndModeOneKeepsBytesPastItsFill) {
  RunContext& run = CurrentRun();
  run.Checksum67 = 5;
  std::fill(run.Buffer.begin(), run.Buffer.end(), 0x12);
  ASSERT_EQ(ReadHexFile(run, Write("a.mot", "S104C000AB90\nS9030000FC\n"), 1), 0);
  EXPECT_EQ(run.Checksum67.load(), 5 + 0x16F);
  EXPECT_EQ(run.Buffer[0x3FFF], 0xFF);
  EXPECT_EQ(run.Buffer[0x4000], 0x12);
}

TEST_F(SrecordTest, ImageCheckComparesTheSumWithTheStoredValue) {
  RunContext& run = CurrentRun();
  SetProjectDirOverride(dir_);
  std::filesystem::create_directories(dir_ + "/version");
  // Missing file: CV1 is 0 like the sum of an unread file, yet the check must not pass.
  run.CV1 = 0;
  EXPECT_EQ(detection_code_Appli(run), 2);
  std::ofstream(dir_ + "/version/tarvik_mixt_stdln-v01r04b20.mot")
      << "S104C000AB90\nS30600100000AB3E\nS70500000000FA\n";
  run.CV1 = 0x16F + 0xC1;
  run.Checksum67 = 99;  // cleared by the check itself
  EXPECT_EQ(detection_code_Appli(run), 0);
  run.CV1 = 0x16F;
  EXPECT_EQ(detection_code_Appli(run), 2);
  SetProjectDirOverride("");
}

}  // namespace
}  // namespace rl
