// What the demo's scripted operator does on the Qt windows.
#pragma once

#include <functional>
#include <string>

class QWidget;

namespace rl::demo {

// Runs `fn` on the GUI thread after `programSeconds` of program time; callable from any thread.
void LaterOnGui(double programSeconds, std::function<void()> fn);

// The loader's main window: the largest visible top-level window, or nullptr.
QWidget* MainWindow();

// Saves a picture of the main window as PNG; false when there is no window or it cannot be saved.
bool SaveMainWindow(const std::string& path);

}  // namespace rl::demo
