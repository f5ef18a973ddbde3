#include "update/progress.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/ui.h"
#include "platform/uir.h"
#include "shell/catalogue.h"
#include "shell/run_context.h"

namespace rl {
namespace {

// The line carries at most 11520 bytes a second (115200 baud, 8N1); the XMODEM-1K frames and
// their acknowledgements add about 3 %.
constexpr double kLineBytesPerSecond = 11520.0;
constexpr double kLineOverhead = 1.03;
// The co-processor's loader takes the S-record text in 128-byte blocks, 132 bytes on the line
// each, with a 50-ms pause after each.
constexpr double kCoprocessorBlock = 128.0;
constexpr double kCoprocessorBlockSeconds = 132.0 / kLineBytesPerSecond + 0.05;

// The instrument's own erase times, seconds, by partition: boot areas of the bootloader (hdb),
// application (hdc), data (hdd) and bootstrap (hdf).
constexpr double kEraseBootloader = 40.0;
constexpr double kEraseApplication = 60.0;
constexpr double kEraseData = 30.0;
constexpr double kEraseBootstrap = 20.0;
// Around one erase and write: the erase command's 5-s pause and its progress output read in 3-s
// passes, the receive command's pause, the transfer's end (5 s, then up to 10 s for the shell).
constexpr double kEraseWriteWaits = 27.0;
// The preparation: prompt probes, version readers, marker files and the three restarts, each
// command paced by its 5-s pause; counted from the click, discovery included.
constexpr double kPreparationSeconds = 254.0;
constexpr double kPreparationWaits = 200.0;
// The worker's start: "stty -ixon" and the port's flush, then a 1-s pause before the partitions.
constexpr double kStartSeconds = 6.0;
constexpr double kBeforePartitions = 1.0;
// A restart and its probe: "shutdown -r" (1 s), 5 s, then the prompt's wait for the instrument
// to come back (about 12 s) and its read's time-out.
constexpr double kRestartSeconds = 30.0;
constexpr double kRestartWaits = 17.0;
// The bootloader's "shutdown" before the OK-key restart, and the "prod" probe after step 1.
constexpr double kBootShutdownSeconds = 7.0;
constexpr double kProdProbeSeconds = 6.0;
// The co-processor: the loader tool's start and its 6-s waits, the eight block erases, the
// programming, the menu's pauses and the exit back to the shell; its blocks come on top.
constexpr double kCoprocessorSeconds = 144.0;
constexpr double kCoprocessorWaits = 100.0;
// The restoration up to its first four-key restart (memory, settings, co-processor loader,
// configuration partition, adjustment file), then from the end of the first restart to the
// second, and from the end of the second to the success end.
constexpr double kRestorationSeconds = 241.0;
constexpr double kRestorationWaits = 180.0;
constexpr double kAfterFirstFourKeys = 39.0;
constexpr double kAfterSecondFourKeys = 105.0;
// From the keys to the prompt: 5 s, then the instrument's restart.
constexpr double kKeysToPrompt = 15.0;
// After the OK-key restart: the port's flush and a 1-s pause.
constexpr double kAfterOkKey = 1.0;
// The operator reads the instructions, holds the keys and presses Next.
constexpr double kOperatorSeconds = 10.0;

// A step under way counts at least this share of its estimate as still to come.
constexpr double kOpenStepShare = 0.01;
// The pace starts from the plan's own, worth this many seconds of steps done: one step that
// took longer for a cause of its own (a command retried) does not stretch the whole rest.
constexpr double kPacePrior = 300.0;
// The pace of the steps done stays within these bounds.
constexpr double kSlowestPace = 3.0;
constexpr double kFastestPace = 0.5;
constexpr double kMaxRunning = 99.0;

double TransferSeconds(unsigned long long bytes) {
  return static_cast<double>(bytes) / kLineBytesPerSecond * kLineOverhead;
}

PlannedStep EraseWrite(std::string_view name, double erase, unsigned long long bytes) {
  return {name, kEraseWriteWaits + erase + TransferSeconds(bytes), kEraseWriteWaits + erase, 0};
}

unsigned long long SizeOf(RunContext& run, std::string_view name) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(
      std::filesystem::path(JoinPath(JoinPath(run.RepBuff.str(), "version"), name)), ec);
  return ec ? 0 : static_cast<unsigned long long>(size);
}

bool OperatorStep(const PlannedStep& s) { return s.operatorSeconds > 0; }

// The progress of one run.
struct RunProgress {
  std::mutex lock;
  std::unique_ptr<ProgressTracker> tracker;
  int planKey = -1;  // the bootloader selection the plan was made for
  bool ended = false;
  int percent = 0;  // the figure last shown
  int lastPercent = -1;
  double lastLeft = -1;
};

RunProgress& Progress(RunContext& run) { return run.Part<RunProgress>(); }

int PlanKey(RunContext& run) { return run.ProgBoot.load() * 2 + run.ProgSans555.load(); }

// The innermost step the record has open, else the step of the plan under way.
std::string PhaseName(const std::vector<RecordedStep>& steps) {
  for (auto it = steps.rbegin(); it != steps.rend(); ++it)
    if (it->result.empty()) {
      const MessageTable* table = RecordNameTable(it->name);
      return table ? Msg(*table) : it->name;
    }
  return {};
}

}  // namespace

std::vector<PlannedStep> PlanRun(const RunPlanInput& in) {
  std::vector<PlannedStep> plan;
  plan.push_back({kStepPreparation, kPreparationSeconds, kPreparationWaits, 0});
  const double start = kStartSeconds + (in.bootloader ? 0.0 : kBeforePartitions);
  plan.push_back({kStepStart, start, start, 0});
  if (in.bootloader) {
    double seconds = kBootShutdownSeconds;
    double waits = kBootShutdownSeconds;
    auto add = [&](double erase, unsigned long long bytes) {
      const PlannedStep s = EraseWrite(kStepBootloader, erase, bytes);
      seconds += s.seconds;
      waits += s.waits;
    };
    if (in.bootloaderStep1) {
      add(kEraseBootloader, in.bootStep1Bytes);
      seconds += kProdProbeSeconds;
      waits += kProdProbeSeconds;
    }
    add(kEraseBootstrap, in.bootstrapBytes);
    add(kEraseBootloader, in.bootloaderBytes);
    plan.push_back({kStepBootloader, seconds, waits, 0});
    plan.push_back(
        {kStepRebootOk, kOperatorSeconds + kKeysToPrompt, kKeysToPrompt, kOperatorSeconds});
    plan.push_back({kStepRebootOk, kAfterOkKey, kAfterOkKey, 0, true});
  }
  plan.push_back({kStepRestart, kRestartSeconds, kRestartWaits, 0});
  plan.push_back(EraseWrite(kStepApplication, kEraseApplication, in.applicationBytes));
  plan.push_back({kStepRestart, kRestartSeconds, kRestartWaits, 0});
  plan.push_back(EraseWrite(kStepData, kEraseData, in.dataBytes));
  plan.push_back({kStepRestart, kRestartSeconds, kRestartWaits, 0});
  const double blocks = std::ceil(static_cast<double>(in.coprocessorBytes) / kCoprocessorBlock);
  plan.push_back({kStepCoprocessor, kCoprocessorSeconds + blocks * kCoprocessorBlockSeconds,
                  kCoprocessorWaits, 0});
  plan.push_back({kStepRestoration, kRestorationSeconds, kRestorationWaits, 0});
  for (const double after : {kAfterFirstFourKeys, kAfterSecondFourKeys}) {
    plan.push_back(
        {kStepReboot4, kOperatorSeconds + kKeysToPrompt, kKeysToPrompt, kOperatorSeconds});
    plan.push_back({kStepReboot4, after, after * kRestorationWaits / kRestorationSeconds, 0, true});
  }
  return plan;
}

ProgressTracker::ProgressTracker(std::vector<PlannedStep> plan, double origin)
    : plan_(std::move(plan)), origin_(origin) {}

double ProgressTracker::TotalSeconds() const {
  double total = 0;
  for (const PlannedStep& s : plan_) total += s.seconds;
  return total;
}

bool ProgressTracker::Replan(std::vector<PlannedStep> plan) {
  // The plans agree up to the worker's start; what follows it depends on the selection.
  if (current_ > 1 || plan.size() < 2) return false;
  plan_.resize(std::min(plan_.size(), current_ + 1));
  plan_.insert(plan_.end(), plan.begin() + static_cast<std::ptrdiff_t>(plan_.size()), plan.end());
  return true;
}

OverallProgress ProgressTracker::Observe(const std::vector<RecordedStep>& steps, double now) {
  // The first step of the plan begins with the run; each next one when the record opens a step
  // of its name.
  std::vector<double> begins{origin_};
  for (const RecordedStep& s : steps) {
    if (begins.size() >= plan_.size()) break;
    if (s.at < 0 || s.name != plan_[begins.size()].name) continue;
    if (!plan_[begins.size()].afterEnd) begins.push_back(s.at);
    // A step and the one that follows its end (that end is known once the step has closed).
    if (begins.size() < plan_.size() && plan_[begins.size()].afterEnd &&
        plan_[begins.size()].name == s.name && !s.result.empty())
      begins.push_back(s.at + s.seconds);
  }
  current_ = begins.size() - 1;

  // The pace of the worker's steps done so far (the preparation includes discovery, the start
  // is a few commands whose retries are its own, and the operator's time says nothing of the
  // instrument's).
  double observed = 0;
  double planned = 0;
  for (std::size_t i = 2; i < current_; ++i) {
    const PlannedStep& s = plan_[i];
    const double took = begins[i + 1] - begins[i];
    observed += OperatorStep(s) ? std::max(0.0, took - s.operatorSeconds) : took;
    planned += s.seconds - s.operatorSeconds;
  }
  const double pace =
      std::clamp((observed + kPacePrior) / (planned + kPacePrior), kFastestPace, kSlowestPace);
  auto expected = [&](const PlannedStep& s) {
    return s.operatorSeconds + std::max(s.waits, (s.seconds - s.operatorSeconds) * pace);
  };

  const PlannedStep& step = plan_[current_];
  const double inStep = std::max(0.0, now - begins[current_]);
  const double stepExpected = current_ == 0 ? step.seconds : expected(step);
  double left = std::max(stepExpected - inStep, kOpenStepShare * stepExpected);
  for (std::size_t i = current_ + 1; i < plan_.size(); ++i) left += expected(plan_[i]);

  const double elapsed = std::max(0.0, now - origin_);
  percent_ = std::max(percent_, std::min(kMaxRunning, 100.0 * elapsed / (elapsed + left)));
  OverallProgress p;
  p.percent = percent_;
  p.secondsLeft = left;
  p.stepPercent = stepExpected > 0 ? std::min(kMaxRunning, 100.0 * inStep / stepExpected) : 0;
  return p;
}

RunPlanInput CurrentPlanInput(RunContext& run) {
  RunPlanInput in;
  in.bootloader = run.ProgBoot.load() == 1;
  in.bootloaderStep1 = in.bootloader && run.ProgSans555.load() == 0;
  if (in.bootloader) {
    in.bootStep1Bytes = in.bootloaderStep1 ? SizeOf(run, kImageBootStep1) : 0;
    in.bootstrapBytes = SizeOf(run, kImageBootstrap);
    in.bootloaderBytes = SizeOf(run, kImageBootloader);
  }
  in.applicationBytes = SizeOf(run, kImageApplication);
  in.dataBytes = SizeOf(run, kImageData);
  in.coprocessorBytes = SizeOf(run, kImageCoprocessor);
  return in;
}

double AnnouncedSeconds(double secondsLeft) {
  const double s = std::max(0.0, secondsLeft);
  if (s >= 600) return std::round(s / 60.0) * 60.0;
  if (s >= 60) return std::round(s / 5.0) * 5.0;
  return std::max(1.0, std::round(s));
}

std::string AnnouncedLine(int percent, double secondsLeft) {
  const long left = std::lround(AnnouncedSeconds(secondsLeft));
  const std::string figure = std::to_string(percent);
  if (left >= 600) return MsgWith(Avancement, {figure, std::to_string(left / 60)});
  if (left >= 60)
    return MsgWith(AvancementMinSec,
                   {figure, std::to_string(left / 60), std::to_string(left % 60)});
  return MsgWith(AvancementSec, {figure, std::to_string(left)});
}

void BeginOverallProgress(RunContext& run) {
  auto tracker =
      std::make_unique<ProgressTracker>(PlanRun(CurrentPlanInput(run)), CurrentClock().Now());
  const double total = tracker->TotalSeconds();
  {
    RunProgress& progress = Progress(run);
    const std::lock_guard<std::mutex> lock(progress.lock);
    progress.tracker = std::move(tracker);
    progress.planKey = PlanKey(run);
    progress.ended = false;
    progress.percent = 0;
    progress.lastPercent = -1;
    progress.lastLeft = -1;
  }
  SetCtrlVal(run.panel1.load(), PANEL_DURATION,
             MsgWith(DureeEstimee, {std::to_string(std::max(1L, std::lround(total / 60.0)))}));
}

bool ShowOverallProgress(RunContext& run) {
  const std::vector<RecordedStep> steps = CurrentRunRecord(run).steps;
  const double now = CurrentClock().Now();
  RecordedEstimate entry;
  bool changed = false;
  {
    RunProgress& progress = Progress(run);
    const std::lock_guard<std::mutex> lock(progress.lock);
    if (!progress.tracker || progress.ended) return false;
    // The preparation has decided whether the bootloader is rewritten: the rest of the plan
    // follows, the time gone by stays counted.
    const int key = PlanKey(run);
    if (key != progress.planKey && progress.tracker->Replan(PlanRun(CurrentPlanInput(run))))
      progress.planKey = key;
    const OverallProgress p = progress.tracker->Observe(steps, now);
    progress.percent = static_cast<int>(p.percent);
    // Written under the lock (setting a control never waits for the window): a tick that computed
    // its figure just before the run ended must not put it back over the end's line.
    const int main = run.panel1.load();
    SetCtrlVal(main, PANEL_DURATION, AnnouncedLine(progress.percent, p.secondsLeft));
    if (run.flag_green.load() == 0) {
      SetCtrlVal(main, PANEL_GAUGE, p.stepPercent);
      const std::string phase = PhaseName(steps);
      const std::string figure = std::to_string(static_cast<int>(p.stepPercent));
      SetCtrlAttribute(main, PANEL_GAUGE, ATTR_LABEL_TEXT,
                       phase.empty() ? figure + " %" : MsgWith(JaugePhase, {phase, figure}));
    }
    const double announced = AnnouncedSeconds(p.secondsLeft);
    if (progress.percent != progress.lastPercent || announced != progress.lastLeft) {
      progress.lastPercent = progress.percent;
      progress.lastLeft = announced;
      entry = {now - progress.tracker->Origin(), progress.percent, announced};
      changed = true;
    }
  }
  if (changed) RecordEstimate(run, entry);
  return true;
}

int OverallPercentNow(RunContext& run) {
  RunProgress& progress = Progress(run);
  const std::lock_guard<std::mutex> lock(progress.lock);
  return progress.percent;
}

std::string CurrentPhaseName(RunContext& run) { return PhaseName(CurrentRunRecord(run).steps); }

std::string TimeLeftNow(RunContext& run) {
  RunProgress& progress = Progress(run);
  const std::lock_guard<std::mutex> lock(progress.lock);
  if (!progress.tracker || progress.ended || progress.lastLeft < 0) return "";
  const long left = std::lround(progress.lastLeft);
  if (left >= 600) return MsgWith(BancReste, {std::to_string(left / 60)});
  if (left >= 60)
    return MsgWith(BancResteMinSec, {std::to_string(left / 60), std::to_string(left % 60)});
  return MsgWith(BancResteSec, {std::to_string(left)});
}

std::optional<RecordedEstimate> ShowOverallEnded(RunContext& run, std::string_view result) {
  RunProgress& progress = Progress(run);
  const std::lock_guard<std::mutex> lock(progress.lock);
  if (progress.ended) return std::nullopt;
  progress.ended = true;
  const int main = run.panel1.load();
  if (result == kResultSuccess) {
    progress.percent = 100;
    SetCtrlVal(main, PANEL_DURATION, Msg(AvancementFin));
  } else {
    if (result == kResultWarnings) progress.percent = 100;
    SetCtrlVal(main, PANEL_DURATION,
               MsgWith(AvancementArret, {std::to_string(progress.percent), RunResultWord(result)}));
  }
  if (result == kResultSuccess || result == kResultWarnings) {
    // Only the end of a successful run completes the phase gauge in green.
    run.flag_green = 1;
    SetCtrlVal(main, PANEL_GAUGE, 100.0);
    SetCtrlAttribute(main, PANEL_GAUGE, ATTR_LABEL_TEXT, "100 %");
    SetCtrlAttribute(main, PANEL_GAUGE, ATTR_FILL_COLOR, VAL_GREEN);
  }
  if (!progress.tracker) return std::nullopt;
  return RecordedEstimate{CurrentClock().Now() - progress.tracker->Origin(), progress.percent, 0};
}

void ShowOverallDone(RunContext& run) { ShowOverallEnded(run, kResultSuccess); }

double PlannedRunSeconds(RunContext& run) {
  const std::vector<RecordedStep> steps = CurrentRunRecord(run).steps;
  const double now = CurrentClock().Now();
  RunProgress& progress = Progress(run);
  const std::lock_guard<std::mutex> lock(progress.lock);
  if (!progress.tracker) return ProgressTracker(PlanRun(CurrentPlanInput(run)), now).TotalSeconds();
  const int key = PlanKey(run);
  if (key != progress.planKey && progress.tracker->Replan(PlanRun(CurrentPlanInput(run))))
    progress.planKey = key;
  return now - progress.tracker->Origin() + progress.tracker->Observe(steps, now).secondsLeft;
}

}  // namespace rl
