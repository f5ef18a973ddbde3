// The About and Help buttons of the main window: the loader's version and the date of its program
// file, and the installation notice opened in the desktop's viewer.
#pragma once

#include <string>

namespace rl {

// Text of the About pop-up for a program file dated year.month.day; a date that could not be
// read (year 0) is shown as "----.--.--".
std::string AboutText(int year, int month, int day);

// Control callback of PANEL_ABOUT: acts on the commit event only; returns 0.
int About_version(int panel, int control, int event, void* callbackData, int eventData1,
                  int eventData2);
// Control callback of PANEL_HELP: acts on the commit event only; returns 0.
int Help(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);

}  // namespace rl
