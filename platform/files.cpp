#include "platform/files.h"

#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

extern char** environ;

namespace rl {

namespace fs = std::filesystem;

namespace {

constexpr int kFileError = -1;
constexpr int kNotStarted = -1;
constexpr int kAbnormalEnd = -2;
// The status a child reports when exec found no program to run.
constexpr int kExecFailedStatus = 127;

struct Overrides {
  std::mutex mutex;
  std::string projectDir;
  std::string logFolder;
};

Overrides& TheOverrides() {
  static Overrides overrides;
  return overrides;
}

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

std::string GetProjectDir() {
  {
    Overrides& o = TheOverrides();
    std::lock_guard<std::mutex> lock(o.mutex);
    if (!o.projectDir.empty()) return o.projectDir;
  }
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) {
    const fs::path cwd = fs::current_path(ec);
    return ec ? std::string(".") : cwd.string();
  }
  return exe.parent_path().string();
}

void SetProjectDirOverride(const std::string& dir) {
  Overrides& o = TheOverrides();
  std::lock_guard<std::mutex> lock(o.mutex);
  o.projectDir = dir;
}

std::string LogFolder() {
  {
    Overrides& o = TheOverrides();
    std::lock_guard<std::mutex> lock(o.mutex);
    if (!o.logFolder.empty()) return o.logFolder;
  }
#ifdef _WIN32
  return "C:\\Temp_Loader";
#else
  return JoinPath(HomeFolder(), "Temp_Loader");
#endif
}

void SetLogFolderOverride(const std::string& dir) {
  Overrides& o = TheOverrides();
  std::lock_guard<std::mutex> lock(o.mutex);
  o.logFolder = dir;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
#ifdef _WIN32
  constexpr char kSep = '\\';
#else
  constexpr char kSep = '/';
#endif
  std::string out(dir);
  if (out.empty()) return std::string(name);
  if (out.back() != '/' && out.back() != kSep) out.push_back(kSep);
  out.append(name);
  return out;
}

int MakeDir(const std::string& path) {
  if (path.empty()) return kFileError;
  std::error_code ec;
  fs::create_directory(path, ec);
  return fs::is_directory(path, ec) ? 0 : kFileError;
}

int SetDir(const std::string& path) {
  if (path.empty()) return kFileError;
  return ::chdir(path.c_str()) == 0 ? 0 : kFileError;
}

std::string GetDir() {
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  return ec ? std::string() : cwd.string();
}

int GetFileInfo(const std::string& path, long long* size) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    if (size) *size = 0;
    return 0;
  }
  if (size) *size = static_cast<long long>(st.st_size);
  return 1;
}

int GetFileDate(const std::string& path, int* month, int* day, int* year) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return kFileError;
  std::tm tm{};
  const std::time_t t = st.st_mtime;
  if (::localtime_r(&t, &tm) == nullptr) return kFileError;
  if (month) *month = tm.tm_mon + 1;
  if (day) *day = tm.tm_mday;
  if (year) *year = tm.tm_year + 1900;
  return 0;
}

int CopyFile(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) return kFileError;
  std::error_code ec;
  if (!fs::is_regular_file(from, ec)) return kFileError;
  // Copying a file onto itself would truncate it on some systems; it is already there.
  if (fs::exists(to, ec) && fs::equivalent(from, to, ec)) return 0;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  return ec ? kFileError : 0;
}

int RunProgram(const std::vector<std::string>& argv) {
  const pid_t pid = Spawn(argv);
  if (pid < 0) return kNotStarted;
  const int status = WaitFor(pid);
  if (status < 0 || !WIFEXITED(status)) return kAbnormalEnd;
  const int code = WEXITSTATUS(status);
  return code == kExecFailedStatus ? kNotStarted : code;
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

}  // namespace rl
