/*
 * Turns the record of one loader run into indented JSON and back, and into translated summary
 * lines. Text the loader keeps in CP1252 (port, host, image names, warnings, causes) is converted
 * to UTF-8 when written and back when read; the other fields pass through unchanged. Reading
 * throws inside one try block, and ParseRunRecord turns any exception into false plus an error
 * text. Records from older loaders may lack some sections: the missing ones are skipped, and
 * PiecesOf rebuilds a pieces table from their images, erased-piece list and starting versions.
 * Versions are read from exact "V.R.B" text, and also from inside image names.
 */
#include "update/run_record.h"

#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "image/preflight.h"
#include "platform/checked_number.h"
#include "platform/clock.h"
#include "platform/cp1252.h"
#include "platform/files.h"
#include "platform/ftdi.h"
#include "platform/serial.h"
#include "platform/sha256.h"
#include "platform/sysinfo.h"
#include "platform/ui.h"
#include "shell/catalogue.h"
#include "shell/log.h"
#include "shell/run_context.h"
#include "update/service_report.h"
#include "update/steps.h"

namespace rl {
namespace {

using Json = nlohmann::ordered_json;

// ---- Versions in text -------------------------------------------------------------------------

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digits at `pos` of `text` into `value`; false when there are none.
bool Number(std::string_view text, std::size_t& pos, int& value) {
  // At least one digit is needed, and reading stops at the first non-digit. More than six digits
  // are refused, which keeps n far inside int. On a refusal pos has already moved past the digits
  // read, so callers that try again must reset it.
  if (pos >= text.size() || !IsDigit(text[pos])) return false;
  long long n = 0;
  for (; pos < text.size() && IsDigit(text[pos]); ++pos) {
    n = n * 10 + (text[pos] - '0');
    if (n > 999999) return false;
  }
  value = static_cast<int>(n);
  return true;
}

// Only the text character is lowered, so `lower` must be given in lower case. pos moves only on a
// match.
bool Letter(std::string_view text, std::size_t& pos, char lower) {
  if (pos >= text.size() || std::tolower(static_cast<unsigned char>(text[pos])) != lower)
    return false;
  ++pos;
  return true;
}

// The whole text must be digits.digits.digits, with nothing before or after. "2.0.20" gives
// {2,0,20}, while "2.0" and "2.0.20 " give nullopt. Leading zeros are accepted: "02.00.20" also
// gives {2,0,20}, which Text() writes back as "2.0.20".
std::optional<VersionTriplet> ParseVersionText(std::string_view text) {
  VersionTriplet t;
  std::size_t pos = 0;
  if (Number(text, pos, t.v) && pos < text.size() && text[pos++] == '.' && Number(text, pos, t.r) &&
      pos < text.size() && text[pos++] == '.' && Number(text, pos, t.b) && pos == text.size())
    return t;
  return std::nullopt;
}

// ---- JSON --------------------------------------------------------------------------------------

Json Utf8(const std::string& text) { return Utf8FromCp1252(text); }
// get<std::string> throws when the value is not a JSON string. ParseRunRecord catches that and
// refuses the record.
std::string Local(const Json& j) { return Cp1252FromUtf8(j.get<std::string>()); }

// A version that was not read is written as JSON null. VersionFrom reads that null back as
// nullopt.
Json VersionJson(const std::optional<VersionTriplet>& v) {
  return v ? Json(v->Text()) : Json(nullptr);
}

Json VersionsJson(const InstrumentVersions& v) {
  Json j = Json::object();
  j["bootloader"] = VersionJson(v.bootloader);
  j["application"] = VersionJson(v.application);
  j["data"] = VersionJson(v.data);
  j["coprocessor"] = VersionJson(v.coprocessor);
  return j;
}

// The key must be present, or at() throws. Null means "not read", and any other string must be
// V.R.B or the key is named in the refusal.
std::optional<VersionTriplet> VersionFrom(const Json& j, const char* key) {
  const Json& value = j.at(key);
  if (value.is_null()) return std::nullopt;
  const auto parsed = ParseVersionText(value.get<std::string>());
  if (!parsed) throw std::runtime_error(std::string("\"") + key + "\" is not a version V.R.B");
  return parsed;
}

// A whole number of the record, `name` being the field as the refusal names it. A fraction, an
// exponent (1e10 is read as a fraction), a text or a value the field cannot hold is refused:
// converting it would wrap or be undefined.
template <class T>
T WholeNumber(const Json& value, const std::string& name, T min, T max) {
  // The unsigned test comes first because nlohmann also reports unsigned values as integers.
  // Reading them as uint64 keeps values above the int64 maximum, such as a huge image size, from
  // being misread. Floats and strings take neither branch, so the fault stays kNotAnInteger.
  T out{};
  NumberFault fault = NumberFault::kNotAnInteger;
  if (value.is_number_unsigned())
    fault = NarrowInteger(value.get<std::uint64_t>(), &out, min, max);
  else if (value.is_number_integer())
    fault = NarrowInteger(value.get<std::int64_t>(), &out, min, max);
  if (fault == NumberFault::kNotAnInteger)
    throw std::runtime_error("\"" + name + "\" is not a whole number: " + value.dump());
  if (fault == NumberFault::kOutOfRange)
    throw std::runtime_error("\"" + name + "\" is out of range (" + std::to_string(min) + " to " +
                             std::to_string(max) + "): " + value.dump());
  return out;
}

// The length of a step in seconds: a number, not below 0.
double Seconds(const Json& value, const std::string& name) {
  // Integers count as numbers here too, so 3 and 2.5 are accepted. -0.1 is refused, and so is the
  // string "3".
  if (!value.is_number())
    throw std::runtime_error("\"" + name + "\" is not a number: " + value.dump());
  const double seconds = value.get<double>();
  if (!std::isfinite(seconds) || seconds < 0)
    throw std::runtime_error("\"" + name + "\" is out of range (0 or more): " + value.dump());
  return seconds;
}

// All four keys must be present, even when their values are null.
InstrumentVersions VersionsFrom(const Json& j) {
  return {VersionFrom(j, "bootloader"), VersionFrom(j, "application"), VersionFrom(j, "data"),
          VersionFrom(j, "coprocessor")};
}

// The map is built once, on the first call. Step, piece and kind names all share it, and a name
// with no table gives nullptr.
const MessageTable* StepTable(std::string_view name) {
  static const std::map<std::string_view, const MessageTable*> tables{
      {kStepIdentification, &RecIdentification},
      {kStepPreparation, &RecPreparation},
      {kStepStart, &RecDemarrage},
      {kStepBootloader, &RecBootloader},
      {kStepApplication, &RecApplication},
      {kStepData, &RecDonnees},
      {kStepCoprocessor, &RecCoprocesseur},
      {kStepRestoration, &RecRestauration},
      {kStepRestart, &RecRedemarrage},
      {kStepReboot4, &RecRedemarrage4},
      {kStepRebootOk, &RecRedemarrageOk},
      {kStepCleanup, &RecNettoyage},
      {kStepRelease, &RecControleVersion},
      {kPieceBootstrap, &RecBootstrap},
      {kPieceConfiguration, &PceConfiguration},
      {kPieceAdjustment, &PceAjustement},
      {kPieceAdjustmentCopy, &PceCopieAjustement},
      {kPieceMeasurementMemory, &PceMemoire},
      {kPieceSettings, &PceReglages},
      {kPieceMarkers, &PceMarqueurs},
      {kPieceClock, &PceHorloge},
      {kKindUpdate, &RecKindMaj},
      {kKindCleanup, &RecKindNettoyage}};
  const auto it = tables.find(name);
  return it == tables.end() ? nullptr : it->second;
}

// A step, piece or kind named in the current language; an unknown name as it is.
std::string Named(std::string_view name) {
  const MessageTable* table = StepTable(name);
  return table ? Msg(*table) : std::string(name);
}

// A result this loader does not know is shown as it was written.
std::string ResultWord(std::string_view result) {
  if (result == kResultSuccess) return Msg(RecResSucces);
  if (result == kResultWarnings) return Msg(RecResAvert);
  if (result == kResultAborted) return Msg(RecResInterrompu);
  if (result == kResultRefused) return Msg(RecResRefuse);
  if (result == kResultImpossible) return Msg(RecResImpossible);
  return std::string(result);
}

std::string OrNotRead(const std::optional<VersionTriplet>& v) {
  return v ? v->Text() : Msg(RecNonLu);
}

// The final return is reached only for a value outside the listed states.
const MessageTable& StateTable(PieceState state) {
  switch (state) {
    case PieceState::kAsFound:
      return PceTelQuel;
    case PieceState::kEraseAsked:
      return PceEffacementDemande;
    case PieceState::kErased:
      return PceEfface;
    case PieceState::kBeingWritten:
      return PceEnEcriture;
    case PieceState::kWritten:
      return PceEcrit;
    case PieceState::kChecked:
      return PceVerifie;
    case PieceState::kFailed:
      return PceEchoue;
  }
  return PceTelQuel;
}

// ---- The pieces as JSON ------------------------------------------------------------------------

Json PiecesJson(const PieceTable& table) {
  // Every piece from 0 to kPieceCount-1 is written, including untouched ones, each keyed by its
  // PieceName. Only firmware pieces carry versions and an image.
  Json j = Json::object();
  for (std::size_t i = 0; i < kPieceCount; ++i) {
    const Piece piece = static_cast<Piece>(i);
    const PieceEntry& e = table[piece];
    Json entry = Json::object();
    entry["state"] = std::string(PieceStateName(e.state));
    if (IsFirmware(piece)) {
      entry["version_found"] = VersionJson(e.found);
      entry["version_written"] = VersionJson(e.written);
      entry["image"] = Utf8(e.image);
    }
    j[std::string(PieceName(piece))] = entry;
  }
  return j;
}

std::optional<VersionTriplet> OptionalVersion(const Json& entry, const char* key) {
  return entry.contains(key) ? VersionFrom(entry, key) : std::nullopt;
}

PieceTable PiecesFrom(const Json& j) {
  // Pieces missing from the JSON keep the default state of a new table. Each entry present must
  // have a known state name; its image and versions are optional, and a missing version is set as
  // nullopt.
  PieceTable table;
  for (const auto& [name, entry] : j.items()) {
    const std::optional<Piece> piece = PieceNamed(name);
    // A piece a later loader knows and this one does not is left to that loader.
    if (!piece) continue;
    const std::string stateName = entry.at("state").get<std::string>();
    const std::optional<PieceState> state = PieceStateNamed(stateName);
    if (!state)
      throw std::runtime_error("\"pieces." + name + ".state\" is not a state: " + stateName);
    if (entry.contains("image")) table.Aim(*piece, Local(entry.at("image")));
    table.Set(*piece, *state);
    table.SetFound(*piece, OptionalVersion(entry, "version_found"));
    table.SetWritten(*piece, OptionalVersion(entry, "version_written"));
  }
  return table;
}

// A record written before the loader kept its pieces: what it says of them, in a table. Its
// erased pieces were erased; the pieces of the images it wrote were written.
PieceTable PiecesOfOlderRecord(const RunRecord& r) {
  // Both kImageBootStep1 and kImageBootloader map to the bootloader. When both were written, the
  // later one in r.images is the one the table aims at.
  PieceTable table;
  const std::pair<std::string_view, Piece> imagePieces[] = {
      {kImageBootStep1, Piece::kBootloader},
      {kImageBootstrap, Piece::kBootstrap},
      {kImageBootloader, Piece::kBootloader},
      {kImageApplication, Piece::kApplication},
      {kImageData, Piece::kData},
      {kImageCoprocessor, Piece::kCoprocessor}};
  for (const RecordedImage& image : r.images)
    for (const auto& [name, piece] : imagePieces)
      if (image.written && image.name == name) {
        table.Aim(piece, name);
        // A successful run read its versions back at its end.
        table.Set(piece, r.result == kResultSuccess || r.result == kResultWarnings
                             ? PieceState::kChecked
                             : PieceState::kWritten);
      }
  // This step runs after the images, so a piece listed as erased and not rewritten ends as kErased
  // even if one of its images was recorded as written.
  if (r.instrument_state) {
    for (const std::string& name : r.instrument_state->erased_not_rewritten)
      if (const std::optional<Piece> piece = PieceNamed(name))
        table.Set(*piece, PieceState::kErased);
    if (r.instrument_state->markers_may_remain) table.MarkerRemoval(false);
    // "/mnt/.adjust" is the value StateOfPieces writes while the adjustment file's only copy is in
    // "/mnt". This record is therefore read back as an erased adjustment piece.
    if (r.instrument_state->adjustment_file == "/mnt/.adjust")
      table.Set(Piece::kAdjustment, PieceState::kErased);
  }
  // Only the four firmware pieces have starting versions; the other pieces keep no found version.
  table.SetFound(Piece::kBootloader, r.versions_before.bootloader);
  table.SetFound(Piece::kApplication, r.versions_before.application);
  table.SetFound(Piece::kData, r.versions_before.data);
  table.SetFound(Piece::kCoprocessor, r.versions_before.coprocessor);
  return table;
}

}  // namespace

// Public access to StepTable for code outside this file.
const MessageTable* RecordNameTable(std::string_view name) { return StepTable(name); }

std::string RunResultWord(std::string_view result) { return ResultWord(result); }

// ---- Versions ----------------------------------------------------------------------------------

std::string VersionTriplet::Text() const {
  // No padding is added: {2,0,20} gives "2.0.20".
  return std::to_string(v) + "." + std::to_string(r) + "." + std::to_string(b);
}

// Every start position is tried from the left, and the first match wins. Letters match in either
// case, and the last number needs nothing after it. "app_v02r00b20.bin" gives {2,0,20}, and
// "V_3_00_0x" gives {3,0,0}.
std::optional<VersionTriplet> VersionInImageName(std::string_view name) {
  for (std::size_t start = 0; start < name.size(); ++start) {
    VersionTriplet t;
    std::size_t pos = start;
    // "v02r00b20"
    if (Letter(name, pos, 'v') && Number(name, pos, t.v) && Letter(name, pos, 'r') &&
        Number(name, pos, t.r) && Letter(name, pos, 'b') && Number(name, pos, t.b))
      return t;
    // "V_3_00_0"
    pos = start;
    // pos is reset to start before this line, because the first form may have moved it even though
    // it failed.
    if (Letter(name, pos, 'v') && pos < name.size() && name[pos++] == '_' &&
        Number(name, pos, t.v) && pos < name.size() && name[pos++] == '_' &&
        Number(name, pos, t.r) && pos < name.size() && name[pos++] == '_' && Number(name, pos, t.b))
      return t;
  }
  return std::nullopt;
}

// ---- File form ---------------------------------------------------------------------------------

std::string RunRecordJson(const RunRecord& r) {
  // ordered_json keeps the keys in insertion order, so files always list fields in this order.
  Json j = Json::object();
  j["run_id"] = r.run_id;
  j["loader_version"] = r.loader_version;
  j["started"] = r.started;
  j["ended"] = r.ended;
  j["kind"] = r.kind;
  j["result"] = r.result;
  j["port"] = Utf8(r.port);
  j["host"] = Utf8(r.host);
  j["language"] = r.language;
  Json instrument = Json::object();
  instrument["serial"] = r.instrument.serial ? Json(*r.instrument.serial) : Json(nullptr);
  instrument["model"] = r.instrument.model ? Json(*r.instrument.model) : Json(nullptr);
  instrument["usb_description"] = Utf8(r.instrument.usb_description);
  j["instrument"] = instrument;
  j["versions_before"] = VersionsJson(r.versions_before);
  j["versions_after"] = VersionsJson(r.versions_after);
  Json images = Json::array();
  for (const RecordedImage& image : r.images)
    images.push_back(Json{{"name", Utf8(image.name)},
                          {"size", image.size},
                          {"sha256", image.sha256},
                          {"written", image.written}});
  j["images"] = images;
  Json steps = Json::array();
  for (const RecordedStep& step : r.steps)
    steps.push_back(Json{{"name", step.name},
                         {"started", step.started},
                         {"seconds", step.seconds},
                         {"result", step.result}});
  j["steps"] = steps;
  Json warnings = Json::array();
  for (const std::string& w : r.warnings) warnings.push_back(Utf8(w));
  j["warnings"] = warnings;
  Json estimates = Json::array();
  for (const RecordedEstimate& e : r.estimates)
    estimates.push_back(Json{{"at", e.at}, {"percent", e.percent}, {"left", e.left}});
  j["estimates"] = estimates;
  j["failure"] = r.failure ? Json{{"step", r.failure->step}, {"cause", Utf8(r.failure->cause)}}
                           : Json(nullptr);
  if (r.instrument_state) {
    j["instrument_state"] = Json{{"erased_not_rewritten", r.instrument_state->erased_not_rewritten},
                                 {"markers_may_remain", r.instrument_state->markers_may_remain},
                                 {"adjustment_file", r.instrument_state->adjustment_file},
                                 {"erase_not_confirmed", r.instrument_state->erase_not_confirmed}};
  } else {
    j["instrument_state"] = nullptr;
  }
  // The pieces come from PiecesOf, so a record loaded from an older file is written with its
  // rebuilt table.
  j["pieces"] = PiecesJson(PiecesOf(r));
  j["recovery"] = r.recovery
                      ? Json{{"record", Utf8(r.recovery->record)}, {"pieces", r.recovery->pieces}}
                      : Json(nullptr);
  j["release"] = r.release ? Json{{"verdict", r.release->verdict},
                                  {"key", r.release->key},
                                  {"name", Utf8(r.release->name)}}
                           : Json(nullptr);
  // The JSON is written with two-space indentation and ends with a newline.
  return j.dump(2) + "\n";
}

// *out is assigned only after everything has been read, so a refused record leaves it untouched. A
// parse error, a missing required key, a wrong type or a range refusal all end in the catch below.
bool ParseRunRecord(std::string_view text, RunRecord* out, std::string* error) {
  try {
    const Json j = Json::parse(text);
    RunRecord r;
    // Records written before runs were named have no id.
    if (const auto id = j.find("run_id"); id != j.end()) r.run_id = id->get<std::string>();
    r.loader_version = j.at("loader_version").get<std::string>();
    r.started = j.at("started").get<std::string>();
    r.ended = j.at("ended").get<std::string>();
    r.kind = j.at("kind").get<std::string>();
    r.result = j.at("result").get<std::string>();
    r.port = Local(j.at("port"));
    r.host = Local(j.at("host"));
    r.language = j.at("language").get<std::string>();
    const Json& instrument = j.at("instrument");
    // Serial numbers and models are written by the instrument in digits: never below 0.
    if (const Json& serial = instrument.at("serial"); !serial.is_null())
      r.instrument.serial = WholeNumber<long long>(serial, "instrument.serial", 0,
                                                   std::numeric_limits<long long>::max());
    if (const Json& model = instrument.at("model"); !model.is_null())
      r.instrument.model =
          WholeNumber<int>(model, "instrument.model", 0, std::numeric_limits<int>::max());
    r.instrument.usb_description = Local(instrument.at("usb_description"));
    r.versions_before = VersionsFrom(j.at("versions_before"));
    r.versions_after = VersionsFrom(j.at("versions_after"));
    for (const Json& image : j.at("images")) {
      // The index in the prefix is the count read so far. The third image's size is therefore
      // refused as "images[2].size".
      const std::string at = "images[" + std::to_string(r.images.size()) + "].";
      r.images.push_back(
          {Local(image.at("name")),
           WholeNumber<unsigned long long>(image.at("size"), at + "size", 0,
                                           std::numeric_limits<unsigned long long>::max()),
           image.at("sha256").get<std::string>(), image.at("written").get<bool>()});
    }
    for (const Json& step : j.at("steps")) {
      const std::string at = "steps[" + std::to_string(r.steps.size()) + "].";
      r.steps.push_back({step.at("name").get<std::string>(), step.at("started").get<std::string>(),
                         Seconds(step.at("seconds"), at + "seconds"),
                         step.at("result").get<std::string>()});
    }
    for (const Json& w : j.at("warnings")) r.warnings.push_back(Local(w));
    // Records written before the duration line was kept have no estimates.
    if (const auto e = j.find("estimates"); e != j.end()) {
      for (const Json& estimate : *e) {
        const std::string at = "estimates[" + std::to_string(r.estimates.size()) + "].";
        // Percent must lie from 0 to 100. The at and left values go through Seconds, so they must
        // be finite and not negative.
        r.estimates.push_back({Seconds(estimate.at("at"), at + "at"),
                               WholeNumber<int>(estimate.at("percent"), at + "percent", 0, 100),
                               Seconds(estimate.at("left"), at + "left")});
      }
    }
    // failure and instrument_state must be present as keys, even when their values are null.
    if (const Json& f = j.at("failure"); !f.is_null())
      r.failure = RunRecord::Failure{f.at("step").get<std::string>(), Local(f.at("cause"))};
    if (const Json& s = j.at("instrument_state"); !s.is_null()) {
      RunRecord::State state;
      for (const Json& piece : s.at("erased_not_rewritten"))
        state.erased_not_rewritten.push_back(piece.get<std::string>());
      state.markers_may_remain = s.at("markers_may_remain").get<bool>();
      state.adjustment_file = s.at("adjustment_file").get<std::string>();
      // This list is optional; when it is absent, erase_not_confirmed stays empty.
      if (s.contains("erase_not_confirmed"))
        for (const Json& piece : s.at("erase_not_confirmed"))
          state.erase_not_confirmed.push_back(piece.get<std::string>());
      r.instrument_state = state;
    }
    // Records older than the pieces' table have neither of these.
    if (const auto p = j.find("pieces"); p != j.end() && !p->is_null()) r.pieces = PiecesFrom(*p);
    // A table read from the file is kept only if some piece is not as found. Otherwise it is
    // rebuilt from the older fields, so SummaryLines always has a pieces table to show.
    r.pieces = PiecesOf(r);
    if (const auto rec = j.find("recovery"); rec != j.end() && !rec->is_null()) {
      RunRecord::Recovery recovery;
      recovery.record = Local(rec->at("record"));
      for (const Json& piece : rec->at("pieces"))
        recovery.pieces.push_back(piece.get<std::string>());
      r.recovery = recovery;
    }
    // Records older than signed releases have none.
    if (const auto rel = j.find("release"); rel != j.end() && !rel->is_null())
      r.release = RunRecord::Release{rel->at("verdict").get<std::string>(),
                                     rel->at("key").get<std::string>(), Local(rel->at("name"))};
    *out = std::move(r);
    return true;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

// A stored table counts only when at least one piece has a state other than kAsFound. A table
// where every piece is as found, even one holding found versions, is replaced by the one built
// from the record's older fields.
PieceTable PiecesOf(const RunRecord& record) {
  for (std::size_t i = 0; i < kPieceCount; ++i)
    if (record.pieces.State(static_cast<Piece>(i)) != PieceState::kAsFound) return record.pieces;
  return PiecesOfOlderRecord(record);
}

// This goes the other way from PiecesOfOlderRecord: it turns a pieces table into the summary that
// older records keep.
RunRecord::State StateOfPieces(const PieceTable& pieces) {
  RunRecord::State state;
  for (Piece piece : pieces.ErasedNotRewritten())
    state.erased_not_rewritten.emplace_back(PieceName(piece));
  for (Piece piece : pieces.EraseUnconfirmed())
    state.erase_not_confirmed.emplace_back(PieceName(piece));
  state.markers_may_remain = pieces.MarkersMayRemain();
  // Until "/etc" is re-created the file stays where it always is; from then until it has been
  // seen back in "/etc", its only copy is the one in "/mnt".
  state.adjustment_file = pieces.AdjustmentOnlyInMnt() ? "/mnt/.adjust" : "/etc/.adjust";
  return state;
}

// The version suffix appears only when something is known. A found 2.0.20 with nothing written
// gives " (2.0.20 -> -)". A written 3.0.0 with no found version puts the not-read word before the
// arrow.
static std::string PieceLine(const PieceTable& pieces, Piece piece) {
  const PieceEntry& e = pieces[piece];
  std::string versions;
  if (e.found || e.written)
    versions = " (" + OrNotRead(e.found) + " -> " + (e.written ? e.written->Text() : "-") + ")";
  return MsgWith(RecPieceLigne, {Named(PieceName(piece)), Msg(StateTable(e.state))}) + versions;
}

// An unknown verdict is joined from the name, the verdict and the key word with its key, leaving
// out an empty name or key. For example, name "X" with verdict "foo" and no key gives "X, foo".
std::string ReleaseText(const RunRecord::Release& release, int lang) {
  const std::optional<ReleaseVerdict> verdict = ReleaseVerdictNamed(release.verdict);
  // A verdict a later loader knows and this one does not is shown as it was written.
  if (!verdict) {
    std::string text = release.name.empty() ? "" : release.name + ", ";
    text += release.verdict;
    if (!release.key.empty()) text += ", " + RapCleSignature[lang] + " " + release.key;
    return text;
  }
  return ReleaseDescription(release.name, *verdict, release.key, lang);
}

bool ReleaseUnsigned(const RunRecord& record) {
  // True only when a release is recorded and its verdict is exactly the name of kUnsigned.
  return record.release && record.release->verdict == ReleaseVerdictName(ReleaseVerdict::kUnsigned);
}

// The header, run fields, instrument, release, before and after versions, images, steps, warnings,
// failure, instrument state, touched pieces and recovery are listed in this fixed order. Optional
// parts add no line when absent.
std::vector<std::string> SummaryLines(const RunRecord& r) {
  std::vector<std::string> lines;
  lines.push_back("===== " + Msg(RecResume) + " =====");
  lines.push_back(MsgWith(RecLVersion, {r.loader_version}));
  lines.push_back(MsgWith(RecDebut, {r.started}));
  lines.push_back(MsgWith(RecFin, {r.ended}));
  lines.push_back(MsgWith(RecOperation, {Named(r.kind)}));
  lines.push_back(MsgWith(RecResultat, {ResultWord(r.result)}));
  lines.push_back(MsgWith(RecPort, {r.port}));
  lines.push_back(MsgWith(RecPoste, {r.host}));
  lines.push_back(MsgWith(RecLangue, {r.language}));
  lines.push_back(MsgWith(
      RecNumSerie, {r.instrument.serial ? std::to_string(*r.instrument.serial) : Msg(RecNonLu)}));
  lines.push_back(MsgWith(
      RecModele, {r.instrument.model ? std::to_string(*r.instrument.model) : Msg(RecNonLu)}));
  lines.push_back(MsgWith(RecUsb, {r.instrument.usb_description}));
  // Release text takes its language from CurrentRun().langue, while the other lines use Msg.
  if (r.release) lines.push_back(MsgWith(RelLigne, {ReleaseText(*r.release, CurrentRun().langue)}));
  // Pairs of pointers to members let one loop print the before and after versions of all four
  // firmware pieces.
  const std::pair<const MessageTable*, std::optional<VersionTriplet> InstrumentVersions::*>
      pieces[] = {{&RecBootloader, &InstrumentVersions::bootloader},
                  {&RecApplication, &InstrumentVersions::application},
                  {&RecDonnees, &InstrumentVersions::data},
                  {&RecCoprocesseur, &InstrumentVersions::coprocessor}};
  for (const auto& [name, piece] : pieces)
    lines.push_back(MsgWith(RecVersionLigne, {Msg(*name), OrNotRead(r.versions_before.*piece),
                                              OrNotRead(r.versions_after.*piece)}));
  for (const RecordedImage& image : r.images)
    lines.push_back(MsgWith(RecImageLigne, {image.name, std::to_string(image.size), image.sha256,
                                            Msg(image.written ? MsgOui : MsgNon)}));
  for (const RecordedStep& step : r.steps) {
    char seconds[32];
    // Seconds are shown with one decimal, so 12.34 prints as "12.3". snprintf truncates to the
    // 32-byte buffer.
    std::snprintf(seconds, sizeof seconds, "%.1f", step.seconds);
    lines.push_back(
        MsgWith(RecEtapeLigne, {Named(step.name), step.started, seconds,
                                Msg(step.result == kStepOk ? RecReussie : RecEchouee)}));
  }
  for (const std::string& w : r.warnings) lines.push_back(MsgWith(RecAvertissement, {w}));
  if (r.failure) lines.push_back(MsgWith(RecEchec, {Named(r.failure->step), r.failure->cause}));
  if (r.instrument_state) {
    std::string erased;
    for (const std::string& piece : r.instrument_state->erased_not_rewritten)
      erased += (erased.empty() ? "" : ", ") + Named(piece);
    lines.push_back(MsgWith(RecEfface, {erased.empty() ? Msg(RecRien) : erased}));
    lines.push_back(
        MsgWith(RecMarqueurs, {Msg(r.instrument_state->markers_may_remain ? MsgOui : MsgNon)}));
    lines.push_back(MsgWith(RecAjustement, {r.instrument_state->adjustment_file}));
  }
  // Every piece the run touched.
  for (std::size_t i = 0; i < kPieceCount; ++i) {
    const Piece piece = static_cast<Piece>(i);
    // Only pieces whose state is not kAsFound get a line.
    if (r.pieces.State(piece) != PieceState::kAsFound) lines.push_back(PieceLine(r.pieces, piece));
  }
  if (r.recovery) {
    std::string names;
    for (const std::string& piece : r.recovery->pieces)
      names += (names.empty() ? "" : ", ") + Named(piece);
    // The recovery line names the pieces taken over and the record they came from.
    lines.push_back(MsgWith(RecReprise, {names, r.recovery->record}));
  }
  return lines;
}

}  // namespace rl
