// The operator's control of a run: the update, clean-up and exit buttons, the Next button of the
// connection pop-up, the window's close box and the main window's timer.
#pragma once

namespace rl {

// Control callback of PANEL_UPGRADE, PANEL_CLEANUP, PANEL_EXIT, PANEL_TIMER and USBINSTR_NEXT.
int Transfert(int panel, int control, int event, void* callbackData, int eventData1,
              int eventData2);

// Panel callback of the main window and of USBINSTR: acts on the close event only.
int Sortir(int panel, int event, void* callbackData, int eventData1, int eventData2);

// Registers "Transfert" and "Sortir" under the names the panel resource binds.
void RegisterControllerCallbacks();

}  // namespace rl
