// The simulated R.L 4093 instrument: main processor with its shell, XMODEM-1K receiver and
// partitions, the co-processor with its loader tool and flash, the keys on the front panel and
// the cable. It is a SerialPeer: the in-process serial backend drives it on the virtual clock, and
// PtyFront (sim/pty_front.h) drives it from a pseudo-terminal in real or scaled time.
//
// Time. Every duration below is in the instrument's own seconds, which are the program seconds
// handed to Receive/Advance (and to the operator calls). Nothing here reads a clock or sleeps; the
// instrument is deterministic (no randomness, no threads).
//
// Power-up and keys. The instrument starts in the state given by InstrumentConfig::start (by
// default it runs its bootloader shell, the way the operator connects it for an update). Every
// restart ("shutdown -r", the four keys, or OK after "shutdown") prints boot text for
// `restartSeconds` and then decides what runs:
//  - a key (OK or the four keys) held at that moment: the bootloader shell ("tarvik#2 " prompt);
//  - no key, but "/etc/.no_mdbfsd" or "/etc/.prod" present: the application starts and leaves the
//    shell on the serial line (same prompt);
//  - no key and neither marker: the application's PC link takes the serial line. The instrument
//    then prints "mdbfsd: PC link active" once and ignores every text line: the shell is not
//    reachable until a key-held restart.
// "shutdown" (without -r) halts: nothing answers until OK is pressed (or the four keys).
// Input that arrives while the instrument restarts or is halted is lost, as on the real line.
// Each boot re-creates the default settings files "/etc/.setup" and "/etc/.bsetup" when "/etc" is
// mounted and they are missing, and mounts /etc (hdb), /mnt (hdc) and /mem (sd0) when they hold a
// file system.
//
// The line in. What the loader writes reaches the instrument no faster than the line carries it:
// byte after byte at InstrumentConfig::receiveBytesPerSecond (11520 by default, 115200 baud 8N1;
// 0 takes every byte at the moment it is written), each handled at the instant its last bit
// arrives. Bytes written but not yet across wait in a queue of InstrumentConfig::receiveQueueBytes
// (4096 by default, the transmit FIFO of the PC's USB-serial driver); bytes written while it is
// full are lost and counted in Counters::overruns. The pseudo-terminal front reads no more than
// that queue takes, so there the writer waits instead, as it does on a real port. A flush of the
// loader's output queue (DiscardUnsent) drops what has not crossed yet. A reader of the
// instrument's output is woken when a write has come across in full (or for any earlier event).
//
// Shell. Every input line is echoed followed by "\r\n" (a "\r" or "\n" ends a line; a "\n" right
// after a "\r" is swallowed, so "\r\n" is one empty line). Answers follow after kAnswerLatency
// and are paced at the line rate (115200 baud, 11520 bytes/s); then comes the prompt "tarvik#2 "
// (it never contains "$" nor "done"). Complaints for missing files contain "cannot". The formats:
//  - "btb -f FILE KEY": "KEY=VALUE\r\n"; "btb: cannot open FILE\r\n";
//    "btb: cannot find KEY in FILE\r\n". The btb files are "key=value" lines:
//      /usr/share/btb/.boot   "boot.version=vV.RR.B" (one digit, two digits, one digit: 3.00.0 is
//                             "v3.00.0", so the loader's compacted answer "bootversionv3000" holds
//                             V at position 12, R at 13-14, B at 15) and "boot.date=YYYY-MM-DD";
//      /usr/share/btb/.fsetup "snum.val=<serial number in decimal>", "setup.model=<model value in
//                             decimal>": 16531 (0x4093) for a 4093, 16530 (0x4092) for a 4092,
//                             16529 (0x4091) for a 4092N; "setup.lang=1".
//  - "cat /usr/etc/.build" (application) and "cat /mnt/etc/.build" (data image) print the file,
//    whose first line is "Version VVrRRbBB" (two digits each, e.g. "Version 02r00b20"): after the
//    14 alphanumerics of the echoed command come exactly seven ("Version"), then V, "r", R, "b", B.
//    Missing file: "cat: cannot open FILE\r\n".
//  - "od -hc /var/.idm16c": the file holds "vVVrRRbBB\n" (e.g. "v01r04b20\n"); the dump is the
//    classic od layout, offsets in octal, 16-bit words little-endian in hexadecimal, then the
//    characters (NUL shown as "\0", line feed as "\n"):
//        "0000000    3076    7231    3430    3262    0a30\r\n"
//        "          v   0   1   r   0   4   b   2   0  \n\r\n"
//        "0000012\r\n"
//    The hexadecimal words of such a text hold no "v", "r" or "b", so the first version letters the
//    loader's scan meets are those of the character line. Missing: "od: cannot open FILE\r\n".
//  - "ls -al [DIR]": "total N", then one line per entry, "." and ".." first, then the names in
//    byte order (directories "drwxr-xr-x", size 1024):
//        "-rw-r--r--  1 root  root        47 Dec 15 10:00 .setup\r\n"
//    "ls: cannot access DIR\r\n" when the directory is not there. While /etc is unmounted its
//    mount point is an empty directory of the read-only root: writes there fail with "cannot".
//  - "df /mem": two lines, the figures separated by two tab characters:
//        "Inodes\t\t1K-blocks\t\tUsed\t\tAvail\t\tMounted on\r\n"
//        "13000\t\t15558144\t\t96\t\t15558048\t\t/mem\r\n"
//    (inodes as given to mkfs, then the size in 1-KB blocks = InstrumentConfig::memoryKiB).
//    "df: cannot stat /mem: not mounted\r\n" when nothing is mounted there.
//  - "date MMDDhhmmYYYY" sets the clock (seconds become 0); "date" prints it; both print
//    "Thu Mar 24 09:15:00 2011\r\n". A malformed argument: "date: bad date format\r\n".
//  - "boot -e /dev/hd/hdX": "erase device /dev/hd/hdX (NNNN KB)\r\nplease wait some seconds."
//    at once, then one "." per kEraseDotSeconds, then after the partition's erase time
//    "\r\nerase ok\r\n" and the prompt.
//  - "xmodem -r -k /dev/hd/hdX": see the receiver below. "touch", "rm", "cp SRC DIR|DST", "cd",
//    "mount -t ufs|ufsx DEV DIR", "umount DIR", "mkfs -t ufs|ufsx ... -d DEV" (refused while the
//    device is mounted), "stty -ixon", "prod" ("production mode on"), "shutdown [-r]",
//    "m16lsh -r -f [-p]". "mount" of a device already mounted on that point answers
//    "mount: DEV already mounted on DIR" (no "error:mount"). Unknown commands:
//    "sh: NAME: not found".
//
// Partitions. hdb, hdc, hdd, hdf each have a boot area (what "boot -e" erases, and "xmodem -r -k"
// writes; PartitionData is empty from the start of the erase, PartitionErased true from its end)
// and, for hdb (/etc), hdc (/mnt) and sd0 (/mem), a file system kept apart from it. The receiver
// refuses a partition whose boot area was not erased since its last write
// ("xmodem: cannot write DEV: not erased"). The boot area holds every byte received, padding
// included.
//
// Versions of written images. A firmware image names its own version in its bytes, as the ASCII
// text "RL4093-VERSION=V.R.B": V, R and B in decimal, one or two digits each, and the byte after B
// neither a digit nor "." (a release embeds it as a NUL-terminated string among the program's
// constants, e.g. "RL4093-VERSION=2.0.20\0"); the first such text in the image counts. Once an
// image is completely written (or the co-processor has programmed one), the version file that
// belongs to it reports the marker's version; an image without marker removes that file, so that
// its version reads as missing ("cannot"), never as the version of the image it replaced:
//   hdb, bootloader     /usr/share/btb/.boot ("boot.version") and the boot banner. Its version
//                       text has one digit for V and for B: a marker beyond 9 there counts as none;
//   hdc, application    /usr/etc/.build;
//   hdd, data image     /mnt/etc/.build, on the file system of hdc (mounted or not): hdd holds no
//                       file system of its own, and the one of hdc, which keeps the adjustment's
//                       copy too, is mounted on /mnt by an update but never re-created;
//   hdf, bootstrap      none: the bootstrap has no version file;
//   co-processor        /var/.idm16c; the marker is looked for in the data of the S-records it
//                       programmed, records that follow each other in address counting as one
//                       (the S0 header never reaches the flash, so a version there would be lost).
// Erases take the version away as they take the image: from the start of "boot -e DEV" the
// version file of DEV (the list above) is gone, and the bootloader's banner names no version while
// hdb is erased; the co-processor's loses its version file when an erase takes bytes out of its
// flash (erasing a blank block changes nothing). A version comes back only with an image written
// again. A cancelled, refused or oversized image changes nothing more. An instrument that nothing
// was erased in or written to reports the versions of its InstrumentConfig (and of its
// cannot-version-files fault).
//
// XMODEM receiver ("xmodem -r -k DEV"). Sends "C" at once and every kXmodemCRetrySeconds (at most
// kXmodemCRetries times, then "xmodem: no sender" and the prompt). Accepts STX (1024) and SOH (128)
// blocks with CRC-16/XMODEM, ACKs good blocks, ACKs and drops a repeated block, NAKs a bad CRC, a
// bad complement or a block cut short (kXmodemByteTimeout of silence inside a block), cancels
// (CAN CAN) on a block out of sequence or after kXmodemMaxErrors errors in a row. EOT: ACK, then
// "\r\nxmodem: N bytes written to DEV\r\n" and the prompt; cancelled: "\r\nxmodem: cancelled:
// WHY\r\n" and the prompt (the partition keeps nothing of a cancelled transfer).
//
// Co-processor loader tool. "m16lsh -r -f" resets the co-processor and returns to the shell;
// "m16lsh -r -f -p" stays in the tool's menu. It prints "m16lsh: reset M16C, please wait some
// seconds\r\n", resets the co-processor for kM16ResetSeconds, prints "full transparent mode\r\n"
// and (with -p) the menu ending in the prompt "BL#2> ". Nothing it prints before that "#" holds the
// letters "bl" in any case. Keys (no line ending needed; "\r" prints the menu again, "\n" is
// ignored):
//  "8" digit "o": erases flash block 0-7, answers "Erasing sector N ... Ok\r\n" and "BL#2> "
//        (nothing printed between "8" and that "Ok" holds the letter k);
//  "1": check, answers the echo "1" and ten lines "Block N : Ok" (N 0-7, "NG" when the block is not
//        blank), "IdCode : Ok", "Status : Ok";
//  "4" "o": download: "Start XMODEM (checksum) download\r\n", then a NAK at once and every 10 s
//        (6 times) until the first block; receives 128-byte SOH blocks with the 8-bit
//        sum, parses the S-records (S0 header, S1/S2/S3 data, S5/S6 count, S7/S8/S9 end; whatever
//        follows the end record is ignored) into the flash, and after EOT answers ACK and
//        "\r\nProgramming flash ... OK\r\n" or "\r\nProgramming flash ... ERROR: <reason>\r\n"
//        (bad record checksum, address outside the flash, byte not blank);
//  "9": leaves the tool, back to the shell prompt.
// The co-processor flash spans kM16FlashBase .. kM16FlashBase + 8 * kM16BlockSize - 1 (8 blocks
// of 32 KB, block i from kM16FlashBase + i * kM16BlockSize); erased bytes read 0xFF. It leaves the
// factory with firmware in blocks 0-2. A refused image leaves the flash as it was.
//
// Faults (InstrumentConfig::faults, "name" or "name=param"; see AddFault):
//   no-erase-device          the erase output says "erasing /dev/hd/hdX" instead of "erase device"
//   ok-split                 the erase's final "ok" comes as "o", 4 s of silence, then "k"
//   nak=B[xN]                the XMODEM-1K receiver NAKs block B (1-based) N times (default 1)
//   can=B                    the XMODEM-1K receiver cancels when block B arrives
//   m16-nak=B[xN], m16-can=B the same for the co-processor download
//   m16-silent               after "m16lsh" resets the co-processor nothing answers any more (no
//                            menu, no shell) until a key-held restart
//   m16-no-menu              the loader tool never shows its menu; it swallows input until
//                            Ctrl-C (0x03) or a restart
//   no-prompt-after-restart[=K]  restart number K (1-based; every restart without K) ends its
//                            boot text without the prompt; the next line gets it
//   error-mount=DIR          "mount ... DIR" answers "mount: error:mount DEV on DIR" and fails
//   cannot-version-files[=LIST]  the version files are missing; LIST is a comma list of
//                            boot, fsetup, appli, data, m16c (default: all)
//   model-4092               the model value is 0x4092 (the USB description is left as configured)
//   old-bootloader-1, old-bootloader-2   bootloader version 1.05.3 resp. 2.10.1
//   df-size=N                "df /mem" reports N 1-KB blocks (e.g. df-size=8300000)
//   no-adjust-in-mnt         "/mnt" holds no ".adjust"
//   nul-bytes[=P]            a NUL byte after every P-th byte of text output (default 3)
//   pull-cable=N             the cable is pulled once N bytes have crossed the line (both
//                            directions counted): every later read and write fails (PullCable
//                            does the same at once)
// Unknown names or malformed parameters make AddFault (and the Instrument constructor) throw
// std::invalid_argument; so does a malformed InstrumentConfig::clockStart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ftdi.h"
#include "platform/serial_peer.h"

namespace rl::sim {

inline constexpr double kAnswerLatency = 0.02;      // seconds before a shell answer starts
inline constexpr double kBytesPerSecond = 11520.0;  // 115200 baud, 8N1
inline constexpr std::size_t kReceiveQueueBytes = 4096;
inline constexpr double kEraseDotSeconds = 2.0;
inline constexpr double kXmodemCRetrySeconds = 3.0;
inline constexpr int kXmodemCRetries = 20;
inline constexpr double kXmodemByteTimeout = 10.0;
inline constexpr int kXmodemMaxErrors = 10;
inline constexpr double kM16ResetSeconds = 2.0;
inline constexpr std::uint32_t kM16FlashBase = 0x0C0000;
inline constexpr std::uint32_t kM16BlockSize = 0x8000;
inline constexpr int kM16Blocks = 8;

inline constexpr std::string_view kPrompt = "tarvik#2 ";
inline constexpr std::string_view kM16Prompt = "BL#2> ";

// USB product strings of the converter inside the instrument.
inline constexpr std::string_view kDescription4093 = "R.L 4093 Installation Controller";
inline constexpr std::string_view kDescriptionGeneric = "USB <-> Serial";
// The sibling model refused at discovery: its description must hold no letter n at all.
inline constexpr std::string_view kDescription4092 = "R.L 4092 USB";
inline constexpr std::string_view kDescription4092N = "RL 4092N";

struct Version {
  int v = 0;
  int r = 0;
  int b = 0;
  friend bool operator==(const Version&, const Version&) = default;
};

struct Fault {
  std::string name;
  std::string param;  // "" when none
};

enum class StartState {
  kBootShell,    // running its bootloader shell (the operator started it with the keys held)
  kApplication,  // running its application; the shell is on the line only with a marker file
  kHalted,       // off until OK is pressed
};

struct InstrumentConfig {
  std::string usbDescription = std::string(kDescription4093);
  std::string usbSerialNumber = "FT4093A1";
  long serialNumber = 4093117;
  int model = 4093;  // 4093, 4092 or 4091 (a 4092N); the setup file holds 0x<model>
  Version bootloader{3, 0, 0};
  Version application{2, 0, 20};
  Version dataImage{1, 0, 9};
  Version coprocessor{1, 4, 20};
  long memoryKiB = 15558144;  // size of the measurement memory in 1-KB blocks
  // Erase time of each partition's boot area, seconds.
  std::map<std::string, double> eraseSeconds{
      {"/dev/hd/hdb", 40.0}, {"/dev/hd/hdc", 60.0}, {"/dev/hd/hdd", 30.0}, {"/dev/hd/hdf", 20.0}};
  // From the start of a restart to the prompt. The loader probes the prompt about 17 s after
  // "shutdown -r" and sends its next command 22 s after it, so longer restarts break it.
  double restartSeconds = 12.0;
  double m16EraseSecondsPerBlock = 1.5;
  double m16ProgramSeconds = 3.0;  // programming after the download's EOT
  StartState start = StartState::kBootShell;
  // Contents of the adjustment file in /mnt (restored into /etc by the update) and in /etc.
  std::string adjustment = "ADJ 4093 gain=1.00213 offset=-0.00042 crc=5A1C\n";
  std::vector<Fault> faults;
  std::string clockStart = "2025-12-15 10:00:00";  // instrument clock at program time 0
  // The line in (see "The line in" above): bytes per instrument second, 0 for no pacing.
  double receiveBytesPerSecond = kBytesPerSecond;
  std::size_t receiveQueueBytes = kReceiveQueueBytes;

  // Parses "name" or "name=param" and appends it; applies the presets (model-4092,
  // old-bootloader-*, df-size, ...) to the fields above. Throws std::invalid_argument.
  void AddFault(std::string_view text);
  bool HasFault(std::string_view name) const;
  const Fault* FindFault(std::string_view name) const;
};

// The version marker a firmware image carries (see "Versions of written images" above): the
// version of the first well-formed marker in `bytes`, or nullopt.
inline constexpr std::string_view kVersionMarker = "RL4093-VERSION=";
std::optional<Version> FindVersionMarker(std::span<const std::uint8_t> bytes);

// The contents the version files get for the given versions (also used by the demo).
std::string BootFileText(const Version& bootloader);
std::string FsetupFileText(long serialNumber, int model);
std::string BuildFileText(const Version& version);  // /usr/etc/.build and /mnt/etc/.build
std::string Idm16cFileText(const Version& coprocessor);

// The converter the instrument presents on USB (for an InjectedLister).
Converter DescribeConverter(const InstrumentConfig& config, std::string devicePath);

struct Counters {
  int restarts = 0;      // boots begun (any cause)
  int erases = 0;        // "boot -e" runs completed
  int transfers = 0;     // XMODEM-1K transfers completed (EOT acknowledged)
  int m16Erases = 0;     // co-processor blocks erased
  int m16Downloads = 0;  // co-processor downloads programmed successfully
  int commands = 0;      // shell lines executed (empty lines included)
  long overruns = 0;     // bytes written while the receive queue was full, lost
};

enum class RunState { kShell, kApplication, kRestarting, kHalted, kBusy, kXmodem, kM16Tool, kHung };

// Thread-safe: every call takes the instrument's lock.
class Instrument : public SerialPeer {
 public:
  explicit Instrument(InstrumentConfig config = {});
  ~Instrument() override;
  Instrument(const Instrument&) = delete;
  Instrument& operator=(const Instrument&) = delete;

  // --- SerialPeer ---
  void Receive(std::span<const std::uint8_t> bytes, double now) override;
  void Advance(double now) override;
  std::size_t Take(std::span<std::uint8_t> out) override;
  void DiscardPending() override;
  double NextEventTime() const override;
  bool LinkUp() const override;
  void DiscardUnsent(double now) override;
  // Room left in the receive queue once what has arrived by `now` has left it.
  std::size_t ReceiveRoom(double now) override;

  // --- The operator (a scripted one in tests) ---
  // The four keys pressed together reset the instrument at once, whatever it does (shell, tool,
  // transfer, application, halt), and the OK key held with them makes it start in its bootloader
  // shell. Like HoldOkKey, the keys count as released once that boot has seen them.
  void HoldFourKeys(double now);
  // Holds OK until the next boot's key check: halted, the instrument starts; restarting, it comes
  // up in its bootloader shell; running, the next restart does. Without it (and without the four
  // keys) a restart starts the application (see the top of this file).
  void HoldOkKey(double now);
  void ReleaseKeys(double now);
  void PullCable(double now);

  // --- Inspection ---
  const InstrumentConfig& Config() const;
  RunState State() const;
  bool InBootMode() const;  // the last boot saw a key held
  // Boot area of "/dev/hd/hdb" etc. (empty when unknown partition).
  std::vector<std::uint8_t> PartitionData(std::string_view device) const;
  bool PartitionErased(std::string_view device) const;
  // File contents by absolute path ("/etc/.adjust"); nullopt when absent (or not mounted).
  std::optional<std::string> FileContents(std::string_view path) const;
  std::vector<std::string> ListDir(std::string_view dir) const;  // names, sorted
  bool IsMounted(std::string_view dir) const;
  // True when "/etc/.adjust" exists and holds the adjustment the instrument was built with.
  bool AdjustmentSurvived() const;
  // Co-processor flash bytes from `address` (0xFF where erased).
  std::vector<std::uint8_t> M16Flash(std::uint32_t address, std::size_t count) const;
  bool M16BlockBlank(int block) const;
  // Instrument clock as "YYYY-MM-DD hh:mm:ss" at program time `now`.
  std::string ClockText(double now) const;
  Counters Count() const;
  bool ProductionMode() const;  // "prod" was given since the last restart
  // Everything the instrument received, as text (for test diagnostics).
  std::string ReceivedLog() const;

  // --- Kept between runs (sim/state_file.h keeps it in a file) ---
  // What the instrument keeps while it is off, as JSON text: each partition's boot area and
  // whether it is erased, the bootloader's version, every file system's files, the co-processor's
  // flash, the clock and the adjustment it was built with. What lives only while it runs (the
  // line, the shell's directory, the mounts, a transfer or an erase under way, the counters) is not
  // kept: an erase that had not ended leaves its partition neither whole nor erased.
  std::string SaveState() const;
  // For an instrument not served yet: takes what a saved state holds in place of its factory state
  // and switches on as InstrumentConfig::start says, its clock going on from the saved time. The
  // configuration's versions, model, serial number and the faults that shape a new instrument
  // (FaultShapesNewInstrument) then play no part. Returns "" or why the text is refused; a refused
  // text leaves the instrument as it was.
  std::string LoadState(std::string_view json);

  // --- Set-up by tests ---
  void WriteFile(std::string_view path, std::string contents);
  void RemoveFile(std::string_view path);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Builds an instrument and makes `port` of the in-process backend lead to it.
std::shared_ptr<Instrument> AttachInstrument(InProcessSerialBackend& backend, int port,
                                             InstrumentConfig config = {});

}  // namespace rl::sim
