// The printable service report of a run: what was done to which instrument and how it ended, in
// the operator's language, on one or two A4 pages that the technician can print, file with the
// instrument's records or send to support. Written at the end of every run beside the dated log,
// and opened from the main window's Report button.
#pragma once

#include <string>

#include "update/run_record.h"

namespace rl {

struct RunContext;

// Lays the report of `record` out as a PDF file at `pdfPath` through the installed document
// writer, in the language of the record (record.language, else the run's). Returns "" or the
// reason it could not be written (for the caller's log; nothing is shown or logged here). Once
// written, the file is the run's last report and the main window's Report button is no longer
// greyed.
std::string WriteServiceReport(RunContext& run, const RunRecord& record,
                               const std::string& pdfPath);

// Why a failed run stopped, what the instrument is left with and what to do next, in a few lines
// in the run's language: for the message that ends the run and for the trace.
std::string FailureExplanation(RunContext& run, const RunRecord& record);

// The path of the last report written for `run`, as it was given; "" when none.
std::string LastServiceReport(RunContext& run);

// Control callback of PANEL_REPORT: opens the last report of the window's run in the desktop's
// viewer; acts on the commit event only and returns 0.
int Rapport(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
// Opens the run's last service report in the system's viewer; a report that is gone, or a PC without a
// viewer, is said with the file's path.
void OpenServiceReport(RunContext& run);

}  // namespace rl
