// The USB-serial converter listing, in the four calls of the converter maker's driver library that
// the discovery uses. Listers: the system's own (USB devices of the converter maker, vendor id
// 0x0403, described by their USB product string: libserialport on Linux, the device registry on
// Windows), or a list injected by tests and the demo.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rl {

using FT_HANDLE = void*;
using FT_STATUS = unsigned long;

constexpr FT_STATUS FT_OK = 0;
constexpr FT_STATUS FT_INVALID_HANDLE = 1;
constexpr FT_STATUS FT_DEVICE_NOT_FOUND = 2;
constexpr FT_STATUS FT_DEVICE_NOT_OPENED = 3;
constexpr FT_STATUS FT_INVALID_PARAMETER = 6;

constexpr unsigned long FT_LIST_NUMBER_ONLY = 0x80000000;
constexpr unsigned long FT_LIST_BY_INDEX = 0x40000000;
constexpr unsigned long FT_LIST_ALL = 0x20000000;
constexpr unsigned long FT_OPEN_BY_SERIAL_NUMBER = 1;
constexpr unsigned long FT_OPEN_BY_DESCRIPTION = 2;

constexpr int kFtdiVendorId = 0x0403;
constexpr std::size_t kFtDescriptionSize = 64;  // bytes of each description buffer, NUL included

// With flags FT_LIST_ALL | FT_OPEN_BY_DESCRIPTION: `list` is an array of pointers to
// kFtDescriptionSize-byte buffers ended by a null pointer; each buffer receives one description
// (cut to 63 characters and NUL-terminated); buffers beyond the null pointer are never touched.
// `*count` receives the number of devices attached (which may exceed the buffers given).
FT_STATUS FT_ListDevices(char** list, std::uint32_t* count, unsigned long flags);
FT_STATUS FT_Open(int index, FT_HANDLE* handle);
// Writes the port number of the device's serial port, or -1 when it has none.
FT_STATUS FT_GetComPortNumber(FT_HANDLE handle, long* portNumber);
FT_STATUS FT_Close(FT_HANDLE handle);

struct Converter {
  std::string description;  // USB product string
  std::string devicePath;   // serial device node or COM port ("" when the converter has none)
  std::string serialNumber;
  int vendorId = kFtdiVendorId;
  int productId = 0;
};

class ConverterLister {
 public:
  virtual ~ConverterLister() = default;
  virtual std::vector<Converter> List() = 0;
};

#ifdef _WIN32
// Attached converters of the maker, through the device registry (SetupAPI): the COM port from the
// device's PortName, the description as the USB device reported it.
std::shared_ptr<ConverterLister> MakeDeviceRegistryLister();
#else
// Attached converters of the maker, through libserialport.
std::shared_ptr<ConverterLister> MakeSerialPortLister();
#endif
// The lister of the system the program runs on (one of the two above).
std::shared_ptr<ConverterLister> MakeSystemConverterLister();

// --- Names in the Windows device registry, read on any system ---------------------------------

// A USB hardware id or device instance id: "USB\VID_0403&PID_6001&REV_0600",
// "USB\VID_0403&PID_6001\A50285BI" (the last part is the serial number, unless the system made it
// up: it then holds '&').
struct UsbHardwareId {
  int vendorId = 0;
  int productId = 0;
  std::string serialNumber;
};
std::optional<UsbHardwareId> ParseUsbHardwareId(std::string_view id);

constexpr int kMaxComPortNumber = 255;
// "COM5" (any case, with or without the "\\.\" device prefix) gives 5; a name that is no COM
// port gives -1.
int ParseComPortName(std::string_view name);

// A fixed list (tests and the demo).
class InjectedLister : public ConverterLister {
 public:
  explicit InjectedLister(std::vector<Converter> converters) : converters_(std::move(converters)) {}
  std::vector<Converter> List() override { return converters_; }

 private:
  std::vector<Converter> converters_;
};

// The installed lister (the system's until something else is installed). FT_Open works on the
// list taken by the last FT_ListDevices; FT_GetComPortNumber gives the serial layer's number of the
// converter's device (PortForDevice: COMn is n on Windows, a device path is registered elsewhere).
void InstallConverterLister(std::shared_ptr<ConverterLister> lister);

}  // namespace rl
