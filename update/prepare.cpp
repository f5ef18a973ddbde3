// Preparing an accepted instrument: marker files, restarts, the co-processor loader reset, the
// version inventory and the refusal of the sibling model.
#include "update/prepare.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "image/preflight.h"
#include "image/release.h"
#include "inventory/versions.h"
#include "link/boot.h"
#include "link/exchange.h"
#include "link/shell_protocol.h"
#include "link/trace.h"
#include "platform/clock.h"
#include "platform/serial.h"
#include "platform/ui.h"
#include "platform/uir.h"
#include "shell/catalogue.h"
#include "shell/log.h"
#include "shell/run_context.h"
#include "update/history.h"
#include "update/run_record.h"
#include "update/service_report.h"
#include "update/steps.h"

namespace rl {
namespace {

constexpr double kAfterMarkerRemoval = 0.5;
constexpr int kSiblingModel = 4092;
// The models this loader's firmware is for: the 4093, and the 4092N (whose setup file says 4091).
constexpr int kModel4093 = 4093;
constexpr int kModel4092N = 4091;

// The operator stopped the run: its reads were interrupted and its exchanges find no port. The
// preparation looks between its exchanges and goes no further.
bool ClosedUnderUs(RunContext& run) { return StopAsked(run) || run.line.portCom.load() == 0; }

// The preparation's pauses let the instrument restart; with the port closed there is nothing to
// wait for.
void Pause(RunContext& run, double seconds) {
  if (!ClosedUnderUs(run)) Delay(seconds);
}

int Send(RunContext& run, const char* command, double timeout) {
  return EnvoiCommande(run, command, {.timeout = timeout}).code;
}

// A marker removal whose result is not known to be good may have left the marker behind.
void SendRemoval(RunContext& run, const char* command) {
  RecordMarkerRemoval(run, Send(run, command, 1.0) == kExchangeOk);
}

int Reboot4TStep(RunContext& run) {
  return InStep(run, kStepReboot4, [&] { return Reboot4T(run); });
}

void Restart(RunContext& run) {
  Send(run, "shutdown -r\r", 1.0);
  Trace(run, kRestartDots);
  Pause(run, kAfterRestart);
}

void RemoveKeyCfg(RunContext& run) {
  if (run.flag_key_cfg.load() != 1) return;
  SendRemoval(run, "rm /etc/key.cfg\r");
  run.flag_key_cfg = 0;
}

void RemoveNoMdbfsd(RunContext& run) {
  if (run.flag_mdbfs.load() != 1) return;
  SendRemoval(run, "rm /etc/.no_mdbfsd\r");
  Delay(kAfterMarkerRemoval);
  // The file is gone: nothing later has to remove it again.
  run.flag_mdbfs = 0;
}

// The instrument is given back without an update: the run's record ends with `result`, and the
// operator reads `text` (the cause) with what the record says and where the report is.
PrepareOutcome EndProgram(RunContext& run, std::string_view result, const std::string& text,
                          bool explain) {
  const std::string report = FinishRunRecord(run, result);
  std::string message = text;
  if (explain) message += "\n\n" + FailureExplanation(run, CurrentRunRecord(run));
  message += ReportLine(report) + "\n\n" + Msg(FermeApresOK);
  EndMessage(run, Msg(MsgAttention), message, "OK", report);
  CloseCom(run.line.portCom.load());
  run.line.portCom = 0;
  run.EnvoiActif = 0;
  run.finTrans = 1;
  run.finAppli = 1;
  return PrepareOutcome::kProgramEnds;
}

// The serial number and the versions the inventory read. Its readers leave a field they could not
// read as it was, so an unread version looks like a version 0.0.0 there: the version fields are
// watched around the readers.
struct InventoryWatch {
  explicit InventoryWatch(RunContext& r)
      : run(r),
        application{run.versAppliV, run.versAppliR, run.versAppliB},
        data{run.versDataV, run.versDataR, run.versDataB},
        coprocessor{run.versM16CV, run.versM16CR, run.versM16CB},
        serialBefore(run.NumSerie.exchange(-1)) {}

  RunContext& run;
  VersionWatch application;
  VersionWatch data;
  VersionWatch coprocessor;
  int serialBefore;

  void Record(const std::optional<VersionTriplet>& bootloader) {
    InstrumentVersions before;
    before.bootloader = bootloader;
    before.application = application.Taken();
    before.data = data.Taken();
    before.coprocessor = coprocessor.Taken();
    RecordVersionsBefore(run, before);
    const int serial = run.NumSerie.load();
    const int model = run.NumModel.load();
    RecordSerialAndModel(run, serial >= 0 ? std::optional<long long>(serial) : std::nullopt,
                         model != 0 ? std::optional<int>(model) : std::nullopt);
    application.Restore();
    data.Restore();
    coprocessor.Restore();
    if (serial < 0) run.NumSerie = serialBefore;
  }
};

// The instrument's last run in the history, told to the operator: when, what, how it ended and
// the versions it found and left.
void TraceLastRun(RunContext& run, const StoredRun& last) {
  const RunRecord& r = last.record;
  const std::pair<std::string_view, std::optional<VersionTriplet> InstrumentVersions::*> pieces[] =
      {{kPieceBootloader, &InstrumentVersions::bootloader},
       {kPieceApplication, &InstrumentVersions::application},
       {kPieceData, &InstrumentVersions::data},
       {kPieceCoprocessor, &InstrumentVersions::coprocessor}};
  std::string versions;
  for (const auto& [name, piece] : pieces) {
    const std::optional<VersionTriplet>& before = r.versions_before.*piece;
    const std::optional<VersionTriplet>& after = r.versions_after.*piece;
    if (!before && !after) continue;
    const MessageTable* table = RecordNameTable(name);
    versions +=
        (versions.empty() ? "" : ", ") +
        MsgWith(HistVersionPiece, {table ? Msg(*table) : std::string(name),
                                   before ? before->Text() : "-", after ? after->Text() : "-"});
  }
  const MessageTable* kind = RecordNameTable(r.kind);
  const std::string text =
      MsgWith(HistDernierPassage, {r.started, kind ? Msg(*kind) : r.kind, RunResultWord(r.result),
                                   versions.empty() ? "-" : versions});
  Trace(run, "\n" + text + "\n");
  Write_LogLine(run, text);
}

// The instrument's last update record is its journal: a piece that run left erased, being
// written, broken off or never checked is rewritten now whatever its version file says, since
// what is left on it can no longer tell. A bootloader is then rewritten by the whole sequence,
// with its intermediate step: which steps it would need cannot be read from the partition. The
// journal is the later of the records folder's last update record and the history's last update
// (a record imported from another PC, or one whose file was removed).
void RecoverFromJournal(RunContext& run) {
  const std::optional<long long> serial = CurrentRunRecord(run).instrument.serial;
  if (!serial) return;
  const std::optional<StoredRun> lastRun = LastRunInHistory(*serial, false);
  if (lastRun) TraceLastRun(run, *lastRun);
  std::optional<JournalEntry> last = LastUpdateRecordOf(*serial);
  const std::optional<StoredRun> lastUpdate =
      lastRun && lastRun->record.kind == kKindUpdate ? lastRun : LastRunInHistory(*serial, true);
  if (lastUpdate && (!last || UtcSecondsOf(lastUpdate->record.started).value_or(0) >
                                  UtcSecondsOf(last->record.started).value_or(0)))
    last = JournalEntry{lastUpdate->record,
                        lastUpdate->file.empty() ? lastUpdate->id : lastUpdate->file};
  if (!last) return;
  const std::vector<Piece> pieces = last->record.pieces.ToRewrite();
  if (pieces.empty()) return;
  std::string names;
  for (Piece piece : pieces) {
    const MessageTable* table = RecordNameTable(PieceName(piece));
    names += (names.empty() ? "" : ", ") + (table ? Msg(*table) : std::string(PieceName(piece)));
    if (piece == Piece::kBootloader || piece == Piece::kBootstrap) {
      run.ProgBoot = 1;
      run.ProgSans555 = 0;
      // Rewritten and read again at the end: no longer a bootloader left unchecked.
      run.flag_boot_inconnu = 0;
    }
  }
  RecordRecovery(run, last->file, pieces);
  const std::string text = MsgWith(RecRepriseAvert, {last->file, names});
  Trace(run, "\n" + text + "\n");
  Write_LogLine(run, Msg(MsgAttention) + " : " + text);
  RecordWarning(run, text);
}

// The models a release names, as the operator reads them ("4093, 4091").
std::string ModelList(const ReleaseManifest& manifest) {
  std::string models;
  for (const int model : manifest.models)
    models += (models.empty() ? "" : ", ") + std::to_string(model);
  return models;
}

PrepareOutcome StopAfterClose(RunContext& run) {
  StoppedEnd(run);
  return PrepareOutcome::kProgramEnds;
}

}  // namespace

PrepareOutcome PrepareInstrument(RunContext& run) {
  RecordInstrument(run, run.line.portCom.load());
  StepScope step(run, kStepPreparation);
  SetCtrlVal(run.panel1.load(), PANEL_STATUS, Msg(attente_1) + " ");
  Trace(run, Msg(deb_attente));

  const int wait = LoadPanel(0, kUirFile, WAITPANEL);
  if (wait > 0) {
    run.panel5 = wait;
    DefaultCtrl(wait, WAITPANEL_TEXT);
    SetCtrlVal(wait, WAITPANEL_TEXT, Msg(attente_1));
    DisplayPanel(wait);
  }
  run.flag_panel5 = 1;

  run.flag_transfert = 0;
  run.val_chrono = 0;
  SetWaitCursor(1);

  // An unreadable bootloader version leaves the bootloader as it is: the run goes on, but its end
  // must not read as if the bootloader had been checked.
  VersionWatch bootWatch(run.versBootV, run.versBootR, run.versBootB);
  run.flag_boot_inconnu = Lect_Num_Bootloader(run).code < 0 ? 1 : 0;
  const std::optional<VersionTriplet> bootloader = bootWatch.Taken();
  bootWatch.Restore();
  if (ClosedUnderUs(run)) return StopAfterClose(run);
  RecordVersionsBefore(run, {bootloader, {}, {}, {}});
  if (run.flag_boot_inconnu.load() == 1)
    Write_LogLine(run, Msg(MsgAttention) + " : " + Msg(BootNonVerifie));
  FlushBoth(run.line.portCom.load());

  Send(run, "touch /etc/.no_mdbfsd\r", 3.0);
  run.flag_mdbfs = 1;
  // Asked for at once, the marker may be there even when its answer never came.
  RecordPiece(run, Piece::kMarkers, PieceState::kWritten);
  if (ClosedUnderUs(run)) return StopAfterClose(run);
  Send(run, "touch /etc/.prod\r", 3.0);
  if (ClosedUnderUs(run)) return StopAfterClose(run);
  Restart(run);
  if (ClosedUnderUs(run)) return StopAfterClose(run);
  FlushBoth(run.line.portCom.load());

  // The co-processor loader is started and left through its menu, which resets it.
  EnvoiCommande(run, "m16lsh -r -f -p\r",
                {.timeout = 10.0, .choice = kLoaderExitChoice, .mode = ExchangeMode::kLoader});
  Trace(run, Msg(deb_attente) + ".....\n");
  if (ClosedUnderUs(run)) return StopAfterClose(run);

  const int shell = Send(run, "\r\n", 1.0);
  Trace(run, kRestartDots);
  Pause(run, kAfterRestart);
  if (ClosedUnderUs(run)) return StopAfterClose(run);

  if (shell < 0) {
    const std::string cause = MsgWith(RecPasDeReponse, {"m16lsh -r -f -p"});
    RecordFailure(run, cause);
    SetWaitCursor(0);
    ShowEndStatus(run, Msg(StatutArret));
    // Why the run stops, and that the instrument is to be restarted with its keys, before the
    // restart's instructions come up; the markers are on the instrument and a silent shell may
    // not take their removal.
    const std::string markers = Msg(RapMarqueurs) + "\n" + Msg(RapSuiteMarqueurs);
    Trace(run, "\n" + markers + "\n");
    MessagePopup(Msg(MsgAttention), Msg(MsgErreurUserBoot) + "\n\n" + Msg(RapCause) + " : " +
                                        cause + "\n\n" + markers + "\n\n" +
                                        Msg(RedemarrageQuatreTouches));
    Reboot4TStep(run);
    RemoveNoMdbfsd(run);
    SendRemoval(run, "rm /etc/.prod\r");
    Send(run, "shutdown -r\r", 1.0);
    Delay(kAfterRestart);
    return EndProgram(run, kResultImpossible, Msg(MsgErreurUserBoot), true);
  }

  Send(run, "rm /etc/.prod\r", 3.0);
  if (ClosedUnderUs(run)) return StopAfterClose(run);
  Restart(run);
  if (ClosedUnderUs(run)) return StopAfterClose(run);
  FlushBoth(run.line.portCom.load());
  Trace(run, Msg(procedure) + ".....\n");
  InventoryWatch watch(run);
  const int inventory = Recup_num_versions(run).code;
  watch.Record(bootloader);
  if (ClosedUnderUs(run)) return StopAfterClose(run);

  if (run.NumModel.load() == kSiblingModel) {
    // The USB description was accepted: it is the model read through the shell that refuses.
    RecordFailure(run, Msg(RecModele4092));
    RemoveKeyCfg(run);
    RemoveNoMdbfsd(run);
    SetWaitCursor(0);
    ShowEndStatus(run, Msg(StatutRefus));
    Write_Log(run, Msg(Erreur) + " : " + Msg(Ident4092) + "\n");
    // The instrument goes back to its normal operation before the operator reads why.
    Restart(run);
    return EndProgram(run, kResultRefused, Msg(Ident4092) + "\n\n" + Msg(RecModele4092), false);
  }

  const int model = run.NumModel.load();
  if (model != kModel4093 && model != kModel4092N) {
    // A model that could not be read, or one this firmware is not for: the instrument is left as
    // it is, like the sibling model.
    RecordFailure(run, Msg(ModelInconnu));
    RemoveKeyCfg(run);
    RemoveNoMdbfsd(run);
    SetWaitCursor(0);
    ShowEndStatus(run, Msg(StatutRefus));
    Write_LogLine(run, Msg(Erreur) + " : " + Msg(ModelInconnu));
    Write_LogLine(run, MsgWith(RecModeleLu, {std::to_string(model)}));
    Restart(run);
    return EndProgram(run, kResultRefused, Msg(ModelInconnu), false);
  }

  // A signed release names the models it is for; an unsigned one (a maker's lab) names none that
  // can be trusted, and its run says so already.
  if (const std::optional<ReleaseCheck> release = CheckedRelease(run);
      release && release->accepted() && !ReleaseIsFor(*release, model)) {
    const std::string cause =
        Msg(RelRefusee) + " : " +
        MsgWith(RelAutreModele, {ModelList(release->manifest), std::to_string(model)});
    RecordFailure(run, cause);
    RemoveKeyCfg(run);
    RemoveNoMdbfsd(run);
    SetWaitCursor(0);
    ShowEndStatus(run, Msg(StatutRefus));
    Write_LogLine(run, Msg(Erreur) + " : " + cause + " (" + release->manifest.name + ")");
    Restart(run);
    return EndProgram(run, kResultRefused, cause, false);
  }

  RecoverFromJournal(run);
  if (run.flag_boot_inconnu.load() == 1) RecordWarning(run, Msg(BootNonVerifie));

  if (inventory < 0) {
    if (ClosedUnderUs(run)) return StopAfterClose(run);
    SetWaitCursor(0);
    Reboot4TStep(run);
    RemoveKeyCfg(run);
    RemoveNoMdbfsd(run);
    run.ProgAppli = 1;
    run.ProgM16C = 1;
    // Unread versions are recorded as such; the update itself goes on.
    step.End(true);
    return PrepareOutcome::kUpdateForced;
  }

  Send(run, "touch /etc/.prod\r", 3.0);
  run.firstpass = 0;
  Restart(run);
  if (ClosedUnderUs(run)) return StopAfterClose(run);
  step.End(true);
  return PrepareOutcome::kPrepared;
}

}  // namespace rl
