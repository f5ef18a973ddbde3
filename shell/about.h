// The About and Help buttons of the main window: the loader's version and the date of its program
// file, and the installation notice opened in the desktop's viewer.
#pragma once

#include <string>

#include "shell/run_context.h"

namespace rl {

// The program file's modification date as the window shows it, "YYYY.MM.DD"; "----.--.--" when
// it cannot be read.
std::string ProgramDateText(const RunContext& run);

// Control callback of PANEL_ABOUT: acts on the commit event only; returns 0.
int About_version(int panel, int control, int event, void* callbackData, int eventData1,
                  int eventData2);
// Control callback of PANEL_HELP: acts on the commit event only; returns 0.
int Help(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);

}  // namespace rl
