// How far the whole run is, and how long it still takes: the window's duration line and the
// label of its phase gauge.
//
// The run is planned once, when the operator starts it, as a row of steps: the preparation, the
// start of the worker, the bootloader programming when it is needed, the restarts, the three
// partitions, the restoration and the operator's key presses. Each step costs its designed waits,
// the erase time of what it erases and the bytes of its image at the line's rate. A step of the
// plan begins when the run's record opens a step of that name (the steps that are not in the
// plan belong to the step under way) and ends when the next one begins. The time left is what
// remains of the current step and the steps ahead, corrected by the pace of the steps done; the
// overall figure is the share of the run gone by, and never goes back.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/run_record.h"

namespace rl {

// One step of the plan: the record's step that begins it and its estimated program seconds,
// of which `waits` are designed pauses (never shortened by a fast pace) and `operatorSeconds`
// the operator's part (not scaled by the pace either).
// A step that follows an operator's key press begins when the record's step `name` ends
// (`afterEnd`), the others when it opens.
struct PlannedStep {
  std::string_view name;
  double seconds = 0;
  double waits = 0;
  double operatorSeconds = 0;
  bool afterEnd = false;
};

// What the run will write, and the sizes of the images it sends (bytes; 0 when unknown).
struct RunPlanInput {
  bool bootloader = false, bootloaderStep1 = false;
  unsigned long long bootStep1Bytes = 0, bootstrapBytes = 0, bootloaderBytes = 0,
                     applicationBytes = 0, dataBytes = 0, coprocessorBytes = 0;
};

// The steps of an update in their order, each with its estimate in program seconds.
std::vector<PlannedStep> PlanRun(const RunPlanInput& input);

struct OverallProgress {
  double percent = 0;      // 0-99 while the run goes on
  double secondsLeft = 0;  // estimated program seconds still to come
  double stepPercent = 0;  // how far the current step of the plan is, 0-99
};

// Follows a run that began at program time `origin` through the steps its record opens.
class ProgressTracker {
 public:
  ProgressTracker(std::vector<PlannedStep> plan, double origin);
  // `steps` as the record holds them (their `at`), `now` in program time. The percentage never
  // goes back and stays below 100.
  OverallProgress Observe(const std::vector<RecordedStep>& steps, double now);
  // What the run writes is known now: the steps after the current one follow `plan`, whose
  // steps up to the current one are those of the plan followed so far. Only while the worker
  // has not gone past its start.
  bool Replan(std::vector<PlannedStep> plan);
  double TotalSeconds() const;
  double Origin() const { return origin_; }

 private:
  std::vector<PlannedStep> plan_;
  double origin_;
  std::size_t current_ = 0;
  double percent_ = 0;
};

// The plan of `run` from its selection and the images in its version folder.
RunPlanInput CurrentPlanInput(RunContext& run);

// The time left as the line announces it: whole minutes from ten minutes on, five-second steps
// from one minute on, whole seconds below.
double AnnouncedSeconds(double secondsLeft);
std::string AnnouncedLine(int percent, double secondsLeft);

// The window's duration line: the estimate when a run begins, then the overall progress and the
// time left on each tick of the window's timer (each change kept in the run's record), and how
// the run ended once it has (no time left then).
void BeginOverallProgress(RunContext& run);
// True when it showed the phase gauge too (a run is followed and has not ended).
bool ShowOverallProgress(RunContext& run);
// The run ended with `result` (a record's result): the figure stays where it stopped (100 after a
// success, when the phase gauge turns green too).
// Returns the timeline's last entry (the figure where it stopped, no time left), nullopt when no
// run was followed or its end was already shown.
std::optional<RecordedEstimate> ShowOverallEnded(RunContext& run, std::string_view result);
void ShowOverallDone(RunContext& run);
// The overall figure last shown, and the name of the step under way ("" between steps), in the
// operator's language: what a bench's row shows of the run.
int OverallPercentNow(RunContext& run);
std::string CurrentPhaseName(RunContext& run);
// The time left as the duration line last announced it ("about 3 min left"), "" before the first
// announcement and after the end.
std::string TimeLeftNow(RunContext& run);
// What the whole run is expected to take, in program seconds: the time gone by and the time left.
double PlannedRunSeconds(RunContext& run);

}  // namespace rl
