// The run record: what a run did to one instrument, kept as a service record beside the dated log
// ("RL4093_MM_DD_hh_mm.json", same stem as the log) and turned into the log's summary block and
// the printable service report. Filled as the run goes, by the thread that is running it (the
// controller until the worker is launched, then the worker); written once, at the end of the run.
//
// Texts held here (warnings, the failure's cause) are in the loader's code page, as the catalogue
// gives them; the JSON file holds them in UTF-8.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/startup.h"
#include "update/pieces.h"

namespace rl {

struct MessageTable;
struct RunContext;

struct InstrumentVersions {
  std::optional<VersionTriplet> bootloader, application, data, coprocessor;
};

struct RecordedImage {
  std::string name;
  unsigned long long size = 0;
  std::string sha256;  // lower-case hexadecimal, empty when unknown
  bool written = false;
};

struct RecordedStep {
  std::string name;     // "bootloader", "application", "data", "co-processor", "restoration",
                        // "reboot (four keys)", "reboot (OK key)", ...
  std::string started;  // ISO 8601 with time zone
  double seconds = 0;
  std::string result;  // "ok" or "failed"
  // Program time (the run's clock, seconds) at which the step began; -1 when unknown. Not kept in
  // the file: it serves the progress line while the run goes on.
  double at = -1;
};

// One announcement of the window's duration line: when it was made (program seconds since the
// run began), the overall figure and the time left it announced, in seconds (as shown, rounded).
struct RecordedEstimate {
  double at = 0;
  int percent = 0;
  double left = 0;
};

struct RunRecord {
  // The run's own name, made when it begins (32 hexadecimal digits): the run history keeps a record
  // once under it, however often it is sent or imported. A record written before runs were named
  // has none ("").
  std::string run_id;
  std::string loader_version;
  std::string started, ended;  // ISO 8601 with time zone
  std::string kind;            // "update" or "cleanup"
  std::string result;  // "success", "success-with-warnings", "aborted", "refused", "impossible"
  std::string port, host, language;  // language: "fr", "en" or "de"
  struct {
    std::optional<long long> serial;
    std::optional<int> model;
    std::string usb_description;
  } instrument;
  InstrumentVersions versions_before, versions_after;
  std::vector<RecordedImage> images;
  std::vector<RecordedStep> steps;
  std::vector<std::string> warnings;
  // Every change of the duration line while the run went on, so that its estimates can be judged
  // against what really remained. A record written before it was kept has none.
  std::vector<RecordedEstimate> estimates;
  struct Failure {
    std::string step, cause;
  };
  std::optional<Failure> failure;
  // After a failure: what the instrument is left with, as the pieces' table gives it.
  struct State {
    std::vector<std::string> erased_not_rewritten;  // "application", "data", "co-processor", ...
    bool markers_may_remain = false;
    std::string adjustment_file;  // where the adjustment file is: "/etc/.adjust", "/mnt/.adjust"
    // Erases asked and never confirmed: the piece may or may not be erased.
    std::vector<std::string> erase_not_confirmed;
  };
  std::optional<State> instrument_state;
  // Every piece the run touched, as the loader knows it. A record written before the table was
  // kept gets one from its other fields when it is read.
  PieceTable pieces;
  // The pieces this run rewrote whatever their versions said, because the instrument's last
  // record (its file name) left them so.
  struct Recovery {
    std::string record;
    std::vector<std::string> pieces;
  };
  std::optional<Recovery> recovery;
  // The firmware release the update was asked to send: its signature's verdict (as
  // ReleaseVerdictName gives it: "signed", "unsigned", "bad signature", ...), the id of the key
  // that signed it and the release's name, each "" when unknown. A record written before releases
  // were signed, and a clean-up's, has none.
  struct Release {
    std::string verdict, key, name;
  };
  std::optional<Release> release;
};

// What a failed run leaves the instrument with, from its pieces' table.
RunRecord::State StateOfPieces(const PieceTable& pieces);
// The pieces' table of a record; for one made without a table (an older record, or one built by
// hand), the table its other fields give: its erased pieces erased, its written images written.
PieceTable PiecesOf(const RunRecord& record);

// ---- Names the record uses ---------------------------------------------------------------------

inline constexpr std::string_view kKindUpdate = "update";
inline constexpr std::string_view kKindCleanup = "cleanup";

inline constexpr std::string_view kResultSuccess = "success";
inline constexpr std::string_view kResultWarnings = "success-with-warnings";
inline constexpr std::string_view kResultAborted = "aborted";
inline constexpr std::string_view kResultRefused = "refused";
inline constexpr std::string_view kResultImpossible = "impossible";

inline constexpr std::string_view kStepOk = "ok";
inline constexpr std::string_view kStepFailed = "failed";

// The phases of a run, as steps.
inline constexpr std::string_view kStepIdentification = "identification";
inline constexpr std::string_view kStepPreparation = "preparation";
inline constexpr std::string_view kStepStart = "start";
inline constexpr std::string_view kStepBootloader = "bootloader";
inline constexpr std::string_view kStepApplication = "application";
inline constexpr std::string_view kStepData = "data";
inline constexpr std::string_view kStepCoprocessor = "co-processor";
inline constexpr std::string_view kStepRestoration = "restoration";
inline constexpr std::string_view kStepRestart = "restart";
inline constexpr std::string_view kStepReboot4 = "reboot (four keys)";
inline constexpr std::string_view kStepRebootOk = "reboot (OK key)";
inline constexpr std::string_view kStepCleanup = "clean-up";
inline constexpr std::string_view kStepRelease = "release check";

// The images an update sends, by their names in the "version" folder.
inline constexpr std::string_view kImageBootStep1 = "bootloader_V_5_55_5.elf";
inline constexpr std::string_view kImageBootstrap = "bootstrap-v2.bin";
inline constexpr std::string_view kImageBootloader = "bootloader_V_3_00_0.elf";
inline constexpr std::string_view kImageApplication = "application_v02r00b20.elf";
inline constexpr std::string_view kImageData = kDataImageFlashed;
inline constexpr std::string_view kImageCoprocessor = "tarvik_mixt_stdln-v01r04b20.mot";

// ---- The record as a file ----------------------------------------------------------------------

// The JSON text of a record (UTF-8, indented).
std::string RunRecordJson(const RunRecord& record);
// Reads a record back; false (and `error` says why) when the text is not a run record.
bool ParseRunRecord(std::string_view json, RunRecord* record, std::string* error);
// The end a record's result names, in the current language ("aborted", "success", ...).
std::string RunResultWord(std::string_view result);
// A recorded release as the operator reads it in `lang`.
std::string ReleaseText(const RunRecord::Release& release, int lang);
// Whether a record's release went out unsigned.
bool ReleaseUnsigned(const RunRecord& record);
// The summary block of the log: one fact a line, in the current language.
std::vector<std::string> SummaryLines(const RunRecord& record);

// ---- The record of a run being made ------------------------------------------------------------
// Each call works on the record of `run`, kept as a part of it. Every call is safe from either
// thread. A record is written only when a run was begun and an instrument was attached to it: a
// worker run without the controller (tests) fills one that is never written.

enum class RunKind { kUpdate, kCleanup };

// A run starts: the previous record is forgotten. An update's record takes the release the run's
// latest image check found; one let through unsigned carries that as a warning.
void BeginRunRecord(RunContext& run, RunKind kind);
// The instrument of the run answered on `port`: from now on the run ends with a written record.
void RecordInstrument(RunContext& run, int port);
// True while `run` has an instrument and its record has not been written yet.
bool RunRecordOpen(RunContext& run);
RunRecord CurrentRunRecord(RunContext& run);

void RecordSerialAndModel(RunContext& run, std::optional<long long> serial,
                          std::optional<int> model);
void RecordVersionsBefore(RunContext& run, const InstrumentVersions& versions);
void RecordVersionsAfter(RunContext& run, const InstrumentVersions& versions);

// The images this update sends, with the size and SHA-256 the image check found for them when
// the update was asked for.
void RecordImagesToSend(RunContext& run, bool bootloader, bool bootloaderStep1);
// What the record holds for `image`; nullopt when this update does not send it.
std::optional<RecordedImage> RecordedImageOf(RunContext& run, std::string_view image);
// `image` went out as `size` bytes whose SHA-256 is `sha256`: the record gives those.
void RecordImageSent(RunContext& run, std::string_view image, unsigned long long size,
                     std::string_view sha256);
// The state of a piece, set by the step that acts on it from what the instrument answered.
void RecordPiece(RunContext& run, Piece piece, PieceState state);
// `image` is to be written into `piece` (the record names it and the version it carries).
void RecordPieceAim(RunContext& run, Piece piece, std::string_view image);
// `image` was written whole into `piece`.
void RecordWritten(RunContext& run, Piece piece, std::string_view image);
// A marker removal was confirmed by the shell's answer, or not.
void RecordMarkerRemoval(RunContext& run, bool confirmed);
PieceTable CurrentPieces(RunContext& run);
// The run rewrites `pieces` whatever their versions say, because the record `record` (its file
// name) left them so.
void RecordRecovery(RunContext& run, const std::string& record, const std::vector<Piece>& pieces);

// A phase of the run, from construction to End() (or destruction, which counts as a failure).
class StepScope {
 public:
  StepScope(RunContext& run, std::string_view name);
  ~StepScope();
  StepScope(const StepScope&) = delete;
  StepScope& operator=(const StepScope&) = delete;
  void End(bool ok);

 private:
  RunContext& run_;
  std::size_t index_;
  bool ended_ = false;
};

// Runs `body` (an int-returning call: negative is a failure) as the step `name`.
template <class F>
int InStep(RunContext& run, std::string_view name, F&& body) {
  StepScope step(run, name);
  const int result = body();
  step.End(result >= 0);
  return result;
}

// The duration line announced `estimate` (kept until the record is written).
void RecordEstimate(RunContext& run, const RecordedEstimate& estimate);
void RecordWarning(RunContext& run, const std::string& text);
std::vector<std::string> RecordedWarnings(RunContext& run);
// Why the run failed; the first cause given is kept (what follows is its consequence), and the
// step is the innermost step open at that moment.
void RecordFailure(RunContext& run, const std::string& cause);
// The same, and the text as a line of its own in the dated log.
void LogFailure(RunContext& run, const std::string& text);
// A window closed under the run is the cause, whatever failed because of it afterwards.
void RecordWindowClosed(RunContext& run);
// The end this run takes when it fails ("impossible" rather than "aborted").
void RecordEndResult(RunContext& run, std::string_view result);
// A marker-file removal that could not be confirmed.
void RecordMarkersMayRemain(RunContext& run);

// Ends the run's record: `result` unless RecordEndResult named another failure end, the end time,
// what the instrument is left with; writes the JSON file and the service report beside the dated
// log, and the summary block into it. A record that cannot be written is logged in "RL4093.log"
// and shown to the operator. Returns the path of the service report (or of the JSON file when
// the report could not be made), "" when nothing was written. Does nothing once written.
std::string FinishRunRecord(RunContext& run, std::string_view result);
// The window was closed while no worker was running: an open record ends as aborted.
void FinishRunRecordWindowClosed(RunContext& run);
// The catalogue table that names a step, piece or kind of the record ("data", "co-processor",
// "update", ...) in the operator's language; nullptr for a name it does not know.
const MessageTable* RecordNameTable(std::string_view name);

// Discovery refused a converter's identity (1 generic, 2 the sibling 4092) whose shell answered
// on portCom: the run ends refused.
std::string RecordIdentityRefusal(RunContext& run, int kind);
// Discovery found no instrument to work on (no converter, no shell answered, a port held by
// another program, a port that would not open): the run ends aborted at its identification, with
// `cause`; `port` is the port concerned, 0 when none was reached.
void RecordNoInstrument(RunContext& run, int port, const std::string& cause);
// The images and the release's signature checked before anything reaches the instrument
// (PreflightImages), for start-up and for each update asked for. A release refused for its
// signature or its digests leaves a record of a refused update with its cause, though no
// instrument was reached. Returns 0 when the update may go on.
int PreflightAndRecord(RunContext& run, bool withFlashedCopy);
// The result the run's record was written with; "" while it is still open, or when the
// run has none.
std::string WrittenRunResult(RunContext& run);

// The journal of an instrument: the last update record written for the serial number `serial`
// in the records folder (the dated logs' folder), and its file name; nullopt when there is none.
struct JournalEntry {
  RunRecord record;
  std::string file;
};
std::optional<JournalEntry> LastUpdateRecordOf(long long serial);

// Watches one of the inventory's version triplets around its reader: the version field is set to
// -1 first (a reader only ever stores digits), so a reader that parsed nothing is told from one
// that read a 0. Taken() gives what was read; Restore() puts an unread field back as it was.
class VersionWatch {
 public:
  VersionWatch(std::atomic<int>& v, std::atomic<int>& r, std::atomic<int>& b);
  std::optional<VersionTriplet> Taken() const;
  void Restore();

 private:
  std::atomic<int>& v_;
  std::atomic<int>& r_;
  std::atomic<int>& b_;
  int oldV_;
};

}  // namespace rl
