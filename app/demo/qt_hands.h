// What the demo's scripted operator does on the Qt windows.
#pragma once

#include <functional>
#include <string>

class QWidget;

namespace rl::demo {

// Runs `fn` on the GUI thread after `programSeconds` of program time; callable from any thread.
void LaterOnGui(double programSeconds, std::function<void()> fn);

// Runs `fn` on the GUI thread and returns once it has run; callable from any thread.
void OnGuiAndWait(const std::function<void()>& fn);

// The loader's main window: the largest visible top-level window, or nullptr.
QWidget* MainWindow();

// Saves a picture of the main window as PNG; false when there is no window or it cannot be saved.
bool SaveMainWindow(const std::string& path);

// Saves the main window with the other visible windows drawn over it where they stand, as the
// operator sees the screen. GUI thread only.
bool SaveScreen(const std::string& path);

// Saves the main window shrunk to the smallest size it accepts, then gives it its size back.
// GUI thread only.
bool SaveAtMinimumSize(const std::string& path);

// Saves the modal window in front: an instruction pop-up or a message box. A blinking hint is
// waited for until it shows (`blinking`). GUI thread only; false when no modal window is up.
bool SaveModal(const std::string& path, bool blinking);

// Once a message box is up (it may still be on its way from a worker), saves it and answers it
// with its default button, the first one. Callable from any thread.
void SaveAndAnswerBox(const std::string& path);

}  // namespace rl::demo
