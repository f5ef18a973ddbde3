#include "shell/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "shell/run_context.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/fresh_run.h"

namespace rl {
namespace {

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { test::FreshRun(); }
  void TearDown() override { test::FreshRun(); }
  test::TempDir dir_;
};

// The fields follow the order in which the values appear in the settings file.
struct Values {
  int progData, progAppli, progM16C, progR8C, langue, versR8C, cv1;
};

void Apply(const Values& v) {
  RunContext& run = CurrentRun();
  run.ProgData = v.progData;
  run.ProgAppli = v.progAppli;
  run.ProgM16C = v.progM16C;
  run.ProgR8C = v.progR8C;
  run.langue = v.langue;
  run.versR8C = v.versR8C;
  run.CV1 = v.cv1;
}

Values Current() {
  RunContext& run = CurrentRun();
  return {run.ProgData, run.ProgAppli, run.ProgM16C, run.ProgR8C, run.langue, run.versR8C, run.CV1};
}

// Compares every field, so a case passes only when the whole selection matches.
bool operator==(const Values& a, const Values& b) {
  return a.progData == b.progData && a.progAppli == b.progAppli && a.progM16C == b.progM16C &&
         a.progR8C == b.progR8C && a.langue == b.langue && a.versR8C == b.versR8C && a.cv1 == b.cv1;
}

// The first line carries the first-install flag as it stands: cleared once the driver was
// installed, it must stay cleared.
struct RoundTripCase {
  int firstInstall;
  Values values;
  std::string bytes;
};

TEST_F(SettingsTest, WritesTwelveCrLfLinesAndReadsThemBack) {
  RunContext& run = CurrentRun();
  // The layout is: first-install flag, "*", ProgData, ProgAppli, ProgM16C, ProgR8C, "*", langue,
  // "*", versR8C in decimal then hex, CV1, and "***". For example, the values 1,1,1,0,2,255,12345
  // become "1 1 1 0", "2", "255 ff" and "12345". Negative versR8C is shown as 32-bit two's
  // complement, so -1 is "ffffffff".
  const RoundTripCase cases[] = {
      {1,
       {0, 0, 0, 0, 1, 0, 0},
       "1\r\n*\r\n0\r\n0\r\n0\r\n0\r\n*\r\n1\r\n*\r\n0 0\r\n0\r\n***\r\n"},
      {0,
       {1, 1, 1, 0, 2, 255, 12345},
       "0\r\n*\r\n1\r\n1\r\n1\r\n0\r\n*\r\n2\r\n*\r\n255 ff\r\n12345\r\n***\r\n"},
      {1,
       {0, 1, 0, 1, 0, -1, -7},
       "1\r\n*\r\n0\r\n1\r\n0\r\n1\r\n*\r\n0\r\n*\r\n-1 ffffffff\r\n-7\r\n***\r\n"},
      {0,
       {0, 0, 0, 0, 1, 2147483647, -2147483647 - 1},
       "0\r\n*\r\n0\r\n0\r\n0\r\n0\r\n*\r\n1\r\n*\r\n2147483647 "
       "7fffffff\r\n-2147483648\r\n***\r\n"},
  };
  for (const RoundTripCase& c : cases) {
    SCOPED_TRACE(c.bytes);
    test::FreshRun();
    run.RepBuff = dir_.str();
    Apply(c.values);
    run.FirstInstall = c.firstInstall;
    ASSERT_TRUE(WriteSettingsFile(CurrentRun(), SettingsPath(CurrentRun())));
    EXPECT_EQ(test::ReadBytes(dir_ / "RL4093-loader.ini"), c.bytes);

    // Resetting between writing and reading makes every value checked come from the file alone.
    test::FreshRun();
    run.RepBuff = dir_.str();
    ASSERT_TRUE(ReadSettingsFile(CurrentRun(), SettingsPath(CurrentRun())));
    EXPECT_TRUE(Current() == c.values);
    EXPECT_EQ(run.FirstInstall, c.firstInstall);
  }
}

// The thirteenth line, after the end marker, lets unsigned releases through; a file without it
// (every file older than the line) means 0 and gets none back, and a line is written back as read.
TEST_F(SettingsTest, UnsignedLineIsReadLenientlyAndWrittenBackAsItWas) {
  RunContext& run = CurrentRun();
  // The twelve lines shared by every case. Whatever follows "***" is the part under test.
  const std::string twelve = "0\r\n*\r\n0\r\n0\r\n0\r\n0\r\n*\r\n1\r\n*\r\n0 0\r\n0\r\n***\r\n";
  const struct {
    std::string line;
    bool allowed;
  } cases[] = {{"", false},
               {"unsigned=1\r\n", true},
               {"1\r\n", true},
               {"unsigned = 1", true},
               {"unsigned=0\r\n", false},
               {"unsigned=yes\r\n", false},
               {"0\r\n", false}};
  // "1" alone and "unsigned = 1" with spaces both allow unsigned releases, while "0", "unsigned=0"
  // and "unsigned=yes" do not.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    test::FreshRun();
    run.RepBuff = dir_.str();
    test::WriteBytes(dir_ / "RL4093-loader.ini", twelve + c.line);
    ASSERT_TRUE(ReadSettingsFile(run, SettingsPath(run)));
    EXPECT_EQ(UnsignedReleasesAllowed(run), c.allowed);
    ASSERT_TRUE(WriteSettingsFile(run, SettingsPath(run)));
    std::string expected = c.line;
    // A line read without CR LF is written back with one added. An absent line adds nothing.
    if (!expected.empty() && !expected.ends_with("\r\n")) expected += "\r\n";
    EXPECT_EQ(test::ReadBytes(dir_ / "RL4093-loader.ini"), twelve + expected);
  }
  test::FreshRun();
  run.RepBuff = dir_.str();
  // With no file read, setting the flag makes the writer append "unsigned=1" after the end marker.
  AllowUnsignedReleases(run, true);
  ASSERT_TRUE(WriteSettingsFile(run, SettingsPath(run)));
  EXPECT_TRUE(test::ReadBytes(dir_ / "RL4093-loader.ini").ends_with("***\r\nunsigned=1\r\n"));
}

// The history server's line follows line 13, or takes its place in a file without one: it is never
// read as the unsigned line, and every file is written back with the lines it had, in their order.
TEST_F(SettingsTest, HistoryLineIsFoundAfterTheEndMarkerAndWrittenBackAsItWas) {
  RunContext& run = CurrentRun();
  const std::string twelve = "0\r\n*\r\n0\r\n0\r\n0\r\n0\r\n*\r\n1\r\n*\r\n0 0\r\n0\r\n***\r\n";
  // HistoryServer returns the value without the spaces around "=" or at its end. The file is still
  // written back byte for byte, spaces and line order included. A history line directly after
  // "***" is not taken as the unsigned line.
  const struct {
    std::string after;
    std::string server;
    bool allowed;
  } cases[] = {
      {"", "", false},
      {"unsigned=1\r\n", "", true},
      {"history=postgresql://rl@centre:5432/service\r\n", "postgresql://rl@centre:5432/service",
       false},
      {"unsigned=1\r\nhistory=host=centre dbname=service\r\n", "host=centre dbname=service", true},
      {"unsigned=0\r\nhistory = postgresql://centre/db \r\n", "postgresql://centre/db", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after);
    test::FreshRun();
    run.RepBuff = dir_.str();
    test::WriteBytes(dir_ / "RL4093-loader.ini", twelve + c.after);
    ASSERT_TRUE(ReadSettingsFile(run, SettingsPath(run)));
    EXPECT_EQ(HistoryServer(run), c.server);
    EXPECT_EQ(UnsignedReleasesAllowed(run), c.allowed);
    ASSERT_TRUE(WriteSettingsFile(run, SettingsPath(run)));
    EXPECT_EQ(test::ReadBytes(dir_ / "RL4093-loader.ini"), twelve + c.after);
  }
  test::FreshRun();
  run.RepBuff = dir_.str();
  SetHistoryServer(run, "postgresql://centre/db");
  ASSERT_TRUE(WriteSettingsFile(run, SettingsPath(run)));
  EXPECT_TRUE(test::ReadBytes(dir_ / "RL4093-loader.ini")
                  .ends_with("***\r\nhistory=postgresql://centre/db\r\n"));
}

TEST_F(SettingsTest, BootloaderChangeSavesTheFullSelection) {
  RunContext& run = CurrentRun();
  run.RepBuff = dir_.str();
  // With ProgBoot set, the written selection is ProgData, ProgAppli and ProgM16C at 1 and ProgR8C
  // at 0, whatever Apply set. versR8C 3 is written as "3 3".
  Apply({0, 0, 0, 1, 0, 3, 4});
  run.ProgBoot = 1;
  run.FirstInstall = 1;
  ASSERT_TRUE(WriteSettingsFile(CurrentRun(), SettingsPath(CurrentRun())));
  EXPECT_EQ(test::ReadBytes(dir_ / "RL4093-loader.ini"),
            "1\r\n*\r\n1\r\n1\r\n1\r\n0\r\n*\r\n0\r\n*\r\n3 3\r\n4\r\n***\r\n");
  // Writing also changes the run itself: ProgR8C, set to 1 by Apply, is 0 afterwards.
  EXPECT_EQ(run.ProgR8C, 0);
}

TEST_F(SettingsTest, AbsentFileIsReportedAndChangesNothing) {
  Apply({1, 0, 1, 0, 2, 9, 8});
  // A missing file returns false before any field is touched.
  EXPECT_FALSE(ReadSettingsFile(CurrentRun(), dir_ / "no-such.ini"));
  EXPECT_TRUE(Current() == (Values{1, 0, 1, 0, 2, 9, 8}));
}

TEST_F(SettingsTest, UnwritableFileSavesNothing) {
  // The writer does not create a missing folder, so the write fails.
  EXPECT_FALSE(WriteSettingsFile(CurrentRun(), dir_ / "missing-folder/RL4093-loader.ini"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "missing-folder"));
}

// Every case starts from the same values; a field that cannot be read keeps its value.
struct ParseCase {
  const char* name;
  std::string text;
  int firstInstall;
  Values expected;
};

TEST_F(SettingsTest, MalformedFieldsKeepTheirValues) {
  RunContext& run = CurrentRun();
  // Every field starts at 5 and FirstInstall at 9, so any field that keeps that value was not
  // read. Parsing stops where the text ends: "short file" sets only FirstInstall and ProgData.
  const Values start{5, 5, 5, 5, 5, 5, 5};
  // The versR8C line is read as decimal, then replaced by its hex field when that field parses and
  // fits an int. "12 1A" gives 26, "12 zz" keeps 12, a lone "-3" gives -3, and "3 -1" keeps 3
  // because a signed hex field is refused. "1 123456789" keeps 1 because the hex value exceeds an
  // int.
  const ParseCase cases[] = {
      {"lf only", "0\n*\n1\n0\n1\n0\n*\n2\n*\n10 a\n77\n***\n", 0, {1, 0, 1, 0, 2, 10, 77}},
      {"empty", "", 9, start},
      {"garbage", "\x01\xff\xfe garbage\r\n", 9, start},
      {"short file", "1\r\n*\r\n0\r\n", 1, {0, 5, 5, 5, 5, 5, 5}},
      {"letters in numbers",
       "x\r\n*\r\n1a\r\n\r\n 1 \r\n+0\r\n*\r\nde\r\n*\r\nq q\r\n9z\r\n",
       9,
       {5, 5, 1, 0, 5, 5, 5}},
      {"out of int range",
       "1\r\n*\r\n99999999999\r\n0\r\n0\r\n0\r\n*\r\n1\r\n*\r\n1 123456789\r\n-99999999999\r\n",
       1,
       {5, 0, 0, 0, 1, 1, 5}},
      {"hex field wins",
       "1\r\n*\r\n0\r\n0\r\n0\r\n0\r\n*\r\n1\r\n*\r\n12 1A\r\n0\r\n",
       1,
       {0, 0, 0, 0, 1, 26, 0}},
      {"hex field unreadable",
       "1\r\n*\r\n0\r\n0\r\n0\r\n0\r\n*\r\n1\r\n*\r\n12 zz\r\n0\r\n",
       1,
       {0, 0, 0, 0, 1, 12, 0}},
      {"decimal field alone",
       "1\r\n*\r\n0\r\n0\r\n0\r\n0\r\n*\r\n1\r\n*\r\n-3\r\n0\r\n",
       1,
       {0, 0, 0, 0, 1, -3, 0}},
      {"a sign too many",
       "1\r\n*\r\n0\r\n0\r\n0\r\n0\r\n*\r\n1\r\n*\r\n3 -1\r\n+-5\r\n",
       1,
       {0, 0, 0, 0, 1, 3, 5}},
      {"language as read",
       "1\r\n*\r\n0\r\n0\r\n0\r\n0\r\n*\r\n7\r\n*\r\n0 0\r\n0\r\n",
       1,
       {0, 0, 0, 0, 7, 0, 0}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    Apply(start);
    run.FirstInstall = 9;
    // A surrounding space and a leading "+" are accepted (" 1 " gives 1, "+0" gives 0). Trailing
    // letters, an empty line, "+-5" and values beyond int range leave the field as it was. A
    // language of 7 is stored without any range check.
    ParseSettings(CurrentRun(), c.text);
    EXPECT_EQ(run.FirstInstall, c.firstInstall);
    const Values got = Current();
    EXPECT_TRUE(got == c.expected) << got.progData << got.progAppli << got.progM16C << got.progR8C
                                   << " " << got.langue << " " << got.versR8C << " " << got.cv1;
  }
}

}  // namespace
}  // namespace rl
