// The operation log: a dated record of every run in the log folder, and the header of the latest
// run in the program directory.
#pragma once

#include <string>
#include <string_view>

#include "shell/run_context.h"

namespace rl {

// Appends `text` to the run's dated log (its TitreLog): open, append, close, so every line is on
// disk when the call returns. Text mode as on Windows: each line feed is written as CR LF, a lone
// CR stays. Failures are silent.
void Write_Log(RunContext& run, std::string_view text);

// Appends `text` as a line of its own: a line feed first when the dated log does not end with one
// (the instrument's answers are logged without their line end), and one after it when `text`
// lacks it. For the lines the loader adds to the record beyond the instrument's own traffic.
void Write_LogLine(RunContext& run, std::string_view text);

// Appends a line to "RL4093.log" in the run's RepBuff: the one record left when the dated log's
// folder cannot be written.
void Write_DirLog(RunContext& run, std::string_view text);

// The loader's own version, "6.20".
std::string LoaderVersionText();

// Opening at start-up: creates the log folder, rewrites "RL4093.log" in RepBuff with the header,
// and starts (or continues) the dated log, setting the run's TitreLog.
void OpenLogs(RunContext& run);
// The dated log of instrument `number` of a bench (2, 3, ...): the lead run's dated log with the
// number after its date ("RL4093_12_16_10_05_2.log"), its header written.
void OpenBenchLog(RunContext& run, const RunContext& lead, int number);

// "RL4093_MM_DD_HH_MM.log" from the date "MM-DD-YYYY" and the time "HH:MM:SS".
std::string DatedLogName(std::string_view date, std::string_view time);

}  // namespace rl
