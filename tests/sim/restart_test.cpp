// Restarts, keys and boot modes, on the instrument's time.
#include <gtest/gtest.h>

#include "sim/instrument.h"
#include "tests/sim/line.h"

namespace rl::sim {
namespace {

using testing::Line;

TEST(SimRestart, ShutdownRestartTakesItsTimeLosesInputAndEndsAtThePrompt) {
  InstrumentConfig cfg;
  cfg.restartSeconds = 12.0;
  Instrument ins(cfg);
  Line line(ins);
  line.Command("touch /etc/.no_mdbfsd");  // keeps the shell on the line after the restart
  line.Send("shutdown -r\r");
  const double start = line.Now();
  std::string out = line.Run(3.0);
  EXPECT_NE(out.find("going down"), std::string::npos);
  EXPECT_EQ(ins.State(), RunState::kRestarting);
  line.Send("ls -al\r");  // lost: nobody reads the line while the instrument restarts
  out += line.Until(kPrompt, 60.0);
  EXPECT_NEAR(line.Now() - start, 1.0 + cfg.restartSeconds, 0.1);
  EXPECT_NE(out.find("boot loader v3.00.0"), std::string::npos);
  EXPECT_EQ(out.find("ls -al"), std::string::npos);
  EXPECT_EQ(out.find('$'), std::string::npos);
  EXPECT_LT(out.size(), 2000u);
  EXPECT_EQ(ins.Count().restarts, 1);
  EXPECT_FALSE(ins.InBootMode());
  EXPECT_NE(line.Command("").find("tarvik#"), std::string::npos);
}

TEST(SimRestart, WhatRunsAfterARestart) {
  const struct {
    const char* marker;  // created before the restart
    bool okKey;
    bool shell;
    bool bootMode;
  } cases[] = {
      {nullptr, false, false, false},  // the application takes the line
      {"/etc/.no_mdbfsd", false, true, false},
      {"/etc/.prod", false, true, false},
      {"/etc/key.cfg", false, false, false},  // not a marker that keeps the shell
      {nullptr, true, true, true},            // OK held through the restart
  };
  for (const auto& tc : cases) {
    Instrument ins;
    Line line(ins);
    if (tc.marker != nullptr) line.Command(std::string("touch ") + tc.marker);
    if (tc.okKey) ins.HoldOkKey(line.Now());
    line.Send("shutdown -r\r");
    line.Run(30.0);
    const std::string probe = line.Command("", 15.0);
    EXPECT_EQ(probe.find("tarvik#") != std::string::npos, tc.shell)
        << (tc.marker ? tc.marker : "-") << " " << tc.okKey << ": " << probe;
    EXPECT_EQ(ins.InBootMode(), tc.bootMode);
    EXPECT_EQ(ins.State() == RunState::kApplication, !tc.shell);
  }
}

TEST(SimRestart, FourKeysResetAtOnceIntoTheBootloaderShell) {
  Instrument ins;
  Line line(ins);
  line.Send("shutdown -r\r");
  line.Run(30.0);  // no marker, no key: the application runs and ignores the shell
  EXPECT_TRUE(line.Command("", 10.0).find("tarvik#") == std::string::npos);

  ins.HoldFourKeys(line.Now());
  const double pressed = line.Now();
  const std::string boot = line.Until(kPrompt, 60.0);
  EXPECT_NEAR(line.Now() - pressed, ins.Config().restartSeconds, 0.1);
  EXPECT_NE(boot.find("bootloader shell"), std::string::npos);
  EXPECT_TRUE(ins.InBootMode());
  EXPECT_EQ(ins.Count().restarts, 2);
  // The keys are released by the boot that saw them: the next restart without keys and without
  // marker starts the application again.
  line.Send("shutdown -r\r");
  line.Run(30.0);
  EXPECT_EQ(ins.State(), RunState::kApplication);
}

TEST(SimRestart, HaltedInstrumentStartsOnlyWithOk) {
  Instrument ins;
  Line line(ins);
  line.Send("shutdown\r");
  EXPECT_NE(line.Run(5.0).find("halted"), std::string::npos);
  EXPECT_EQ(ins.State(), RunState::kHalted);
  line.Send("\r");
  EXPECT_TRUE(line.Run(60.0).empty());
  EXPECT_EQ(ins.Count().restarts, 0);

  ins.HoldOkKey(line.Now());
  const std::string boot = line.Until(kPrompt, 60.0);
  EXPECT_NE(boot.find("tarvik#"), std::string::npos);
  EXPECT_TRUE(ins.InBootMode());
}

TEST(SimRestart, StartStatesOtherThanTheBootloaderShell) {
  for (const StartState start : {StartState::kApplication, StartState::kHalted}) {
    InstrumentConfig cfg;
    cfg.start = start;
    Instrument ins(cfg);
    Line line(ins);
    EXPECT_TRUE(line.Command("", 10.0).empty());
    ins.HoldOkKey(line.Now());
    // Running, the held key waits for a restart; halted, it starts the instrument.
    if (start == StartState::kApplication) ins.HoldFourKeys(line.Now());
    EXPECT_NE(line.Until(kPrompt, 60.0).find("tarvik#"), std::string::npos);
    EXPECT_TRUE(ins.InBootMode());
    EXPECT_TRUE(ins.IsMounted("/etc"));
  }
}

TEST(SimRestart, DefaultSettingsFilesComeBackAtBoot) {
  Instrument ins;
  Line line(ins);
  line.Command("rm /etc/.setup");
  line.Command("rm /etc/.bsetup");
  EXPECT_FALSE(ins.FileContents("/etc/.setup").has_value());
  ins.HoldFourKeys(line.Now());
  line.Until(kPrompt, 60.0);
  EXPECT_TRUE(ins.FileContents("/etc/.setup").has_value());
  EXPECT_TRUE(ins.FileContents("/etc/.bsetup").has_value());
  EXPECT_TRUE(ins.AdjustmentSurvived());
}

TEST(SimRestart, PromptMissingAfterAGivenRestart) {
  InstrumentConfig cfg;
  cfg.AddFault("no-prompt-after-restart=2");
  Instrument ins(cfg);
  Line line(ins);
  ins.HoldFourKeys(line.Now());
  EXPECT_NE(line.Run(30.0).find("tarvik#"), std::string::npos);  // restart 1
  ins.HoldFourKeys(line.Now());
  const std::string second = line.Run(30.0);
  EXPECT_NE(second.find("bootloader shell"), std::string::npos);
  EXPECT_EQ(second.find("tarvik#"), std::string::npos);
  // The shell runs all the same: an empty line brings the prompt.
  EXPECT_NE(line.Command("", 5.0).find("tarvik#"), std::string::npos);
}

TEST(SimRestart, ProdSwitchesProductionModeUntilTheNextRestart) {
  Instrument ins;
  Line line(ins);
  const std::string answer = line.Command("prod");
  EXPECT_NE(answer.find("tarvik#"), std::string::npos);
  EXPECT_TRUE(ins.ProductionMode());
  ins.HoldFourKeys(line.Now());
  line.Until(kPrompt, 60.0);
  EXPECT_FALSE(ins.ProductionMode());
}

}  // namespace
}  // namespace rl::sim
