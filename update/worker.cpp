#include "update/worker.h"

#include <string>

#include "link/boot.h"
#include "link/exchange.h"
#include "platform/clock.h"
#include "platform/ui.h"
#include "platform/uir.h"
#include "shell/catalogue.h"
#include "shell/log.h"
#include "shell/run_context.h"
#include "update/bootloader.h"
#include "update/flash.h"
#include "update/m16c.h"
#include "update/progress.h"
#include "update/restore.h"
#include "update/run_record.h"
#include "update/steps.h"

namespace rl {

namespace {

constexpr int kDataMinutes = 38;
constexpr int kAppliMinutes = 16;
constexpr int kM16cMinutes = 14;
constexpr int kBootMinutes = 15;
constexpr int kBootStep1Minutes = 9;

int Command(std::string_view command, double timeout) {
  RunContext& run = CurrentRun();
  return OnLine([&] { return EnvoiCommande(run, command, {.timeout = timeout}); });
}

// Start of the run: shell set up, left-over marker removed, selection and estimate.
bool Start() {
  RunContext& run = CurrentRun();
  run.EnvoiActif = 0;
  run.finTrans = 0;
  // XON/XOFF would swallow bytes of the binary images.
  Command("stty -ixon\r", 1);
  FlushPort();

  if (run.flag_key_cfg.load() == 1) {
    if (Command("rm /etc/key.cfg\r", 1) < 0) {
      OnLine([&] { return ModeBoot(run, BootProbe::kCarriageReturn); });
      if (Command("rm /etc/key.cfg\r", 1) < 0) {
        LogFailure(Msg(RecKeyCfg));
        return false;
      }
    }
    run.flag_key_cfg = 0;
  }

  if (run.ProgBoot.load() == 1) run.ProgR8C = 0;
  // Every update rewrites the three pieces, whatever the inventory found.
  run.ProgData = 1;
  run.ProgAppli = 1;
  run.ProgM16C = 1;

  run.nbMin = EstimatedMinutes();
  run.RapportDureeFlash = static_cast<double>(run.nbMin.load());
  // The gauge keeps its per-phase budget; the duration line gives what the run is expected to
  // take, from the images' sizes and the steps ahead, and then its overall progress.
  const double expected = ProgressTracker(PlanRun(CurrentPlanInput())).TotalSeconds();
  const std::string estimate =
      MsgWith(DureeEstimee, {std::to_string(std::max(1, static_cast<int>(expected / 60.0 + 0.5)))});
  SetCtrlVal(run.panel1.load(), PANEL_DURATION, estimate);
  const bool bootloader = run.ProgBoot.load() == 1;
  const bool twoSteps = run.ProgSans555.load() == 1;
  Write_LogLine(Msg(RecMaj) +
                (bootloader ? Msg(twoSteps ? RecApresBoot2 : RecApresBoot3) : std::string()) +
                "; " + estimate);
  RecordImagesToSend(bootloader, !twoSteps);

  if (run.panel5.load() > 0) HidePanel(run.panel5.load());
  run.flag_panel5 = 0;
  return true;
}

bool Programming() {
  RunContext& run = CurrentRun();
  if (run.ProgAppli.load() == 1) {
    TimedPhase(kAppliMinutes);
    if (RestartAndProbe() < 0) return false;
    GroupSetup(kGroupAppli, run.ProgAppli.load());
    if (InStep(kStepApplication, flash_Appli) < 0) return false;
    if (RestartAndProbe() < 0) return false;
  }
  if (run.ProgData.load() == 1) {
    TimedPhase(kDataMinutes);
    GroupSetup(kGroupData, run.ProgData.load());
    if (InStep(kStepData, flash_DATA) < 0) return false;
    if (RestartAndProbe() < 0) return false;
  }
  if (run.ProgM16C.load() == 1) {
    TimedPhase(kM16cMinutes);
    GroupSetup(kGroupM16C, run.ProgM16C.load());
    const int written = InStep(kStepCoprocessor, [&] {
      OnLine([&] { return ModeBoot(run, BootProbe::kCarriageReturn); });
      return flash_M16C();
    });
    if (written < 0) return false;
  }
  return true;
}

void CompleteGauge() {
  RunContext& run = CurrentRun();
  SetCtrlVal(run.panel1.load(), PANEL_GAUGE, 100.0);
  SetCtrlAttribute(run.panel1.load(), PANEL_GAUGE, ATTR_LABEL_TEXT, "100 %");
  SetCtrlAttribute(run.panel1.load(), PANEL_GAUGE, ATTR_FILL_COLOR, VAL_GREEN);
  run.flag_green = 1;
  ProcessDrawEvents();
}

}  // namespace

int EstimatedMinutes() {
  RunContext& run = CurrentRun();
  int minutes = kDataMinutes + kAppliMinutes + kM16cMinutes;
  // The shorter bootloader programming skips its first step; without bootloader programming the
  // variant does not matter.
  if (run.ProgBoot.load() == 1) {
    minutes += kBootMinutes;
    if (run.ProgSans555.load() == 1) minutes -= kBootStep1Minutes;
  }
  return minutes;
}

int EnvoiRS(void* /*data*/) {
  RunContext& run = CurrentRun();
  // A worker started without a run of the controller behind it still keeps its record, which is
  // never written; one left from an earlier such run must not lend it its warnings.
  if (!RunRecordOpen()) BeginRunRecord(RunKind::kUpdate);
  if (InStep(kStepStart, [] { return Start() ? 0 : -1; }) < 0) {
    AbortPath();
    return 0;
  }
  if (run.ProgBoot.load() == 1) {
    FlushPort();
    if (InStep(kStepBootloader, ProgBootloader) < 0) {
      AbortPath();
      return 0;
    }
  }
  FlushPort();
  Delay(1);
  if (!Programming()) {
    AbortPath();
    return 0;
  }
  CompleteGauge();
  EndPath end = EndPath::kAbort;
  {
    StepScope restoration(kStepRestoration);
    end = RestoreInstrument();
    restoration.End(end == EndPath::kSuccess);
  }
  TakeEndPath(end);
  return 0;
}

}  // namespace rl
