// A program started by a test on Windows, with its standard output and error on pipes: the
// counterpart of the POSIX ChildProcess for the tests built for Windows (run under Wine), which
// only run a program to its end.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h names its own CopyFile; the loader's rl::CopyFile must keep its name in the tests.
#undef CopyFile

#include <string>
#include <thread>
#include <vector>

namespace rl::test {

class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE outWrite = nullptr, errWrite = nullptr;
    if (argv.empty() || !CreatePipe(&out_, &outWrite, &inherit, 0)) return;
    if (!CreatePipe(&err_, &errWrite, &inherit, 0)) {
      CloseHandle(outWrite);
      return;
    }
    // Only the child's ends are inherited.
    SetHandleInformation(out_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_, HANDLE_FLAG_INHERIT, 0);
    std::string commandLine;
    for (const auto& a : argv) commandLine += (commandLine.empty() ? "" : " ") + Quote(a);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION info{};
    if (CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &info)) {
      process_ = info.hProcess;
      CloseHandle(info.hThread);
    }
    CloseHandle(outWrite);
    CloseHandle(errWrite);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (process_ != nullptr) {
      TerminateProcess(process_, 1);
      CloseHandle(process_);
    }
    if (out_ != nullptr) CloseHandle(out_);
    if (err_ != nullptr) CloseHandle(err_);
  }

  bool Started() const { return process_ != nullptr; }

  // Both outputs to their end, then the exit status. Each pipe has its own reader so that a
  // chatty child never blocks on a full one.
  int Finish(std::string* out, std::string* err) {
    std::thread errors([&] { Drain(err_, err); });
    Drain(out_, out);
    errors.join();
    return Wait();
  }

  int Wait() {
    if (process_ == nullptr) return -1;
    DWORD code = 0;
    if (WaitForSingleObject(process_, INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process_, &code))
      return -1;
    CloseHandle(process_);
    process_ = nullptr;
    return static_cast<int>(code);
  }

 private:
  static void Drain(HANDLE pipe, std::string* into) {
    char buf[4096];
    DWORD n = 0;
    while (pipe != nullptr && ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0)
      into->append(buf, n);
  }

  // One argument as the child's C runtime splits it back out of the command line.
  static std::string Quote(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string q = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      q.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
      backslashes = 0;
      q.push_back(c);
    }
    q.append(2 * backslashes, '\\');
    q.push_back('"');
    return q;
  }

  HANDLE process_ = nullptr;
  HANDLE out_ = nullptr;
  HANDLE err_ = nullptr;
};

}  // namespace rl::test
