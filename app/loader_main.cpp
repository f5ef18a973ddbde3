// rl4093-loader: the loader with its windows, the real clock, the serial ports of the system and
// the converters the system lists.
//   Linux:   Qt's windows, the POSIX serial code, the converter list from libserialport, and the
//            service report laid out by Qt.
//   Windows: the Win32 windows, the Win32 communications calls, the converter list from the device
//            registry (SetupAPI), and the service report laid out in the PDF standard fonts.
#include <cstdio>
#include <memory>
#include <string_view>

#include "platform/clock.h"
#include "platform/document.h"
#include "platform/files.h"
#include "platform/ftdi.h"
#include "platform/serial.h"
#include "platform/ui.h"
#include "shell/about.h"
#include "shell/catalogue.h"
#include "shell/log.h"
#include "shell/run_context.h"
#include "shell/startup.h"
#include "update/controller.h"
#include "update/window_reporter.h"
#ifdef _WIN32
#include "platform/pdf_writer.h"
#include "platform/win32/ui_win32.h"
#else
#include "platform/qt/document_pdf.h"
#include "platform/qt/qt_ui.h"
#endif

int main(int argc, char** argv) {
  // Answered before any window, setting or log is touched: packages and installers ask the
  // version of the program they put in place.
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    rl::UseParentConsole();
    std::printf("rl4093-loader %s\n", rl::LoaderVersionText().c_str());
    return 0;
  }
#ifdef _WIN32
  rl::InstallUiBackend(rl::MakeWin32UiBackend());
  rl::InstallClock(std::make_shared<rl::RealClock>());
  rl::InstallSerialBackend(rl::MakeWin32SerialBackend());
  rl::InstallConverterLister(rl::MakeDeviceRegistryLister());
  rl::InstallDocumentWriter(rl::MakePdfWriter());
#else
  rl::InstallUiBackend(rl::MakeQtUiBackend(argc, argv));
  rl::InstallClock(std::make_shared<rl::RealClock>());
  rl::InstallSerialBackend(rl::MakePosixSerialBackend());
  rl::InstallConverterLister(rl::MakeSerialPortLister());
  rl::InstallDocumentWriter(rl::MakeQtDocumentWriter());
#endif

  rl::RegisterCallback("LangueAppli", rl::LangueAppli);
  rl::RegisterCallback("About_version", rl::About_version);
  rl::RegisterCallback("Help", rl::Help);
  rl::RegisterControllerCallbacks();
  // What the instrument's routines report goes to the window for the whole program.
  const rl::ReporterHub::Subscription window = rl::ReportToWindow(rl::CurrentRun());

  return rl::LoaderMain();
}
