// Which program holds a serial device, from the open files every process lists under /proc. Its
// Windows counterpart is win32/port_holder_win32.cpp.
//
// Only processes whose open files we may read are seen: another user's program holding the port
// is found by its lock or the terminal's exclusive mode instead, without its name.
#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/port_facts.h"
#include "platform/serial.h"

namespace rl {

namespace {

constexpr char kProc[] = "/proc";
constexpr char kPtyFolder[] = "/dev/pts/";
constexpr char kTtyIndexField[] = "tty-index:";

class Dir {
 public:
  explicit Dir(const std::string& path) : dir_(::opendir(path.c_str())) {}
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  ~Dir() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  explicit operator bool() const { return dir_ != nullptr; }
  // The next entry's name, "" at the end.
  std::string Next() {
    for (;;) {
      const dirent* e = ::readdir(dir_);
      if (e == nullptr) return {};
      const std::string name = e->d_name;
      if (name != "." && name != "..") return name;
    }
  }

 private:
  DIR* dir_;
};

bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string LinkTarget(const std::string& path) {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return {};
  return std::string(buf, static_cast<std::size_t>(n));
}

// The number of the pseudo-terminal "/dev/pts/N", -1 for any other device.
long PtyNumber(const std::string& device) {
  const std::string folder = kPtyFolder;
  if (device.rfind(folder, 0) != 0) return -1;
  const std::string rest = device.substr(folder.size());
  return AllDigits(rest) ? std::strtol(rest.c_str(), nullptr, 10) : -1;
}

bool IsPtyMaster(const std::string& target) {
  return target == "/dev/ptmx" || (target.size() > 5 && target.ends_with("/ptmx"));
}

// The pseudo-terminal a master descriptor serves, from the kernel's description of the
// descriptor; -1 when the kernel does not say.
long MasterPtyNumber(const std::string& fdinfo) {
  std::ifstream in(fdinfo);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(kTtyIndexField, 0) != 0) continue;
    return std::strtol(line.c_str() + sizeof kTtyIndexField - 1, nullptr, 10);
  }
  return -1;
}

std::string ProgramName(const std::string& pidDir) {
  std::ifstream in(pidDir + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

}  // namespace

std::optional<PortHolder> FindDeviceHolder(const std::string& path, const std::string& procRoot,
                                           long self) {
  // The device as the kernel names it in a process's open files (a symbolic link such as the
  // simulator's "ttyRL4093" leads to it).
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  const std::string device = resolved;
  const long pty = PtyNumber(device);

  Dir proc(procRoot);
  if (!proc) return std::nullopt;
  for (std::string pid = proc.Next(); !pid.empty(); pid = proc.Next()) {
    if (!AllDigits(pid)) continue;
    const long number = std::strtol(pid.c_str(), nullptr, 10);
    if (number == self) continue;
    const std::string pidDir = procRoot + "/" + pid;
    Dir fds(pidDir + "/fd");
    if (!fds) continue;  // gone meanwhile, or not ours to read
    bool holds = false;
    bool farEnd = false;
    for (std::string fd = fds.Next(); !fd.empty(); fd = fds.Next()) {
      const std::string target = LinkTarget(pidDir + "/fd/" + fd);
      if (target == device) {
        holds = true;
      } else if (pty >= 0 && IsPtyMaster(target)) {
        // The far end of a pseudo-terminal (a simulated instrument) holds its master side and
        // often keeps the slave open too: it is the instrument, not a program competing for the
        // line. A master whose terminal the kernel does not name is given the benefit of doubt.
        const long served = MasterPtyNumber(pidDir + "/fdinfo/" + fd);
        if (served == pty || served < 0) farEnd = true;
      }
    }
    if (holds && !farEnd) return PortHolder{ProgramName(pidDir), number};
  }
  return std::nullopt;
}

std::optional<PortHolder> FindPortHolder(int port) {
  const std::string path = PortPath(port);
  if (path.empty()) return std::nullopt;
  return FindDeviceHolder(path, kProc, static_cast<long>(::getpid()));
}

}  // namespace rl
