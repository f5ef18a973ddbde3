// The converter calls of the discovery, over a list of attached converters.
#include "platform/ftdi.h"

#include <libserialport.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/cp1252.h"
#include "platform/serial.h"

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

struct ConverterState {
  std::mutex mutex;
  std::shared_ptr<ConverterLister> lister;
  bool listed = false;
  std::vector<Converter> lastList;             // what the last FT_ListDevices saw
  std::map<std::uintptr_t, Converter> opened;  // open handles
  std::uintptr_t lastHandle = 0;
};

ConverterState& State() {
  static ConverterState state;
  return state;
}

// Takes a fresh list; the caller holds the state's lock.
void Relist(ConverterState& s) {
  if (!s.lister) s.lister = MakeSerialPortLister();
  s.lastList = s.lister->List();
  s.listed = true;
}

}  // namespace

std::shared_ptr<ConverterLister> MakeSerialPortLister() {
  return std::make_shared<SerialPortLister>();
}

void InstallConverterLister(std::shared_ptr<ConverterLister> lister) {
  ConverterState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.lister = std::move(lister);
  s.listed = false;
  s.lastList.clear();
}

FT_STATUS FT_ListDevices(char** list, std::uint32_t* count, unsigned long flags) {
  if (count == nullptr) return FT_INVALID_PARAMETER;
  const bool numberOnly = (flags & FT_LIST_NUMBER_ONLY) != 0;
  const bool allDescriptions = (flags & FT_LIST_ALL) != 0 && (flags & FT_OPEN_BY_DESCRIPTION) != 0;
  if (!numberOnly && (!allDescriptions || list == nullptr)) return FT_INVALID_PARAMETER;

  ConverterState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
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
  if (path.empty()) {
    *portNumber = -1;
    return FT_OK;
  }
  const int port = RegisterPortPath(path);
  *portNumber = port > 0 ? port : -1;
  return FT_OK;
}

FT_STATUS FT_Close(FT_HANDLE handle) {
  ConverterState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.opened.erase(reinterpret_cast<std::uintptr_t>(handle)) == 1 ? FT_OK : FT_INVALID_HANDLE;
}

}  // namespace rl
