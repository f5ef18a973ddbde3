// The loader's own lines in the dated log: each on a line of its own, whatever the instrument's
// answer before it left; and the program-directory log as the last place a line can go.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "shell/log.h"
#include "shell/run_context.h"
#include "tests/support/fixture.h"

namespace rl {
namespace {

class LogLineTest : public test::LoaderTest {
 protected:
  LogLineTest() : LoaderTest(Panel::kNone) {}
};

TEST_F(LogLineTest, StartsOnALineOfItsOwnAndEndsTheLine) {
  RunContext& run = CurrentRun();
  const struct {
    const char* before;  // what the log ends with
    const char* line;
    const char* expected;
  } cases[] = {
      {"", "first", "first\r\n"},
      {"answer without line end $", "ours", "answer without line end $\r\nours\r\n"},
      {"answer\r", "ours\n", "answer\r\r\nours\r\n"},  // a lone CR ends no line in the record
      {"whole line\n", "ours", "whole line\r\nours\r\n"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(run.TitreLog.str());
    Write_Log(CurrentRun(), c.before);
    Write_LogLine(CurrentRun(), c.line);
    EXPECT_EQ(Log(), c.expected) << c.before;
  }
}

TEST_F(LogLineTest, DirectoryLogGetsLinesAppended) {
  RunContext& run = CurrentRun();
  run.RepBuff = dir_.string();
  Write_DirLog(CurrentRun(), "one");
  Write_DirLog(CurrentRun(), "two\n");
  EXPECT_EQ(test::ReadAll(dir_ / "RL4093.log"), "one\r\ntwo\r\n");
}

TEST(LoaderVersion, IsTheOneTheHeaderNames) { EXPECT_EQ(LoaderVersionText(), "6.20"); }

}  // namespace
}  // namespace rl
