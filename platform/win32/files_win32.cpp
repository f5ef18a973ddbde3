// The system's side of the file services on Windows. Its POSIX counterpart is
// posix/files_posix.cpp.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// ShellExecuteW and the COM set-up it asks for.
#include <objbase.h>
#include <shellapi.h>
// windows.h names its own CopyFile: the loader's rl::CopyFile must keep its name here.
#undef CopyFile

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/files_os.h"
#include "platform/win32/wide.h"

namespace rl {

namespace {

constexpr int kFileError = -1;
constexpr int kNotStarted = -1;

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};
using HandlePtr = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

bool HasExtension(const std::wstring& path, const wchar_t* extension) {
  const std::size_t dot = path.find_last_of(L'.');
  const std::size_t slash = path.find_last_of(L"\\/");
  if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return false;
  std::wstring ext = path.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
  return ext == extension;
}

// The program to start: a name without a folder is looked for as the system looks for programs
// (the program's folder, the system folders, the search path); "" when it is not found.
std::wstring ProgramToStart(const std::string& name) {
  const std::wstring wide = win32::Widen(name);
  if (wide.find_first_of(L"\\/:") != std::wstring::npos) {
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      return {};
    return wide;
  }
  std::vector<wchar_t> found(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::SearchPathW(nullptr, wide.c_str(), L".exe", static_cast<DWORD>(found.size()),
                                  found.data(), nullptr);
    if (n == 0) return {};
    if (n < found.size()) return std::wstring(found.data(), n);
    found.resize(n + 1);
  }
}

// One argument as the C runtime of the started program splits its command line back into argv:
// blanks and quotes are protected by quoting, and backslashes are doubled only where they come
// before a quote.
std::wstring QuoteArgumentForWindows(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      out.append(2 * backslashes + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // The closing quote must not be taken for an escaped one.
  out.append(2 * backslashes, L'\\');
  out.push_back(L'"');
  return out;
}

// Whether two names lead to one file (the same volume and the same file number).
bool SameFile(const std::wstring& a, const std::wstring& b) {
  auto info = [](const std::wstring& path, BY_HANDLE_FILE_INFORMATION* out) {
    const HandlePtr file(
        ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return file.get() != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(file.get(), out);
  };
  BY_HANDLE_FILE_INFORMATION first{}, second{};
  return info(a, &first) && info(b, &second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

}  // namespace

namespace os {

std::string ProgramFile() {
  std::vector<wchar_t> path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) return win32::Narrow(std::wstring_view(path.data(), n));
    path.resize(path.size() * 2);
  }
}

std::string DefaultLogFolder() { return "C:\\Temp_Loader"; }

// The installer makes the program's folder per machine, with its release, and gives it to its
// users: the executable's folder stays the program folder.
std::string UserProgramFolder() { return {}; }

}  // namespace os

// The C++ library's copy cannot be used here: on Windows it refuses to replace an existing file
// ("file exists"), whatever it is asked.
int CopyFile(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) return kFileError;
  const std::wstring source = win32::Widen(from);
  const std::wstring target = win32::Widen(to);
  const DWORD attributes = ::GetFileAttributesW(source.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return kFileError;
  if (SameFile(source, target)) return 0;
  return ::CopyFileW(source.c_str(), target.c_str(), FALSE) ? 0 : kFileError;
}

int RunProgram(const std::vector<std::string>& argv, std::uint32_t* exitCode) {
  if (argv.empty() || argv[0].empty()) return kNotStarted;
  for (const std::string& arg : argv)
    if (arg.find('\0') != std::string::npos) return kNotStarted;  // no way to pass it whole
  const std::wstring program = ProgramToStart(argv[0]);
  // A batch file runs in the command interpreter, which reads its arguments as commands whatever
  // the quoting.
  if (program.empty() || HasExtension(program, L".bat") || HasExtension(program, L".cmd"))
    return kNotStarted;

  // The program's own name comes first, quoted as the runtime reads it there (no escapes).
  if (program.find(L'"') != std::wstring::npos) return kNotStarted;
  std::wstring commandLine = L"\"" + program + L"\"";
  for (std::size_t i = 1; i < argv.size(); ++i)
    commandLine += L" " + QuoteArgumentForWindows(win32::Widen(argv[i]));

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // Not elevated, a driver installer that asks for administrator rights is refused here: the
  // caller tells the operator to start the loader as administrator.
  if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &info))
    return kNotStarted;
  const HandlePtr process(info.hProcess);
  const HandlePtr thread(info.hThread);
  DWORD code = 0;
  if (::WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0 ||
      !::GetExitCodeProcess(process.get(), &code))
    return kNotStarted;
  // Windows does not tell a program that was stopped from one that ended: every code is the
  // program's.
  if (exitCode) *exitCode = code;
  return 0;
}

int OpenDocumentInDefaultViewer(const std::string& path, int /*displayMode*/) {
  if (path.empty()) return kFileError;
  // Some viewers' shell extensions are COM objects that expect a single-threaded apartment.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const std::wstring document = win32::Widen(path);
  const auto result = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", document.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (SUCCEEDED(com)) ::CoUninitialize();
  // Values up to 32 are the call's error codes (no viewer for that kind of document, ...).
  return result > 32 ? 0 : kNotStarted;
}

void GetWinOSVersion(int* major, int* minor) {
  // GetVersionEx answers with the version the program's manifest declares at most; the kernel's
  // own call tells the truth.
  using RtlGetVersionCall = LONG(WINAPI*)(OSVERSIONINFOW*);
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  bool known = false;
  if (HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll")) {
    const auto call = reinterpret_cast<RtlGetVersionCall>(
        reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
    known = call != nullptr && call(&version) == 0;
  }
  if (major) *major = known ? static_cast<int>(version.dwMajorVersion) : 0;
  if (minor) *minor = known ? static_cast<int>(version.dwMinorVersion) : 0;
}

bool SystemIs64Bit() {
  SYSTEM_INFO info{};
  ::GetNativeSystemInfo(&info);
  switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64:
    case PROCESSOR_ARCHITECTURE_ARM64:
    case PROCESSOR_ARCHITECTURE_IA64:
      return true;
    default:
      return false;
  }
}

std::string StandardErrorFileName() { return {}; }

void UseParentConsole() {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE)
    return;  // redirected: the runtime writes there
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
  std::FILE* reopened = nullptr;
  if (::freopen_s(&reopened, "CONOUT$", "w", stdout) != 0) return;
  ::freopen_s(&reopened, "CONOUT$", "w", stderr);
}

void UseBinaryStandardStreams() {
  std::fflush(stdout);
  std::fflush(stderr);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace rl
