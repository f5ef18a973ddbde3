#include "update/progress.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#include "platform/files.h"
#include "platform/ui.h"
#include "platform/uir.h"
#include "shell/catalogue.h"
#include "shell/run_context.h"

namespace rl {
namespace {

// The line carries at most 11520 bytes a second (115200 baud, 8N1); the senders' own overhead
// per block comes on top.
constexpr double kLineBytesPerSecond = 11520.0;
constexpr double kLineOverhead = 1.03;
// The co-processor's loader takes 128-byte blocks (132 on the line, in S-record text twice the
// bytes) with a pause after each.
constexpr double kCoprocessorBlock = 128.0;
constexpr double kCoprocessorBlockSeconds = 132.0 / kLineBytesPerSecond + 0.05 + 0.01;
// Fixed parts of the steps: the restarts with their prompt waits, the erases as the instrument
// takes them, and the operator's key presses for the two kinds of restart.
constexpr double kPreparationSeconds = 240.0;
constexpr double kRestartSeconds = 45.0;
constexpr double kEraseSeconds = 60.0;
constexpr double kOperatorRestartSeconds = 60.0;
constexpr double kCoprocessorToolSeconds = 90.0;
constexpr double kRestorationSeconds = 120.0;
// Until a step has ended it counts at most this part of its estimate as done.
constexpr double kOpenStepShare = 0.95;
constexpr double kMaxRunning = 99.0;

double TransferSeconds(unsigned long long bytes) {
  return static_cast<double>(bytes) / kLineBytesPerSecond * kLineOverhead;
}

unsigned long long SizeOf(RunContext& run, std::string_view name) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(
      std::filesystem::path(JoinPath(JoinPath(run.RepBuff.str(), "version"), name)), ec);
  return ec ? 0 : static_cast<unsigned long long>(size);
}

// The progress of one run.
struct RunProgress {
  std::mutex lock;
  std::unique_ptr<ProgressTracker> tracker;
  bool workerSeen = false;
  // The run has finished: the end's 100 % stays.
  bool finished = false;
  double shown = 0;  // the percentage last shown: a new plan never takes it back
};

RunProgress& Progress(RunContext& run) { return run.Part<RunProgress>(); }

int Minutes(double seconds) { return std::max(1, static_cast<int>(std::lround(seconds / 60.0))); }

}  // namespace

std::vector<PlannedStep> PlanRun(const RunPlanInput& in) {
  std::vector<PlannedStep> plan;
  plan.push_back({kStepPreparation, kPreparationSeconds});
  if (in.bootloader) {
    const double steps = in.bootloaderStep1 ? 3.0 : 2.0;
    plan.push_back({kStepBootloader, steps * (kEraseSeconds + kRestartSeconds) +
                                         kOperatorRestartSeconds +
                                         TransferSeconds(in.bootloaderBytes)});
  }
  if (in.application)
    plan.push_back({kStepApplication,
                    kEraseSeconds + 2 * kRestartSeconds + TransferSeconds(in.applicationBytes)});
  if (in.data)
    plan.push_back(
        {kStepData, kEraseSeconds + kRestartSeconds + TransferSeconds(in.dataBytes)});
  if (in.coprocessor) {
    // An S-record file holds its data as hexadecimal text: about half its size is data.
    const double blocks = std::ceil(static_cast<double>(in.coprocessorBytes) / 2.0 /
                                    kCoprocessorBlock);
    plan.push_back({kStepCoprocessor, kCoprocessorToolSeconds + kRestartSeconds +
                                          blocks * kCoprocessorBlockSeconds});
  }
  plan.push_back({kStepRestoration, kRestorationSeconds + 2 * kOperatorRestartSeconds});
  return plan;
}

ProgressTracker::ProgressTracker(std::vector<PlannedStep> plan)
    : plan_(std::move(plan)), firstSeen_(plan_.size(), -1.0) {}

double ProgressTracker::TotalSeconds() const {
  double total = 0;
  for (const PlannedStep& s : plan_) total += s.seconds;
  return total;
}

OverallProgress ProgressTracker::Observe(const std::vector<RecordedStep>& steps, double elapsed) {
  // The current step is the last planned step the record has opened; the ones before it are done.
  std::size_t current = 0;
  for (std::size_t i = 0; i < plan_.size(); ++i) {
    const bool opened = std::any_of(steps.begin(), steps.end(), [&](const RecordedStep& s) {
      return s.name == plan_[i].name;
    });
    if (!opened) continue;
    if (firstSeen_[i] < 0) firstSeen_[i] = elapsed;
    current = i;
  }
  if (firstSeen_[0] < 0) firstSeen_[0] = 0;  // the run begins with its preparation

  // The steps done tell how the estimates compare with this instrument and this PC.
  double estimatedDone = 0;
  double observedDone = 0;
  for (std::size_t i = 0; i < current; ++i) {
    estimatedDone += plan_[i].seconds;
    const double end = firstSeen_[i + 1] >= 0 ? firstSeen_[i + 1] : elapsed;
    observedDone += std::max(0.0, end - std::max(0.0, firstSeen_[i]));
  }
  const double pace = estimatedDone > 0 ? std::clamp(observedDone / estimatedDone, 0.5, 2.0) : 1.0;

  const double inCurrent = std::max(0.0, elapsed - firstSeen_[current]);
  const double currentEstimate = plan_[current].seconds * pace;
  const double currentShare = std::min(inCurrent / currentEstimate, kOpenStepShare);
  double ahead = 0;
  for (std::size_t i = current + 1; i < plan_.size(); ++i) ahead += plan_[i].seconds;

  double total = 0;
  for (const PlannedStep& s : plan_) total += s.seconds;
  const double done = estimatedDone + currentShare * plan_[current].seconds;
  percent_ = std::max(percent_, std::min(kMaxRunning, 100.0 * done / total));

  OverallProgress p;
  p.percent = percent_;
  p.secondsLeft = (1.0 - currentShare) * currentEstimate + ahead * pace;
  return p;
}

OverallProgress ProgressTracker::Finished() {
  percent_ = 100;
  return {100, 0};
}

RunPlanInput CurrentPlanInput(RunContext& run) {
  RunPlanInput in;
  // Until the preparation has compared the versions, the update is planned whole.
  const bool decided =
      run.ProgAppli.load() == 1 || run.ProgData.load() == 1 || run.ProgM16C.load() == 1;
  in.bootloader = run.ProgBoot.load() == 1;
  in.bootloaderStep1 = in.bootloader && run.ProgSans555.load() == 0;
  in.application = !decided || run.ProgAppli.load() == 1;
  in.data = !decided || run.ProgData.load() == 1;
  in.coprocessor = !decided || run.ProgM16C.load() == 1;
  if (in.bootloader)
    in.bootloaderBytes = SizeOf(run, kImageBootstrap) + SizeOf(run, kImageBootloader) +
                         (in.bootloaderStep1 ? SizeOf(run, kImageBootStep1) : 0);
  in.applicationBytes = SizeOf(run, kImageApplication);
  in.dataBytes = SizeOf(run, kImageData);
  in.coprocessorBytes = SizeOf(run, kImageCoprocessor);
  return in;
}

void BeginOverallProgress(RunContext& run) {
  auto tracker = std::make_unique<ProgressTracker>(PlanRun(CurrentPlanInput(run)));
  const double total = tracker->TotalSeconds();
  {
    RunProgress& progress = Progress(run);
    const std::lock_guard<std::mutex> lock(progress.lock);
    progress.tracker = std::move(tracker);
    progress.workerSeen = false;
    progress.finished = false;
    progress.shown = 0;
  }
  SetCtrlVal(run.panel1.load(), PANEL_DURATION,
             MsgWith(DureeEstimee, {std::to_string(Minutes(total))}));
}

void ShowOverallProgress(RunContext& run, double elapsed) {
  const RunRecord record = CurrentRunRecord(run);
  OverallProgress p;
  {
    RunProgress& progress = Progress(run);
    const std::lock_guard<std::mutex> lock(progress.lock);
    if (!progress.tracker) return;
    // Once the preparation has decided what is written, the plan is made again for it; what was
    // shown so far stays the floor.
    const bool workerStarted = std::any_of(record.steps.begin(), record.steps.end(),
                                           [](const RecordedStep& s) { return s.name == kStepStart; });
    if (workerStarted && !progress.workerSeen) {
      progress.workerSeen = true;
      auto replanned = std::make_unique<ProgressTracker>(PlanRun(CurrentPlanInput(run)));
      replanned->Observe(record.steps, elapsed);
      progress.tracker = std::move(replanned);
    }
    if (progress.finished) return;
    p = progress.tracker->Observe(record.steps, elapsed);
    p.percent = progress.shown = std::max(progress.shown, p.percent);
    // Written under the lock (setting a control never waits for the window): a tick that computed
    // its figure just before the run finished must not put it back over the end's 100 %.
    SetCtrlVal(run.panel1.load(), PANEL_DURATION,
               MsgWith(Avancement, {std::to_string(static_cast<int>(p.percent)),
                                    std::to_string(Minutes(p.secondsLeft))}));
  }
}

void ShowOverallDone(RunContext& run) {
  RunProgress& progress = Progress(run);
  const std::lock_guard<std::mutex> lock(progress.lock);
  if (progress.tracker) progress.tracker->Finished();
  progress.finished = true;
  SetCtrlVal(run.panel1.load(), PANEL_DURATION, Msg(AvancementFin));
}

}  // namespace rl
