// The converter calls of the discovery, over a list of attached converters, and the reading of the
// names the system's device registry gives them. The listers themselves are per system:
// posix/ftdi_posix.cpp and win32/ftdi_win32.cpp.
#include "platform/ftdi.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/serial.h"

namespace rl {

namespace {

// One lock guards every field. `opened` keeps a copy of each converter, so a later relist does not
// change what an open handle names; `lastHandle` only counts up, so a closed handle's number is
// not given out again.
struct ConverterState {
  std::mutex mutex;
  std::shared_ptr<ConverterLister> lister;
  bool listed = false;
  std::vector<Converter> lastList;             // what the last FT_ListDevices saw
  std::map<std::uintptr_t, Converter> opened;  // open handles
  std::uintptr_t lastHandle = 0;
};

// Built on the first call and shared by every converter call.
ConverterState& State() {
  static ConverterState state;
  return state;
}

// Takes a fresh list; the caller holds the state's lock.
void Relist(ConverterState& s) {
  // With no lister installed, or after a null one was installed, the system's lister is made here
  // on first need.
  if (!s.lister) s.lister = MakeSystemConverterLister();
  s.lastList = s.lister->List();
  s.listed = true;
}

}  // namespace

// Clearing `listed` makes the next FT_Open take a list from the new lister; handles already open
// stay valid on their copies.
void InstallConverterLister(std::shared_ptr<ConverterLister> lister) {
  ConverterState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.lister = std::move(lister);
  s.listed = false;
  s.lastList.clear();
}

namespace {

// Only `text` is upper-cased, so `prefix` must be given in upper case: "usb\vid_0403" matches
// "USB\VID_".
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// Reads a field of `digits` hexadecimal digits; false unless they are all there.
bool ReadHex(std::string_view text, std::size_t digits, int* value) {
  // Reads exactly `digits` characters and does not look beyond them: "0403&PID" with 4 gives
  // 0x0403; on failure *value is left as it was.
  if (text.size() < digits) return false;
  int v = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    int d = 0;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    v = v * 16 + d;
  }
  *value = v;
  return true;
}

}  // namespace

// "USB\VID_0403&PID_6001\A50285BI" gives vendor 0x0403, product 0x6001, serial "A50285BI"; without
// a product field productId stays 0, and "VID_04031" is refused since its fifth character is
// neither '&' nor '\'.
std::optional<UsbHardwareId> ParseUsbHardwareId(std::string_view id) {
  // "USB\VID_0403&PID_6001&REV_0600": the fields after the vendor are separated by '&'.
  constexpr std::string_view kVendor = "USB\\VID_";
  constexpr std::string_view kProduct = "&PID_";
  if (!StartsWithNoCase(id, kVendor)) return std::nullopt;
  UsbHardwareId parsed;
  std::string_view rest = id.substr(kVendor.size());
  if (!ReadHex(rest, 4, &parsed.vendorId)) return std::nullopt;
  rest.remove_prefix(4);
  if (!rest.empty() && rest.front() != '&' && rest.front() != '\\') return std::nullopt;
  if (StartsWithNoCase(rest, kProduct)) {
    rest.remove_prefix(kProduct.size());
    if (!ReadHex(rest, 4, &parsed.productId)) return std::nullopt;
    rest.remove_prefix(4);
    if (!rest.empty() && rest.front() != '&' && rest.front() != '\\') return std::nullopt;
  }
  // A device instance id ends with the device's serial number, unless the system made the last
  // part up itself (it then holds '&'): "USB\VID_0403&PID_6001\A50285BI".
  if (const std::size_t slash = rest.rfind('\\'); slash != std::string_view::npos) {
    const std::string_view last = rest.substr(slash + 1);
    if (!last.empty() && last.find('&') == std::string_view::npos) parsed.serialNumber = last;
  }
  return parsed;
}

// "\\.\COM12" gives 12. The length check refuses four digits or more before the number can grow, a
// leading '0' refuses "COM0" and "COM05", and "COM256" is above kMaxComPortNumber.
int ParseComPortName(std::string_view name) {
  constexpr std::string_view kDevicePrefix = "\\\\.\\";
  if (name.substr(0, kDevicePrefix.size()) == kDevicePrefix)
    name.remove_prefix(kDevicePrefix.size());
  if (!StartsWithNoCase(name, "COM")) return -1;
  name.remove_prefix(3);
  if (name.empty() || name.size() > 3 || name.front() == '0') return -1;
  int number = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return -1;
    number = number * 10 + (c - '0');
  }
  return number <= kMaxComPortNumber ? number : -1;
}

FT_STATUS FT_ListDevices(char** list, std::uint32_t* count, unsigned long flags) {
  if (count == nullptr) return FT_INVALID_PARAMETER;
  const bool numberOnly = (flags & FT_LIST_NUMBER_ONLY) != 0;
  const bool allDescriptions = (flags & FT_LIST_ALL) != 0 && (flags & FT_OPEN_BY_DESCRIPTION) != 0;
  // Flags are checked before the lock: only a count, or all descriptions into a given array, is
  // accepted.
  if (!numberOnly && (!allDescriptions || list == nullptr)) return FT_INVALID_PARAMETER;

  ConverterState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Every listing call takes a fresh list, which FT_Open's indexes then refer to.
  Relist(s);
  *count = static_cast<std::uint32_t>(s.lastList.size());
  if (numberOnly) return FT_OK;
  for (std::size_t i = 0; i < s.lastList.size() && list[i] != nullptr; ++i) {
    const std::string& d = s.lastList[i].description;
    const std::size_t n = std::min(d.size(), kFtDescriptionSize - 1);
    std::memcpy(list[i], d.data(), n);
    list[i][n] = '\0';
  }
  return FT_OK;
}

// The handle is the counter's value, not an address; it starts at 1, so a valid handle is never
// null.
FT_STATUS FT_Open(int index, FT_HANDLE* handle) {
  if (handle == nullptr) return FT_INVALID_PARAMETER;
  *handle = nullptr;
  ConverterState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.listed) Relist(s);
  if (index < 0 || static_cast<std::size_t>(index) >= s.lastList.size()) return FT_DEVICE_NOT_FOUND;
  const std::uintptr_t id = ++s.lastHandle;
  s.opened[id] = s.lastList[static_cast<std::size_t>(index)];
  *handle = reinterpret_cast<FT_HANDLE>(id);
  return FT_OK;
}

FT_STATUS FT_GetComPortNumber(FT_HANDLE handle, long* portNumber) {
  if (portNumber == nullptr) return FT_INVALID_PARAMETER;
  std::string path;
  {
    ConverterState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.opened.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == s.opened.end()) return FT_INVALID_HANDLE;
    path = it->second.devicePath;
  }
  // A converter with no serial device gives -1 without asking the serial layer.
  if (path.empty()) {
    *portNumber = -1;
    return FT_OK;
  }
  // Asked outside the lock; a port number of 0 or below is reported as -1.
  const int port = PortForDevice(path);
  *portNumber = port > 0 ? port : -1;
  return FT_OK;
}

FT_STATUS FT_Close(FT_HANDLE handle) {
  ConverterState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  // A second close of the same handle finds nothing to erase and gives FT_INVALID_HANDLE.
  return s.opened.erase(reinterpret_cast<std::uintptr_t>(handle)) == 1 ? FT_OK : FT_INVALID_HANDLE;
}

}  // namespace rl
