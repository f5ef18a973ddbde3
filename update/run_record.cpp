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
#include "shell/state.h"
#include "update/service_report.h"
#include "update/steps.h"

namespace rl {
namespace {

using Json = nlohmann::ordered_json;

// Record files of one dated log's stem: "-2", "-3", ... beyond the first. A folder this full
// means something else is wrong; the record is then reported as not written.
constexpr int kMaxRecordsPerStem = 999;
constexpr std::size_t kMaxDevices = 10;

// ---- Versions in text -------------------------------------------------------------------------

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digits at `pos` of `text` into `value`; false when there are none.
bool Number(std::string_view text, std::size_t& pos, int& value) {
  if (pos >= text.size() || !IsDigit(text[pos])) return false;
  long long n = 0;
  for (; pos < text.size() && IsDigit(text[pos]); ++pos) {
    n = n * 10 + (text[pos] - '0');
    if (n > 999999) return false;
  }
  value = static_cast<int>(n);
  return true;
}

bool Letter(std::string_view text, std::size_t& pos, char lower) {
  if (pos >= text.size() || std::tolower(static_cast<unsigned char>(text[pos])) != lower)
    return false;
  ++pos;
  return true;
}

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
std::string Local(const Json& j) { return Cp1252FromUtf8(j.get<std::string>()); }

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
  if (!value.is_number())
    throw std::runtime_error("\"" + name + "\" is not a number: " + value.dump());
  const double seconds = value.get<double>();
  if (!std::isfinite(seconds) || seconds < 0)
    throw std::runtime_error("\"" + name + "\" is out of range (0 or more): " + value.dump());
  return seconds;
}

InstrumentVersions VersionsFrom(const Json& j) {
  return {VersionFrom(j, "bootloader"), VersionFrom(j, "application"), VersionFrom(j, "data"),
          VersionFrom(j, "coprocessor")};
}

// ---- The current run ---------------------------------------------------------------------------

struct OpenStep {
  std::size_t index;
  double start;
};

struct Current {
  std::mutex mutex;
  RunRecord record;
  bool begun = false;
  bool attached = false;
  bool written = false;
  std::vector<OpenStep> open;
  // Pieces erased and not rewritten since, in the order they were erased.
  std::vector<std::string> erased;
  bool markersMayRemain = false;
  std::string endResult;
};

Current& Run() {
  static Current current;
  return current;
}

std::string LanguageCode() {
  switch (langue.load()) {
    case 0:
      return "fr";
    case 2:
      return "de";
    default:
      return "en";
  }
}

// The step failures are charged to: the innermost one still open, else the kind of run.
std::string FailingStep(const Current& c) {
  if (!c.open.empty()) return c.record.steps[c.open.back().index].name;
  return c.record.kind;
}

void CloseStep(Current& c, std::size_t index, bool ok) {
  for (auto it = c.open.begin(); it != c.open.end(); ++it) {
    if (it->index != index) continue;
    RecordedStep& step = c.record.steps[index];
    const double seconds = CurrentClock().Now() - it->start;
    step.seconds = static_cast<double>(static_cast<long long>(seconds * 10 + 0.5)) / 10;
    step.result = std::string(ok ? kStepOk : kStepFailed);
    if (!ok && !c.record.failure) c.record.failure = RunRecord::Failure{step.name, ""};
    c.open.erase(it);
    return;
  }
}

// The USB product string of the converter whose serial port is `port`, as the converter listing
// gives it; "" when it is not listed.
std::string DescriptionOfPort(int port) {
  if (port <= 0) return {};
  std::array<std::array<char, kFtDescriptionSize>, kMaxDevices> descriptions{};
  std::array<char*, kMaxDevices + 1> list{};
  for (std::size_t i = 0; i < kMaxDevices; ++i) list[i] = descriptions[i].data();
  std::uint32_t count = 0;
  if (FT_ListDevices(list.data(), &count, FT_LIST_ALL | FT_OPEN_BY_DESCRIPTION) != FT_OK) return {};
  for (std::size_t i = 0; i < count && i < kMaxDevices; ++i) {
    FT_HANDLE handle = nullptr;
    long number = -1;
    if (FT_Open(static_cast<int>(i), &handle) != FT_OK) continue;
    FT_GetComPortNumber(handle, &number);
    FT_Close(handle);
    if (number == port) {
      descriptions[i].back() = '\0';
      return descriptions[i].data();
    }
  }
  return {};
}

std::string PortName(int port) {
  const std::string path = PortPath(port);
  return path.empty() ? "COM" + std::to_string(port) : path;
}

// The dated log's name without its ".log": the record files share it.
std::string RecordStem() {
  std::string log = TitreLog.str();
  if (log.empty()) log = JoinPath(LogFolder(), DatedLogName(datecom.str(), heurecom.str()));
  if (log.size() > 4 && log.ends_with(".log")) log.resize(log.size() - 4);
  return log;
}

// Writes the JSON beside the dated log under the first free name; the path written, or "" with
// `why` set.
std::string WriteRecordFile(const std::string& stem, const std::string& json, std::string* why) {
  for (int n = 1; n <= kMaxRecordsPerStem; ++n) {
    const std::string path = stem + (n == 1 ? "" : "-" + std::to_string(n)) + ".json";
    const int result = WriteNewFile(path, json);
    if (result == 0) return path;
    if (result == kFileExists) continue;
    *why = std::strerror(-result);
    return {};
  }
  *why = "no free name";
  return {};
}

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
      {kPieceBootstrap, &RecBootstrap},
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

bool Succeeded(std::string_view result) {
  return result == kResultSuccess || result == kResultWarnings;
}

// The first line of a catalogue text (a cause is one line).
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace

const MessageTable* RecordNameTable(std::string_view name) { return StepTable(name); }

// ---- Versions ----------------------------------------------------------------------------------

std::string VersionTriplet::Text() const {
  return std::to_string(v) + "." + std::to_string(r) + "." + std::to_string(b);
}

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
    if (Letter(name, pos, 'v') && pos < name.size() && name[pos++] == '_' &&
        Number(name, pos, t.v) && pos < name.size() && name[pos++] == '_' &&
        Number(name, pos, t.r) && pos < name.size() && name[pos++] == '_' && Number(name, pos, t.b))
      return t;
  }
  return std::nullopt;
}

VersionWatch::VersionWatch(std::atomic<int>& v, std::atomic<int>& r, std::atomic<int>& b)
    : v_(v), r_(r), b_(b), oldV_(v.load()) {
  v_ = -1;
}

std::optional<VersionTriplet> VersionWatch::Taken() const {
  if (v_.load() < 0) return std::nullopt;
  return VersionTriplet{v_.load(), r_.load(), b_.load()};
}

void VersionWatch::Restore() {
  if (v_.load() < 0) v_ = oldV_;
}

// ---- File form ---------------------------------------------------------------------------------

std::string RunRecordJson(const RunRecord& r) {
  Json j = Json::object();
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
  j["failure"] = r.failure ? Json{{"step", r.failure->step}, {"cause", Utf8(r.failure->cause)}}
                           : Json(nullptr);
  if (r.instrument_state) {
    Json erased = Json::array();
    for (const std::string& piece : r.instrument_state->erased_not_rewritten)
      erased.push_back(piece);
    j["instrument_state"] = Json{{"erased_not_rewritten", erased},
                                 {"markers_may_remain", r.instrument_state->markers_may_remain},
                                 {"adjustment_file", r.instrument_state->adjustment_file}};
  } else {
    j["instrument_state"] = nullptr;
  }
  return j.dump(2) + "\n";
}

bool ParseRunRecord(std::string_view text, RunRecord* out, std::string* error) {
  try {
    const Json j = Json::parse(text);
    RunRecord r;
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
    if (const Json& f = j.at("failure"); !f.is_null())
      r.failure = RunRecord::Failure{f.at("step").get<std::string>(), Local(f.at("cause"))};
    if (const Json& s = j.at("instrument_state"); !s.is_null()) {
      RunRecord::State state;
      for (const Json& piece : s.at("erased_not_rewritten"))
        state.erased_not_rewritten.push_back(piece.get<std::string>());
      state.markers_may_remain = s.at("markers_may_remain").get<bool>();
      state.adjustment_file = s.at("adjustment_file").get<std::string>();
      r.instrument_state = state;
    }
    *out = std::move(r);
    return true;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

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
  return lines;
}

// ---- The current run ---------------------------------------------------------------------------

void BeginRunRecord(RunKind kind) {
  Current& c = Run();
  const std::lock_guard<std::mutex> runLock(c.mutex);
  c.record = RunRecord{};
  c.record.loader_version = LoaderVersionText();
  c.record.started = IsoNow();
  c.record.kind = std::string(kind == RunKind::kUpdate ? kKindUpdate : kKindCleanup);
  c.record.host = HostName();
  c.record.language = LanguageCode();
  c.begun = true;
  c.attached = false;
  c.written = false;
  c.open.clear();
  c.erased.clear();
  c.markersMayRemain = false;
  c.endResult.clear();
}

void RecordInstrument(int port) {
  const std::string description = DescriptionOfPort(port);
  Current& c = Run();
  const std::lock_guard<std::mutex> runLock(c.mutex);
  c.attached = true;
  c.record.port = port > 0 ? PortName(port) : "";
  c.record.instrument.usb_description = description;
}

bool RunRecordOpen() {
  Current& c = Run();
  const std::lock_guard<std::mutex> runLock(c.mutex);
  return c.begun && c.attached && !c.written;
}

RunRecord CurrentRunRecord() {
  Current& c = Run();
  const std::lock_guard<std::mutex> runLock(c.mutex);
  return c.record;
}

void RecordSerialAndModel(std::optional<long long> serial, std::optional<int> model) {
  Current& c = Run();
  const std::lock_guard<std::mutex> runLock(c.mutex);
  c.record.instrument.serial = serial;
  c.record.instrument.model = model;
}

void RecordVersionsBefore(const InstrumentVersions& versions) {
  Current& c = Run();
  const std::lock_guard<std::mutex> runLock(c.mutex);
  c.record.versions_before = versions;
}

void RecordVersionsAfter(const InstrumentVersions& versions) {
  Current& c = Run();
  const std::lock_guard<std::mutex> runLock(c.mutex);
  c.record.versions_after = versions;
}

void RecordImagesToSend(bool bootloader, bool bootloaderStep1) {
  std::vector<std::string_view> names;
  if (bootloader) {
    if (bootloaderStep1) names.push_back(kImageBootStep1);
    names.push_back(kImageBootstrap);
    names.push_back(kImageBootloader);
  }
  names.insert(names.end(), {kImageApplication, kImageData, kImageCoprocessor});
  // The size and SHA-256 the check found when the update was asked for: each image is compared
  // with them before the piece it rewrites is erased. A worker run without that check (the
  // sequence on its own) takes them from the files as they are now.
  const std::string folder = JoinPath(RepBuff.str(), kVersionFolder);
  std::vector<RecordedImage> images;
  for (std::string_view name : names) {
    RecordedImage image;
    image.name = std::string(name);
    const std::string path = JoinPath(folder, name);
    if (const std::optional<ImageVerdict> checked = CheckedImage(path)) {
      image.size = checked->size;
      image.sha256 = checked->sha256;
    } else {
      const FileDigest now = Sha256File(path);
      image.size = now.size;
      image.sha256 = now.sha256;
    }
    images.push_back(std::move(image));
  }
  Current& c = Run();
  const std::lock_guard<std::mutex> runLock(c.mutex);
  c.record.images = std::move(images);
}

void RecordErased(std::string_view piece) {
  Current& c = Run();
  const std::lock_guard<std::mutex> runLock(c.mutex);
  for (const std::string& p : c.erased)
    if (p == piece) return;
  c.erased.emplace_back(piece);
}

std::optional<RecordedImage> RecordedImageOf(std::string_view image) {
  Current& c = Run();
  const std::lock_guard<std::mutex> runLock(c.mutex);
  for (const RecordedImage& i : c.record.images)
    if (i.name == image) return i;
  return std::nullopt;
}

void RecordImageSent(std::string_view image, unsigned long long size, std::string_view sha256) {
  Current& c = Run();
  const std::lock_guard<std::mutex> runLock(c.mutex);
  for (RecordedImage& i : c.record.images) {
    if (i.name != image) continue;
    i.size = size;
    i.sha256 = std::string(sha256);
  }
}

void RecordWritten(std::string_view piece, std::string_view image) {
  Current& c = Run();
  const std::lock_guard<std::mutex> runLock(c.mutex);
  std::erase(c.erased, std::string(piece));
  for (RecordedImage& i : c.record.images)
    if (i.name == image) i.written = true;
}

StepScope::StepScope(std::string_view name) {
  Current& c = Run();
  const std::lock_guard<std::mutex> runLock(c.mutex);
  index_ = c.record.steps.size();
  c.record.steps.push_back({std::string(name), IsoNow(), 0.0, ""});
  c.open.push_back({index_, CurrentClock().Now()});
}

StepScope::~StepScope() {
  if (!ended_) End(false);
}

void StepScope::End(bool ok) {
  ended_ = true;
  Current& c = Run();
  const std::lock_guard<std::mutex> runLock(c.mutex);
  CloseStep(c, index_, ok);
}

void RecordWarning(const std::string& text) {
  Current& c = Run();
  const std::lock_guard<std::mutex> runLock(c.mutex);
  for (const std::string& w : c.record.warnings)
    if (w == text) return;
  c.record.warnings.push_back(text);
}

std::vector<std::string> RecordedWarnings() {
  Current& c = Run();
  const std::lock_guard<std::mutex> runLock(c.mutex);
  return c.record.warnings;
}

void RecordFailure(const std::string& cause) {
  Current& c = Run();
  const std::lock_guard<std::mutex> runLock(c.mutex);
  if (!c.record.failure) c.record.failure = RunRecord::Failure{FailingStep(c), ""};
  if (c.record.failure->cause.empty()) c.record.failure->cause = cause;
}

void LogFailure(const std::string& text) {
  Write_LogLine(text);
  RecordFailure(text);
}

void RecordWindowClosed() {
  Current& c = Run();
  const std::lock_guard<std::mutex> runLock(c.mutex);
  if (!c.record.failure) c.record.failure = RunRecord::Failure{FailingStep(c), ""};
  c.record.failure->cause = Msg(RecFenetreFermee);
  // Its markers were removed by the close handling, whose commands are not checked.
  c.markersMayRemain = true;
}

void RecordEndResult(std::string_view result) {
  Current& c = Run();
  const std::lock_guard<std::mutex> runLock(c.mutex);
  if (c.endResult.empty()) c.endResult = std::string(result);
}

void RecordMarkersMayRemain() {
  Current& c = Run();
  const std::lock_guard<std::mutex> runLock(c.mutex);
  c.markersMayRemain = true;
}

std::string FinishRunRecord(std::string_view result) {
  RunRecord record;
  {
    Current& c = Run();
    const std::lock_guard<std::mutex> runLock(c.mutex);
    if (!c.begun || !c.attached || c.written) return {};
    c.written = true;
    const std::string ending =
        Succeeded(result) || c.endResult.empty() ? std::string(result) : c.endResult;
    const bool failed = !Succeeded(ending);
    // Steps still open end with the run; the innermost one is where it stopped.
    while (!c.open.empty()) CloseStep(c, c.open.back().index, !failed);
    c.record.ended = IsoNow();
    c.record.result = ending;
    c.record.language = LanguageCode();
    if (failed) {
      if (!c.record.failure) c.record.failure = RunRecord::Failure{c.record.kind, ""};
      if (c.record.failure->cause.empty()) c.record.failure->cause = FirstLine(Msg(OpStop));
      RunRecord::State state;
      state.erased_not_rewritten = c.erased;
      state.markers_may_remain = c.markersMayRemain;
      // Until "/etc" is re-created the file stays where it always is; from then until it has
      // been seen back in "/etc", its only copy is the one in "/mnt".
      state.adjustment_file =
          CurrentEtcState() == EtcState::kRecreating ? "/mnt/.adjust" : "/etc/.adjust";
      c.record.instrument_state = state;
    } else {
      c.record.failure.reset();
      c.record.instrument_state.reset();
    }
    record = c.record;
  }

  std::string why;
  const std::string json = WriteRecordFile(RecordStem(), RunRecordJson(record), &why);
  std::string report = json;
  if (!json.empty()) {
    const std::string pdf = json.substr(0, json.size() - 5) + ".pdf";
    const std::string failed = WriteServiceReport(record, pdf);
    if (failed.empty())
      report = pdf;
    else
      Write_LogLine(MsgWith(RecPdfNonEcrit, {pdf, failed}));
  }
  for (const std::string& line : SummaryLines(record)) Write_LogLine(line);
  if (!json.empty()) {
    Write_LogLine(MsgWith(RecFichier, {json}));
  } else {
    // Without its folder the dated log is lost too: the program's own log and the operator are
    // the only ones left to tell.
    const std::string text = MsgWith(RecNonEcrit, {RecordStem() + ".json", why});
    Write_LogLine(text);
    Write_DirLog(text);
    MessagePopup(Msg(MsgAttention), text);
  }
  return report;
}

void FinishRunRecordWindowClosed() {
  if (!RunRecordOpen()) return;
  RecordWindowClosed();
  FinishRunRecord(kResultAborted);
}

void RecordNoInstrument(int port, const std::string& cause) {
  if (port > 0) {
    RecordInstrument(port);
  } else {
    Current& c = Run();
    const std::lock_guard<std::mutex> runLock(c.mutex);
    c.attached = true;
  }
  {
    StepScope step(kStepIdentification);
    RecordFailure(cause);
  }
  FinishRunRecord(kResultAborted);
}

std::string WrittenRunResult() {
  Current& c = Run();
  const std::lock_guard<std::mutex> runLock(c.mutex);
  return c.begun && c.written ? c.record.result : std::string();
}

void RecordIdentityRefusal(int kind) {
  RecordInstrument(portCom.load());
  {
    StepScope step(kStepIdentification);
    RecordFailure(Msg(kind == 1 ? IdentUSB : Ident4092));
  }
  FinishRunRecord(kResultRefused);
}

}  // namespace rl
