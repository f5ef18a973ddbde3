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

int Command(RunContext& run, std::string_view command, double timeout) {
  return OnLine(run, [&] { return EnvoiCommande(run, command, {.timeout = timeout}); }).code;
}

// Start of the run: shell set up, left-over marker removed, selection and estimate.
bool Start(RunContext& run) {
  run.EnvoiActif = 0;
  run.finTrans = 0;
  // XON/XOFF would swallow bytes of the binary images.
  Command(run, "stty -ixon\r", 1);
  FlushPort(run);

  if (run.flag_key_cfg.load() == 1) {
    if (Command(run, "rm /etc/key.cfg\r", 1) < 0) {
      OnLine(run, [&] { return ModeBoot(run, BootProbe::kCarriageReturn); });
      if (Command(run, "rm /etc/key.cfg\r", 1) < 0) {
        LogFailure(run, Msg(RecKeyCfg));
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

  run.nbMin = EstimatedMinutes(run);
  run.RapportDureeFlash = static_cast<double>(run.nbMin.load());
  // The gauge keeps its per-phase budget; the duration line gives what the run is expected to
  // take, from the images' sizes and the steps ahead, and then its overall progress.
  const double expected = PlannedRunSeconds(run);
  const std::string estimate =
      MsgWith(DureeEstimee, {std::to_string(std::max(1, static_cast<int>(expected / 60.0 + 0.5)))});
  SetCtrlVal(run.panel1.load(), PANEL_DURATION, estimate);
  const bool bootloader = run.ProgBoot.load() == 1;
  const bool twoSteps = run.ProgSans555.load() == 1;
  Write_LogLine(
      run, Msg(RecMaj) +
               (bootloader ? Msg(twoSteps ? RecApresBoot2 : RecApresBoot3) : std::string()) + "; " +
               estimate);
  RecordImagesToSend(run, bootloader, !twoSteps);

  if (run.panel5.load() > 0) HidePanel(run.panel5.load());
  run.flag_panel5 = 0;
  return true;
}

bool Programming(RunContext& run) {
  if (run.ProgAppli.load() == 1) {
    TimedPhase(run, kAppliMinutes);
    if (RestartAndProbe(run) < 0) return false;
    GroupSetup(run, kGroupAppli, run.ProgAppli.load());
    if (InStep(run, kStepApplication, [&] { return flash_Appli(run); }) < 0) return false;
    if (RestartAndProbe(run) < 0) return false;
  }
  if (run.ProgData.load() == 1) {
    TimedPhase(run, kDataMinutes);
    GroupSetup(run, kGroupData, run.ProgData.load());
    if (InStep(run, kStepData, [&] { return flash_DATA(run); }) < 0) return false;
    if (RestartAndProbe(run) < 0) return false;
  }
  if (run.ProgM16C.load() == 1) {
    TimedPhase(run, kM16cMinutes);
    GroupSetup(run, kGroupM16C, run.ProgM16C.load());
    const int written = InStep(run, kStepCoprocessor, [&] {
      OnLine(run, [&] { return ModeBoot(run, BootProbe::kCarriageReturn); });
      return flash_M16C(run);
    });
    if (written < 0) return false;
  }
  return true;
}

void CompleteGauge(RunContext& /*run*/) {
  // The partitions are written; the gauge turns green only at the run's successful end, which
  // still has the restoration and two restarts to go.
  ProcessDrawEvents();
}

}  // namespace

int EstimatedMinutes(RunContext& run) {
  int minutes = kDataMinutes + kAppliMinutes + kM16cMinutes;
  // The shorter bootloader programming skips its first step; without bootloader programming the
  // variant does not matter.
  if (run.ProgBoot.load() == 1) {
    minutes += kBootMinutes;
    if (run.ProgSans555.load() == 1) minutes -= kBootStep1Minutes;
  }
  return minutes;
}

int EnvoiRS(void* data) {
  RunContext& run = *static_cast<RunContext*>(data);
  // A worker started without a run of the controller behind it still keeps its record, which is
  // never written; one left from an earlier such run must not lend it its warnings.
  if (!RunRecordOpen(run)) BeginRunRecord(run, RunKind::kUpdate);
  if (InStep(run, kStepStart, [&] { return Start(run) ? 0 : -1; }) < 0) {
    AbortPath(run);
    return 0;
  }
  if (run.ProgBoot.load() == 1) {
    FlushPort(run);
    if (InStep(run, kStepBootloader, [&] { return ProgBootloader(run); }) < 0) {
      AbortPath(run);
      return 0;
    }
  }
  FlushPort(run);
  Delay(1);
  if (!Programming(run)) {
    AbortPath(run);
    return 0;
  }
  CompleteGauge(run);
  EndPath end = EndPath::kAbort;
  {
    StepScope restoration(run, kStepRestoration);
    end = RestoreInstrument(run);
    restoration.End(end == EndPath::kSuccess);
  }
  TakeEndPath(run, end);
  return 0;
}

}  // namespace rl
