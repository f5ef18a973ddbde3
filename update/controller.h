// The operator's control of a run: the update, clean-up and exit buttons, the Next button of the
// connection pop-up, the window's close box and the main window's timer.
#pragma once

namespace rl {

// Control callback of PANEL_UPGRADE, PANEL_CLEANUP, PANEL_EXIT, PANEL_TIMER and USBINSTR_NEXT.
int Transfert(int panel, int control, int event, void* callbackData, int eventData1,
              int eventData2);

// Panel callback of the main window and of USBINSTR: acts on the close event only.
int Sortir(int panel, int event, void* callbackData, int eventData1, int eventData2);

struct RunContext;

// A run of a bench, driven by the bench rather than by the window's buttons: its record, clock and
// progress begin as an update's do when its instrument is found (its main window hidden); the
// preparation of the instrument on its portCom, true when it may be updated (otherwise the run has
// ended, and said why); the update of the prepared instrument, on the run's worker.
void BeginBenchRun(RunContext& run);
bool PrepareOnBench(RunContext& run);
void UpdateOnBench(RunContext& run);

// Registers "Transfert" and "Sortir" under the names the panel resource binds.
void RegisterControllerCallbacks();

}  // namespace rl
