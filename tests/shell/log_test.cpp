/*
 * Tests the loader's two logs. OpenLogs writes the same header to a dated log in the log folder
 * and to a log in the program directory, and leaves the dated path in TitreLog. Write_Log then
 * appends to the dated log only, turning each LF into CR LF. The fixture resets the run, redirects
 * both folders into temporary directories and fixes the clock strings before any OpenLogs, so the
 * dated name and header bytes are known in advance.
 */
#include "shell/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "shell/catalogue.h"
#include "shell/run_context.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/fresh_run.h"

namespace rl {
namespace {

// The title and rule lines end in a lone CR, while the date and version lines end in CR LF.
const std::string kHeader =
    "LOG SEQUENCE FLASH RL4093\r"
    "==========================\r"
    "12-31-2025 - 23:59:07\r\n"
    "Loader version number :  v6.20  \r\n";

class LogTest : public ::testing::Test {
 protected:
  // FreshRun comes first so the values set after it are not wiped. RepBuff decides where the
  // program-directory log goes, and the clock strings decide the dated file's name.
  void SetUp() override {
    RunContext& run = CurrentRun();
    test::FreshRun();
    run.RepBuff = program_.str();
    SetLogFolderOverride(logs_ / "Temp_Loader");
    run.datecom = "12-31-2025";
    run.heurecom = "23:59:07";
  }
  void TearDown() override {
    SetLogFolderOverride("");
    test::FreshRun();
  }
  // The name keeps only month, day, hour and minute, so the year and the seconds never reach it.
  std::filesystem::path DatedLog() const {
    return logs_.path() / "Temp_Loader" / "RL4093_12_31_23_59.log";
  }

  test::TempDir program_;
  test::TempDir logs_;
};

TEST(DatedLogName, TakesMonthDayHourAndMinute) {
  const struct {
    const char* date;
    const char* time;
    const char* name;
  } cases[] = {
      {"12-31-2025", "23:59:07", "RL4093_12_31_23_59.log"},
      {"01-02-2026", "03:04:05", "RL4093_01_02_03_04.log"},
      // A damaged clock text never puts a separator or a short field into the name.
      {"1/2", "", "RL4093_10_00_00_00.log"},
      {"", "..:/", "RL4093_00_00_00_00.log"},
  };
  // The damaged cases only require zero-filled two-digit fields with no separators taken from the
  // input.
  for (const auto& c : cases) EXPECT_EQ(DatedLogName(c.date, c.time), c.name) << c.date;
}

TEST_F(LogTest, OpenLogsWritesTheHeaderInBothFiles) {
  RunContext& run = CurrentRun();
  OpenLogs(CurrentRun());
  EXPECT_EQ(run.TitreLog.str(), DatedLog().string());
  EXPECT_EQ(test::ReadBytes(program_.path() / "RL4093.log"), kHeader);
  EXPECT_EQ(test::ReadBytes(DatedLog()), kHeader);
}

TEST_F(LogTest, LinesAreWrittenInWindowsTextMode) {
  OpenLogs(CurrentRun());
  const struct {
    std::string text, bytes;
  } cases[] = {
      {"plain\n", "plain\r\n"},
      {"lone cr\r", "lone cr\r"},
      {"reply\r\n", "reply\r\r\n"},
      {"\n\n", "\r\n\r\n"},
      {"no end", "no end"},
      {std::string("nul\0byte\n", 9), std::string("nul\0byte\r\n", 10)},
  };
  // The expected text grows case by case, as Write_Log appends. Only LF gains a CR, so "reply\r\n"
  // becomes "reply\r\r\n". The NUL case uses explicit lengths 9 and 10 so the byte is not cut off.
  std::string expected = kHeader;
  for (const auto& c : cases) {
    Write_Log(CurrentRun(), c.text);
    expected += c.bytes;
  }
  EXPECT_EQ(test::ReadBytes(DatedLog()), expected);
  // The program-directory log keeps the header of the run only.
  EXPECT_EQ(test::ReadBytes(program_.path() / "RL4093.log"), kHeader);
}

TEST_F(LogTest, AccentedMessagesAreWrittenInWindows1252) {
  RunContext& run = CurrentRun();
  OpenLogs(CurrentRun());
  // langue picks the language of the Msg text. The message's own inner LF is converted as well,
  // and each accented character must arrive as a single byte.
  run.langue = 2;
  Write_Log(CurrentRun(), Msg(OpStop) + "\n");
  run.langue = 0;
  Write_Log(CurrentRun(), Msg(duree) + "\n");
  EXPECT_EQ(test::ReadBytes(DatedLog()), kHeader +
                                             "\xDC"
                                             "bertragung unterbrochen!\r\n Wiederholen.\r\nDur\xE9"
                                             "e\r\n");
}

// A second start in the same minute (or a year later on the same date and minute) must not
// destroy the record of the first run.
TEST_F(LogTest, ASecondStartInTheSameMinuteAppendsToTheDatedLog) {
  RunContext& run = CurrentRun();
  OpenLogs(CurrentRun());
  Write_Log(CurrentRun(), "first run\n");
  // The year and seconds change but month, day, hour and minute do not, so the dated name is the
  // same and the second header is appended. The program-directory log is rewritten with the second
  // header only.
  run.datecom = "12-31-2026";
  run.heurecom = "23:59:58";
  OpenLogs(CurrentRun());
  Write_Log(CurrentRun(), "second run\n");

  const std::string secondHeader =
      "LOG SEQUENCE FLASH RL4093\r==========================\r12-31-2026 - 23:59:58\r\n"
      "Loader version number :  v6.20  \r\n";
  EXPECT_EQ(test::ReadBytes(DatedLog()),
            kHeader + "first run\r\n" + secondHeader + "second run\r\n");
  EXPECT_EQ(test::ReadBytes(program_.path() / "RL4093.log"), secondHeader);
}

TEST_F(LogTest, FailuresAreSilentAndLoseNothingElse) {
  RunContext& run = CurrentRun();
  // No dated log yet: nothing is written anywhere.
  Write_Log(CurrentRun(), "before the logs are open\n");
  // Writing before OpenLogs must not create the log folder.
  EXPECT_FALSE(std::filesystem::exists(logs_.path() / "Temp_Loader"));

  // The log folder cannot be created (a file stands in its way): the run goes on.
  test::WriteBytes(logs_.path() / "Temp_Loader", "not a folder");
  OpenLogs(CurrentRun());
  Write_Log(CurrentRun(), "lost\n");
  EXPECT_EQ(test::ReadBytes(logs_.path() / "Temp_Loader"), "not a folder");
  EXPECT_EQ(test::ReadBytes(program_.path() / "RL4093.log"), kHeader);

  // A dated path too long for TitreLog is not cut down to some other file's name.
  const std::string longFolder = logs_ / (std::string(150, 'x') + "/" + std::string(150, 'y'));
  SetLogFolderOverride(longFolder);
  OpenLogs(CurrentRun());
  EXPECT_TRUE(run.TitreLog.empty());
  Write_Log(CurrentRun(), "lost too\n");
  const std::filesystem::path top = logs_.path() / std::string(150, 'x');
  // Folders may have been created, but no file of any name may appear under them.
  if (std::filesystem::exists(top)) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(top)) {
      EXPECT_FALSE(entry.is_regular_file()) << entry.path();
    }
  }
}

TEST_F(LogTest, LinesFromTwoThreadsStayWhole) {
  OpenLogs(CurrentRun());
  // Lines of 20000 bytes make interleaving between the two writers likely if a line were written
  // in pieces.
  const std::string a(20000, 'a');
  const std::string b(20000, 'b');
  constexpr int kLines = 100;
  std::thread worker([&] {
    for (int i = 0; i < kLines; ++i) Write_Log(CurrentRun(), a + "\n");
  });
  for (int i = 0; i < kLines; ++i) Write_Log(CurrentRun(), b + "\n");
  worker.join();

  const std::string log = test::ReadBytes(DatedLog()).substr(kHeader.size());
  int countA = 0, countB = 0;
  std::size_t pos = 0;
  // After the header, each CR LF-ended piece must be exactly a or b. A missing final CR LF stops
  // the loop through ASSERT_NE.
  while (pos < log.size()) {
    const std::size_t end = log.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos);
    const std::string line = log.substr(pos, end - pos);
    if (line == a)
      ++countA;
    else if (line == b)
      ++countB;
    else
      FAIL() << "mixed line at " << pos;
    pos = end + 2;
  }
  EXPECT_EQ(countA, kLines);
  EXPECT_EQ(countB, kLines);
}

}  // namespace
}  // namespace rl
