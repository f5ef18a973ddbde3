// rl4093-loader: the loader with its Qt windows, the real clock, the serial ports of the system,
// the converter list from libserialport, and the service report laid out by Qt.
#include <memory>

#include "platform/clock.h"
#include "platform/document.h"
#include "platform/ftdi.h"
#include "platform/qt/document_pdf.h"
#include "platform/qt/qt_ui.h"
#include "platform/serial.h"
#include "platform/ui.h"
#include "shell/about.h"
#include "shell/catalogue.h"
#include "shell/startup.h"
#include "update/controller.h"

int main(int argc, char** argv) {
  rl::InstallUiBackend(rl::MakeQtUiBackend(argc, argv));
  rl::InstallClock(std::make_shared<rl::RealClock>());
  rl::InstallSerialBackend(rl::MakePosixSerialBackend());
  rl::InstallConverterLister(rl::MakeSerialPortLister());
  rl::InstallDocumentWriter(rl::MakeQtDocumentWriter());

  rl::RegisterCallback("LangueAppli", rl::LangueAppli);
  rl::RegisterCallback("About_version", rl::About_version);
  rl::RegisterCallback("Help", rl::Help);
  rl::RegisterControllerCallbacks();

  return rl::LoaderMain();
}
