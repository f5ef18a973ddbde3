// The configuration probes: the settings file back in "/etc" with the clock set, and the
// adjustment file.
#include "inventory/probes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "shell/catalogue.h"
#include "shell/run_context.h"
#include "sim/instrument.h"
#include "tests/link/link_fixture.h"

namespace rl::test {
namespace {

using ProbesTest = LinkTest;

// "date MMDDhhmmYYYY\r" for a calendar moment, in local time as the PC shows it.
std::string ExpectedClockCommand(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "date %m%d%H%M%Y\r", &tm);
  return text;
}

TEST_F(ProbesTest, SettingsFileFoundSetsTheClockFromTheProbesStart) {
  RunContext& run = CurrentRun();
  // Ten seconds before a full hour: the listing reads take 20 s, the clock must carry the start.
  const auto start = std::chrono::system_clock::from_time_t(1325782990);  // 2012-01-05 16:03:10Z
  clock_ = std::make_shared<VirtualClock>(start);
  InstallClock(clock_);
  sim::Instrument& instrument = Sim();
  EXPECT_EQ(Lect_way(run, "SETUP").code, 0);
  EXPECT_GE(Now(), 20.0);
  const std::string command = ExpectedClockCommand(start);
  EXPECT_EQ(command.size(), 18u);
  EXPECT_NE(instrument.ReceivedLog().find(command), std::string::npos) << instrument.ReceivedLog();
  EXPECT_EQ(run.datecom.str().size(), 10u);
  EXPECT_EQ(run.heurecom.str().substr(3, 5), "03:10");
  EXPECT_NE(Log().find(command + "\r\n"), std::string::npos);
  EXPECT_NE(run.line.rep_buf.str().find(".setup"), std::string::npos);
  EXPECT_DOUBLE_EQ(GetComTime(kPort), 3.0);
}

TEST_F(ProbesTest, ListingWithoutTheSettingsFileSendsNoClockCommand) {
  sim::Instrument& instrument = Sim();
  instrument.RemoveFile("/etc/.setup");
  instrument.RemoveFile("/etc/.bsetup");
  const Result result = Lect_way(CurrentRun(), "setup");
  EXPECT_EQ(result.code, -1);
  EXPECT_EQ(result.cause, &ResSansChamp);
  EXPECT_EQ(result.detail, (std::vector<std::string>{"ls -al", "setup"}));
  EXPECT_EQ(instrument.ReceivedLog().find("date"), std::string::npos);
}

// Without the prompt nothing is confirmed and the clock is not set: that is a failure.
TEST_F(ProbesTest, ListingWithoutPromptFailsAndSendsNothingMore) {
  ScriptShell& shell = Script();
  shell.On("ls -al", {{0.05, "-rw-r--r--  1 root  root  120 Mar 24 09:15 .setup\r\n"}});
  const Result result = Lect_way(CurrentRun(), "setup");
  EXPECT_EQ(result.code, -1);
  EXPECT_EQ(result.cause, &ResInviteAbsente);
  ASSERT_EQ(shell.lines.size(), 2u);
  EXPECT_EQ(shell.lines[1].second, "ls -al");
  EXPECT_DOUBLE_EQ(GetComTime(kPort), 3.0);
}

TEST_F(ProbesTest, EmptyListingAndFailedProbeFail) {
  ScriptShell& shell = Script();
  shell.silent = true;
  const Result result = Lect_way(CurrentRun(), "setup");
  EXPECT_EQ(result.code, -1);
  EXPECT_EQ(result.cause, &ResSansReponse);
  EXPECT_EQ(shell.received.find("date"), std::string::npos);
}

TEST_F(ProbesTest, AdjustmentFileIsRecognisedInLowerCaseOnly) {
  sim::Instrument& instrument = Sim();
  instrument.RemoveFile("/etc/.adjust");
  instrument.WriteFile("/etc/.ADJUST", "x");
  EXPECT_EQ(Lect_Presence_adj(CurrentRun()).code, -1);
  EXPECT_NE(Log().find(".ADJUST"), std::string::npos);
  instrument.WriteFile("/etc/.adjust", "ADJ\n");
  EXPECT_EQ(Lect_Presence_adj(CurrentRun()).code, 0);
  EXPECT_NE(Trace().find("\n..........\n"), std::string::npos);
}

}  // namespace
}  // namespace rl::test
