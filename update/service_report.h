// The printable service report of a run: what was done to which instrument and how it ended, in
// the operator's language, on one or two A4 pages that the technician can print, file with the
// instrument's records or send to support. Written at the end of every run beside the dated log,
// and opened from the main window's Report button.
#pragma once

#include <string>

#include "update/run_record.h"

namespace rl {

// Lays the report of `record` out as a PDF file at `pdfPath` through the installed document
// writer, in the language of the run (record.language, else the current one). Returns "" or the
// reason it could not be written (for the caller's log; nothing is shown or logged here). Once
// written, the file is the last report and the main window's Report button is no longer greyed.
std::string WriteServiceReport(const RunRecord& record, const std::string& pdfPath);

// Why a failed run stopped, what the instrument is left with and what to do next, in a few lines
// in the current language: for the message that ends the run and for the trace.
std::string FailureExplanation(const RunRecord& record);

// The path of the last report written by this process, as it was given; "" when none.
std::string LastServiceReport();

// Control callback of PANEL_REPORT: opens the last report in the desktop's viewer; acts on the
// commit event only and returns 0.
int Rapport(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);

}  // namespace rl
