#include "sim/instrument.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <tuple>

#include "sim/calendar.h"
#include "sim/filesystem.h"
#include "sim/xmodem_receiver.h"

namespace rl::sim {

namespace {

constexpr double kNeverTime = std::numeric_limits<double>::infinity();
constexpr double kGoingDownSeconds = 1.0;
constexpr double kOkSplitGap = 4.0;
constexpr double kTransferReportDelay = 0.5;

const std::vector<std::string>& Partitions() {
  static const std::vector<std::string> names{"/dev/hd/hdb", "/dev/hd/hdc", "/dev/hd/hdd",
                                              "/dev/hd/hdf", "/dev/hd/sd0"};
  return names;
}

long PartitionKiB(const std::string& device) {
  if (device == "/dev/hd/hdb") return 512;
  if (device == "/dev/hd/hdc") return 4096;
  if (device == "/dev/hd/hdd") return 8192;
  if (device == "/dev/hd/hdf") return 128;
  return 0;
}

std::vector<std::string> SplitWords(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    if (j > i) words.emplace_back(line.substr(i, j - i));
    i = j;
  }
  return words;
}

std::string TwoDigits(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

// The menu of the co-processor loader tool. No "#" before the prompt's, no "bl" before it either
// (the loader's shell exchange looks for "BL" in the condensed text up to the first "#").
constexpr std::string_view kM16Menu =
    "\r\n"
    " M16C loader tool\r\n"
    " 1 : check sectors\r\n"
    " 4 : download S-records\r\n"
    " 8 : erase sector\r\n"
    " 9 : exit\r\n";

}  // namespace

enum class M16Step {
  kResetting,
  kMenu,
  kEraseSector,
  kEraseConfirm,
  kErasing,
  kDownloadConfirm,
  kDownloading,
  kProgramming,
  kNoMenu
};

struct Instrument::Impl {
  explicit Impl(InstrumentConfig c) : cfg(std::move(c)) {}

  InstrumentConfig cfg;
  // The loader's thread drives the line while a test's operator may press keys from another.
  mutable std::mutex mutex;
  double now = 0.0;

  // Output on its way to the loader, each chunk ready at its time.
  struct Chunk {
    double ready;
    std::string bytes;
  };
  std::deque<Chunk> out;
  double lineFreeAt = 0.0;

  struct Event {
    double at;
    std::uint64_t seq;
    std::uint64_t generation;
    std::function<void()> fn;
  };
  std::vector<Event> events;
  std::uint64_t seq = 0;
  std::uint64_t generation = 0;  // a reset makes every scheduled event stale

  RunState state = RunState::kShell;
  bool bootMode = true;
  bool keyHeld = false;
  bool production = false;
  bool cablePulled = false;
  long long bytesCrossed = 0;
  std::string line;
  std::string typeAhead;
  bool lastWasCr = false;
  std::string cwd = "/";
  Counters counters;
  std::string received;
  long long clockBase = 0;
  long long clockOffset = 0;

  FileTree tree;
  std::map<std::string, std::vector<std::uint8_t>> bootArea;
  std::map<std::string, bool> erased;

  std::unique_ptr<XmodemReceiver> receiver;
  std::string xmodemDevice;
  bool m16Receiving = false;

  M16Step m16 = M16Step::kMenu;
  int m16Sector = 0;
  std::vector<std::uint8_t> m16Flash;

  // --- time and output ---

  void At(double t, std::function<void()> fn) {
    events.push_back(Event{t, seq++, generation, std::move(fn)});
  }

  std::string WithNuls(std::string_view text) const {
    const Fault* f = cfg.FindFault("nul-bytes");
    if (f == nullptr) return std::string(text);
    const long period = f->param.empty() ? 3 : std::stol(f->param);
    std::string s;
    long n = 0;
    for (char c : text) {
      s.push_back(c);
      if (++n % period == 0) s.push_back('\0');
    }
    return s;
  }

  void EmitRaw(std::string bytes) {
    if (bytes.empty() || cablePulled) return;
    const double start = std::max(now, lineFreeAt);
    const double ready = start + static_cast<double>(bytes.size()) / kBytesPerSecond;
    lineFreeAt = ready;
    out.push_back(Chunk{ready, std::move(bytes)});
  }
  void Emit(std::string_view text) { EmitRaw(WithNuls(text)); }

  double NextReceiverDeadline() const {
    if (!receiver) return kNeverTime;
    if (state == RunState::kXmodem || (state == RunState::kM16Tool && m16Receiving)) {
      return receiver->Deadline();
    }
    return kNeverTime;
  }

  void RunUntil(double target) {
    for (;;) {
      std::size_t best = events.size();
      for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].generation != generation) continue;
        if (best == events.size() || events[i].at < events[best].at ||
            (events[i].at == events[best].at && events[i].seq < events[best].seq)) {
          best = i;
        }
      }
      const double eventAt = best < events.size() ? events[best].at : kNeverTime;
      const double rxAt = NextReceiverDeadline();
      if (std::min(eventAt, rxAt) > target) break;
      if (rxAt < eventAt) {
        now = std::max(now, rxAt);
        ReceiverTick();
        continue;
      }
      now = std::max(now, eventAt);
      std::function<void()> fn = std::move(events[best].fn);
      events.erase(events.begin() + static_cast<std::ptrdiff_t>(best));
      fn();
    }
    std::erase_if(events, [this](const Event& e) { return e.generation != generation; });
    now = std::max(now, target);
  }

  // --- shell ---

  void Prompt() {
    Emit(kPrompt);
    EnterShell();
  }

  void EnterShell() {
    state = RunState::kShell;
    std::string pending = std::move(typeAhead);
    typeAhead.clear();
    for (char c : pending) ShellByte(static_cast<std::uint8_t>(c));
  }

  void ShellByte(std::uint8_t c) {
    if (state == RunState::kBusy) {
      typeAhead.push_back(static_cast<char>(c));
      return;
    }
    if (c == '\n' && lastWasCr) {
      lastWasCr = false;
      return;
    }
    lastWasCr = (c == '\r');
    if (c == '\r' || c == '\n') {
      Emit("\r\n");
      std::string cmd = std::move(line);
      line.clear();
      state = RunState::kBusy;
      At(now + kAnswerLatency, [this, cmd] { Execute(cmd); });
      return;
    }
    if (c == 0x03) {
      line.clear();
      Emit("^C\r\n");
      Prompt();
      return;
    }
    if (c == 0x08 || c == 0x7F) {
      if (!line.empty()) {
        line.pop_back();
        Emit("\b \b");
      }
      return;
    }
    if (c < 0x20) return;
    if (line.size() < 1024) {
      line.push_back(static_cast<char>(c));
      Emit(std::string(1, static_cast<char>(c)));
    }
  }

  std::string Abs(const std::string& path) const { return NormalizePath(cwd, path); }

  void Execute(const std::string& cmdLine) {
    ++counters.commands;
    const std::vector<std::string> w = SplitWords(cmdLine);
    if (w.empty()) return Prompt();
    const std::string& cmd = w[0];
    if (cmd == "cd") return Cd(w);
    if (cmd == "ls") return Ls(w);
    if (cmd == "cat") return Cat(w);
    if (cmd == "btb") return Btb(w);
    if (cmd == "od") return Od(w);
    if (cmd == "touch") return Touch(w);
    if (cmd == "rm") return Rm(w);
    if (cmd == "cp") return Cp(w);
    if (cmd == "mount") return Mount(w);
    if (cmd == "umount") return Umount(w);
    if (cmd == "mkfs") return Mkfs(w);
    if (cmd == "df") return Df(w);
    if (cmd == "date") return Date(w);
    if (cmd == "stty") return Prompt();
    if (cmd == "prod") {
      production = true;
      Emit("production mode on\r\n");
      return Prompt();
    }
    if (cmd == "shutdown") return Shutdown(w);
    if (cmd == "boot") return BootErase(w);
    if (cmd == "xmodem") return Xmodem(w);
    if (cmd == "m16lsh") return M16Start(w);
    Emit("sh: " + cmd + ": not found\r\n");
    Prompt();
  }

  void Cd(const std::vector<std::string>& w) {
    const std::string target = w.size() > 1 ? Abs(w[1]) : "/";
    if (!tree.IsDir(target)) {
      Emit("cd: cannot access " + (w.size() > 1 ? w[1] : target) + "\r\n");
    } else {
      cwd = target;
    }
    Prompt();
  }

  void Ls(const std::vector<std::string>& w) {
    std::string dirArg;
    for (std::size_t i = 1; i < w.size(); ++i) {
      if (w[i][0] != '-') dirArg = w[i];
    }
    const std::string dir = dirArg.empty() ? cwd : Abs(dirArg);
    if (!tree.IsDir(dir)) {
      Emit("ls: cannot access " + (dirArg.empty() ? dir : dirArg) + "\r\n");
      return Prompt();
    }
    std::string text = "total " + std::to_string(tree.List(dir).size() + 2) + "\r\n";
    const long long t = ClockNow();
    text += LsLine(true, 1024, t, ".");
    text += LsLine(true, 1024, t, "..");
    for (const std::string& name : tree.List(dir)) {
      const std::string path = dir == "/" ? "/" + name : dir + "/" + name;
      const FileNode* node = tree.Find(path);
      if (node == nullptr) continue;
      text += LsLine(node->dir, node->dir ? 1024 : static_cast<long>(node->data.size()),
                     node->mtime, name);
    }
    Emit(text);
    Prompt();
  }

  static std::string LsLine(bool dir, long size, long long mtime, const std::string& name) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s  1 root  root  %8ld %s %s\r\n",
                  dir ? "drwxr-xr-x" : "-rw-r--r--", size, LsTime(mtime).c_str(), name.c_str());
    return buf;
  }

  static std::string ToCrLf(std::string_view data) {
    std::string s;
    for (char c : data) {
      if (c == '\n') s += '\r';
      s += c;
    }
    return s;
  }

  void Cat(const std::vector<std::string>& w) {
    std::string text;
    for (std::size_t i = 1; i < w.size(); ++i) {
      const FileNode* node = tree.Find(Abs(w[i]));
      if (node == nullptr || node->dir) {
        text += "cat: cannot open " + w[i] + "\r\n";
      } else {
        text += ToCrLf(node->data);
      }
    }
    Emit(text);
    Prompt();
  }

  void Btb(const std::vector<std::string>& w) {
    // btb -f FILE KEY
    if (w.size() != 4 || w[1] != "-f") {
      Emit("usage: btb -f file key\r\n");
      return Prompt();
    }
    const FileNode* node = tree.Find(Abs(w[2]));
    if (node == nullptr || node->dir) {
      Emit("btb: cannot open " + w[2] + "\r\n");
      return Prompt();
    }
    const std::string& key = w[3];
    std::size_t pos = 0;
    const std::string& d = node->data;
    while (pos < d.size()) {
      std::size_t end = d.find('\n', pos);
      if (end == std::string::npos) end = d.size();
      const std::string_view entry(d.data() + pos, end - pos);
      if (entry.size() > key.size() && entry.substr(0, key.size()) == key &&
          entry[key.size()] == '=') {
        Emit(std::string(entry) + "\r\n");
        return Prompt();
      }
      pos = end + 1;
    }
    Emit("btb: cannot find " + key + " in " + w[2] + "\r\n");
    Prompt();
  }

  void Od(const std::vector<std::string>& w) {
    if (w.size() < 2) {
      Emit("usage: od -hc file\r\n");
      return Prompt();
    }
    const std::string& arg = w.back();
    const FileNode* node = tree.Find(Abs(arg));
    if (node == nullptr || node->dir) {
      Emit("od: cannot open " + arg + "\r\n");
      return Prompt();
    }
    Emit(OdDump(node->data));
    Prompt();
  }

  static std::string OdDump(const std::string& data) {
    std::string text;
    char buf[64];
    for (std::size_t off = 0; off < data.size(); off += 16) {
      const std::size_t n = std::min<std::size_t>(16, data.size() - off);
      std::snprintf(buf, sizeof buf, "%07o", static_cast<unsigned>(off));
      text += buf;
      for (std::size_t i = 0; i < n; i += 2) {
        const unsigned lo = static_cast<unsigned char>(data[off + i]);
        const unsigned hi = i + 1 < n ? static_cast<unsigned char>(data[off + i + 1]) : 0;
        std::snprintf(buf, sizeof buf, "    %04x", (hi << 8) | lo);
        text += buf;
      }
      text += "\r\n       ";
      for (std::size_t i = 0; i < n; ++i) {
        const char c = data[off + i];
        if (c == '\n') {
          text += "  \\n";
        } else if (c == '\0') {
          text += "  \\0";
        } else if (c == '\r') {
          text += "  \\r";
        } else if (c == '\t') {
          text += "  \\t";
        } else if (c >= 0x20 && c < 0x7F) {
          text += "   ";
          text += c;
        } else {
          std::snprintf(buf, sizeof buf, " %03o", static_cast<unsigned char>(c));
          text += buf;
        }
      }
      text += "\r\n";
    }
    std::snprintf(buf, sizeof buf, "%07o\r\n", static_cast<unsigned>(data.size()));
    text += buf;
    return text;
  }

  void Touch(const std::vector<std::string>& w) {
    std::string text;
    for (std::size_t i = 1; i < w.size(); ++i) {
      const std::string path = Abs(w[i]);
      if (const FileNode* node = tree.Find(path); node != nullptr) {
        tree.Touch(path, ClockNow());
        continue;
      }
      if (const std::string err = tree.Write(path, "", ClockNow()); !err.empty()) {
        text += "touch: cannot create " + w[i] + ": " + err + "\r\n";
      }
    }
    Emit(text);
    Prompt();
  }

  void Rm(const std::vector<std::string>& w) {
    std::string text;
    for (std::size_t i = 1; i < w.size(); ++i) {
      if (w[i][0] == '-') continue;
      if (const std::string err = tree.Remove(Abs(w[i])); !err.empty()) {
        text += "rm: cannot remove " + w[i] + ": " + err + "\r\n";
      }
    }
    Emit(text);
    Prompt();
  }

  void Cp(const std::vector<std::string>& w) {
    if (w.size() != 3) {
      Emit("usage: cp source destination\r\n");
      return Prompt();
    }
    const FileNode* src = tree.Find(Abs(w[1]));
    if (src == nullptr || src->dir) {
      Emit("cp: cannot open " + w[1] + "\r\n");
      return Prompt();
    }
    std::string dst = Abs(w[2]);
    if (tree.IsDir(dst)) dst = (dst == "/" ? "" : dst) + "/" + BaseName(Abs(w[1]));
    const std::string data = src->data;
    if (const std::string err = tree.Write(dst, data, ClockNow()); !err.empty()) {
      Emit("cp: cannot create " + dst + ": " + err + "\r\n");
    }
    Prompt();
  }

  bool MountFaulted(const std::string& dir) const {
    for (const Fault& f : cfg.faults) {
      if (f.name == "error-mount" && NormalizePath("/", f.param) == dir) return true;
    }
    return false;
  }

  void Mount(const std::vector<std::string>& w) {
    // mount -t TYPE DEV DIR
    if (w.size() != 5 || w[1] != "-t") {
      Emit("usage: mount -t type device directory\r\n");
      return Prompt();
    }
    const std::string& type = w[2];
    const std::string& dev = w[3];
    const std::string dir = Abs(w[4]);
    if (MountFaulted(dir)) {
      Emit("mount: error:mount " + dev + " on " + dir + ": I/O error\r\n");
      return Prompt();
    }
    const std::string err = tree.Mount(dev, dir, type);
    if (!err.empty()) Emit(err + "\r\n");
    Prompt();
  }

  void Umount(const std::vector<std::string>& w) {
    if (w.size() != 2) {
      Emit("usage: umount directory\r\n");
      return Prompt();
    }
    const std::string dir = Abs(w[1]);
    if (!tree.Unmount(dir)) Emit("umount: " + w[1] + ": not mounted\r\n");
    if (cwd.rfind(dir, 0) == 0 && !tree.IsDir(cwd)) cwd = "/";
    Prompt();
  }

  void Mkfs(const std::vector<std::string>& w) {
    // mkfs -t TYPE [-n INODES] [-b BSIZE] [-s N] -d DEV
    std::string type = "ufs";
    std::string dev;
    long inodes = 120;
    for (std::size_t i = 1; i + 1 < w.size(); ++i) {
      if (w[i] == "-t")
        type = w[++i];
      else if (w[i] == "-n")
        inodes = std::strtol(w[++i].c_str(), nullptr, 10);
      else if (w[i] == "-d")
        dev = w[++i];
      else if (w[i] == "-b" || w[i] == "-s")
        ++i;
    }
    if (dev.empty()) {
      Emit("usage: mkfs -t type [-n inodes] [-b bsize] [-s n] -d device\r\n");
      return Prompt();
    }
    const std::string err = tree.Format(dev, type, inodes);
    if (!err.empty()) {
      Emit(err + "\r\n");
    } else {
      Emit("mkfs: " + type + " file system on " + dev + ", " + std::to_string(inodes) +
           " inodes\r\n");
    }
    Prompt();
  }

  void Df(const std::vector<std::string>& w) {
    const std::string dir = w.size() > 1 ? Abs(w.back()) : "/mem";
    const FileSystemInfo* info = tree.MountedAt(dir);
    if (info == nullptr) {
      Emit("df: cannot stat " + dir + ": not mounted\r\n");
      return Prompt();
    }
    long size = info->device == "/dev/hd/sd0" ? cfg.memoryKiB : PartitionKiB(info->device);
    const long used = static_cast<long>(tree.BytesUsed(dir) / 1024) + 96;
    Emit("Inodes\t\t1K-blocks\t\tUsed\t\tAvail\t\tMounted on\r\n" + std::to_string(info->inodes) +
         "\t\t" + std::to_string(size) + "\t\t" + std::to_string(used) + "\t\t" +
         std::to_string(std::max(0L, size - used)) + "\t\t" + dir + "\r\n");
    Prompt();
  }

  long long ClockNow() const { return clockBase + static_cast<long long>(now) + clockOffset; }

  void Date(const std::vector<std::string>& w) {
    if (w.size() > 1) {
      const std::string& a = w[1];
      bool ok = a.size() == 12 &&
                std::all_of(a.begin(), a.end(), [](char c) { return c >= '0' && c <= '9'; });
      CivilTime t{};
      if (ok) {
        t.month = std::stoi(a.substr(0, 2));
        t.day = std::stoi(a.substr(2, 2));
        t.hour = std::stoi(a.substr(4, 2));
        t.minute = std::stoi(a.substr(6, 2));
        t.year = std::stoi(a.substr(8, 4));
        ok = ValidCivil(t);
      }
      if (!ok) {
        Emit("date: bad date format\r\n");
        return Prompt();
      }
      clockOffset = ToEpoch(t) - (clockBase + static_cast<long long>(now));
    }
    Emit(DateText(ClockNow()) + "\r\n");
    Prompt();
  }

  // --- restarts ---

  void GoingDown(bool restart) {
    Emit("\r\nThe system is going down NOW!\r\nSending SIGTERM to all processes\r\n");
    Emit(restart ? "Requesting system reboot\r\n" : "The system is halted\r\n");
    state = RunState::kRestarting;
    ++generation;
    if (restart) {
      At(now + kGoingDownSeconds, [this] { BeginRestart(); });
    } else {
      At(now + kGoingDownSeconds, [this] { state = RunState::kHalted; });
    }
  }

  void Shutdown(const std::vector<std::string>& w) {
    const bool restart = std::find(w.begin() + 1, w.end(), "-r") != w.end();
    GoingDown(restart);
  }

  void BeginRestart() {
    ++generation;
    receiver.reset();
    m16Receiving = false;
    state = RunState::kRestarting;
    ++counters.restarts;
    line.clear();
    typeAhead.clear();
    lastWasCr = false;
    production = false;
    tree.UnmountAll();
    const int restartNo = counters.restarts;
    const double r = cfg.restartSeconds;
    char version[32];
    std::snprintf(version, sizeof version, "v%d.%02d.%d", cfg.bootloader.v, cfg.bootloader.r,
                  cfg.bootloader.b);
    At(now + 0.1 * r, [this, v = std::string(version)] {
      Emit("\r\n\r\nR.L 4093 boot loader " + v + "\r\nCPU: ARM926EJ-S, 64 MB RAM\r\n");
    });
    At(now + 0.3 * r, [this] { Emit("Loading kernel from /dev/hd/hdc ...\r\n"); });
    At(now + 0.6 * r, [this] { Emit("Checking file systems ...\r\n"); });
    At(now + r, [this, restartNo] { FinishBoot(restartNo); });
  }

  bool MarkerPresent() const {
    return tree.Find("/etc/.no_mdbfsd") != nullptr || tree.Find("/etc/.prod") != nullptr;
  }

  void FinishBoot(int restartNo) {
    bootMode = keyHeld;
    keyHeld = false;
    tree.MountAtBoot();
    for (const char* name : {"/etc/.setup", "/etc/.bsetup"}) {
      if (tree.Find(name) == nullptr && tree.IsDir("/etc")) {
        tree.Write(name, std::string_view(name) == "/etc/.setup" ? DefaultSetup() : DefaultBsetup(),
                   ClockNow());
      }
    }
    cwd = "/";
    if (!bootMode && !MarkerPresent()) {
      Emit("Starting measurement application\r\nmdbfsd: PC link active\r\n");
      state = RunState::kApplication;
      return;
    }
    Emit(bootMode ? "Keys held: bootloader shell\r\n"
                  : "Starting measurement application\r\n"
                    "mdbfsd disabled: console shell\r\n");
    const Fault* f = cfg.FindFault("no-prompt-after-restart");
    if (f != nullptr && (f->param.empty() || std::stoi(f->param) == restartNo)) {
      EnterShell();
      return;
    }
    Prompt();
  }

  static std::string DefaultSetup() { return "setup.lang=1\nsetup.contrast=5\nsetup.autooff=10\n"; }
  static std::string DefaultBsetup() { return "bsetup.beep=1\nbsetup.backlight=3\n"; }

  // --- partitions ---

  bool KnownBootPartition(const std::string& dev) const {
    return dev == "/dev/hd/hdb" || dev == "/dev/hd/hdc" || dev == "/dev/hd/hdd" ||
           dev == "/dev/hd/hdf";
  }

  void BootErase(const std::vector<std::string>& w) {
    if (w.size() != 3 || w[1] != "-e") {
      Emit("usage: boot -e device\r\n");
      return Prompt();
    }
    const std::string dev = w[2];
    if (!KnownBootPartition(dev)) {
      Emit("boot: cannot open " + dev + "\r\n");
      return Prompt();
    }
    const std::string size = std::to_string(PartitionKiB(dev)) + " KB";
    if (cfg.HasFault("no-erase-device")) {
      Emit("erasing " + dev + " (" + size + ")\r\nplease wait some seconds.");
    } else {
      Emit("erase device " + dev + " (" + size + ")\r\nplease wait some seconds.");
    }
    const auto it = cfg.eraseSeconds.find(dev);
    const double duration = it != cfg.eraseSeconds.end() ? it->second : 30.0;
    for (double t = kEraseDotSeconds; t < duration; t += kEraseDotSeconds) {
      At(now + t, [this] { Emit("."); });
    }
    At(now + duration, [this, dev] {
      bootArea[dev].clear();
      erased[dev] = true;
      ++counters.erases;
      if (cfg.HasFault("ok-split")) {
        Emit("\r\nerase o");
        At(now + kOkSplitGap, [this] {
          Emit("k\r\n");
          Prompt();
        });
        return;
      }
      Emit("\r\nerase ok\r\n");
      Prompt();
    });
  }

  static std::pair<std::map<int, int>, std::set<int>> FaultBlocks(const InstrumentConfig& cfg,
                                                                  const std::string& nakName,
                                                                  const std::string& canName) {
    std::map<int, int> naks;
    std::set<int> cans;
    for (const Fault& f : cfg.faults) {
      if (f.name == nakName) {
        const std::size_t x = f.param.find('x');
        const int block = std::stoi(f.param.substr(0, x));
        const int times = x == std::string::npos ? 1 : std::stoi(f.param.substr(x + 1));
        naks[block] += times;
      } else if (f.name == canName) {
        cans.insert(std::stoi(f.param));
      }
    }
    return {naks, cans};
  }

  void Xmodem(const std::vector<std::string>& w) {
    if (w.size() != 4 || w[1] != "-r" || w[2] != "-k") {
      Emit("usage: xmodem -r -k device\r\n");
      return Prompt();
    }
    const std::string dev = w[3];
    if (!KnownBootPartition(dev)) {
      Emit("xmodem: cannot open " + dev + "\r\n");
      return Prompt();
    }
    if (!erased[dev]) {
      Emit("xmodem: cannot write " + dev + ": not erased\r\n");
      return Prompt();
    }
    XmodemReceiver::Options o;
    o.check = XmodemReceiver::Check::kCrc16;
    o.startRetrySeconds = kXmodemCRetrySeconds;
    o.startRetries = kXmodemCRetries;
    o.byteTimeoutSeconds = kXmodemByteTimeout;
    o.maxErrors = kXmodemMaxErrors;
    std::tie(o.nakBlocks, o.canBlocks) = FaultBlocks(cfg, "nak", "can");
    receiver = std::make_unique<XmodemReceiver>(o);
    xmodemDevice = dev;
    state = RunState::kXmodem;
    EmitRaw(receiver->Start(now));
  }

  void XmodemByte(std::uint8_t c) {
    EmitRaw(receiver->Feed(c, now));
    XmodemCheckEnd();
  }

  void XmodemCheckEnd() {
    const XmodemReceiver::Status st = receiver->GetStatus();
    if (st == XmodemReceiver::Status::kDone) {
      const std::vector<std::uint8_t>& data = receiver->Data();
      const long limit = PartitionKiB(xmodemDevice) * 1024L;
      state = RunState::kBusy;
      if (static_cast<long>(data.size()) > limit) {
        At(now + kTransferReportDelay, [this] {
          Emit("\r\nxmodem: " + xmodemDevice + ": image larger than the partition\r\n");
          Prompt();
        });
      } else {
        bootArea[xmodemDevice] = data;
        erased[xmodemDevice] = false;
        ++counters.transfers;
        const std::size_t n = data.size();
        At(now + kTransferReportDelay, [this, n] {
          Emit("\r\nxmodem: " + std::to_string(n) + " bytes written to " + xmodemDevice + "\r\n");
          Prompt();
        });
      }
      receiver.reset();
    } else if (st == XmodemReceiver::Status::kCancelled) {
      const std::string why = receiver->Error();
      receiver.reset();
      state = RunState::kBusy;
      At(now + kTransferReportDelay, [this, why] {
        Emit("\r\nxmodem: cancelled: " + why + "\r\n");
        Prompt();
      });
    }
  }

  void ReceiverTick() {
    EmitRaw(receiver->Tick(now));
    if (state == RunState::kXmodem) {
      XmodemCheckEnd();
    } else {
      M16CheckEnd();
    }
  }

  // --- co-processor loader tool ---

  void M16Start(const std::vector<std::string>& w) {
    const bool stay = std::find(w.begin() + 1, w.end(), "-p") != w.end();
    Emit("m16lsh: reset M16C, please wait some seconds\r\n");
    if (cfg.HasFault("m16-silent")) {
      state = RunState::kHung;
      return;
    }
    state = RunState::kM16Tool;
    m16 = M16Step::kResetting;
    At(now + kM16ResetSeconds, [this, stay] {
      Emit("full transparent mode\r\n");
      if (!stay) {
        Emit("m16lsh: M16C restarted\r\n");
        return Prompt();
      }
      if (cfg.HasFault("m16-no-menu")) {
        m16 = M16Step::kNoMenu;
        return;
      }
      m16 = M16Step::kMenu;
      Emit(std::string(kM16Menu) + std::string(kM16Prompt));
    });
  }

  void M16MenuPrompt() {
    m16 = M16Step::kMenu;
    Emit(kM16Prompt);
  }

  void M16Byte(std::uint8_t c) {
    if (m16Receiving) {
      EmitRaw(receiver->Feed(c, now));
      M16CheckEnd();
      return;
    }
    switch (m16) {
      case M16Step::kNoMenu:
        if (c == 0x03) {
          Emit("^C\r\n");
          Prompt();
        }
        return;
      case M16Step::kResetting:
      case M16Step::kErasing:
      case M16Step::kProgramming:
        return;  // the tool is busy and does not read its input
      case M16Step::kMenu:
        switch (c) {
          case '\r':
            Emit(std::string(kM16Menu) + std::string(kM16Prompt));
            return;
          case '8':
            Emit("8\r\nErase sector (0-7) ? ");
            m16 = M16Step::kEraseSector;
            return;
          case '1':
            return M16Check();
          case '4':
            Emit("4\r\nDownload S-records into the flash (o/n) ? ");
            m16 = M16Step::kDownloadConfirm;
            return;
          case '9':
            Emit("9\r\nleaving M16C loader\r\n");
            return Prompt();
          default:
            return;  // "\n" and stray bytes
        }
      case M16Step::kEraseSector:
        if (c >= '0' && c < '0' + kM16Blocks) {
          m16Sector = c - '0';
          Emit(std::string(1, static_cast<char>(c)) + "\r\nConfirm erase of sector " +
               std::string(1, static_cast<char>(c)) + " (o/n) ? ");
          m16 = M16Step::kEraseConfirm;
        } else if (c != '\n') {
          Emit("\r\ninvalid sector\r\n");
          M16MenuPrompt();
        }
        return;
      case M16Step::kEraseConfirm:
        if (c == 'o' || c == 'O') {
          Emit("o\r\nErasing sector " + std::to_string(m16Sector) + " ... ");
          m16 = M16Step::kErasing;
          At(now + cfg.m16EraseSecondsPerBlock, [this] {
            std::fill_n(m16Flash.begin() + static_cast<std::ptrdiff_t>(m16Sector) * kM16BlockSize,
                        kM16BlockSize, std::uint8_t{0xFF});
            ++counters.m16Erases;
            Emit("Ok\r\n");
            M16MenuPrompt();
          });
        } else if (c != '\n') {
          Emit("\r\nnot erased\r\n");
          M16MenuPrompt();
        }
        return;
      case M16Step::kDownloadConfirm:
        if (c == 'o' || c == 'O') {
          Emit("o\r\nStart XMODEM (checksum) download\r\n");
          XmodemReceiver::Options o;
          o.check = XmodemReceiver::Check::kChecksum;
          o.startRetrySeconds = 10.0;
          o.startRetries = 6;
          o.byteTimeoutSeconds = kXmodemByteTimeout;
          o.maxErrors = kXmodemMaxErrors;
          std::tie(o.nakBlocks, o.canBlocks) = FaultBlocks(cfg, "m16-nak", "m16-can");
          receiver = std::make_unique<XmodemReceiver>(o);
          m16Receiving = true;
          m16 = M16Step::kDownloading;
          EmitRaw(receiver->Start(now));
        } else if (c != '\n') {
          Emit("\r\nno download\r\n");
          M16MenuPrompt();
        }
        return;
      case M16Step::kDownloading:
        return;
    }
  }

  bool M16BlockBlankAt(int block) const {
    const auto first = m16Flash.begin() + static_cast<std::ptrdiff_t>(block) * kM16BlockSize;
    return std::all_of(first, first + kM16BlockSize, [](std::uint8_t b) { return b == 0xFF; });
  }

  void M16Check() {
    std::string text = "1\r\n";
    for (int b = 0; b < kM16Blocks; ++b) {
      text += "Block " + std::to_string(b) + " : " + (M16BlockBlankAt(b) ? "Ok" : "NG") + "\r\n";
    }
    text += "IdCode : Ok\r\nStatus : Ok\r\n";
    Emit(text);
    M16MenuPrompt();
  }

  void M16CheckEnd() {
    const XmodemReceiver::Status st = receiver->GetStatus();
    if (st == XmodemReceiver::Status::kDone) {
      const std::vector<std::uint8_t> data = receiver->Data();
      receiver.reset();
      m16Receiving = false;
      m16 = M16Step::kProgramming;
      At(now + cfg.m16ProgramSeconds, [this, data] {
        const std::string err = M16Program(data);
        if (err.empty()) {
          ++counters.m16Downloads;
          Emit("\r\nProgramming flash ... OK\r\n");
        } else {
          Emit("\r\nProgramming flash ... ERROR: " + err + "\r\n");
        }
        M16MenuPrompt();
      });
    } else if (st == XmodemReceiver::Status::kCancelled) {
      const std::string why = receiver->Error();
      receiver.reset();
      m16Receiving = false;
      Emit("\r\ndownload cancelled: " + why + "\r\n");
      M16MenuPrompt();
    }
  }

  std::string M16Program(const std::vector<std::uint8_t>& text) {
    SRecordData records;
    if (std::string err = ParseSRecords(text, records); !err.empty()) return err;
    // Check everything first: a refused image leaves the flash as it was.
    const std::uint32_t end = kM16FlashBase + kM16Blocks * kM16BlockSize;
    for (const auto& [address, bytes] : records.records) {
      if (address < kM16FlashBase || address + bytes.size() > end) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "address %06X outside the flash", address);
        return buf;
      }
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (m16Flash[address - kM16FlashBase + i] != 0xFF) {
          char buf[64];
          std::snprintf(buf, sizeof buf, "byte at %06X not blank",
                        static_cast<unsigned>(address + i));
          return buf;
        }
      }
    }
    for (const auto& [address, bytes] : records.records) {
      std::copy(bytes.begin(), bytes.end(), m16Flash.begin() + (address - kM16FlashBase));
    }
    return {};
  }

  // --- input dispatch ---

  void Input(std::uint8_t c) {
    switch (state) {
      case RunState::kShell:
      case RunState::kBusy:
        ShellByte(c);
        return;
      case RunState::kXmodem:
        XmodemByte(c);
        return;
      case RunState::kM16Tool:
        M16Byte(c);
        return;
      case RunState::kApplication:
      case RunState::kRestarting:
      case RunState::kHalted:
      case RunState::kHung:
        return;  // nobody reads the line
    }
  }

  // Counts bytes on the line; false once the cable is out.
  bool CrossLine() {
    if (cablePulled) return false;
    if (const Fault* f = cfg.FindFault("pull-cable")) {
      if (bytesCrossed >= std::stoll(f->param)) {
        cablePulled = true;
        out.clear();
        return false;
      }
    }
    ++bytesCrossed;
    return true;
  }

  void BuildInitialState() {
    clockBase = ParseClockText(cfg.clockStart);
    const long long t = clockBase;
    m16Flash.assign(static_cast<std::size_t>(kM16Blocks) * kM16BlockSize, 0xFF);
    // The co-processor leaves the factory with its firmware in the first sectors.
    for (std::size_t i = 0; i < 3 * kM16BlockSize; ++i) {
      m16Flash[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    for (const std::string& dev : Partitions()) {
      if (dev == "/dev/hd/sd0") continue;
      std::vector<std::uint8_t> image(256);
      for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<std::uint8_t>(i ^ dev.back());
      }
      bootArea[dev] = image;
      erased[dev] = false;
    }
    tree.Init(t);
    const Fault* missing = cfg.FindFault("cannot-version-files");
    auto wanted = [missing](const std::string& which) {
      if (missing == nullptr) return true;
      if (missing->param.empty()) return false;
      return ("," + missing->param + ",").find("," + which + ",") == std::string::npos;
    };
    if (wanted("boot")) tree.Write("/usr/share/btb/.boot", BootFileText(cfg.bootloader), t, true);
    if (wanted("fsetup")) {
      tree.Write("/usr/share/btb/.fsetup", FsetupFileText(cfg.serialNumber, cfg.model), t, true);
    }
    if (wanted("appli")) tree.Write("/usr/etc/.build", BuildFileText(cfg.application), t, true);
    if (wanted("m16c")) tree.Write("/var/.idm16c", Idm16cFileText(cfg.coprocessor), t, true);
    if (wanted("data")) tree.Write("/mnt/etc/.build", BuildFileText(cfg.dataImage), t);
    if (!cfg.HasFault("no-adjust-in-mnt")) tree.Write("/mnt/.adjust", cfg.adjustment, t);
    tree.Write("/etc/.adjust", cfg.adjustment, t);
    tree.Write("/etc/.oldadj", cfg.adjustment, t);
    tree.Write("/etc/.setup", DefaultSetup(), t);
    tree.Write("/etc/.bsetup", DefaultBsetup(), t);
    tree.Write("/mem/results.db", std::string(4096, 'R'), t);

    switch (cfg.start) {
      case StartState::kBootShell:
        state = RunState::kShell;
        bootMode = true;
        break;
      case StartState::kApplication:
        bootMode = false;
        state = MarkerPresent() ? RunState::kShell : RunState::kApplication;
        break;
      case StartState::kHalted:
        state = RunState::kHalted;
        tree.UnmountAll();
        break;
    }
  }
};

// --- configuration ---

namespace {

bool ParseBlockParam(const std::string& p, bool allowTimes) {
  const std::size_t x = p.find('x');
  auto digits = [](const std::string& s) {
    return !s.empty() && s.size() < 9 &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (x == std::string::npos) return digits(p) && std::stoi(p) > 0;
  return allowTimes && digits(p.substr(0, x)) && digits(p.substr(x + 1)) &&
         std::stoi(p.substr(0, x)) > 0;
}

bool AllDigits(const std::string& s) {
  return !s.empty() && s.size() < 12 &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

void InstrumentConfig::AddFault(std::string_view text) {
  Fault f;
  const std::size_t eq = text.find('=');
  f.name = std::string(text.substr(0, eq));
  if (eq != std::string_view::npos) f.param = std::string(text.substr(eq + 1));
  auto bad = [&](const char* why) {
    throw std::invalid_argument("fault \"" + std::string(text) + "\": " + why);
  };
  const std::string& n = f.name;
  const bool noParam = f.param.empty();
  if (n == "no-erase-device" || n == "ok-split" || n == "m16-silent" || n == "m16-no-menu" ||
      n == "no-adjust-in-mnt") {
    if (!noParam) bad("takes no parameter");
  } else if (n == "nak" || n == "m16-nak") {
    if (!ParseBlockParam(f.param, true)) bad("expects BLOCK or BLOCKxTIMES");
  } else if (n == "can" || n == "m16-can") {
    if (!ParseBlockParam(f.param, false)) bad("expects a block number");
  } else if (n == "no-prompt-after-restart") {
    if (!noParam && !AllDigits(f.param)) bad("expects a restart number");
  } else if (n == "error-mount") {
    if (noParam || f.param[0] != '/') bad("expects a directory");
  } else if (n == "cannot-version-files") {
    std::string list = "," + f.param + ",";
    for (const char* known : {"boot", "fsetup", "appli", "data", "m16c"}) {
      for (std::size_t p; (p = list.find("," + std::string(known) + ",")) != std::string::npos;) {
        list.erase(p, std::string(known).size() + 1);
      }
    }
    if (!noParam && list != ",") bad("expects a list of boot, fsetup, appli, data, m16c");
  } else if (n == "model-4092") {
    if (!noParam) bad("takes no parameter");
    model = 4092;
  } else if (n == "old-bootloader-1" || n == "old-bootloader-2") {
    if (!noParam) bad("takes no parameter");
    bootloader = n.back() == '1' ? Version{1, 5, 3} : Version{2, 10, 1};
  } else if (n == "df-size") {
    if (!AllDigits(f.param)) bad("expects a size in 1-KB blocks");
    memoryKiB = std::stol(f.param);
  } else if (n == "nul-bytes") {
    if (!noParam && (!AllDigits(f.param) || std::stol(f.param) == 0)) bad("expects a period");
  } else if (n == "pull-cable") {
    if (!AllDigits(f.param)) bad("expects a byte count");
  } else {
    bad("unknown fault");
  }
  faults.push_back(std::move(f));
}

bool InstrumentConfig::HasFault(std::string_view name) const { return FindFault(name) != nullptr; }

const Fault* InstrumentConfig::FindFault(std::string_view name) const {
  for (const Fault& f : faults) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

std::string BootFileText(const Version& v) {
  return "boot.version=v" + std::to_string(v.v % 10) + "." + TwoDigits(v.r % 100) + "." +
         std::to_string(v.b % 10) + "\nboot.date=2011-03-24\n";
}

std::string FsetupFileText(long serialNumber, int model) {
  // The model is stored as the number whose hexadecimal digits spell it.
  const long value = std::strtol(std::to_string(model).c_str(), nullptr, 16);
  return "snum.val=" + std::to_string(serialNumber) + "\nsetup.model=" + std::to_string(value) +
         "\nsetup.lang=1\n";
}

std::string BuildFileText(const Version& v) {
  return "Version " + TwoDigits(v.v % 100) + "r" + TwoDigits(v.r % 100) + "b" +
         TwoDigits(v.b % 100) + "\nBuilt 2011-03-24\n";
}

std::string Idm16cFileText(const Version& v) {
  return "v" + TwoDigits(v.v % 100) + "r" + TwoDigits(v.r % 100) + "b" + TwoDigits(v.b % 100) +
         "\n";
}

Converter DescribeConverter(const InstrumentConfig& config, std::string devicePath) {
  Converter c;
  c.description = config.usbDescription;
  c.devicePath = std::move(devicePath);
  c.serialNumber = config.usbSerialNumber;
  c.vendorId = kFtdiVendorId;
  c.productId = 0x6001;
  return c;
}

// --- Instrument ---

Instrument::Instrument(InstrumentConfig config) {
  // Faults put straight into the struct are checked, and their presets applied, like AddFault's.
  InstrumentConfig applied = config;
  applied.faults.clear();
  for (const Fault& f : config.faults) {
    applied.AddFault(f.param.empty() ? f.name : f.name + "=" + f.param);
  }
  impl_ = std::make_unique<Impl>(std::move(applied));
  impl_->BuildInitialState();
}

Instrument::~Instrument() = default;

void Instrument::Receive(std::span<const std::uint8_t> bytes, double now) {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  impl_->RunUntil(now);
  for (std::uint8_t c : bytes) {
    if (!impl_->CrossLine()) return;
    impl_->received.push_back(static_cast<char>(c));
    impl_->Input(c);
  }
}

void Instrument::Advance(double now) {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  impl_->RunUntil(now);
}

std::size_t Instrument::Take(std::span<std::uint8_t> out) {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  std::size_t n = 0;
  auto& q = impl_->out;
  while (n < out.size() && !q.empty() && q.front().ready <= impl_->now) {
    std::string& chunk = q.front().bytes;
    std::size_t i = 0;
    while (i < chunk.size() && n < out.size()) {
      if (!impl_->CrossLine()) return n;
      out[n++] = static_cast<std::uint8_t>(chunk[i++]);
    }
    chunk.erase(0, i);
    if (chunk.empty()) q.pop_front();
  }
  return n;
}

void Instrument::DiscardPending() {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  auto& q = impl_->out;
  while (!q.empty() && q.front().ready <= impl_->now) q.pop_front();
}

double Instrument::NextEventTime() const {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  double t = kNeverTime;
  for (const auto& e : impl_->events) {
    if (e.generation == impl_->generation) t = std::min(t, e.at);
  }
  t = std::min(t, impl_->NextReceiverDeadline());
  if (!impl_->out.empty() && impl_->out.front().ready > impl_->now) {
    t = std::min(t, impl_->out.front().ready);
  }
  return t;
}

bool Instrument::LinkUp() const {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  return !impl_->cablePulled;
}

void Instrument::HoldFourKeys(double now) {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  impl_->RunUntil(now);
  impl_->keyHeld = true;
  impl_->BeginRestart();
}

void Instrument::HoldOkKey(double now) {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  impl_->RunUntil(now);
  impl_->keyHeld = true;
  if (impl_->state == RunState::kHalted) impl_->BeginRestart();
}

void Instrument::ReleaseKeys(double now) {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  impl_->RunUntil(now);
  impl_->keyHeld = false;
}

void Instrument::PullCable(double now) {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  impl_->RunUntil(now);
  impl_->cablePulled = true;
  impl_->out.clear();
}

const InstrumentConfig& Instrument::Config() const { return impl_->cfg; }
RunState Instrument::State() const {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  return impl_->state;
}
bool Instrument::InBootMode() const {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  return impl_->bootMode;
}

std::vector<std::uint8_t> Instrument::PartitionData(std::string_view device) const {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  const auto it = impl_->bootArea.find(std::string(device));
  return it == impl_->bootArea.end() ? std::vector<std::uint8_t>{} : it->second;
}

bool Instrument::PartitionErased(std::string_view device) const {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  const auto it = impl_->erased.find(std::string(device));
  return it != impl_->erased.end() && it->second;
}

std::optional<std::string> Instrument::FileContents(std::string_view path) const {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  const FileNode* node = impl_->tree.Find(NormalizePath("/", std::string(path)));
  if (node == nullptr || node->dir) return std::nullopt;
  return node->data;
}

std::vector<std::string> Instrument::ListDir(std::string_view dir) const {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  return impl_->tree.List(NormalizePath("/", std::string(dir)));
}

bool Instrument::IsMounted(std::string_view dir) const {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  return impl_->tree.MountedAt(NormalizePath("/", std::string(dir))) != nullptr;
}

bool Instrument::AdjustmentSurvived() const {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  const FileNode* adj = impl_->tree.Find("/etc/.adjust");
  return adj != nullptr && !adj->dir && adj->data == impl_->cfg.adjustment;
}

std::vector<std::uint8_t> Instrument::M16Flash(std::uint32_t address, std::size_t count) const {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  std::vector<std::uint8_t> bytes;
  const std::uint32_t end = kM16FlashBase + kM16Blocks * kM16BlockSize;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t a = static_cast<std::uint64_t>(address) + i;
    bytes.push_back(a >= kM16FlashBase && a < end ? impl_->m16Flash[a - kM16FlashBase] : 0xFF);
  }
  return bytes;
}

bool Instrument::M16BlockBlank(int block) const {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  return block >= 0 && block < kM16Blocks && impl_->M16BlockBlankAt(block);
}

std::string Instrument::ClockText(double now) const {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  return FormatClock(impl_->clockBase + static_cast<long long>(now) + impl_->clockOffset);
}

Counters Instrument::Count() const {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  return impl_->counters;
}
bool Instrument::ProductionMode() const {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  return impl_->production;
}
std::string Instrument::ReceivedLog() const {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  return impl_->received;
}

void Instrument::WriteFile(std::string_view path, std::string contents) {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  impl_->tree.Write(NormalizePath("/", std::string(path)), contents, impl_->ClockNow(), true);
}

void Instrument::RemoveFile(std::string_view path) {
  const std::lock_guard<std::mutex> guard(impl_->mutex);
  impl_->tree.Remove(NormalizePath("/", std::string(path)));
}

}  // namespace rl::sim
