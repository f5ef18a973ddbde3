// What the loader knows of every piece of the instrument it touches: the firmware partitions and
// the co-processor flash, what the restoration re-creates (configuration partition, adjustment
// file, measurement memory, settings), the copy of the adjustment file kept in /mnt, the marker
// files and the clock.
//
// A piece changes state only in the step that acts on it, and only from what the instrument
// answered: an erase the instrument refused never makes a piece "erased", a transfer that broke off
// leaves it "failed". The lights of the window, the end messages, the run record, the service
// report and the next run's recovery all read this table rather than deciding on their own.
//
// A plain value: the run that owns it (today its record) copies it freely.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rl {

// A firmware triplet as the instrument reported it, or as an image's name carries it.
struct VersionTriplet {
  int v = 0, r = 0, b = 0;
  std::string Text() const;  // "V.R.B"
  friend bool operator==(const VersionTriplet&, const VersionTriplet&) = default;
};

// The version an image's file name carries: "application_v02r00b20.elf" gives 2.0.20,
// "bootloader_V_3_00_0.elf" 3.0.0; none for a name without one ("hddimg_a0568.bin").
std::optional<VersionTriplet> VersionInImageName(std::string_view name);

enum class Piece {
  kBootloader,         // /dev/hd/hdb: the 5.55.5 step and the final bootloader
  kBootstrap,          // /dev/hd/hdf
  kApplication,        // /dev/hd/hdc
  kData,               // /dev/hd/hdd
  kCoprocessor,        // the co-processor's flash
  kConfiguration,      // the configuration partition "/etc"
  kAdjustment,         // the adjustment file "/etc/.adjust"
  kAdjustmentCopy,     // its copy "/mnt/.adjust", from which it is restored
  kMeasurementMemory,  // "/dev/hd/sd0" on "/mem"
  kSettings,           // "/etc/.setup" and "/etc/.bsetup"
  kMarkers,            // "/etc/key.cfg", "/etc/.no_mdbfsd", "/etc/.prod"
  kClock,
};
inline constexpr std::size_t kPieceCount = 12;

enum class PieceState {
  kAsFound,       // untouched by this run
  kEraseAsked,    // an erase (or a removal) was asked and not confirmed
  kErased,        // the instrument confirmed the erase
  kBeingWritten,  // a transfer (or a re-creation) is under way
  kWritten,       // the instrument took it whole
  kChecked,       // read back, or seen working, as written
  kFailed,        // a transfer or a copy that broke off
};

struct PieceEntry {
  PieceState state = PieceState::kAsFound;
  std::optional<VersionTriplet> found;    // the version the run found, when it has one
  std::optional<VersionTriplet> written;  // the version of the image being or last written
  std::string image;                      // that image's name, "" when none
  friend bool operator==(const PieceEntry&, const PieceEntry&) = default;
};

class PieceTable {
 public:
  const PieceEntry& operator[](Piece piece) const { return entries_[Index(piece)]; }
  PieceState State(Piece piece) const { return (*this)[piece].state; }

  void Set(Piece piece, PieceState state) { entries_[Index(piece)].state = state; }
  void SetFound(Piece piece, const std::optional<VersionTriplet>& version) {
    entries_[Index(piece)].found = version;
  }
  void SetWritten(Piece piece, const std::optional<VersionTriplet>& version) {
    entries_[Index(piece)].written = version;
  }
  // `image` is to be written into `piece`: the entry names it and the version it carries.
  void Aim(Piece piece, std::string_view image);
  // A marker removal answered (`confirmed`) or not: one that was not confirmed keeps the markers
  // listed as possibly left behind for the rest of the run.
  void MarkerRemoval(bool confirmed);

  // Pieces of firmware that hold no whole image: erased, being written or broken off.
  std::vector<Piece> ErasedNotRewritten() const;
  // Pieces of firmware whose erase was asked and never confirmed.
  std::vector<Piece> EraseUnconfirmed() const;
  // Pieces of firmware written (or checked) by this run.
  std::vector<Piece> Written() const;
  // What the restoration had still to do once firmware was written: the pieces it re-creates
  // that are not done yet.
  std::vector<Piece> RestorationLeft() const;
  // Nothing but the markers and the clock was touched: the instrument keeps what it had.
  bool NothingChanged() const;
  bool MarkersMayRemain() const { return State(Piece::kMarkers) == PieceState::kEraseAsked; }
  // "/etc" was (or may have been) re-created and the adjustment file not seen back in it: its
  // only copy is in /mnt.
  bool AdjustmentOnlyInMnt() const;
  // Pieces that a later run must rewrite whatever their version says: not known to hold what was
  // written into them (erase asked, erased, being written, failed, or written and never checked).
  std::vector<Piece> ToRewrite() const;

  friend bool operator==(const PieceTable&, const PieceTable&) = default;

 private:
  static std::size_t Index(Piece piece) { return static_cast<std::size_t>(piece); }
  std::array<PieceEntry, kPieceCount> entries_{};
};

// The firmware pieces, in the order a run writes them.
inline constexpr Piece kFirmwarePieces[] = {Piece::kBootloader, Piece::kBootstrap,
                                            Piece::kApplication, Piece::kData, Piece::kCoprocessor};
bool IsFirmware(Piece piece);

// The names the record gives the pieces: stable, in English.
inline constexpr std::string_view kPieceBootloader = "bootloader";    // /dev/hd/hdb
inline constexpr std::string_view kPieceBootstrap = "bootstrap";      // /dev/hd/hdf
inline constexpr std::string_view kPieceApplication = "application";  // /dev/hd/hdc
inline constexpr std::string_view kPieceData = "data";                // /dev/hd/hdd
inline constexpr std::string_view kPieceCoprocessor = "co-processor";
inline constexpr std::string_view kPieceConfiguration = "configuration";
inline constexpr std::string_view kPieceAdjustment = "adjustment-file";
inline constexpr std::string_view kPieceAdjustmentCopy = "adjustment-copy";
inline constexpr std::string_view kPieceMeasurementMemory = "measurement-memory";
inline constexpr std::string_view kPieceSettings = "settings";
inline constexpr std::string_view kPieceMarkers = "markers";
inline constexpr std::string_view kPieceClock = "clock";

// The names the record gives pieces and states (stable, English): "bootloader", "co-processor",
// "adjustment-file", ...; "as-found", "erase-asked", "being-written", ...
std::string_view PieceName(Piece piece);
std::string_view PieceStateName(PieceState state);
std::optional<Piece> PieceNamed(std::string_view name);
std::optional<PieceState> PieceStateNamed(std::string_view name);

}  // namespace rl
