// Files and folders, in the portable part: the system's own calls (the program file, copies,
// programs and documents started, the system's version) are in posix/files_posix.cpp and
// win32/files_win32.cpp.
#include "platform/files.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/files_os.h"
#include "platform/local_time.h"

namespace rl {

namespace fs = std::filesystem;

namespace {

constexpr int kFileError = -1;
// The firmware release's folder inside the program folder: its presence marks a portable copy.
constexpr std::string_view kReleaseFolder = "version";

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

struct Overrides {
  std::mutex mutex;
  std::string projectDir;
  std::string logFolder;
  int driverPackage = -1;
};

Overrides& TheOverrides() {
  static Overrides overrides;
  return overrides;
}

}  // namespace

std::string GetProjectDir() {
  {
    Overrides& o = TheOverrides();
    std::lock_guard<std::mutex> lock(o.mutex);
    if (!o.projectDir.empty()) return o.projectDir;
  }
  const std::string exe = os::ProgramFile();
  std::error_code ec;
  if (exe.empty()) {
    const fs::path cwd = fs::current_path(ec);
    return ec ? std::string(".") : cwd.string();
  }
  // The separator is looked for by hand: the path is the system's own text, kept as it came.
  const std::size_t slash = exe.find_last_of(kSeparator == '/' ? "/" : "\\/");
  return slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
}

void SetProjectDirOverride(const std::string& dir) {
  Overrides& o = TheOverrides();
  std::lock_guard<std::mutex> lock(o.mutex);
  o.projectDir = dir;
}

std::string ProgramFolder() {
  {
    Overrides& o = TheOverrides();
    std::lock_guard<std::mutex> lock(o.mutex);
    if (!o.projectDir.empty()) return o.projectDir;
  }
  return ProgramFolderFor(GetProjectDir());
}

std::string ProgramFolderFor(const std::string& executableDir) {
  if (FolderExists(JoinPath(executableDir, kReleaseFolder))) return executableDir;
  const std::string user = os::UserProgramFolder();
  if (user.empty()) return executableDir;
  // Made on first use, parents included (a new account may not have ~/.local/share yet). When it
  // cannot be made the start-up says so through the files it cannot find or write there.
  std::error_code ec;
  fs::create_directories(user, ec);
  return user;
}

std::string InstalledDataFolder() {
  const fs::path exeDir(GetProjectDir());
  if (exeDir.filename() != "bin") return {};
  std::error_code ec;
  const fs::path shared = exeDir.parent_path() / "share" / os::kInstalledName;
  return fs::is_directory(shared, ec) ? shared.string() : std::string();
}

std::string LogFolder() {
  {
    Overrides& o = TheOverrides();
    std::lock_guard<std::mutex> lock(o.mutex);
    if (!o.logFolder.empty()) return o.logFolder;
  }
  return os::DefaultLogFolder();
}

void SetLogFolderOverride(const std::string& dir) {
  Overrides& o = TheOverrides();
  std::lock_guard<std::mutex> lock(o.mutex);
  o.logFolder = dir;
}

bool UsesDriverPackage() {
  {
    Overrides& o = TheOverrides();
    std::lock_guard<std::mutex> lock(o.mutex);
    if (o.driverPackage >= 0) return o.driverPackage != 0;
  }
#ifdef _WIN32
  return true;
#else
  return false;
#endif
}

void SetDriverPackageOverride(int uses) {
  Overrides& o = TheOverrides();
  std::lock_guard<std::mutex> lock(o.mutex);
  o.driverPackage = uses < 0 ? -1 : (uses != 0 ? 1 : 0);
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (out.empty()) return std::string(name);
  if (out.back() != '/' && out.back() != kSeparator) out.push_back(kSeparator);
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
  std::error_code ec;
  fs::current_path(path, ec);
  return ec ? kFileError : 0;
}

std::string GetDir() {
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  return ec ? std::string() : cwd.string();
}

bool FolderExists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(path, ec);
}

int GetFileInfo(const std::string& path, long long* size) {
  std::error_code ec;
  if (path.empty() || !fs::is_regular_file(path, ec)) {
    if (size) *size = 0;
    return 0;
  }
  const std::uintmax_t bytes = fs::file_size(path, ec);
  if (size) *size = ec ? 0 : static_cast<long long>(bytes);
  return 1;
}

int GetFileDate(const std::string& path, int* month, int* day, int* year) {
  if (path.empty()) return kFileError;
  std::error_code ec;
  const fs::file_time_type written = fs::last_write_time(path, ec);
  if (ec) return kFileError;
  const std::time_t t = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(
          std::chrono::file_clock::to_sys(written)));
  std::tm tm{};
  if (!ToLocalTime(t, &tm)) return kFileError;
  if (month) *month = tm.tm_mon + 1;
  if (day) *day = tm.tm_mday;
  if (year) *year = tm.tm_year + 1900;
  return 0;
}

int RunProgram(const std::vector<std::string>& argv) {
  std::uint32_t code = 0;
  const int status = RunProgram(argv, &code);
  if (status < 0) return status;
  // Only a Windows program can end with a code this large; the caller that needs it asks for it
  // whole.
  constexpr std::uint32_t kLargest = 0x7FFFFFFF;
  return static_cast<int>(code > kLargest ? kLargest : code);
}

}  // namespace rl
