// The recorder: the record of a run, filled as the run goes and written once at its end.
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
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
#include "shell/settings.h"
#include "update/history.h"
#include "update/progress.h"
#include "update/run_record.h"
#include "update/service_report.h"
#include "update/steps.h"

namespace rl {
namespace {

using Json = nlohmann::ordered_json;

// Record files of one dated log's stem: "-2", "-3", ... beyond the first. A folder this full
// means something else is wrong; the record is then reported as not written.
constexpr int kMaxRecordsPerStem = 999;
constexpr std::size_t kMaxDevices = 10;

// ---- The record being made ---------------------------------------------------------------------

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
  std::string endResult;
};

// The record `run` is making, kept as a part of the run.
Current& Recording(RunContext& run) { return run.Part<Current>(); }

std::string LanguageCode(RunContext& run) {
  switch (run.langue.load()) {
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
std::string RecordStem(RunContext& run) {
  std::string log = run.TitreLog.str();
  if (log.empty()) log = JoinPath(LogFolder(), DatedLogName(run.datecom.str(), run.heurecom.str()));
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
bool Succeeded(std::string_view result) {
  return result == kResultSuccess || result == kResultWarnings;
}

// A run's name: 128 random bits in hexadecimal, so that runs of many PCs gathered in one history
// never share one.
std::string NewRunId() {
  std::random_device random;
  std::string id;
  for (int i = 0; i < 4; ++i) {
    char word[9];
    std::snprintf(word, sizeof word, "%08x", static_cast<unsigned>(random()));
    id += word;
  }
  return id;
}

// The first line of a catalogue text (a cause is one line).
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace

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

// ---- A run's record ----------------------------------------------------------------------------

void BeginRunRecord(RunContext& run, RunKind kind) {
  // A clean-up sends no firmware: the release checked at start-up is none of its business.
  const std::optional<ReleaseCheck> release =
      kind == RunKind::kUpdate ? CheckedRelease(run) : std::nullopt;
  Current& c = Recording(run);
  const std::lock_guard<std::mutex> runLock(c.mutex);
  c.record = RunRecord{};
  if (release) {
    c.record.release = RunRecord::Release{std::string(ReleaseVerdictName(release->verdict)),
                                          release->keyId, release->manifest.name};
    // Only a maker's lab lets an unsigned release go on: its run never reads as an ordinary one.
    if (release->verdict == ReleaseVerdict::kUnsigned && UnsignedReleasesAllowed(run))
      c.record.warnings.push_back(Msg(RelNonSigneeAutorisee));
  }
  c.record.run_id = NewRunId();
  c.record.loader_version = LoaderVersionText();
  c.record.started = IsoNow();
  c.record.kind = std::string(kind == RunKind::kUpdate ? kKindUpdate : kKindCleanup);
  c.record.host = HostName();
  c.record.language = LanguageCode(run);
  c.begun = true;
  c.attached = false;
  c.written = false;
  c.open.clear();
  c.endResult.clear();
}

void RecordInstrument(RunContext& run, int port) {
  const std::string description = DescriptionOfPort(port);
  Current& c = Recording(run);
  const std::lock_guard<std::mutex> runLock(c.mutex);
  c.attached = true;
  c.record.port = port > 0 ? PortName(port) : "";
  c.record.instrument.usb_description = description;
}

bool RunRecordOpen(RunContext& run) {
  Current& c = Recording(run);
  const std::lock_guard<std::mutex> runLock(c.mutex);
  return c.begun && c.attached && !c.written;
}

RunRecord CurrentRunRecord(RunContext& run) {
  Current& c = Recording(run);
  const std::lock_guard<std::mutex> runLock(c.mutex);
  return c.record;
}

void RecordSerialAndModel(RunContext& run, std::optional<long long> serial,
                          std::optional<int> model) {
  Current& c = Recording(run);
  const std::lock_guard<std::mutex> runLock(c.mutex);
  c.record.instrument.serial = serial;
  c.record.instrument.model = model;
}

void RecordVersionsBefore(RunContext& run, const InstrumentVersions& versions) {
  Current& c = Recording(run);
  const std::lock_guard<std::mutex> runLock(c.mutex);
  c.record.versions_before = versions;
  c.record.pieces.SetFound(Piece::kBootloader, versions.bootloader);
  c.record.pieces.SetFound(Piece::kApplication, versions.application);
  c.record.pieces.SetFound(Piece::kData, versions.data);
  c.record.pieces.SetFound(Piece::kCoprocessor, versions.coprocessor);
}

void RecordVersionsAfter(RunContext& run, const InstrumentVersions& versions) {
  Current& c = Recording(run);
  const std::lock_guard<std::mutex> runLock(c.mutex);
  c.record.versions_after = versions;
}

void RecordImagesToSend(RunContext& run, bool bootloader, bool bootloaderStep1) {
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
  const std::string folder = JoinPath(run.RepBuff.str(), kVersionFolder);
  std::vector<RecordedImage> images;
  for (std::string_view name : names) {
    RecordedImage image;
    image.name = std::string(name);
    const std::string path = JoinPath(folder, name);
    if (const std::optional<ImageVerdict> checked = CheckedImage(run, path)) {
      image.size = checked->size;
      image.sha256 = checked->sha256;
    } else {
      const FileDigest now = Sha256File(path);
      image.size = now.size;
      image.sha256 = now.sha256;
    }
    images.push_back(std::move(image));
  }
  Current& c = Recording(run);
  const std::lock_guard<std::mutex> runLock(c.mutex);
  c.record.images = std::move(images);
}

void RecordPiece(RunContext& run, Piece piece, PieceState state) {
  Current& c = Recording(run);
  const std::lock_guard<std::mutex> runLock(c.mutex);
  c.record.pieces.Set(piece, state);
}

void RecordPieceAim(RunContext& run, Piece piece, std::string_view image) {
  Current& c = Recording(run);
  const std::lock_guard<std::mutex> runLock(c.mutex);
  c.record.pieces.Aim(piece, image);
}

void RecordMarkerRemoval(RunContext& run, bool confirmed) {
  Current& c = Recording(run);
  const std::lock_guard<std::mutex> runLock(c.mutex);
  c.record.pieces.MarkerRemoval(confirmed);
}

PieceTable CurrentPieces(RunContext& run) {
  Current& c = Recording(run);
  const std::lock_guard<std::mutex> runLock(c.mutex);
  return c.record.pieces;
}

void RecordRecovery(RunContext& run, const std::string& record, const std::vector<Piece>& pieces) {
  RunRecord::Recovery recovery{record, {}};
  for (Piece piece : pieces) recovery.pieces.emplace_back(PieceName(piece));
  Current& c = Recording(run);
  const std::lock_guard<std::mutex> runLock(c.mutex);
  c.record.recovery = std::move(recovery);
}

std::optional<RecordedImage> RecordedImageOf(RunContext& run, std::string_view image) {
  Current& c = Recording(run);
  const std::lock_guard<std::mutex> runLock(c.mutex);
  for (const RecordedImage& i : c.record.images)
    if (i.name == image) return i;
  return std::nullopt;
}

void RecordImageSent(RunContext& run, std::string_view image, unsigned long long size,
                     std::string_view sha256) {
  Current& c = Recording(run);
  const std::lock_guard<std::mutex> runLock(c.mutex);
  for (RecordedImage& i : c.record.images) {
    if (i.name != image) continue;
    i.size = size;
    i.sha256 = std::string(sha256);
  }
}

void RecordWritten(RunContext& run, Piece piece, std::string_view image) {
  Current& c = Recording(run);
  const std::lock_guard<std::mutex> runLock(c.mutex);
  c.record.pieces.Set(piece, PieceState::kWritten);
  for (RecordedImage& i : c.record.images)
    if (i.name == image) i.written = true;
}

StepScope::StepScope(RunContext& run, std::string_view name) : run_(run) {
  Current& c = Recording(run);
  const std::lock_guard<std::mutex> runLock(c.mutex);
  index_ = c.record.steps.size();
  const double now = CurrentClock().Now();
  c.record.steps.push_back({std::string(name), IsoNow(), 0.0, "", now});
  c.open.push_back({index_, now});
}

StepScope::~StepScope() {
  if (!ended_) End(false);
}

void StepScope::End(bool ok) {
  ended_ = true;
  Current& c = Recording(run_);
  const std::lock_guard<std::mutex> runLock(c.mutex);
  CloseStep(c, index_, ok);
}

void RecordEstimate(RunContext& run, const RecordedEstimate& estimate) {
  Current& c = Recording(run);
  const std::lock_guard<std::mutex> runLock(c.mutex);
  if (c.written) return;
  c.record.estimates.push_back(estimate);
}

void RecordWarning(RunContext& run, const std::string& text) {
  Current& c = Recording(run);
  const std::lock_guard<std::mutex> runLock(c.mutex);
  for (const std::string& w : c.record.warnings)
    if (w == text) return;
  c.record.warnings.push_back(text);
}

std::vector<std::string> RecordedWarnings(RunContext& run) {
  Current& c = Recording(run);
  const std::lock_guard<std::mutex> runLock(c.mutex);
  return c.record.warnings;
}

void RecordFailure(RunContext& run, const std::string& cause) {
  Current& c = Recording(run);
  const std::lock_guard<std::mutex> runLock(c.mutex);
  if (!c.record.failure) c.record.failure = RunRecord::Failure{FailingStep(c), ""};
  if (c.record.failure->cause.empty()) c.record.failure->cause = cause;
}

void LogFailure(RunContext& run, const std::string& text) {
  Write_LogLine(run, text);
  RecordFailure(run, text);
}

void RecordWindowClosed(RunContext& run) {
  Current& c = Recording(run);
  const std::lock_guard<std::mutex> runLock(c.mutex);
  if (!c.record.failure) c.record.failure = RunRecord::Failure{FailingStep(c), ""};
  c.record.failure->cause = Msg(RecFenetreFermee);
  // Its markers were removed by the close handling, whose commands are not checked.
  c.record.pieces.MarkerRemoval(false);
}

void RecordEndResult(RunContext& run, std::string_view result) {
  Current& c = Recording(run);
  const std::lock_guard<std::mutex> runLock(c.mutex);
  if (c.endResult.empty()) c.endResult = std::string(result);
}

void RecordMarkersMayRemain(RunContext& run) { RecordMarkerRemoval(run, false); }

std::string FinishRunRecord(RunContext& run, std::string_view result) {
  RunRecord record;
  {
    Current& c = Recording(run);
    const std::lock_guard<std::mutex> runLock(c.mutex);
    if (c.written) return {};
    const std::string ending =
        Succeeded(result) || c.endResult.empty() ? std::string(result) : c.endResult;
    // The window says how the run ended, whether a record is written or not; the timeline ends
    // with the figure where it stopped.
    const std::optional<RecordedEstimate> last = ShowOverallEnded(run, ending);
    if (!c.begun || !c.attached) return {};
    c.written = true;
    if (last) c.record.estimates.push_back(*last);
    const bool failed = !Succeeded(ending);
    // Steps still open end with the run; the innermost one is where it stopped.
    while (!c.open.empty()) CloseStep(c, c.open.back().index, !failed);
    c.record.ended = IsoNow();
    c.record.result = ending;
    c.record.language = LanguageCode(run);
    if (failed) {
      if (!c.record.failure) c.record.failure = RunRecord::Failure{c.record.kind, ""};
      if (c.record.failure->cause.empty()) c.record.failure->cause = FirstLine(Msg(OpStop));
      c.record.instrument_state = StateOfPieces(c.record.pieces);
    } else {
      c.record.failure.reset();
      c.record.instrument_state.reset();
    }
    record = c.record;
  }

  std::string why;
  const std::string json = WriteRecordFile(RecordStem(run), RunRecordJson(record), &why);
  std::string report = json;
  if (!json.empty()) {
    const std::string pdf = json.substr(0, json.size() - 5) + ".pdf";
    const std::string failed = WriteServiceReport(run, record, pdf);
    if (failed.empty())
      report = pdf;
    else
      Write_LogLine(run, MsgWith(RecPdfNonEcrit, {pdf, failed}));
  }
  for (const std::string& line : SummaryLines(record)) Write_LogLine(run, line);
  // The history of the records folder keeps the run too, under the name of its file; sending it
  // on to a server is done off this thread.
  StoreRunInHistory(run, record, json.empty() ? RecordStem(run) + ".json" : json);
  if (!json.empty()) {
    Write_LogLine(run, MsgWith(RecFichier, {json}));
  } else {
    // Without its folder the dated log is lost too: the program's own log and the operator are
    // the only ones left to tell.
    const std::string text = MsgWith(RecNonEcrit, {RecordStem(run) + ".json", why});
    Write_LogLine(run, text);
    Write_DirLog(run, text);
    MessagePopup(Msg(MsgAttention), text);
  }
  return report;
}

void FinishRunRecordWindowClosed(RunContext& run) {
  if (!RunRecordOpen(run)) return;
  RecordWindowClosed(run);
  FinishRunRecord(run, kResultAborted);
}

void RecordNoInstrument(RunContext& run, int port, const std::string& cause) {
  if (port > 0) {
    RecordInstrument(run, port);
  } else {
    Current& c = Recording(run);
    const std::lock_guard<std::mutex> runLock(c.mutex);
    c.attached = true;
  }
  {
    StepScope step(run, kStepIdentification);
    RecordFailure(run, cause);
  }
  FinishRunRecord(run, kResultAborted);
}

int PreflightAndRecord(RunContext& run, bool withFlashedCopy) {
  // At the loader's start, and before each update, what still waits for the history server is
  // sent again.
  SendWaitingRuns(run);
  const int result = PreflightImages(run, withFlashedCopy);
  const std::optional<ReleaseCheck> release = CheckedRelease(run);
  if (!release || release->accepted() ||
      (release->verdict == ReleaseVerdict::kUnsigned && UnsignedReleasesAllowed(run)))
    return result;
  // Nothing reached the instrument; the record keeps why the release was refused.
  BeginRunRecord(run, RunKind::kUpdate);
  {
    Current& c = Recording(run);
    const std::lock_guard<std::mutex> runLock(c.mutex);
    c.attached = true;
  }
  {
    StepScope step(run, kStepRelease);
    std::string cause = Msg(RelRefusee) + " : " + Msg(ReleaseReason(release->verdict));
    if (!release->file.empty()) cause += " : " + release->file;
    RecordFailure(run, cause);
  }
  FinishRunRecord(run, kResultRefused);
  return result;
}

std::string WrittenRunResult(RunContext& run) {
  Current& c = Recording(run);
  const std::lock_guard<std::mutex> runLock(c.mutex);
  return c.begun && c.written ? c.record.result : std::string();
}

std::string RecordIdentityRefusal(RunContext& run, int kind) {
  RecordInstrument(run, run.line.portCom.load());
  {
    StepScope step(run, kStepIdentification);
    RecordFailure(run, Msg(kind == 1 ? IdentUSB : Ident4092));
  }
  return FinishRunRecord(run, kResultRefused);
}

std::optional<JournalEntry> LastUpdateRecordOf(long long serial) {
  namespace fs = std::filesystem;
  std::optional<JournalEntry> last;
  std::error_code ec;
  for (fs::directory_iterator it(fs::path(LogFolder()), ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path().extension() != ".json") continue;
    std::ifstream file(it->path(), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    RunRecord record;
    // A file of the folder that is not a run record is not this instrument's journal.
    if (!ParseRunRecord(text.str(), &record, nullptr)) continue;
    if (record.kind != kKindUpdate || record.instrument.serial != serial) continue;
    const std::string name = it->path().filename().string();
    if (!last ||
        std::make_pair(record.started, name) > std::make_pair(last->record.started, last->file))
      last = JournalEntry{std::move(record), name};
  }
  return last;
}

}  // namespace rl
