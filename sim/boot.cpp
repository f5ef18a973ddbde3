// The instrument going down and coming up. "shutdown" halts it and "shutdown -r" restarts it; the
// keys restart it whatever it does. Every restart prints the boot text, then starts the bootloader
// shell when a key is held, the application with its console shell when /etc holds a marker file,
// or else the application with its PC link, which keeps the shell off the line. In the shell,
// "boot -e DEV" erases a partition's boot area, printing a dot every kEraseDotSeconds.
#include <algorithm>
#include <cstdio>

#include "sim/impl.h"

namespace rl::sim {

namespace {

constexpr double kGoingDownSeconds = 1.0;
constexpr double kOkSplitGap = 4.0;

}  // namespace

void Instrument::Impl::GoingDown(bool restart) {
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

void Instrument::Impl::Shutdown(const std::vector<std::string>& w) {
  const bool restart = std::find(w.begin() + 1, w.end(), "-r") != w.end();
  GoingDown(restart);
}

void Instrument::Impl::BeginRestart() {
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
  // A bootloader whose version is not known prints its banner without one.
  char version[32] = "";
  if (bootloaderVersion) {
    std::snprintf(version, sizeof version, " v%d.%02d.%d", bootloaderVersion->v,
                  bootloaderVersion->r, bootloaderVersion->b);
  }
  At(now + 0.1 * r, [this, v = std::string(version)] {
    Emit("\r\n\r\nR.L 4093 boot loader" + v + "\r\nCPU: ARM926EJ-S, 64 MB RAM\r\n");
  });
  At(now + 0.3 * r, [this] { Emit("Loading kernel from /dev/hd/hdc ...\r\n"); });
  At(now + 0.6 * r, [this] { Emit("Checking file systems ...\r\n"); });
  At(now + r, [this, restartNo] { FinishBoot(restartNo); });
}

bool Instrument::Impl::MarkerPresent() const {
  return tree.Find("/etc/.no_mdbfsd") != nullptr || tree.Find("/etc/.prod") != nullptr;
}

void Instrument::Impl::FinishBoot(int restartNo) {
  bootMode = keyHeld;
  keyHeld = false;
  tree.MountAtBoot();
  DefaultSettingsIfMissing();
  cwd = std::string("/");  // not the bare literal: GCC 12 misreads that assignment (-Wrestrict)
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

void Instrument::Impl::DefaultSettingsIfMissing() {
  for (const char* name : {"/etc/.setup", "/etc/.bsetup"}) {
    if (tree.Find(name) == nullptr && tree.IsDir("/etc")) {
      tree.Write(name, std::string_view(name) == "/etc/.setup" ? DefaultSetup() : DefaultBsetup(),
                 ClockNow());
    }
  }
}

// A flash driver stuck in its progress loop: a dot and a line end, again and again, and never the
// end of the erase.
void Instrument::Impl::EraseChatter() {
  Emit(".\r\n");
  At(now + kEraseDotSeconds, [this] { EraseChatter(); });
}

bool Instrument::Impl::KnownBootPartition(const std::string& dev) const {
  return dev == "/dev/hd/hdb" || dev == "/dev/hd/hdc" || dev == "/dev/hd/hdd" ||
         dev == "/dev/hd/hdf";
}

void Instrument::Impl::BootErase(const std::vector<std::string>& w) {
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
  if (cfg.HasFault("erase-chatty")) {
    EraseBegun(dev);
    EraseChatter();
    return;
  }
  if (cfg.HasFault("no-erase-device")) {
    Emit("erasing " + dev + " (" + size + ")\r\nplease wait some seconds.");
  } else {
    Emit("erase device " + dev + " (" + size + ")\r\nplease wait some seconds.");
  }
  // The flash loses its contents as the erase runs, so an erase that does not end (a restart, the
  // power gone) leaves the partition neither whole nor erased: it must be erased again.
  EraseBegun(dev);
  const auto it = cfg.eraseSeconds.find(dev);
  const double duration = it != cfg.eraseSeconds.end() ? it->second : 30.0;
  for (double t = kEraseDotSeconds; t < duration; t += kEraseDotSeconds) {
    At(now + t, [this] { Emit("."); });
  }
  At(now + duration, [this, dev] {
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

}  // namespace rl::sim
