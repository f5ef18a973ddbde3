/*
 * Updates several instruments side by side from one window. RunBench builds a Seat per port: the
 * lead's run works on the calling thread, and each other run on a thread pool of its own. Each
 * seat's worker (WorkSeat) prepares its instrument, waits on the Bench's condition variable until
 * the operator decides or a stop is asked, then updates the instrument or gives it back. The
 * window's timer redraws every row from the seats' atomic phases and lock-guarded texts, and
 * mirrors the selected run's trace and lights. Once the lead's worker returns and the other pools
 * are discarded, a summary is stored for LastBenchResults, and RunBench waits for the window to
 * close before dismantling the bench.
 */
#include "update/bench.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/discovery.h"
#include "link/line_lock.h"
#include "link/trace.h"
#include "platform/files.h"
#include "platform/serial.h"
#include "platform/threadpool.h"
#include "platform/ui.h"
#include "platform/uir.h"
#include "shell/catalogue.h"
#include "shell/log.h"
#include "shell/reporter.h"
#include "shell/run_context.h"
#include "shell/settings.h"
#include "update/controller.h"
#include "update/progress.h"
#include "update/run_record.h"
#include "update/service_report.h"
#include "update/steps.h"
#include "update/window_reporter.h"

namespace rl {
namespace {

// A seat only moves forward: kPreparing at construction, kReady after a successful preparation,
// kUpdating once chosen, and kEnded on every way out of WorkSeat or when its worker could not be
// scheduled; a failed preparation goes straight to kEnded.
enum class Phase { kPreparing, kReady, kUpdating, kEnded };

// One instrument of the bench: its run and its row.
struct Seat {
  // Points at the lead's run for row 0, otherwise at `owned`.
  RunContext* run = nullptr;
  std::unique_ptr<RunContext> owned;  // every run but the window's
  // Set only for owned runs, from ReportToWindow, and held for the seat's lifetime.
  ReporterHub::Subscription window;
  int row = 0;
  int port = 0;
  // Written by the seat's worker and read by the window's timer on the UI thread, hence atomic.
  std::atomic<Phase> phase{Phase::kPreparing};
  // Starts true to match the checkbox RunBench ticks; changed by the checkbox callback and by
  // StartChosen.
  std::atomic<bool> chosen{true};
  // The worker's name at the pop-ups, while it works; the lock keeps it while the row reads it.
  std::mutex ownerLock;
  // Points at a PopupOwner on the worker's stack; cleared under ownerLock before the worker
  // returns, so ShowRow never reads a destroyed owner.
  PopupOwner* owner = nullptr;
  // Thread pool handle of a non-lead seat; 0 for the lead, when scheduling failed, or once
  // discarded.
  int pool = 0;
  std::size_t traceShown = 0;  // how much of the run's trace the bench's trace box shows
  // Guards name and versions, which the worker writes and the UI thread reads.
  std::mutex textLock;
  std::string name;      // the row's name: serial number, model, port
  std::string versions;  // what was found and what will be written
};

// Shared through shared_ptr by the window's callbacks (via Benches) and the workers (via
// SeatWork); `lock` guards the waits on `changed` for decided and closed.
struct Bench {
  int panel = 0;
  std::vector<std::unique_ptr<Seat>> seats;
  std::mutex lock;
  std::condition_variable changed;
  std::atomic<bool> decided{false};  // the operator started the update (or closed the bench)
  // Set once the operator confirms closing while runs go on: unchosen runs are given back and the
  // summary pop-up is skipped.
  std::atomic<bool> closing{false};
  // Set by ShowSummary; CurrentBenchStage reports kOver from then on.
  std::atomic<bool> over{false};
  std::atomic<bool> closed{false};  // the bench window was closed: the program ends
  // Index of the row mirrored below the rows; 0, the lead, until another row is shown.
  std::atomic<int> selected{0};
};

// The benches of the process; the window's callbacks find theirs by its panel.
struct Benches {
  std::mutex lock;
  std::vector<std::shared_ptr<Bench>> all;
  // Cleared when a bench starts and filled by ShowSummary; it outlives the bench after Dismantle.
  std::vector<BenchResult> lastResults;
  // Set by RegisterBenchCallbacks; read by BenchAvailable.
  std::atomic<bool> available{false};
};
// Function-local static, built on first use.
Benches& TheBenches() {
  static Benches benches;
  return benches;
}

// Returns nullptr once Dismantle has erased the bench, so late callbacks of its panel do nothing.
std::shared_ptr<Bench> BenchOfPanel(int panel) {
  Benches& b = TheBenches();
  const std::lock_guard<std::mutex> guard(b.lock);
  for (const auto& bench : b.all)
    if (bench->panel == panel) return bench;
  return nullptr;
}

// Ports of 0 or less show as "-".
std::string PortName(int port) { return port > 0 ? PortDisplayName(port) : std::string("-"); }

std::string Serial(RunContext& run) {
  // NumSerie stays 0 until the preparation reads it, and shows as "?" until then.
  return run.NumSerie.load() > 0 ? std::to_string(run.NumSerie.load()) : std::string("?");
}

// "No. 4093117 - model 4093 - /dev/ttyUSB0", with what is known so far.
std::string RowName(RunContext& run, int port) {
  const std::string model = run.NumModel.load() > 0 ? std::to_string(run.NumModel.load()) : "?";
  return MsgWith(BancNom, {Serial(run), model, PortName(port)});
}

// The pop-ups of an instrument name it by its serial number and port.
std::string OwnerName(RunContext& run, int port) {
  // "4093117 (/dev/ttyUSB0)" once the serial number is known, only "/dev/ttyUSB0" before.
  return run.NumSerie.load() > 0 ? Serial(run) + " (" + PortName(port) + ")" : PortName(port);
}

// The versions found, as the run's record keeps them ("?" for one that could not be read), and
// what the update will write.
std::string RowVersions(RunContext& run) {
  // Works on a copy of the run's record.
  const InstrumentVersions before = CurrentRunRecord(run).versions_before;
  auto text = [](const std::optional<VersionTriplet>& v) { return v ? v->Text() : "?"; };
  std::string found = MsgWith(BancVersions, {text(before.bootloader), text(before.application),
                                             text(before.data), text(before.coprocessor)});
  std::vector<std::string_view> pieces;
  // The bootloader is named only when ProgBoot is 1; the other three always are. Each piece takes
  // its name from its message table when RecordNameTable finds one, else the bare word: with
  // ProgBoot 0 and no tables, "application, data, co-processor".
  if (run.ProgBoot.load() == 1) pieces.push_back("bootloader");
  pieces.insert(pieces.end(), {"application", "data", "co-processor"});
  std::string written;
  for (std::string_view piece : pieces) {
    if (!written.empty()) written += ", ";
    const MessageTable* table = RecordNameTable(piece);
    written += table ? Msg(*table) : std::string(piece);
  }
  return found + "; " + MsgWith(BancEcrit, {written});
}

std::string FailureCause(RunContext& run) {
  const RunRecord record = CurrentRunRecord(run);
  // Falls back to the result's word when the record has no failure or its cause is empty.
  if (record.failure && !record.failure->cause.empty()) return record.failure->cause;
  return RunResultWord(record.result);
}

bool Succeeded(const std::string& result) {
  // A run that ended with warnings counts as updated for the gauge, the result light and the
  // summary's count.
  return result == kResultSuccess || result == kResultWarnings;
}

// ---- The window -------------------------------------------------------------------------------

void SetRowVisible(int panel, int row, bool visible) {
  // Shows or hides each column's control of the row; RunBench hides the rows beyond the seats.
  for (int c = 0; c < static_cast<int>(BenchColumn::kCount); ++c)
    SetCtrlAttribute(panel, BenchRowControl(row, static_cast<BenchColumn>(c)), ATTR_VISIBLE,
                     visible ? 1 : 0);
}

// A text attribute of a control, "" when it has none.
std::string TextOf(int panel, int control, int attribute) {
  AttrValue value;
  // A failed read or a value that is not a string both give "".
  if (GetCtrlAttribute(panel, control, attribute, &value) < 0) return "";
  const std::string* text = std::get_if<std::string>(&value);
  return text ? *text : std::string();
}

void TranslateBench(Bench& bench) {
  const int panel = bench.panel;
  // The lights below are labelled as the main window's, in the operator's language.
  const int main = bench.seats.front()->run->panel1.load();
  for (const BenchLights& lights : kBenchLights) {
    std::string caption;
    GetCtrlVal(main, lights.group.caption, &caption);
    // The erase and write lights become "caption: label"; when either text is empty the panel's
    // own label stays.
    for (const auto& [from, to] : {std::pair{lights.group.erase, lights.erase},
                                   std::pair{lights.group.write, lights.write}}) {
      const std::string label = TextOf(main, from, ATTR_LABEL_TEXT);
      if (!caption.empty() && !label.empty())
        SetCtrlAttribute(panel, to, ATTR_LABEL_TEXT, caption + ": " + label);
    }
  }
  SetPanelAttribute(panel, ATTR_TITLE, Msg(BancTitre));
  SetCtrlAttribute(panel, BENCH_START, ATTR_LABEL_TEXT, Msg(BancDemarrer));
  SetCtrlAttribute(panel, BENCH_CLOSE, ATTR_LABEL_TEXT, Msg(BancFermer));
  // Every row is translated, the hidden ones too.
  for (int row = 0; row < kBenchRows; ++row) {
    SetCtrlAttribute(panel, BenchRowControl(row, BenchColumn::kShow), ATTR_LABEL_TEXT,
                     Msg(BancTrace));
    SetCtrlAttribute(panel, BenchRowControl(row, BenchColumn::kStop), ATTR_LABEL_TEXT,
                     Msg(BancArret));
    SetCtrlAttribute(panel, BenchRowControl(row, BenchColumn::kReport), ATTR_LABEL_TEXT,
                     Msg(BancRapport));
  }
}

// The trace and lights below the rows follow the chosen row's run, as its own window shows them.
void MirrorSelected(Bench& bench, bool fromStart) {
  const int index = bench.selected.load();
  if (index < 0 || index >= static_cast<int>(bench.seats.size())) return;
  Seat& seat = *bench.seats[index];
  RunContext& run = *seat.run;
  const int main = run.panel1.load();
  std::string trace;
  GetCtrlVal(main, PANEL_TRACE, &trace);
  // The whole text is reset for a new selection or when the trace shrank; otherwise only the tail
  // is appended. With traceShown 120 and a 150-character trace, the last 30 characters are added.
  if (fromStart || trace.size() < seat.traceShown) {
    ResetTextBox(bench.panel, BENCH_TRACE, trace);
  } else if (trace.size() > seat.traceShown) {
    SetCtrlVal(bench.panel, BENCH_TRACE, std::string_view(trace).substr(seat.traceShown));
  }
  seat.traceShown = trace.size();
  // Copies the light's value, and its fill colour only when that read succeeds and holds an int.
  auto copyLed = [&](int from, int to) {
    int value = 0;
    GetCtrlVal(main, from, &value);
    SetCtrlVal(bench.panel, to, value);
    AttrValue colour;
    if (GetCtrlAttribute(main, from, ATTR_FILL_COLOR, &colour) >= 0)
      if (const int* c = std::get_if<int>(&colour))
        SetCtrlAttribute(bench.panel, to, ATTR_FILL_COLOR, *c);
  };
  // The boot light, then each group's erase and write lights.
  copyLed(PANEL_BOOT_LED, BENCH_BOOT_LED);
  for (const BenchLights& lights : kBenchLights) {
    copyLed(lights.group.erase, lights.erase);
    copyLed(lights.group.write, lights.write);
  }
}

void Select(Bench& bench, int index) {
  if (index < 0 || index >= static_cast<int>(bench.seats.size())) return;
  // Stored before mirroring, since MirrorSelected reads the index back.
  bench.selected = index;
  Seat& seat = *bench.seats[index];
  std::string name;
  {
    // The name is copied under the lock; the control is set outside it.
    const std::lock_guard<std::mutex> guard(seat.textLock);
    name = seat.name;
  }
  SetCtrlVal(bench.panel, BENCH_SELECTED, MsgWith(BancSelection, {name}));
  MirrorSelected(bench, true);
}

void ShowRow(Bench& bench, Seat& seat) {
  const int panel = bench.panel;
  const int row = seat.row;
  RunContext& run = *seat.run;
  const Phase phase = seat.phase.load();
  std::string name, versions;
  {
    // The name follows what the preparation reads (serial number, model).
    const std::lock_guard<std::mutex> guard(seat.textLock);
    // Recomputed only while preparing; after that the worker's final RowName stays.
    if (phase == Phase::kPreparing) seat.name = RowName(run, seat.port);
    name = seat.name;
    versions = seat.versions;
  }
  SetCtrlVal(panel, BenchRowControl(row, BenchColumn::kName), name);
  SetCtrlVal(panel, BenchRowControl(row, BenchColumn::kVersions), versions);
  SetCtrlAttribute(panel, BenchRowControl(row, BenchColumn::kVersions), ATTR_TOOLTIP_TEXT,
                   versions);
  bool wantsOperator = false;
  {
    // Read under the lock because the worker clears the owner.
    const std::lock_guard<std::mutex> guard(seat.ownerLock);
    wantsOperator = seat.owner != nullptr && seat.owner->WaitingForTurn();
  }
  const std::string result = WrittenRunResult(run);
  std::string step;
  // Precedence: an ended run's outcome, then waiting for the operator, then a stop asked, then the
  // phase. An updating run with a stop asked therefore shows the stop, not its phase's name.
  if (phase == Phase::kEnded) {
    if (Succeeded(result))
      step = Msg(BancMisAJour);
    else if (!seat.chosen.load())
      step = Msg(BancNonChoisi);
    else
      step = MsgWith(BancEchoue, {FailureCause(run)});
  } else if (wantsOperator) {
    step = Msg(BancAttenteOperateur);
  } else if (StopAsked(run)) {
    step = Msg(BancArretEnCours);
  } else if (phase == Phase::kPreparing) {
    step = Msg(BancPreparation);
  } else if (phase == Phase::kReady) {
    step = Msg(BancPret);
  } else {
    step = CurrentPhaseName(run);
  }
  SetCtrlVal(panel, BenchRowControl(row, BenchColumn::kStep), step);
  // Forced to 100 after a successful end; otherwise the run's overall percent at this moment.
  const int percent = phase == Phase::kEnded && Succeeded(result) ? 100 : OverallPercentNow(run);
  SetCtrlVal(panel, BenchRowControl(row, BenchColumn::kGauge), static_cast<double>(percent));
  SetCtrlAttribute(panel, BenchRowControl(row, BenchColumn::kGauge), ATTR_LABEL_TEXT,
                   std::to_string(percent) + " %");
  // The time left as the run's own duration line announced it; the step says how a run ended.
  SetCtrlVal(panel, BenchRowControl(row, BenchColumn::kTimeLeft),
             phase == Phase::kUpdating ? TimeLeftNow(run) : std::string());
  // The gauge is green only after a successful end, red in every other case.
  SetCtrlAttribute(panel, BenchRowControl(row, BenchColumn::kGauge), ATTR_FILL_COLOR,
                   phase == Phase::kEnded && Succeeded(result) ? VAL_GREEN : VAL_RED);
  const int led = BenchRowControl(row, BenchColumn::kResult);
  // Lit only once the run has ended with a result.
  if (phase == Phase::kEnded && !result.empty()) {
    SetCtrlAttribute(panel, led, ATTR_FILL_COLOR, Succeeded(result) ? VAL_GREEN : VAL_RED);
    SetCtrlVal(panel, led, 1);
  } else {
    SetCtrlVal(panel, led, 0);
  }
  // The stop button works only while preparing or updating, and only until a stop is asked.
  const bool going = phase == Phase::kPreparing || phase == Phase::kUpdating;
  SetCtrlAttribute(panel, BenchRowControl(row, BenchColumn::kStop), ATTR_DIMMED,
                   going && !StopAsked(run) ? 0 : 1);
  // The report button works once the run has a service report.
  SetCtrlAttribute(panel, BenchRowControl(row, BenchColumn::kReport), ATTR_DIMMED,
                   LastServiceReport(run).empty() ? 1 : 0);
  // The tick can change only while the row is ready and before the decision.
  SetCtrlAttribute(panel, BenchRowControl(row, BenchColumn::kChosen), ATTR_DIMMED,
                   phase == Phase::kReady && !bench.decided ? 0 : 1);
}

// Runs on the UI thread on each timer tick and after the operator's actions.
void RefreshBench(Bench& bench) {
  for (const auto& seat : bench.seats) ShowRow(bench, *seat);
  // Select stores only indexes in range; the upper bound is checked again here.
  if (const int index = bench.selected.load(); index < static_cast<int>(bench.seats.size())) {
    Seat& seat = *bench.seats[index];
    const std::lock_guard<std::mutex> guard(seat.textLock);
    SetCtrlVal(bench.panel, BENCH_SELECTED, MsgWith(BancSelection, {seat.name}));
  }
  MirrorSelected(bench, false);
  bool anyReady = false;
  for (const auto& seat : bench.seats)
    if (seat->phase.load() == Phase::kReady) anyReady = true;
  // Start is enabled while any row is ready and nothing is decided yet.
  SetCtrlAttribute(bench.panel, BENCH_START, ATTR_DIMMED, anyReady && !bench.decided ? 0 : 1);
}

// ---- The instruments' workers -----------------------------------------------------------------

struct SeatWork {
  // Keeps the bench alive while the worker runs; the seat itself is owned by bench->seats.
  std::shared_ptr<Bench> bench;
  Seat* seat;
};

// decided is set under bench.lock, so a worker between testing its predicate and waiting cannot
// miss the notify.
void Decide(Bench& bench) {
  {
    const std::lock_guard<std::mutex> guard(bench.lock);
    bench.decided = true;
  }
  bench.changed.notify_all();
}

// The instrument's whole run on its own worker: preparation, the operator's choice, the update.
void WorkSeat(Bench& bench, Seat& seat) {
  RunContext& run = *seat.run;
  // Its pop-ups name the instrument by its serial number once the preparation has read it.
  PopupOwner owner(
      std::function<std::string()>([&run, port = seat.port] { return OwnerName(run, port); }));
  {
    // Registered under ownerLock, which ShowRow also takes.
    const std::lock_guard<std::mutex> guard(seat.ownerLock);
    seat.owner = &owner;
  }
  bool prepared = false;
  // The lead's port is already open, so only the other runs open theirs; on failure the run
  // records that no instrument was found and sets finTrans.
  if (run.line.portCom.load() == 0) {
    if (OpenInstrumentPort(seat.port) == 0) {
      run.line.portCom = seat.port;
    } else {
      RecordNoInstrument(run, seat.port, MsgWith(RecPortNonOuvert, {PortName(seat.port)}));
      run.finTrans = 1;
    }
  }
  // The preparation runs only with an open port; otherwise prepared stays false and the seat goes
  // straight to kEnded.
  if (run.line.portCom.load() != 0) {
    run.reporter.Light(Indicator::kComPort, seat.port);
    prepared = PrepareOnBench(run);
  }
  {
    // The name and versions are written once the preparation is over; versions stay empty if it
    // failed.
    const std::lock_guard<std::mutex> guard(seat.textLock);
    seat.name = RowName(run, seat.port);
    if (prepared) seat.versions = RowVersions(run);
  }
  if (prepared) {
    seat.phase = Phase::kReady;
    {
      // Waits until the update is started or the bench closes (both set decided), or until this
      // run's stop is asked; StopSeat notifies `changed` for that.
      const WaitingForOthers operatorWait;
      std::unique_lock<std::mutex> lock(bench.lock);
      bench.changed.wait(lock, [&] { return bench.decided || StopAsked(run); });
    }
    // Given back when unticked, when the bench is closing, or when stopped. Not-chosen is recorded
    // and a stop asked only if no stop was asked before, so a run the operator stopped is not also
    // recorded as not chosen.
    if (!seat.chosen.load() || bench.closing.load() || StopAsked(run)) {
      // Given back as found: the marker files the preparation wrote are removed.
      if (!StopAsked(run)) {
        RecordFailure(run, Msg(RecNonChoisi));
        Write_LogLine(run, Msg(RecNonChoisi));
        AskStop(run);
      }
      StoppedEnd(run);
    } else {
      // Set before UpdateOnBench, so the row shows the update and StopSeat passes true to AskStop.
      seat.phase = Phase::kUpdating;
      UpdateOnBench(run);
    }
  }
  {
    // Cleared before kEnded; `owner` is destroyed when this function returns.
    const std::lock_guard<std::mutex> guard(seat.ownerLock);
    seat.owner = nullptr;
  }
  seat.phase = Phase::kEnded;
  // Lets every waiter on `changed` recheck its condition.
  bench.changed.notify_all();
}

int SeatWorker(void* data) {
  // Takes ownership of the SeatWork that RunBench released, and frees it when the worker returns.
  std::unique_ptr<SeatWork> work(static_cast<SeatWork*>(data));
  WorkSeat(*work->bench, *work->seat);
  return 0;
}

// A run of its own for instrument `number` of the bench, with the lead's settings and release.
std::unique_ptr<RunContext> NewRun(RunContext& lead, int number) {
  // Copies the lead's settings one by one; the bench log gets `number`, so the lead is 1 and the
  // others are 2, 3, and so on.
  auto run = std::make_unique<RunContext>();
  run->RepBuff = lead.RepBuff;
  run->datecom = lead.datecom;
  run->heurecom = lead.heurecom;
  run->langue = lead.langue.load();
  run->FirstInstall = lead.FirstInstall.load();
  run->versR8C = lead.versR8C.load();
  run->CV1 = lead.CV1.load();
  run->ProgData = lead.ProgData.load();
  run->ProgAppli = lead.ProgAppli.load();
  run->ProgM16C = lead.ProgM16C.load();
  run->ProgR8C = lead.ProgR8C.load();
  run->interv = lead.interv.load();
  run->incrChrono = lead.incrChrono.load();
  AllowUnsignedReleases(*run, UnsignedReleasesAllowed(lead));
  OpenBenchLog(*run, lead, number);
  return run;
}

// Called on the lead's thread once every worker has returned.
void ShowSummary(Bench& bench) {
  std::vector<BenchResult> results;
  int updated = 0;
  std::string failures;
  std::string folder;
  for (const auto& seat : bench.seats) {
    RunContext& run = *seat->run;
    BenchResult r;
    {
      const std::lock_guard<std::mutex> guard(seat->textLock);
      r.name = seat->name;
    }
    r.result = WrittenRunResult(run);
    r.report = LastServiceReport(run);
    // Falls back to what BenchEnded stored in the run's BenchSeat.
    if (r.report.empty()) {
      // Without a document writer the run's record (JSON) is its report.
      BenchSeat& told = run.Part<BenchSeat>();
      const std::lock_guard<std::mutex> guard(told.lock);
      r.report = told.report;
    }
    if (Succeeded(r.result)) {
      ++updated;
    } else {
      // Unchosen rows get the not-chosen cause instead of their run's failure.
      r.cause = seat->chosen.load() ? FailureCause(run) : Msg(BancNonChoisi);
      failures += "\n" + MsgWith(BancEchecLigne, {r.name, r.cause});
    }
    // Only the first row's report folder is named.
    if (folder.empty() && !r.report.empty())
      folder = std::filesystem::path(r.report).parent_path().string();
    results.push_back(std::move(r));
  }
  {
    Benches& b = TheBenches();
    const std::lock_guard<std::mutex> guard(b.lock);
    // Stored before the pop-up, so LastBenchResults already has them while it shows.
    b.lastResults = results;
  }
  // With 2 of 3 updated, the message gets "2" and "3".
  const std::string headline = MsgWith(
      BancResume, {std::to_string(updated), std::to_string(static_cast<int>(results.size()))});
  SetCtrlVal(bench.panel, BENCH_HEADING, headline);
  std::string text = failures.empty() ? headline : headline + "\n" + failures;
  if (!folder.empty()) text += "\n\n" + MsgWith(BancRapports, {folder});
  // The summary goes to the lead's log.
  Write_LogLine(*bench.seats.front()->run, headline + failures);
  // Set before the pop-up, so CurrentBenchStage reports kOver while it shows.
  bench.over = true;
  // No pop-up when the bench is closing; the title is procedure when every row was updated, else
  // attention.
  if (!bench.closing.load())
    MessagePopup(Msg(updated == static_cast<int>(results.size()) ? procedure : MsgAttention), text);
}

// ---- The window's callbacks --------------------------------------------------------------------

bool AnyGoing(Bench& bench) {
  for (const auto& seat : bench.seats)
    if (seat->phase.load() != Phase::kEnded) return true;
  return false;
}

void StartChosen(Bench& bench) {
  // The update starts only once per bench.
  if (bench.decided) return;
  int chosen = 0;
  for (const auto& seat : bench.seats)
    if (seat->phase.load() == Phase::kReady && seat->chosen.load()) ++chosen;
  // No ready, ticked row: a warning, and nothing starts.
  if (chosen == 0) {
    MessagePopup(Msg(MsgAttention), Msg(BancAucunChoisi));
    return;
  }
  // The update erases what the instruments hold: a hurried Enter or Escape must not start it.
  if (GenericMessagePopup(Msg(procedure), MsgWith(BancConfirmer, {std::to_string(chosen)}),
                          Msg(MsgOui), Msg(MsgNon), DefaultButton::kSecond) != 1)
    return;
  // Instruments still being prepared once the update starts are not updated: their row was not
  // there to be ticked.
  for (const auto& seat : bench.seats)
    if (seat->phase.load() != Phase::kReady) seat->chosen = false;
  // Wakes the ready workers; one still preparing finds decided already true at its wait and,
  // unticked, is given back.
  Decide(bench);
  RefreshBench(bench);
}

void StopSeat(Bench& bench, Seat& seat) {
  RunContext& run = *seat.run;
  const Phase phase = seat.phase.load();
  // Ended or already stopped runs are ignored.
  if (phase == Phase::kEnded || StopAsked(run)) return;
  std::string name;
  {
    const std::lock_guard<std::mutex> guard(seat.textLock);
    name = seat.name;
  }
  if (GenericMessagePopup(Msg(procedure), MsgWith(BancArretDemande, {name}), Msg(MsgOui),
                          Msg(MsgNon), DefaultButton::kSecond) != 1)
    return;
  // The confirmed answer goes to that run's log.
  Write_LogLine(run, MsgWith(BancArretDemande, {name}) + " -> " + Msg(MsgOui));
  // Passes whether the update itself is underway.
  AskStop(run, phase == Phase::kUpdating);
  Trace(run, "\n" + Msg(ArretEnCours) + "\n");
  // Wakes a ready worker waiting for the decision, whose predicate includes StopAsked.
  bench.changed.notify_all();
  RefreshBench(bench);
}

void CloseBenchWindow(Bench& bench) {
  // While any run goes on, closing only stops and decides; a second close during that is ignored.
  if (AnyGoing(bench)) {
    if (bench.closing.load()) return;
    if (GenericMessagePopup(Msg(procedure), Msg(BancFermerDemande), Msg(MsgOui), Msg(MsgNon),
                            DefaultButton::kSecond) != 1)
      return;
    bench.closing = true;
    for (const auto& seat : bench.seats) {
      RunContext& run = *seat->run;
      const Phase phase = seat->phase.load();
      if (phase == Phase::kPreparing || phase == Phase::kUpdating) {
        // Ready runs are not stopped here: Decide wakes them, and `closing` makes them give back.
        if (!StopAsked(run)) AskStop(run, phase == Phase::kUpdating);
      }
    }
    Decide(bench);
    // The bench's worker quits once every run has ended.
    return;
  }
  {
    const std::lock_guard<std::mutex> guard(bench.lock);
    // Set under bench.lock for RunBench's wait.
    bench.closed = true;
  }
  bench.changed.notify_all();
  // Ends the user interface's event loop.
  QuitUserInterface(0);
}

// The bench's window and its runs go once it was closed: the instruments' panels (their timers
// with them), the runs' registration, the bench itself; what each run ended with stays in
// LastBenchResults.
void Dismantle(const std::shared_ptr<Bench>& bench) {
  for (const auto& seat : bench->seats) {
    RunContext& run = *seat->run;
    if (seat->owned) {
      // Only owned runs' main panels go; exchange sets panel1 to 0 so the panel is discarded once.
      const int main = run.panel1.exchange(0);
      if (main > 0) DiscardPanel(main);
    }
    // Every run is unregistered, the lead's included.
    UnregisterRun(&run);
  }
  DiscardPanel(bench->panel);
  Benches& b = TheBenches();
  const std::lock_guard<std::mutex> guard(b.lock);
  // From here BenchOfPanel no longer finds the bench, so its callbacks return at once.
  std::erase(b.all, bench);
}

// One callback for all the bench's controls, found by the panel.
int Banc(int panel, int control, int event, void*, int, int) {
  const std::shared_ptr<Bench> bench = BenchOfPanel(panel);
  if (!bench) return 0;
  if (event == EVENT_TIMER_TICK) {
    if (control == BENCH_TIMER) RefreshBench(*bench);
    return 0;
  }
  if (event != EVENT_COMMIT) return 0;
  if (control == BENCH_START) {
    StartChosen(*bench);
    return 0;
  }
  if (control == BENCH_CLOSE) {
    CloseBenchWindow(*bench);
    return 0;
  }
  int row = 0;
  BenchColumn column{};
  // Controls outside the rows, and rows beyond the seats, are ignored.
  if (!BenchRowOf(control, &row, &column) || row >= static_cast<int>(bench->seats.size()))
    return 0;
  Seat& seat = *bench->seats[row];
  switch (column) {
    case BenchColumn::kChosen: {
      int value = 0;
      GetCtrlVal(panel, control, &value);
      // The checkbox is dimmed except while its row is ready and nothing is decided.
      seat.chosen = value != 0;
      break;
    }
    case BenchColumn::kShow:
      Select(*bench, row);
      break;
    case BenchColumn::kStop:
      StopSeat(*bench, seat);
      break;
    case BenchColumn::kReport:
      OpenServiceReport(*seat.run);
      break;
    default:
      break;
  }
  return 0;
}

int SortirBanc(int panel, int event, void*, int, int) {
  // Only the window's close event counts.
  if (event != EVENT_CLOSE) return 0;
  if (const std::shared_ptr<Bench> bench = BenchOfPanel(panel)) CloseBenchWindow(*bench);
  return 0;
}

}  // namespace

bool OnBench(RunContext& run) { return run.Part<BenchSeat>().on.load(); }

void BenchEnded(RunContext& run, const std::string& report) {
  BenchSeat& seat = run.Part<BenchSeat>();
  const std::lock_guard<std::mutex> guard(seat.lock);
  // ShowSummary reads it under the same lock when the run has no service report.
  seat.report = report;
}

bool BenchAvailable() { return TheBenches().available.load(); }

void RegisterBenchCallbacks() {
  RegisterCallback("Banc", Banc);
  RegisterPanelCallback("SortirBanc", SortirBanc);
  TheBenches().available = true;
}

// Runs on the lead's worker and returns only after the window is closed.
bool RunBench(RunContext& lead, const std::vector<int>& others) {
  auto bench = std::make_shared<Bench>();
  const int panel = LoadPanel(0, kUirFile, BENCH);
  // Returns before anything is registered, so the lead's run can go on alone.
  if (panel <= 0) return false;
  bench->panel = panel;
  {
    Benches& b = TheBenches();
    const std::lock_guard<std::mutex> guard(b.lock);
    b.all.push_back(bench);
    b.lastResults.clear();
  }
  // The lead's port first, then other ports until kBenchRows; the ones left out are logged below.
  std::vector<int> ports{lead.line.portCom.load()};
  for (int port : others)
    if (static_cast<int>(ports.size()) < kBenchRows) ports.push_back(port);
  for (int i = 0; i < static_cast<int>(ports.size()); ++i) {
    auto seat = std::make_unique<Seat>();
    seat->row = i;
    seat->port = ports[i];
    if (i == 0) {
      seat->run = &lead;
    } else {
      // Run number i + 1 for its bench log.
      seat->owned = NewRun(lead, i + 1);
      seat->run = seat->owned.get();
      RunContext& run = *seat->run;
      // Each owned run gets a main panel of its own, which MirrorSelected reads from.
      run.panel1 = LoadPanel(0, kUirFile, PANEL);
      seat->window = ReportToWindow(run);
      BeginBenchRun(run);
    }
    // Marked as on the bench before it is registered.
    seat->run->Part<BenchSeat>().on = true;
    RegisterRun(seat->run);
    // The first name, before preparation, has "?" for serial and model.
    seat->name = RowName(*seat->run, seat->port);
    bench->seats.push_back(std::move(seat));
  }
  // Ports found but not seated are logged; a port equal to one already seated is not.
  for (int port : others)
    if (std::find(ports.begin(), ports.end(), port) == ports.end())
      Write_LogLine(lead, MsgWith(LogAutreInstrument, {PortName(port)}));

  TranslateBench(*bench);
  SetCtrlVal(panel, BENCH_HEADING,
             MsgWith(BancEntete, {std::to_string(static_cast<int>(bench->seats.size()))}));
  for (int row = 0; row < kBenchRows; ++row)
    SetRowVisible(panel, row, row < static_cast<int>(bench->seats.size()));
  // Every row starts ticked, matching Seat::chosen.
  for (const auto& seat : bench->seats)
    SetCtrlVal(panel, BenchRowControl(seat->row, BenchColumn::kChosen), 1);
  Select(*bench, 0);
  RefreshBench(*bench);
  // The lead's main window gives way to the bench; the timer is enabled last, once the seats are
  // complete.
  HidePanel(lead.panel1.load());
  DisplayPanel(panel);
  SetCtrlAttribute(panel, BENCH_TIMER, ATTR_ENABLED, 1);

  // Every instrument but the lead's on a worker of its own; the lead's on this one.
  for (std::size_t i = 1; i < bench->seats.size(); ++i) {
    Seat& seat = *bench->seats[i];
    RunContext& run = *seat.run;
    int pool = 0;
    int id = 0;
    auto work = std::make_unique<SeatWork>(SeatWork{bench, &seat});
    // Each worker gets a pool of one thread.
    if (CmtNewThreadPool(1, &pool) < 0 ||
        CmtScheduleThreadPoolFunction(pool, SeatWorker, work.get(), &id) < 0) {
      // Without a worker the run is recorded as aborted and ends without its port ever being
      // opened.
      if (pool > 0) CmtDiscardThreadPool(pool);
      Write_LogLine(run, Msg(LogTacheImpossible));
      RecordFailure(run, Msg(LogTacheImpossible));
      FinishRunRecord(run, kResultAborted);
      seat.phase = Phase::kEnded;
      continue;
    }
    // Released only after scheduling succeeded; otherwise the unique_ptr frees it.
    work.release();  // the worker owns it now
    seat.pool = pool;
    run.pool_handle = pool;
    run.fonctionId = id;
    run.current_pool = 1;
  }
  // The lead's run on this thread; it returns once the lead's run has ended.
  WorkSeat(*bench, *bench->seats.front());
  {
    // The other instruments' workers go on meanwhile: this one does not hold their clock.
    const WaitingForOthers othersWait;
    for (std::size_t i = 1; i < bench->seats.size(); ++i)
      if (bench->seats[i]->pool > 0) {
        // Each pool is discarded and its handle reset.
        CmtDiscardThreadPool(bench->seats[i]->pool);
        bench->seats[i]->pool = 0;
      }
  }
  // A last refresh once every run has ended.
  RefreshBench(*bench);
  ShowSummary(*bench);
  // After a confirmed close, no second close will come, so the bench ends here.
  if (bench->closing.load()) {
    bench->closed = true;
    QuitUserInterface(0);
  }
  // The rows and their reports stay for the operator until the bench is closed.
  {
    // Waits for CloseBenchWindow to set closed, and returns at once if it is already set.
    const WaitingForOthers operatorWait;
    std::unique_lock<std::mutex> lock(bench->lock);
    bench->changed.wait(lock, [&] { return bench->closed.load(); });
  }
  Dismantle(bench);
  return true;
}

std::vector<BenchResult> LastBenchResults() {
  Benches& b = TheBenches();
  const std::lock_guard<std::mutex> guard(b.lock);
  return b.lastResults;
}

namespace {
// The most recently shown bench, or nullptr.
std::shared_ptr<Bench> LastBench() {
  Benches& b = TheBenches();
  const std::lock_guard<std::mutex> guard(b.lock);
  return b.all.empty() ? nullptr : b.all.back();
}
}  // namespace

// Checked in order: over, decided, any seat still preparing, else choosing; a bench already
// decided with a seat still preparing reports kUpdating.
BenchStage CurrentBenchStage() {
  const std::shared_ptr<Bench> bench = LastBench();
  if (!bench) return BenchStage::kNone;
  if (bench->over.load()) return BenchStage::kOver;
  if (bench->decided.load()) return BenchStage::kUpdating;
  for (const auto& seat : bench->seats)
    if (seat->phase.load() == Phase::kPreparing) return BenchStage::kPreparing;
  return BenchStage::kChoosing;
}

void StartBench() {
  if (const std::shared_ptr<Bench> bench = LastBench()) StartChosen(*bench);
}

void CloseBench() {
  if (const std::shared_ptr<Bench> bench = LastBench()) CloseBenchWindow(*bench);
}

}  // namespace rl
