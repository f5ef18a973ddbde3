// The overall progress of a run: its plan from the images' sizes, and a tracker that follows the
// steps the record opens.
#include "update/progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rl {
namespace {

double Seconds(const std::vector<PlannedStep>& plan, std::string_view name) {
  for (const PlannedStep& s : plan)
    if (s.name == name) return s.seconds;
  return -1;
}

TEST(PlanRun, ImagesCostTheirBytesAtTheLinesSpeedAndOnlyPlannedStepsAppear) {
  RunPlanInput small;
  small.applicationBytes = 0;
  RunPlanInput large = small;
  large.applicationBytes = 1152000;  // 100 s of line at 11520 B/s
  EXPECT_NEAR(Seconds(PlanRun(large), kStepApplication) - Seconds(PlanRun(small), kStepApplication),
              100 * 1.03, 1e-6);

  RunPlanInput withoutData = small;
  withoutData.data = false;
  EXPECT_LT(Seconds(PlanRun(withoutData), kStepData), 0);
  EXPECT_LT(Seconds(PlanRun(small), kStepBootloader), 0);
  RunPlanInput boot = small;
  boot.bootloader = true;
  EXPECT_GT(Seconds(PlanRun(boot), kStepBootloader), 0);
  // The preparation opens every run and the restoration ends it.
  const auto plan = PlanRun(boot);
  EXPECT_EQ(plan.front().name, kStepPreparation);
  EXPECT_EQ(plan.back().name, kStepRestoration);
}

std::vector<RecordedStep> Opened(std::initializer_list<std::string_view> names) {
  std::vector<RecordedStep> steps;
  for (std::string_view n : names) steps.push_back({std::string(n), "", 0, ""});
  return steps;
}

TEST(ProgressTracker, NeverGoesBackAndReaches100OnlyWhenFinished) {
  ProgressTracker t({{kStepPreparation, 100}, {kStepApplication, 100}, {kStepRestoration, 100}});
  double last = -1;
  std::vector<RecordedStep> steps = Opened({kStepPreparation});
  for (int second = 0; second <= 600; second += 10) {
    if (second == 250) steps = Opened({kStepPreparation, kStepApplication});
    if (second == 450) steps = Opened({kStepPreparation, kStepApplication, kStepRestoration});
    const OverallProgress p = t.Observe(steps, second);
    EXPECT_GE(p.percent, last) << second;
    EXPECT_LT(p.percent, 100) << second;
    EXPECT_GE(p.secondsLeft, 0) << second;
    last = p.percent;
  }
  EXPECT_EQ(t.Finished().percent, 100);
}

TEST(ProgressTracker, TimeLeftFollowsThePaceOfTheStepsDone) {
  ProgressTracker asPlanned({{kStepPreparation, 100}, {kStepApplication, 100}, {kStepData, 100}});
  ProgressTracker slow({{kStepPreparation, 100}, {kStepApplication, 100}, {kStepData, 100}});
  // The preparation took its 100 s here, 200 s there: the steps ahead are expected to take twice
  // as long too.
  const auto both = Opened({kStepPreparation, kStepApplication});
  asPlanned.Observe(Opened({kStepPreparation}), 0);
  asPlanned.Observe(both, 100);
  slow.Observe(Opened({kStepPreparation}), 0);
  slow.Observe(both, 200);
  EXPECT_NEAR(asPlanned.Observe(both, 100).secondsLeft, 200, 1e-6);
  EXPECT_NEAR(slow.Observe(both, 200).secondsLeft, 400, 1e-6);
  // A step that outlasts its estimate never shows a negative time left nor runs to 100.
  const OverallProgress late = slow.Observe(both, 5000);
  EXPECT_GT(late.secondsLeft, 0);
  EXPECT_LT(late.percent, 100);
}

}  // namespace
}  // namespace rl
