// The demo on the Win32 windows. They have no offscreen mode: a scripted run works on windows the
// desktop shows (under Wine, an X server's). The report is laid out in the PDF standard fonts.
#include "app/demo/toolkit.h"
#include "platform/pdf_writer.h"
#include "platform/win32/ui_win32.h"

namespace rl::demo::toolkit {

bool HasWindows() { return true; }

bool DisplayAvailable() { return true; }

bool CanHideWindows() { return false; }

void Prepare(bool /*hidden*/) {}

std::shared_ptr<UiBackend> MakeWindowBackend(int& /*argc*/, char** /*argv*/) {
  return MakeWin32UiBackend();
}

std::shared_ptr<void> PrepareReportWithoutWindows(int& /*argc*/, char** /*argv*/) { return {}; }

std::shared_ptr<DocumentWriter> MakeReportWriter() { return MakePdfWriter(); }

void LaterOnWindowThread(double programSeconds, std::function<void()> fn) {
  win32::LaterOnWindowThread(programSeconds, std::move(fn));
}
void OnWindowThreadAndWait(const std::function<void()>& fn) { win32::OnWindowThreadAndWait(fn); }
bool SaveMainWindow(const std::string& path) { return win32::SaveMainWindow(path); }
bool SaveScreen(const std::string& path) { return win32::SaveScreen(path); }
bool SaveAtMinimumSize(const std::string& path) { return win32::SaveAtMinimumSize(path); }
bool SaveModal(const std::string& path, bool blinking) { return win32::SaveModal(path, blinking); }
void SaveAndAnswerBox(const std::string& path) { win32::SaveAndAnswerBox(path); }

}  // namespace rl::demo::toolkit
