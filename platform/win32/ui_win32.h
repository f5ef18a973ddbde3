// The operator interface on plain Win32 windows and common controls: the loader's panels drawn
// from the control model (platform/windowed_ui.h), the instrument's front and the flags painted
// with GDI, the timer, modal pop-ups that keep the timer running, and message boxes of the
// loader's own (so that every text is the catalogue's and the buttons carry the loader's labels).
//
// Unicode (W) calls throughout; the loader's Windows-1252 texts are converted once, here. The
// process is made per-monitor DPI aware, and the windows scale with the monitor's DPI.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui.h"

namespace rl {

// The backend; its window thread is the thread that calls this (and later RunUserInterface).
std::shared_ptr<UiBackend> MakeWin32UiBackend();

namespace win32 {

// What the demo's scripted operator does on the Win32 windows (as the Qt demo does on Qt's).

// Runs `fn` on the window thread after `programSeconds` of program time; callable from any thread.
void LaterOnWindowThread(double programSeconds, std::function<void()> fn);
// Runs `fn` on the window thread and returns once it has run; callable from any thread.
void OnWindowThreadAndWait(const std::function<void()>& fn);
// Pictures saved as PNG files; window thread only; false when there is nothing to picture or the
// file cannot be written.
bool SaveMainWindow(const std::string& path);
// The main window with the pop-ups and boxes in front of it, as the operator sees the screen.
bool SaveScreen(const std::string& path);
// The main window shrunk to the smallest size it accepts, then given its size back.
bool SaveAtMinimumSize(const std::string& path);
// The modal pop-up or message box in front; a blinking hint is waited for until it shows.
bool SaveModal(const std::string& path, bool blinking);
// Once a message box is up (it may be on its way from the worker), saves it and answers it with
// its first button. Callable from any thread.
void SaveAndAnswerBox(const std::string& path);

// For tests, on the window thread: the window (HWND) of a panel or of one of its controls, null
// when it has none (yet: the windows follow the interface calls at the window thread's next turn).
void* PanelWindow(int panel);
void* ControlWindow(int panel, int control);
// Sent to a lamp, a gauge or a group marker, this message answers the value it shows times 1000.
constexpr unsigned kShownValueMessage = 0x8000 + 0x40;  // WM_APP + 0x40
// The window class of the message boxes.
inline constexpr wchar_t kMessageBoxClass[] = L"RlMessageBox";

}  // namespace win32
}  // namespace rl
