// What the instrument holds when it leaves the factory: the version files of its bootloader,
// application, data image and co-processor, the adjustment and settings files, a boot image in
// every partition and the co-processor's firmware in its first flash blocks; and the state it
// powers up in. Also the converter it presents on USB.
#include <cstdio>
#include <cstdlib>

#include "platform/ftdi.h"
#include "sim/calendar.h"
#include "sim/impl.h"

namespace rl::sim {

namespace {

const std::vector<std::string>& Partitions() {
  static const std::vector<std::string> names{"/dev/hd/hdb", "/dev/hd/hdc", "/dev/hd/hdd",
                                              "/dev/hd/hdf", "/dev/hd/sd0"};
  return names;
}

std::string TwoDigits(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

}  // namespace

long PartitionKiB(const std::string& device) {
  if (device == "/dev/hd/hdb") return 512;
  if (device == "/dev/hd/hdc") return 4096;
  if (device == "/dev/hd/hdd") return 8192;
  if (device == "/dev/hd/hdf") return 128;
  return 0;
}

void Instrument::Impl::BuildInitialState() {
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
  bootloaderVersion = cfg.bootloader;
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
  PowerUp();
}

void Instrument::Impl::PowerUp() {
  tree.MountAtBoot();
  // Switched on running, it has booted; halted, it boots when OK is pressed.
  if (cfg.start != StartState::kHalted) DefaultSettingsIfMissing();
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

std::string Instrument::Impl::DefaultSetup() {
  return "setup.lang=1\nsetup.contrast=5\nsetup.autooff=10\n";
}

std::string Instrument::Impl::DefaultBsetup() { return "bsetup.beep=1\nbsetup.backlight=3\n"; }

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

}  // namespace rl::sim
