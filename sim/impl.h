// The instrument's insides, shared by the files of the simulator that make up its behaviour (users
// of the simulator include sim/instrument.h only). One Instrument::Impl holds the whole state of
// the instrument; each of its parts is defined in the file of its role:
//   instrument.cpp      the facade, the event queue and the pacing of the output on the line
//   shell_commands.cpp  the shell: line editing and the file commands
//   boot.cpp            going down, restarts, key-held starts, "boot -e"
//   factory.cpp         the factory state, the version files, the partitions' sizes
//   xmodem_glue.cpp     "xmodem -r -k" and the receivers' time-outs
//   m16_loader.cpp      the co-processor loader tool
//   written_versions.cpp  the versions that written images bring into the version files
//   state.cpp           what the instrument keeps while it is off, saved and loaded again
//   faults.cpp          the fault table
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/filesystem.h"
#include "sim/instrument.h"
#include "sim/xmodem_receiver.h"

namespace rl::sim {

// Size in KB of a partition's boot area ("/dev/hd/hdb" ...); 0 for any other device.
long PartitionKiB(const std::string& device);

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

  // Input on its way from the loader: each write crosses the line from `start`, one byte every
  // 1/receiveBytesPerSecond; `done` of its bytes have arrived.
  struct Incoming {
    double start;
    std::string bytes;
    std::size_t done = 0;
  };
  std::deque<Incoming> in;
  std::size_t inQueued = 0;  // bytes in `in` not arrived yet
  double inLineFreeAt = 0.0;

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
  // The version the bootloader in hdb prints in its banner; nullopt once an image was written there
  // that does not say its version.
  std::optional<Version> bootloaderVersion;
  std::map<std::string, std::vector<std::uint8_t>> bootArea;
  std::map<std::string, bool> erased;

  std::unique_ptr<XmodemReceiver> receiver;
  std::string xmodemDevice;
  bool m16Receiving = false;

  M16Step m16 = M16Step::kMenu;
  int m16Sector = 0;
  std::vector<std::uint8_t> m16Flash;

  // --- time and output (instrument.cpp) ---

  void At(double t, std::function<void()> fn);
  std::string WithNuls(std::string_view text) const;
  void EmitRaw(std::string bytes);
  void Emit(std::string_view text) { EmitRaw(WithNuls(text)); }
  double NextReceiverDeadline() const;
  bool Paced() const { return cfg.receiveBytesPerSecond > 0.0; }
  // When the next byte on its way in arrives; never when none is.
  double NextArrival() const;
  void Arrive();  // the next byte on its way in has arrived: it goes to whatever runs
  void RunUntil(double target);

  // --- input dispatch (instrument.cpp) ---

  void Input(std::uint8_t c);
  // A byte that has crossed the line in: counted, logged and handed to Input.
  void Received(std::uint8_t c);
  // Counts bytes on the line; false once the cable is out.
  bool CrossLine();

  // --- shell (shell_commands.cpp) ---

  void Prompt();
  void EnterShell();
  void ShellByte(std::uint8_t c);
  std::string Abs(const std::string& path) const { return NormalizePath(cwd, path); }
  void Execute(const std::string& cmdLine);
  void Cd(const std::vector<std::string>& w);
  void Ls(const std::vector<std::string>& w);
  static std::string LsLine(bool dir, long size, long long mtime, const std::string& name);
  static std::string ToCrLf(std::string_view data);
  void Cat(const std::vector<std::string>& w);
  void Btb(const std::vector<std::string>& w);
  void Od(const std::vector<std::string>& w);
  static std::string OdDump(const std::string& data);
  void Touch(const std::vector<std::string>& w);
  void Rm(const std::vector<std::string>& w);
  void Cp(const std::vector<std::string>& w);
  bool MountFaulted(const std::string& dir) const;
  void Mount(const std::vector<std::string>& w);
  void Umount(const std::vector<std::string>& w);
  void Mkfs(const std::vector<std::string>& w);
  void Df(const std::vector<std::string>& w);
  long long ClockNow() const { return clockBase + static_cast<long long>(now) + clockOffset; }
  void Date(const std::vector<std::string>& w);

  // --- restarts and partitions (boot.cpp) ---

  void GoingDown(bool restart);
  void Shutdown(const std::vector<std::string>& w);
  void BeginRestart();
  bool MarkerPresent() const;
  void FinishBoot(int restartNo);
  // A boot re-creates the default settings files when /etc is mounted and they are missing.
  void DefaultSettingsIfMissing();
  bool KnownBootPartition(const std::string& dev) const;
  void BootErase(const std::vector<std::string>& w);
  void EraseChatter();

  // --- factory state (factory.cpp) ---

  void BuildInitialState();
  // Switched on: the state InstrumentConfig::start gives, the file systems mounted as at a boot.
  void PowerUp();
  static std::string DefaultSetup();
  static std::string DefaultBsetup();

  // --- XMODEM-1K receiver (xmodem_glue.cpp) ---

  void Xmodem(const std::vector<std::string>& w);
  void XmodemByte(std::uint8_t c);
  void XmodemCheckEnd();
  void ReceiverTick();

  // --- co-processor loader tool (m16_loader.cpp) ---

  void M16Start(const std::vector<std::string>& w);
  void M16MenuPrompt();
  void M16Byte(std::uint8_t c);
  bool M16BlockBlankAt(int block) const;
  void M16Check();
  void M16CheckEnd();
  std::string M16Program(const std::vector<std::uint8_t>& text);

  // --- versions of written images (written_versions.cpp) ---

  // The version file that belongs to the boot area of `device` says `version`, or is removed.
  void SetVersionFile(const std::string& device, std::optional<Version> version);
  // `image` has been written into the boot area of `device`.
  void ImageWritten(const std::string& device, const std::vector<std::uint8_t>& image);
  // "boot -e" has begun on `device`: from now on the boot area holds nothing, not even a version,
  // and it counts as erased (writable) only once the erase has ended.
  void EraseBegun(const std::string& device);
  // An erase has taken firmware bytes out of the co-processor's flash.
  void CoprocessorErased();
  // The co-processor has programmed `records` into its flash.
  void CoprocessorProgrammed(const SRecordData& records);

  // --- faults (faults.cpp) ---

  // The blocks the "nak"/"can" faults (or their "m16-" twins) name, for a receiver's options.
  static std::pair<std::map<int, int>, std::set<int>> FaultBlocks(const InstrumentConfig& cfg,
                                                                  const std::string& nakName,
                                                                  const std::string& canName);
};

}  // namespace rl::sim
