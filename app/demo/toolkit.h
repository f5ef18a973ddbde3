// The demo's side of the window toolkit. Each build links one implementation:
//   toolkit_qt.cpp     Qt's windows (Linux): offscreen for a scripted run, the report laid out by
//   Qt; toolkit_win32.cpp  the Win32 windows (Windows): always on the desktop, the report laid out
//   in
//                      the PDF standard fonts;
//   toolkit_none.cpp   no windows at all (a Windows build without its window backend): every run
//                      is scripted and headless, the report as on the Win32 windows.
// demo_main.cpp sees the toolkit through these calls only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/document.h"
#include "platform/ui.h"

namespace rl::demo::toolkit {

// Whether this build has windows.
bool HasWindows();
// Whether windows can be shown now (on Linux: a display is there).
bool DisplayAvailable();
// Whether a scripted run's windows can work off the screen (Qt's offscreen platform). Without it
// the scripted operator works on windows the desktop shows.
bool CanHideWindows();

// Called before any window exists: `hidden` keeps the windows of this run off the screen (only
// when CanHideWindows()).
void Prepare(bool hidden);

// The window backend; its window thread is the calling thread. nullptr when HasWindows() is false.
std::shared_ptr<UiBackend> MakeWindowBackend(int& argc, char** argv);

// What the service report's writer needs in a run without windows (Qt's offscreen application).
// The returned object is kept until the windows are released.
std::shared_ptr<void> PrepareReportWithoutWindows(int& argc, char** argv);

// The writer of the service report's PDF (nullptr would leave the run record's JSON file alone).
std::shared_ptr<DocumentWriter> MakeReportWriter();

// The scripted operator's hands on the windows (see app/demo/qt_hands.h for what each does).
void LaterOnWindowThread(double programSeconds, std::function<void()> fn);
void OnWindowThreadAndWait(const std::function<void()>& fn);
bool SaveMainWindow(const std::string& path);
bool SaveScreen(const std::string& path);
bool SaveAtMinimumSize(const std::string& path);
bool SaveModal(const std::string& path, bool blinking);
void SaveAndAnswerBox(const std::string& path);

}  // namespace rl::demo::toolkit
