// The port check's facts on Windows: the maker's converters the device registry holds without a
// driver, and whether a COM port exists and another program has it. Windows gives a COM port to one
// program at a time and answers "access denied" to the others; it does not tell an ordinary program
// which one has it. Its POSIX counterpart is posix/port_facts_posix.cpp.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include "platform/ftdi.h"
#include "platform/port_facts.h"

namespace rl {

namespace {

class Win32FactsGatherer : public FactsGatherer {
 public:
  SystemFacts System() override {
    SystemFacts facts;
    facts.system = HostSystem::kWindows;
    facts.withoutDriver = ConvertersWithoutDriver();
    return facts;
  }

  PortFacts Port(const std::string& device) override {
    PortFacts facts;
    facts.device = device;
    const int number = ParseComPortName(device);
    if (number <= 0) return facts;
    const std::wstring name = L"\\\\.\\COM" + std::to_wstring(number);
    // Opened for a moment and closed at once: nothing is sent, the line's settings are untouched.
    const HANDLE handle = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      ::CloseHandle(handle);
      facts.present = true;
      return facts;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
      facts.present = true;
      facts.held = true;
      facts.holder = FindPortHolder(PortForDevice(device));
    }
    return facts;
  }
};

}  // namespace

std::shared_ptr<FactsGatherer> MakeWin32FactsGatherer() {
  return std::make_shared<Win32FactsGatherer>();
}

std::shared_ptr<FactsGatherer> MakeSystemFactsGatherer() { return MakeWin32FactsGatherer(); }

}  // namespace rl
