/*
 * Answers what a run did to each piece, from the PieceTable's states alone. The name tables are
 * indexed by enum value, so the names convert both ways. Every firmware query goes through
 * Firmware with a different state test, so its result keeps the order in which a run writes the
 * pieces. Aim and MarkerRemoval change entries directly.
 */
#include "update/pieces.h"

#include <algorithm>

namespace rl {

namespace {

// Indexed by Piece's value: the order must follow the enum, or PieceName and PieceNamed give the
// wrong piece.
constexpr std::string_view kPieceNames[kPieceCount] = {
    kPieceBootloader,        kPieceBootstrap,     kPieceApplication, kPieceData,
    kPieceCoprocessor,       kPieceConfiguration, kPieceAdjustment,  kPieceAdjustmentCopy,
    kPieceMeasurementMemory, kPieceSettings,      kPieceMarkers,     kPieceClock};

// Indexed by PieceState's value, seven names for seven states, in the enum's order.
constexpr std::string_view kStateNames[] = {"as-found", "erase-asked", "erased", "being-written",
                                            "written",  "checked",     "failed"};

bool In(PieceState state, std::initializer_list<PieceState> states) {
  return std::find(states.begin(), states.end(), state) != states.end();
}

// Walks kFirmwarePieces, so with the bootloader and the co-processor both failed the result is
// {kBootloader, kCoprocessor}, in write order.
template <class Keep>
std::vector<Piece> Firmware(const PieceTable& table, Keep keep) {
  std::vector<Piece> out;
  for (Piece piece : kFirmwarePieces)
    if (keep(table.State(piece))) out.push_back(piece);
  return out;
}

}  // namespace

void PieceTable::Aim(Piece piece, std::string_view image) {
  PieceEntry& entry = entries_[Index(piece)];
  entry.image = std::string(image);
  // An image name without a version gives none, which clears any version an earlier Aim left.
  entry.written = VersionInImageName(image);
}

void PieceTable::MarkerRemoval(bool confirmed) {
  PieceEntry& markers = entries_[Index(Piece::kMarkers)];
  // A confirmation never overrides an earlier unconfirmed removal: false then true leaves
  // kEraseAsked, which MarkersMayRemain reports.
  if (!confirmed)
    markers.state = PieceState::kEraseAsked;
  else if (markers.state != PieceState::kEraseAsked)
    markers.state = PieceState::kErased;
}

std::vector<Piece> PieceTable::ErasedNotRewritten() const {
  return Firmware(*this, [](PieceState s) {
    return In(s, {PieceState::kErased, PieceState::kBeingWritten, PieceState::kFailed});
  });
}

std::vector<Piece> PieceTable::EraseUnconfirmed() const {
  return Firmware(*this, [](PieceState s) { return s == PieceState::kEraseAsked; });
}

std::vector<Piece> PieceTable::Written() const {
  return Firmware(*this, [](PieceState s) {
    return In(s, {PieceState::kWritten, PieceState::kChecked});
  });
}

std::vector<Piece> PieceTable::RestorationLeft() const {
  std::vector<Piece> left;
  const auto leftIf = [&](Piece piece, std::initializer_list<PieceState> done) {
    if (!In(State(piece), done)) left.push_back(piece);
  };
  leftIf(Piece::kMeasurementMemory, {PieceState::kWritten, PieceState::kChecked});
  // The settings are done once erased or checked, not written.
  leftIf(Piece::kSettings, {PieceState::kErased, PieceState::kChecked});
  leftIf(Piece::kConfiguration, {PieceState::kWritten, PieceState::kChecked});
  // The adjustment file is only at stake once "/etc" is being re-created.
  leftIf(Piece::kAdjustment, {PieceState::kAsFound, PieceState::kChecked});
  leftIf(Piece::kClock, {PieceState::kWritten, PieceState::kChecked});
  return left;
}

bool PieceTable::NothingChanged() const {
  // Casts every index back to Piece, relying on kPieceCount matching the enum's length.
  for (std::size_t i = 0; i < kPieceCount; ++i) {
    const Piece piece = static_cast<Piece>(i);
    // Markers come and go with every run, the clock is only set; /mnt is only read.
    if (piece == Piece::kMarkers || piece == Piece::kClock || piece == Piece::kAdjustmentCopy)
      continue;
    if (State(piece) != PieceState::kAsFound) return false;
  }
  return true;
}

bool PieceTable::AdjustmentOnlyInMnt() const {
  return In(State(Piece::kAdjustment), {PieceState::kEraseAsked, PieceState::kErased,
                                        PieceState::kBeingWritten, PieceState::kFailed});
}

std::vector<Piece> PieceTable::ToRewrite() const {
  return Firmware(*this, [](PieceState s) {
    // Every state except kAsFound and kChecked, so a written piece that was never read back is
    // rewritten too.
    return In(s, {PieceState::kEraseAsked, PieceState::kErased, PieceState::kBeingWritten,
                  PieceState::kFailed, PieceState::kWritten});
  });
}

bool IsFirmware(Piece piece) {
  return std::find(std::begin(kFirmwarePieces), std::end(kFirmwarePieces), piece) !=
         std::end(kFirmwarePieces);
}

std::string_view PieceName(Piece piece) { return kPieceNames[static_cast<std::size_t>(piece)]; }

std::string_view PieceStateName(PieceState state) {
  return kStateNames[static_cast<std::size_t>(state)];
}

std::optional<Piece> PieceNamed(std::string_view name) {
  for (std::size_t i = 0; i < kPieceCount; ++i)
    if (kPieceNames[i] == name) return static_cast<Piece>(i);
  return std::nullopt;
}

std::optional<PieceState> PieceStateNamed(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kStateNames); ++i)
    if (kStateNames[i] == name) return static_cast<PieceState>(i);
  return std::nullopt;
}

}  // namespace rl
