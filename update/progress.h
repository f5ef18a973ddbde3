// How far the whole run is, and how long it still takes: the window's duration line.
//
// The design's gauge shows one phase at a time against a generous budget; the line below it
// shows the whole run: the steps still ahead (their fixed pauses, restarts and erases, and the
// bytes of their images at the line's speed), refined by how long the steps already done took
// against their estimate.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "update/run_record.h"

namespace rl {

// One step of the run as planned: a step name of the record and its estimated seconds.
struct PlannedStep {
  std::string_view name;
  double seconds = 0;
};

// What the run will write, and the sizes of the images it sends (bytes; 0 when unknown).
struct RunPlanInput {
  bool bootloader = false, bootloaderStep1 = false;
  bool application = true, data = true, coprocessor = true;
  unsigned long long bootloaderBytes = 0, applicationBytes = 0, dataBytes = 0,
                     coprocessorBytes = 0;
};

// The steps of an update in their order, each with its estimate in program seconds.
std::vector<PlannedStep> PlanRun(const RunPlanInput& input);

struct OverallProgress {
  double percent = 0;      // 0-99 while the run goes on
  double secondsLeft = 0;  // estimated program seconds still to come
};

// Follows a run through the steps its record opens. Observe() is called once a clock tick with
// the seconds since the run began; the percentage never goes back and reaches 100 only through
// Finished().
class ProgressTracker {
 public:
  explicit ProgressTracker(std::vector<PlannedStep> plan);
  OverallProgress Observe(const std::vector<RecordedStep>& steps, double elapsed);
  OverallProgress Finished();
  double TotalSeconds() const;

 private:
  std::vector<PlannedStep> plan_;
  std::vector<double> firstSeen_;  // elapsed time at which each planned step was first seen
  double percent_ = 0;
};

// The plan of `run` from its state and the images in its version folder.
RunPlanInput CurrentPlanInput(RunContext& run);

// The window's duration line: the estimate before the run, then the overall progress on each tick
// of the window's timer, and 100 % at a successful end. Reset when a run begins.
void BeginOverallProgress(RunContext& run);
void ShowOverallProgress(RunContext& run, double elapsed);
void ShowOverallDone(RunContext& run);

}  // namespace rl
