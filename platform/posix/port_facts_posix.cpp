// The port check's facts on Linux: the device node and its group, udev's database (what its rules
// told ModemManager), the converter's latency timer in sysfs, ModemManager and the holders of the
// port among the processes. Everything is read from files under the roots given, so that a test
// can lay out a system of its own; no udev library is needed. Its Windows counterpart is
// win32/port_facts_win32.cpp.
#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/port_facts.h"

namespace rl {

namespace {

constexpr char kModemManager[] = "ModemManager";
constexpr char kMmIgnoreLine[] = "E:ID_MM_DEVICE_IGNORE=1";

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  for (const dirent* e = ::readdir(dir); e != nullptr; e = ::readdir(dir))
    names.emplace_back(e->d_name);
  ::closedir(dir);
  return names;
}

// The kernel's name of the device ("ttyUSB0"), through any link such as "/dev/rl4093-<serial>".
std::string KernelName(const std::string& device) {
  char resolved[PATH_MAX];
  const std::string path = ::realpath(device.c_str(), resolved) ? resolved : device;
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string GroupName(gid_t gid, std::vector<std::string>* members) {
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return {};
  for (char** m = found->gr_mem; m != nullptr && *m != nullptr; ++m) members->emplace_back(*m);
  return found->gr_name ? found->gr_name : "";
}

// The user's name and primary group from the account database.
bool Account(std::string* name, gid_t* primary) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr)
    return false;
  *name = found->pw_name ? found->pw_name : "";
  *primary = found->pw_gid;
  return true;
}

bool SessionHasGroup(gid_t gid) {
  if (::getegid() == gid) return true;
  const int n = ::getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(n));
  const int got = ::getgroups(n, groups.data());
  for (int i = 0; i < got; ++i)
    if (groups[static_cast<std::size_t>(i)] == gid) return true;
  return false;
}

class LinuxFactsGatherer : public FactsGatherer {
 public:
  explicit LinuxFactsGatherer(FactRoots roots) : roots_(std::move(roots)) {}

  SystemFacts System() override {
    SystemFacts facts;
    facts.system = HostSystem::kLinux;
    for (const std::string& pid : Entries(roots_.proc)) {
      if (!AllDigits(pid)) continue;
      if (FirstLine(roots_.proc + "/" + pid + "/comm") == kModemManager) {
        facts.modemManagerPid = std::strtol(pid.c_str(), nullptr, 10);
        break;
      }
    }
    return facts;
  }

  PortFacts Port(const std::string& device) override {
    PortFacts facts;
    facts.device = device;
    struct stat st {};
    facts.present = ::stat(device.c_str(), &st) == 0;
    facts.ruleInstalled = RuleInstalled();
    if (!facts.present) return facts;

    facts.mayOpen = ::access(device.c_str(), R_OK | W_OK) == 0;
    std::vector<std::string> members;
    facts.group = GroupName(st.st_gid, &members);
    facts.groupMayOpen = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    facts.inGroup = SessionHasGroup(st.st_gid);
    std::string user;
    gid_t primary = 0;
    if (Account(&user, &primary)) {
      facts.listedInGroup = primary == st.st_gid;
      for (const std::string& m : members)
        if (m == user) facts.listedInGroup = true;
    }

    const std::string name = KernelName(device);
    const std::string tty = roots_.sys + "/class/tty/" + name;
    // udev keeps a device's properties under its major and minor numbers; sysfs gives them for the
    // name, the node itself when sysfs does not.
    std::string numbers = FirstLine(tty + "/dev");
    if (numbers.empty() && S_ISCHR(st.st_mode))
      numbers = std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    if (!numbers.empty()) {
      std::ifstream data(roots_.udevData + "/c" + numbers);
      for (std::string line; std::getline(data, line);)
        if (line == kMmIgnoreLine) facts.modemManagerIgnores = true;
    }

    for (const std::string& file :
         {roots_.sys + "/bus/usb-serial/devices/" + name + "/latency_timer",
          tty + "/device/latency_timer"}) {
      const std::string value = FirstLine(file);
      if (!AllDigits(value) || value.size() > 4) continue;
      facts.latencyMs = std::atoi(value.c_str());
      facts.latencyFile = file;
      break;
    }

    facts.holder = FindDeviceHolder(device, roots_.proc, static_cast<long>(::getpid()));
    return facts;
  }

 private:
  bool RuleInstalled() const {
    const std::string suffix = kPackageRuleSuffix;
    for (const std::string& folder : roots_.udevRules)
      for (const std::string& name : Entries(folder))
        if (name.size() > suffix.size() && name.ends_with(suffix)) return true;
    return false;
  }

  FactRoots roots_;
};

}  // namespace

std::shared_ptr<FactsGatherer> MakeLinuxFactsGatherer(FactRoots roots) {
  return std::make_shared<LinuxFactsGatherer>(std::move(roots));
}

std::shared_ptr<FactsGatherer> MakeSystemFactsGatherer() { return MakeLinuxFactsGatherer(); }

}  // namespace rl
