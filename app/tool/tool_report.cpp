// rl4093-tool report: a run record (the JSON file a run leaves beside its dated log) as text a
// technician or the support department reads, whatever language the run was in.
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "app/tool/tool.h"
#include "platform/cp1252.h"
#include "update/run_record.h"

namespace rl::tool {
namespace {

// Version text, or "not read" when the loader did not obtain that version.
std::string OrNotRead(const std::optional<VersionTriplet>& v) { return v ? v->Text() : "not read"; }

// The record keeps its texts in the loader's code page; the terminal gets UTF-8.
std::string Shown(const std::string& text) { return Utf8FromCp1252(text); }

// Writes every section in a fixed order. Empty lists print " none" on their heading line, so a
// reader can tell an empty section from a missing one.
void Print(const RunRecord& r, std::ostream& out) {
  out << "Run record of the R.L 4093 loader " << r.loader_version << "\n"
      << "Operation:        " << r.kind << "\n"
      << "Result:           " << r.result << "\n"
      << "Started:          " << r.started << "\n"
      << "Ended:            " << r.ended << "\n"
      << "Computer:         " << Shown(r.host) << "\n"
      << "Port:             " << Shown(r.port) << "\n"
      << "Language:         " << r.language << "\n"
      << "Serial number:    "
      << (r.instrument.serial ? std::to_string(*r.instrument.serial) : "not read") << "\n"
      << "Model:            "
      << (r.instrument.model ? std::to_string(*r.instrument.model) : "not read") << "\n"
      << "USB description:  " << Shown(r.instrument.usb_description) << "\n";
  // The release block appears only when the record has a release. ReleaseUnsigned takes precedence
  // over the stored verdict and shows "UNSIGNED".
  if (r.release)
    out << "Release:          " << (r.release->name.empty() ? "(no name)" : Shown(r.release->name))
        << "\n"
        << "Signature:        " << (ReleaseUnsigned(r) ? "UNSIGNED" : r.release->verdict) << "\n"
        << "Signing key:      " << (r.release->key.empty() ? "none" : r.release->key) << "\n";
  out << "Versions:         before -> after\n"
      << "  bootloader      " << OrNotRead(r.versions_before.bootloader) << " -> "
      << OrNotRead(r.versions_after.bootloader) << "\n"
      << "  application     " << OrNotRead(r.versions_before.application) << " -> "
      << OrNotRead(r.versions_after.application) << "\n"
      << "  data            " << OrNotRead(r.versions_before.data) << " -> "
      << OrNotRead(r.versions_after.data) << "\n"
      << "  co-processor    " << OrNotRead(r.versions_before.coprocessor) << " -> "
      << OrNotRead(r.versions_after.coprocessor) << "\n";
  // Each image shows its size, its SHA-256 or "unknown", and whether it was written.
  out << "Images:" << (r.images.empty() ? " none" : "") << "\n";
  for (const RecordedImage& image : r.images)
    out << "  " << Shown(image.name) << "  " << image.size << " bytes  sha256 "
        << (image.sha256.empty() ? "unknown" : image.sha256)
        << (image.written ? "  written" : "  not written") << "\n";
  out << "Steps:" << (r.steps.empty() ? " none" : "") << "\n";
  for (const RecordedStep& step : r.steps)
    out << "  " << step.name << "  " << step.started << "  " << step.seconds << " s  "
        << step.result << "\n";
  out << "Warnings:" << (r.warnings.empty() ? " none" : "") << "\n";
  for (const std::string& w : r.warnings) out << "  " << Shown(w) << "\n";
  if (r.failure)
    out << "Failure:          step " << r.failure->step << ": " << Shown(r.failure->cause) << "\n";
  // Lists are joined with ", "; an empty erased list prints "nothing".
  if (r.instrument_state) {
    std::string erased;
    for (const std::string& piece : r.instrument_state->erased_not_rewritten)
      erased += (erased.empty() ? "" : ", ") + piece;
    out << "Instrument left with:\n"
        << "  erased, not rewritten:    " << (erased.empty() ? "nothing" : erased) << "\n"
        << "  marker files may remain:  " << (r.instrument_state->markers_may_remain ? "yes" : "no")
        << "\n"
        << "  adjustment file:          " << r.instrument_state->adjustment_file << "\n";
    // This line is printed only when some erase was not confirmed.
    if (!r.instrument_state->erase_not_confirmed.empty()) {
      std::string asked;
      for (const std::string& piece : r.instrument_state->erase_not_confirmed)
        asked += (asked.empty() ? "" : ", ") + piece;
      out << "  erase not confirmed:      " << asked << "\n";
    }
  }
  // The pieces the run touched, as the loader knows them.
  out << "Pieces:\n";
  // Walks every piece by index, cast to the Piece enum, for 0 to kPieceCount-1. Pieces still
  // kAsFound are skipped.
  for (std::size_t i = 0; i < kPieceCount; ++i) {
    const Piece piece = static_cast<Piece>(i);
    const PieceEntry& e = r.pieces[piece];
    if (e.state == PieceState::kAsFound) continue;
    out << "  " << PieceName(piece) << "  " << PieceStateName(e.state);
    // The arrow is shown only when a version was found or written; "-" stands for nothing written.
    if (e.found || e.written)
      out << "  " << OrNotRead(e.found) << " -> " << (e.written ? e.written->Text() : "-");
    out << "\n";
  }
  // Names the pieces rewritten and the record of the earlier run they were recovered from.
  if (r.recovery) {
    std::string pieces;
    for (const std::string& piece : r.recovery->pieces)
      pieces += (pieces.empty() ? "" : ", ") + piece;
    out << "Recovery:         " << pieces << " rewritten after " << Shown(r.recovery->record)
        << "\n";
  }
}

// Takes exactly one FILE.json. A file that cannot be opened and text that ParseRunRecord rejects
// both return kExitFailed with a message on stderr; otherwise the report goes to stdout.
int Report(const std::vector<std::string>& args) {
  Options o = ParseOptions(args, {});
  if (!o.error.empty()) return UsageError("report", o.error);
  if (o.positional.size() != 1) return UsageError("report", "give exactly one FILE.json");
  const std::string& path = o.positional[0];
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::cerr << "rl4093-tool: " << path << ": cannot be read\n";
    return kExitFailed;
  }
  // The extra parentheses keep the declaration from being parsed as a function; the whole file is
  // read as bytes.
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  RunRecord record;
  std::string why;
  if (!ParseRunRecord(text, &record, &why)) {
    std::cerr << "rl4093-tool: " << path << ": not a run record: " << why << "\n";
    return kExitFailed;
  }
  Print(record, std::cout);
  std::cout.flush();
  return kExitOk;
}

// Registers "report" with its usage line when the program starts.
const RegisterSubcommand kReport("report",
                                 "report FILE.json   (a run record of the loader, as text)",
                                 Report);

}  // namespace
}  // namespace rl::tool
