// The system's side of the file services on Linux and other POSIX systems. Its Windows
// counterpart is win32/files_win32.cpp.
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/files.h"
#include "platform/files_os.h"

extern char** environ;

namespace rl {

namespace {

constexpr int kFileError = -1;
constexpr int kNotStarted = -1;
constexpr int kAbnormalEnd = -2;
// The status a child reports when exec found no program to run.
constexpr int kExecFailedStatus = 127;

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  // Without HOME (a service, a stripped environment) the password database still knows it.
  std::string found;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(static_cast<std::size_t>(size > 0 ? size : 16384), '\0');
  passwd entry{};
  passwd* result = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 &&
      result != nullptr && result->pw_dir != nullptr)
    found = result->pw_dir;
  return found;
}

// Starts argv[0] with the given arguments, without a shell; the child's pid or -1.
pid_t Spawn(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return -1;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  return pid;
}

// The child's wait status, or -1 when it cannot be waited for.
int WaitFor(pid_t pid) {
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) == pid) return status;
    if (errno != EINTR) return -1;
  }
}

}  // namespace

namespace os {

std::string ProgramFile() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}

std::string DefaultLogFolder() { return JoinPath(HomeFolder(), "Temp_Loader"); }

// The XDG base directories: a relative XDG_DATA_HOME is to be ignored, as unset.
std::string UserProgramFolder() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/')
    return JoinPath(data, kInstalledName);
  const std::string home = HomeFolder();
  if (home.empty()) return {};
  return JoinPath(JoinPath(JoinPath(home, ".local"), "share"), kInstalledName);
}

}  // namespace os

int CopyFile(const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  if (from.empty() || to.empty()) return kFileError;
  std::error_code ec;
  if (!fs::is_regular_file(from, ec)) return kFileError;
  // Copying a file onto itself would truncate it on some systems; it is already there.
  if (fs::exists(to, ec) && fs::equivalent(from, to, ec)) return 0;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  return ec ? kFileError : 0;
}

int RunProgram(const std::vector<std::string>& argv, std::uint32_t* exitCode) {
  const pid_t pid = Spawn(argv);
  if (pid < 0) return kNotStarted;
  const int status = WaitFor(pid);
  if (status < 0 || !WIFEXITED(status)) return kAbnormalEnd;
  const int code = WEXITSTATUS(status);
  if (code == kExecFailedStatus) return kNotStarted;
  if (exitCode) *exitCode = static_cast<std::uint32_t>(code);
  return 0;
}

int OpenDocumentInDefaultViewer(const std::string& path, int /*displayMode*/) {
  if (path.empty()) return kFileError;
  // A name that starts with a dash would be read as an option by the viewer launcher.
  const std::string target = path.front() == '-' ? "./" + path : path;
  const pid_t pid = Spawn({"xdg-open", target});
  if (pid < 0) return kNotStarted;
  // The viewer may stay open for hours: a detached thread collects its launcher so that no zombie
  // is left behind, while the caller goes on at once.
  try {
    std::thread([pid] { WaitFor(pid); }).detach();
  } catch (const std::system_error&) {
    WaitFor(pid);
  }
  return 0;
}

void GetWinOSVersion(int* major, int* minor) {
  // Other systems report the version of the oldest Windows the loader accepts without question.
  if (major) *major = 10;
  if (minor) *minor = 0;
}

bool SystemIs64Bit() {
  utsname name{};
  if (::uname(&name) != 0) return sizeof(void*) == 8;
  return std::strstr(name.machine, "64") != nullptr;
}

void UseBinaryStandardStreams() {}

void UseParentConsole() {}

std::string StandardErrorFileName() {
  // Opening the device again gives a file of its own offset: the descriptor the program already
  // writes through must append too, or the two would overwrite each other in a file.
  const int flags = ::fcntl(STDERR_FILENO, F_GETFL);
  if (flags >= 0) ::fcntl(STDERR_FILENO, F_SETFL, flags | O_APPEND);
  return "/dev/stderr";
}

}  // namespace rl
