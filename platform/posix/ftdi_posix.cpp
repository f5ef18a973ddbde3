// The converter listing on Linux and other POSIX systems, through libserialport's enumeration of
// serial ports: USB ports of the converter maker, described by their USB product string. Its
// Windows counterpart is win32/ftdi_win32.cpp.
#include <libserialport.h>

#include "platform/cp1252.h"
#include "platform/ftdi.h"

namespace rl {

namespace {

class SerialPortLister : public ConverterLister {
 public:
  std::vector<Converter> List() override {
    std::vector<Converter> found;
    sp_port** ports = nullptr;
    if (sp_list_ports(&ports) != SP_OK || ports == nullptr) return found;
    for (sp_port** it = ports; *it != nullptr; ++it) {
      if (sp_get_port_transport(*it) != SP_TRANSPORT_USB) continue;
      int vid = 0;
      int pid = 0;
      if (sp_get_port_usb_vid_pid(*it, &vid, &pid) != SP_OK || vid != kFtdiVendorId) continue;
      Converter c;
      // USB strings come as UTF-8; the loader's texts are Windows-1252.
      if (const char* product = sp_get_port_usb_product(*it))
        c.description = Cp1252FromUtf8(product);
      if (const char* name = sp_get_port_name(*it)) c.devicePath = name;
      if (const char* serial = sp_get_port_usb_serial(*it)) c.serialNumber = serial;
      c.vendorId = vid;
      c.productId = pid;
      found.push_back(std::move(c));
    }
    sp_free_port_list(ports);
    return found;
  }
};

}  // namespace

std::shared_ptr<ConverterLister> MakeSerialPortLister() {
  return std::make_shared<SerialPortLister>();
}

std::shared_ptr<ConverterLister> MakeSystemConverterLister() { return MakeSerialPortLister(); }

}  // namespace rl
