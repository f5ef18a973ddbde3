// The demo on Qt's windows.
#include <QGuiApplication>
#include <cstdlib>

#include "app/demo/qt_hands.h"
#include "app/demo/toolkit.h"
#include "platform/qt/document_pdf.h"
#include "platform/qt/qt_ui.h"

namespace rl::demo::toolkit {

bool HasWindows() { return true; }

// True when either variable is set, even to an empty value.
bool DisplayAvailable() { return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY"); }

bool CanHideWindows() { return true; }

// Must run before any Qt application object exists, because Qt reads QT_QPA_PLATFORM when the
// application starts.
void Prepare(bool hidden) {
  if (hidden) setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

std::shared_ptr<UiBackend> MakeWindowBackend(int& argc, char** argv) {
  return MakeQtUiBackend(argc, argv);
}

// Forces the offscreen platform whatever Prepare did. The returned application lives as long as
// the caller keeps the pointer.
std::shared_ptr<void> PrepareReportWithoutWindows(int& argc, char** argv) {
  // The report is laid out by Qt all the same, offscreen.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  return std::make_shared<QGuiApplication>(argc, argv);
}

std::shared_ptr<DocumentWriter> MakeReportWriter() { return MakeQtDocumentWriter(); }

// This and the calls below pass straight through to qt_hands, which moves work onto the GUI
// thread.
void LaterOnWindowThread(double programSeconds, std::function<void()> fn) {
  LaterOnGui(programSeconds, std::move(fn));
}
void OnWindowThreadAndWait(const std::function<void()>& fn) { OnGuiAndWait(fn); }
bool SaveMainWindow(const std::string& path) { return demo::SaveMainWindow(path); }
bool SaveScreen(const std::string& path) { return demo::SaveScreen(path); }
bool SaveAtMinimumSize(const std::string& path) { return demo::SaveAtMinimumSize(path); }
bool SaveModal(const std::string& path, bool blinking) { return demo::SaveModal(path, blinking); }
void SaveAndAnswerBox(const std::string& path) { demo::SaveAndAnswerBox(path); }

}  // namespace rl::demo::toolkit
