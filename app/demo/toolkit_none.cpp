// A demo without windows (a Windows build made before its window backend): every run has the
// scripted operator on the headless interface; the report is laid out in the PDF standard fonts.
// demo_main.cpp asks HasWindows() first and never reaches for a window here.
#include <cstdio>
#include <cstdlib>

#include "app/demo/toolkit.h"
#include "platform/pdf_writer.h"

namespace rl::demo::toolkit {
namespace {

[[noreturn]] void NoWindowThread() {
  std::fprintf(stderr, "rl4093-demo: this build has no windows, hence no window thread\n");
  std::abort();
}

}  // namespace

bool HasWindows() { return false; }

bool DisplayAvailable() { return false; }

bool CanHideWindows() { return false; }

void Prepare(bool /*hidden*/) {}

std::shared_ptr<UiBackend> MakeWindowBackend(int& /*argc*/, char** /*argv*/) { return nullptr; }

std::shared_ptr<void> PrepareReportWithoutWindows(int& /*argc*/, char** /*argv*/) { return {}; }

std::shared_ptr<DocumentWriter> MakeReportWriter() { return MakePdfWriter(); }

void LaterOnWindowThread(double /*programSeconds*/, std::function<void()> /*fn*/) {
  NoWindowThread();
}
void OnWindowThreadAndWait(const std::function<void()>& /*fn*/) { NoWindowThread(); }
// Nothing is on the screen to picture.
bool SaveMainWindow(const std::string& /*path*/) { return false; }
bool SaveScreen(const std::string& /*path*/) { return false; }
bool SaveAtMinimumSize(const std::string& /*path*/) { return false; }
bool SaveModal(const std::string& /*path*/, bool /*blinking*/) { return false; }
void SaveAndAnswerBox(const std::string& /*path*/) { NoWindowThread(); }

}  // namespace rl::demo::toolkit
