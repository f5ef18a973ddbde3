// The converter listing on Windows, without the converter maker's library: the present USB devices
// of the maker in the device registry. Its POSIX counterpart is posix/ftdi_posix.cpp.
//
// The COM port is not always on the USB device itself: with the maker's own driver the port is a
// child device (FTDIBUS\...) of the USB device, with a class driver (usbser) it is the USB device.
// Both are looked at. A chip with several interfaces lists each interface as a USB device of its
// own, and each of those carries its port.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// The device property keys are defined, not only declared, in this file.
#include <initguid.h>
// The registry and configuration-manager headers come after windows.h.
#include <cfgmgr32.h>
#include <devpkey.h>
#include <setupapi.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/cp1252.h"
#include "platform/ftdi.h"
#include "platform/port_facts.h"
#include "platform/win32/wide.h"

namespace rl {

namespace {

struct DeviceSetCloser {
  void operator()(void* set) const { ::SetupDiDestroyDeviceInfoList(set); }
};
struct KeyCloser {
  void operator()(HKEY key) const { ::RegCloseKey(key); }
};
using KeyPtr = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

// The strings of a REG_MULTI_SZ property (the hardware ids).
std::vector<std::wstring> MultiString(const std::vector<wchar_t>& buffer) {
  std::vector<std::wstring> out;
  std::size_t at = 0;
  while (at < buffer.size() && buffer[at] != L'\0') {
    std::wstring one(&buffer[at]);
    at += one.size() + 1;
    out.push_back(std::move(one));
  }
  return out;
}

std::vector<std::wstring> HardwareIds(HDEVINFO set, SP_DEVINFO_DATA* info) {
  DWORD size = 0;
  ::SetupDiGetDeviceRegistryPropertyW(set, info, SPDRP_HARDWAREID, nullptr, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 2, L'\0');
  if (!::SetupDiGetDeviceRegistryPropertyW(set, info, SPDRP_HARDWAREID, nullptr,
                                           reinterpret_cast<BYTE*>(buffer.data()), size, nullptr))
    return {};
  return MultiString(buffer);
}

// The product string the device gave the bus (its USB iProduct), which is what the maker's
// library reports as the description; the driver's own name for the device is no use here.
std::wstring BusReportedDescription(HDEVINFO set, SP_DEVINFO_DATA* info) {
  DEVPROPTYPE type = 0;
  DWORD size = 0;
  ::SetupDiGetDevicePropertyW(set, info, &DEVPKEY_Device_BusReportedDeviceDesc, &type, nullptr, 0,
                              &size, 0);
  if (size == 0) return {};
  std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
  if (!::SetupDiGetDevicePropertyW(set, info, &DEVPKEY_Device_BusReportedDeviceDesc, &type,
                                   reinterpret_cast<BYTE*>(buffer.data()), size, nullptr, 0) ||
      type != DEVPROP_TYPE_STRING)
    return {};
  return std::wstring(buffer.data());
}

std::wstring PortNameIn(HKEY key) {
  wchar_t name[64] = {};
  DWORD size = sizeof name - sizeof(wchar_t);
  DWORD type = 0;
  if (::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size) !=
          ERROR_SUCCESS ||
      type != REG_SZ)
    return {};
  return name;
}

std::wstring PortNameOfNode(DEVINST node) {
  HKEY raw = nullptr;
  if (::CM_Open_DevNode_Key(node, KEY_READ, 0, RegDisposition_OpenExisting, &raw,
                            CM_REGISTRY_HARDWARE) != CR_SUCCESS)
    return {};
  const KeyPtr key(raw);
  return PortNameIn(key.get());
}

// The COM port of the device itself, or of the first of its children that has one.
std::wstring PortName(DEVINST device) {
  if (std::wstring own = PortNameOfNode(device); !own.empty()) return own;
  DEVINST child = 0;
  for (CONFIGRET rc = ::CM_Get_Child(&child, device, 0); rc == CR_SUCCESS;
       rc = ::CM_Get_Sibling(&child, child, 0)) {
    if (std::wstring name = PortNameOfNode(child); !name.empty()) return name;
  }
  return {};
}

std::wstring InstanceId(DEVINST device) {
  wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
  if (::CM_Get_Device_IDW(device, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return {};
  return id;
}

// The maker's USB devices present in the registry, each with its hardware id parsed.
template <typename Visit>
void ForEachMakerDevice(Visit visit) {
  HDEVINFO raw = ::SetupDiGetClassDevsW(nullptr, L"USB", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
  if (raw == INVALID_HANDLE_VALUE) return;
  const std::unique_ptr<void, DeviceSetCloser> set(raw);
  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof info;
  for (DWORD i = 0; ::SetupDiEnumDeviceInfo(raw, i, &info); ++i) {
    std::optional<UsbHardwareId> id;
    for (const std::wstring& hardwareId : HardwareIds(raw, &info)) {
      id = ParseUsbHardwareId(win32::Narrow(hardwareId, win32::kUtf8));
      if (id) break;
    }
    if (!id || id->vendorId != kFtdiVendorId) continue;
    visit(raw, &info, *id);
  }
}

class DeviceRegistryLister : public ConverterLister {
 public:
  std::vector<Converter> List() override {
    std::vector<Converter> found;
    ForEachMakerDevice([&](HDEVINFO set, SP_DEVINFO_DATA* info, const UsbHardwareId& id) {
      const std::wstring port = PortName(info->DevInst);
      // An interface-less parent of a multi-interface chip has no port of its own; its interfaces
      // are listed on their own.
      if (port.empty()) return;
      Converter c;
      // The loader's texts are Windows-1252, whatever the system's code page.
      c.description =
          Cp1252FromUtf8(win32::Narrow(BusReportedDescription(set, info), win32::kUtf8));
      c.devicePath = win32::Narrow(port, win32::kUtf8);
      c.vendorId = id.vendorId;
      c.productId = id.productId;
      if (const auto instance =
              ParseUsbHardwareId(win32::Narrow(InstanceId(info->DevInst), win32::kUtf8)))
        c.serialNumber = instance->serialNumber;
      found.push_back(std::move(c));
    });
    return found;
  }
};

}  // namespace

std::vector<std::string> ConvertersWithoutDriver() {
  std::vector<std::string> found;
  ForEachMakerDevice([&](HDEVINFO set, SP_DEVINFO_DATA* info, const UsbHardwareId&) {
    if (!PortName(info->DevInst).empty()) return;
    // A multi-interface chip's parent has no port either, but its driver runs: only a device the
    // system could not give a driver counts.
    ULONG status = 0;
    ULONG problem = 0;
    if (::CM_Get_DevNode_Status(&status, &problem, info->DevInst, 0) == CR_SUCCESS &&
        (status & DN_HAS_PROBLEM) == 0 && (status & DN_DRIVER_LOADED) != 0)
      return;
    found.push_back(Cp1252FromUtf8(win32::Narrow(BusReportedDescription(set, info), win32::kUtf8)));
  });
  return found;
}

std::shared_ptr<ConverterLister> MakeDeviceRegistryLister() {
  return std::make_shared<DeviceRegistryLister>();
}

std::shared_ptr<ConverterLister> MakeSystemConverterLister() { return MakeDeviceRegistryLister(); }

}  // namespace rl
