// The service bench: several instruments updated at once, each with its own run (context, line,
// piece table, progress, trace, dated log, record and report) on a worker of its own.
//
// When an update's discovery finds more than one accepted instrument whose shell answers, the
// window's run hands them to the bench: the main window gives way to the bench window, which has
// a row per instrument. Each instrument is prepared on its worker; the operator ticks those to
// update and confirms once; each ticked one is updated, the others are given back as found. A
// failure or a stop on one never touches another. The pop-ups that ask for keys name their
// instrument and take turns (platform/ui.h, PopupOwner), and a row says when its instrument waits
// for the operator. Once every run has ended, one summary tells how many were updated and why the
// others were not; each row keeps its report.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace rl {

struct RunContext;

// A run's place on a bench (a part of the run).
struct BenchSeat {
  std::atomic<bool> on{false};
  std::mutex lock;
  std::string report;  // what its end message would have named: its report, or its record
};
bool OnBench(RunContext& run);
// The run ended: its row and the bench's summary tell how, in place of its own end message.
void BenchEnded(RunContext& run, const std::string& report);

// Whether a bench can be shown: its callbacks are registered (RegisterBenchCallbacks).
bool BenchAvailable();
// Runs the bench on the worker of `lead`, the window's run, whose discovery found its instrument
// on lead.line.portCom (still open) and other instruments on `others` (closed). Returns true once
// every instrument's run has ended and the bench window was closed; false at once when the bench
// window cannot be shown (the lead's run then goes on alone, as with one instrument).
bool RunBench(RunContext& lead, const std::vector<int>& others);
// Registers the bench window's callbacks "Banc" and "SortirBanc".
void RegisterBenchCallbacks();

// How the instruments of the last bench ended, in the rows' order: for a program's exit status
// and its final words.
struct BenchResult {
  std::string name;    // serial number, model and port as the row names it
  std::string result;  // the record's result ("success", "aborted", ...), "" when none
  std::string cause;   // the failure's cause, "" on success
  std::string report;  // the service report, "" when none
};
std::vector<BenchResult> LastBenchResults();
// Where the last bench of the process stands, for a scripted operator: none shown yet, its
// instruments being prepared, waiting for the operator's choice, updating, or over (every run
// ended, the summary shown).
enum class BenchStage { kNone, kPreparing, kChoosing, kUpdating, kOver };
BenchStage CurrentBenchStage();
// The operator's buttons of the last bench: start the update of the ticked instruments (asks
// first), and close the bench window (asks first while updates run).
void StartBench();
void CloseBench();

}  // namespace rl
