// The instrument kept between runs: what one run leaves in the state file, the next one finds
// (versions, files, partitions, co-processor flash, clock), and a file that is not such a state is
// refused and left as it is.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/state_file.h"
#include "tests/sim/line.h"
#include "tests/sim/sender.h"

namespace rl::sim {
namespace {

namespace fs = std::filesystem;
using testing::ContainsNoCase;
using testing::DownloadSRecords;
using testing::Line;
using testing::SRecord;
using testing::WriteImage;

constexpr const char* kPartitions[] = {"/dev/hd/hdb", "/dev/hd/hdc", "/dev/hd/hdd", "/dev/hd/hdf"};

std::string Marker(const char* version) {
  return std::string(kVersionMarker) + version + std::string(1, '\0');
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// What the loader and a technician would ask the instrument: its four versions, the marker and
// configuration directories, the clock.
std::vector<std::string> Survey(Line& line) {
  std::vector<std::string> out;
  for (const char* q :
       {"btb -f /usr/share/btb/.boot boot.version", "cat /usr/etc/.build", "cat /mnt/etc/.build",
        "od -hc /var/.idm16c", "ls -al /etc", "ls -al /mnt", "cat /etc/.adjust", "date"}) {
    out.push_back(line.Command(q));
  }
  return out;
}

class SimState : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) /
           ("sim_state_" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    file_ = (dir_ / "instrument.json").string();
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  fs::path dir_;
  std::string file_;
};

// A first run changes every kind of thing the instrument keeps and stops; a new simulator built
// with other versions and an old-bootloader fault loads the file and answers as the first one did.
TEST_F(SimState, ANewSimulatorAnswersAsTheOneThatSavedTheState) {
  Instrument first;
  Line line(first);
  ASSERT_NE(WriteImage(line, "/dev/hd/hdc", std::string(3000, 'a') + Marker("2.2.0"))
                .find("bytes written"),
            std::string::npos);
  line.Send("boot -e /dev/hd/hdb\r");  // erased, not rewritten
  line.Until(kPrompt, 600.0);
  const std::string m16 = Marker("1.4.21");
  ASSERT_NE(DownloadSRecords(line, SRecord(2, kM16FlashBase + 0x20000,
                                           std::vector<std::uint8_t>(m16.begin(), m16.end())) +
                                       SRecord(8, kM16FlashBase, {}))
                .find("OK"),
            std::string::npos);
  line.Command("touch /etc/.no_mdbfsd");
  line.Command("rm /etc/.setup");
  line.Command("date 060114302024");
  first.WriteFile("/etc/raw.bin", std::string("\x00\xff\x80zz", 5));
  const std::vector<std::string> before = Survey(line);
  ASSERT_TRUE(ContainsNoCase(before[0], "cannot"));
  ASSERT_NE(before[1].find("Version 02r02b00"), std::string::npos);
  ASSERT_EQ(SaveStateFile(file_, first), "");
  EXPECT_FALSE(fs::exists(file_ + ".partial"));

  InstrumentConfig other;
  other.AddFault("old-bootloader-2");
  other.application = {2, 0, 5};
  Instrument second(other);
  bool loaded = false;
  ASSERT_EQ(LoadStateFile(file_, second, &loaded), "");
  ASSERT_TRUE(loaded);
  // Switched on, it has booted: the boot re-created the default settings the run had removed.
  EXPECT_TRUE(second.FileContents("/etc/.setup").has_value());
  Line again(second);
  again.Command("rm /etc/.setup");
  // The clock went on from where it stood; everything else reads the same.
  const std::vector<std::string> after = Survey(again);
  EXPECT_EQ(after, before);
  for (const char* dev : kPartitions) {
    EXPECT_EQ(second.PartitionData(dev), first.PartitionData(dev)) << dev;
    EXPECT_EQ(second.PartitionErased(dev), first.PartitionErased(dev)) << dev;
  }
  const std::size_t flashBytes = static_cast<std::size_t>(kM16Blocks) * kM16BlockSize;
  EXPECT_EQ(second.M16Flash(kM16FlashBase, flashBytes), first.M16Flash(kM16FlashBase, flashBytes));
  EXPECT_EQ(second.FileContents("/etc/raw.bin"), first.FileContents("/etc/raw.bin"));
  EXPECT_TRUE(second.AdjustmentSurvived());
  // Switched on with the keys held, the bootloader's shell answers, as the update expects.
  EXPECT_EQ(second.State(), RunState::kShell);
  EXPECT_TRUE(second.InBootMode());
}

// A file that cannot be read or is no state of this simulator is refused, named, and left as it
// is; the instrument keeps its factory state. A file not there yet is no error, unless its folder
// is missing too (it could not be written at the end).
TEST_F(SimState, ADamagedStateIsRefusedAndLeftAsItIs) {
  std::string good;
  {
    Instrument ins;
    ASSERT_EQ(SaveStateFile(file_, ins), "");
    good = ReadAll(file_);
  }
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"cut short", good.substr(0, good.size() / 2)},
      {"empty", ""},
      {"other JSON", "{\"partitions\": {}}"},
      {"newer format", replaced("\"formatVersion\": 1", "\"formatVersion\": 2")},
      {"bad clock", replaced("\"clock\": \"2025-12-15", "\"clock\": \"2025-13-15")},
      {"no such partition", replaced("\"/dev/hd/hdf\"", "\"/dev/hd/hdz\"")},
      {"not base64", replaced("\"data\": \"", "\"data\": \"*")},
      {"partition missing", replaced("\"/dev/hd/hdd\"", "\"hdd\"")},
      {"file outside", replaced("\"usr/etc/.build\"", "\"../.build\"")},
  };
  Instrument factory;
  Line factoryLine(factory);
  const std::vector<std::string> factoryAnswers = Survey(factoryLine);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(file_, c.text);
    Instrument ins;
    bool loaded = true;
    const std::string why = LoadStateFile(file_, ins, &loaded);
    EXPECT_NE(why.find(file_), std::string::npos) << why;
    EXPECT_FALSE(loaded);
    EXPECT_EQ(CheckStateFile(file_), why);
    EXPECT_EQ(ReadAll(file_), c.text);
    Line line(ins);
    EXPECT_EQ(Survey(line), factoryAnswers);
  }

  bool loaded = true;
  Instrument ins;
  EXPECT_EQ(LoadStateFile((dir_ / "not-yet.json").string(), ins, &loaded), "");
  EXPECT_FALSE(loaded);
  EXPECT_NE(CheckStateFile((dir_ / "no-folder" / "state.json").string()), "");
}

}  // namespace
}  // namespace rl::sim
