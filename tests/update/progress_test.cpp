// The overall progress of a run: its plan from the images' sizes, and a tracker that follows the
// steps the record opens.
#include "update/progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/catalogue.h"

namespace rl {
namespace {

double Seconds(const std::vector<PlannedStep>& plan, std::string_view name) {
  double total = -1;
  for (const PlannedStep& s : plan)
    if (s.name == name) total = (total < 0 ? 0 : total) + s.seconds;
  return total;
}

double Total(const std::vector<PlannedStep>& plan) {
  double total = 0;
  for (const PlannedStep& s : plan) total += s.seconds;
  return total;
}

TEST(PlanRun, ImagesCostTheirBytesAtTheLinesSpeedAndTheBootloaderOnlyWhenSelected) {
  RunPlanInput small;
  RunPlanInput large = small;
  large.applicationBytes = 1152000;  // 100 s of line at 11520 B/s
  EXPECT_NEAR(Total(PlanRun(large)) - Total(PlanRun(small)), 100 * 1.03, 1e-6);

  EXPECT_LT(Seconds(PlanRun(small), kStepBootloader), 0);
  EXPECT_LT(Seconds(PlanRun(small), kStepRebootOk), 0);
  RunPlanInput two = small;
  two.bootloader = true;
  RunPlanInput three = two;
  three.bootloaderStep1 = true;
  // One more erase and write, and the "prod" probe.
  EXPECT_GT(Seconds(PlanRun(three), kStepBootloader), Seconds(PlanRun(two), kStepBootloader) + 60);
  EXPECT_GT(Seconds(PlanRun(two), kStepRebootOk), 0);
  // The operator's key presses are steps of their own: the OK key after the bootloader, the four
  // keys twice in the restoration.
  int operatorSteps = 0;
  for (const PlannedStep& s : PlanRun(three)) operatorSteps += s.operatorSeconds > 0 ? 1 : 0;
  EXPECT_EQ(operatorSteps, 3);
  const auto plan = PlanRun(three);
  EXPECT_EQ(plan.front().name, kStepPreparation);
  EXPECT_EQ(plan[1].name, kStepStart);
}

TEST(AnnouncedSeconds, MinutesThenFiveSecondStepsThenSeconds) {
  const struct {
    double left, announced;
  } cases[] = {{1234, 1260}, {629, 600}, {599, 600}, {597, 595},
               {61.2, 60},   {59.4, 59}, {0.2, 1},   {-3, 1}};
  for (const auto& c : cases) EXPECT_EQ(AnnouncedSeconds(c.left), c.announced) << c.left;
  EXPECT_EQ(AnnouncedLine(40, 125), MsgWith(AvancementMinSec, {"40", "2", "5"}));
}

std::vector<RecordedStep> Steps(std::initializer_list<std::pair<std::string_view, double>> opened) {
  std::vector<RecordedStep> steps;
  for (const auto& [name, at] : opened) steps.push_back({std::string(name), "", 0, "", at});
  return steps;
}

// preparation 100, start 10, restart 300, application 100 (of which 80 designed waits).
std::vector<PlannedStep> SmallPlan() {
  return {{kStepPreparation, 100, 50},
          {kStepStart, 10, 5},
          {kStepRestart, 300, 150},
          {kStepApplication, 100, 80}};
}

TEST(ProgressTracker, TimeLeftFollowsThePaceOfTheWorkersStepsButNotBelowTheDesignedWaits) {
  // The preparation took 300 s instead of 100: that says nothing of the worker's steps.
  ProgressTracker prep(SmallPlan(), 1000);
  EXPECT_NEAR(prep.Observe(Steps({{kStepStart, 1300}}), 1300).secondsLeft, 10 + 300 + 100, 1e-6);

  // The restart took twice its 300 s: the application is expected to take 1.5 times its own (the
  // plan's pace weighs as much as 300 s of steps done).
  ProgressTracker slow(SmallPlan(), 0);
  const auto three = Steps({{kStepStart, 100}, {kStepRestart, 120}, {kStepApplication, 720}});
  EXPECT_NEAR(slow.Observe(three, 720).secondsLeft, 150, 1e-6);
  // It went ten times as fast: the application's designed waits still remain.
  ProgressTracker fast(SmallPlan(), 0);
  const auto quick = Steps({{kStepStart, 100}, {kStepRestart, 110}, {kStepApplication, 140}});
  EXPECT_NEAR(fast.Observe(quick, 140).secondsLeft, 80, 1e-6);
  // A step that outlasts its estimate never shows a negative time left nor runs to 100.
  const OverallProgress late = slow.Observe(three, 5000);
  EXPECT_GT(late.secondsLeft, 0);
  EXPECT_LT(late.percent, 100);
}

TEST(ProgressTracker, AStepAfterAKeyPressBeginsWhenTheRestartEnds) {
  // The operator was quicker than planned: the rest counts from the restart's end.
  ProgressTracker t({{kStepPreparation, 10},
                     {kStepStart, 10},
                     {kStepReboot4, 25, 15, 10},
                     {kStepReboot4, 100, 100, 0, true}},
                    0);
  auto steps = Steps({{kStepStart, 10}, {kStepReboot4, 20}});
  EXPECT_NEAR(t.Observe(steps, 30).secondsLeft, 15 + 100, 1e-6);
  steps.back().seconds = 18;
  steps.back().result = "ok";
  EXPECT_NEAR(t.Observe(steps, 40).secondsLeft, 98, 1e-6);
}

TEST(ProgressTracker, ThePlanMadeAgainForTheBootloaderKeepsTheTimeGoneBy) {
  RunPlanInput none;
  RunPlanInput boot;
  boot.bootloader = true;
  ProgressTracker t(PlanRun(none), 0);
  const auto prep = Steps({{kStepPreparation, 4}});
  const OverallProgress before = t.Observe(prep, 200);
  ASSERT_TRUE(t.Replan(PlanRun(boot)));
  const OverallProgress after = t.Observe(prep, 201);
  EXPECT_NEAR(after.secondsLeft - before.secondsLeft,
              Total(PlanRun(boot)) - Total(PlanRun(none)) - 1, 1e-6);
  EXPECT_GE(after.percent, before.percent) << "the figure never goes back";
  EXPECT_NEAR(t.TotalSeconds(), Total(PlanRun(boot)), 1e-6);
  // Once the worker is past its start the plan stays.
  t.Observe(Steps({{kStepPreparation, 4}, {kStepStart, 250}, {kStepBootloader, 256}}), 260);
  EXPECT_FALSE(t.Replan(PlanRun(none)));
}

}  // namespace
}  // namespace rl
