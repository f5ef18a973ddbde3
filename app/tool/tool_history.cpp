// rl4093-tool history: the runs of one instrument, or of all, as the run history keeps them; the
// import of a folder of JSON run records (a Windows technician's, copied to the service centre);
// and the sending of what waits for the service centre's server.
#include <iomanip>
#include <iostream>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/tool/tool.h"
#include "platform/checked_number.h"
#include "platform/cp1252.h"
#include "platform/files.h"
#include "shell/run_context.h"
#include "shell/settings.h"
#include "update/history.h"

namespace rl::tool {
namespace {

// Lists, imports and sends run records held in history stores. Every subcommand first calls
// PlacesOf, which reads the settings file into the current run and takes the records folder and
// the server name from it, then opens the local store through Local. List sends what waits before
// it lists, so a server it reaches is up to date when its runs are shown. Import loads a folder
// before it sends, and Sync counts the waiting runs before it sends. Host, failure cause and file
// name are converted from Windows-1252 before printing; the other fields are printed as stored.
const std::vector<OptionDef> kHistoryOptions = {
    {"--json", false}, {"--csv", false}, {"--records", true}, {"--settings", true}};

// Where the loader keeps its history, and the server its settings name.
struct Places {
  // The folder of the local history: --records when given, LogFolder() otherwise.
  std::string records;
  // The history server named by the settings; empty when none is named, and SendWaiting then
  // contacts nothing.
  std::string server;
};

// ReadSettingsFile must run before HistoryServer, because the server's name comes from the file it
// loads: --settings, or kSettingsFileName in the program's folder. The settings stay loaded in
// CurrentRun() afterwards.
Places PlacesOf(const Options& o) {
  Places places;
  places.records = o.Get("--records", LogFolder());
  RunContext& run = CurrentRun();
  ReadSettingsFile(run, o.Get("--settings", JoinPath(ProgramFolder(), kSettingsFileName)));
  places.server = HistoryServer(run);
  return places;
}

std::string Shown(const std::string& text) { return Utf8FromCp1252(text); }
// An absent part is shown as "-". With no known version at all, Versions gives "- - - -".
std::string Version(const std::optional<VersionTriplet>& v) { return v ? v->Text() : "-"; }
// Always four parts, in the order the text header names them: bootloader, application, data,
// co-processor.
std::string Versions(const InstrumentVersions& v) {
  return Version(v.bootloader) + " " + Version(v.application) + " " + Version(v.data) + " " +
         Version(v.coprocessor);
}
// "-" for an unknown serial in the text listing; the CSV gives "" and the JSON null.
std::string Serial(const RunRecord& r) {
  return r.instrument.serial ? std::to_string(*r.instrument.serial) : "-";
}

// RFC 4180: a field with a comma, a quote or a line break is quoted, its quotes doubled.
std::string CsvField(const std::string& text) {
  // A field with none of these characters is written as it is. For example, ab"c has a quote, so
  // it becomes "ab""c": opening quote, doubled inner quote, closing quote.
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// std::left stays set, but setw covers only the next value. A value longer than its width is not
// cut, and it pushes the following columns to the right.
void PrintText(const std::vector<StoredRun>& runs, std::ostream& out) {
  out << std::left << std::setw(26) << "started" << std::setw(10) << "serial" << std::setw(9)
      << "kind" << std::setw(23) << "result"
      << "versions before -> after (bootloader application data co-processor)  computer  "
         "failure\n";
  for (const StoredRun& s : runs) {
    const RunRecord& r = s.record;
    out << std::left << std::setw(26) << r.started << std::setw(10) << Serial(r) << std::setw(9)
        << r.kind << std::setw(23) << r.result << Versions(r.versions_before) << " -> "
        << Versions(r.versions_after) << "  " << (r.host.empty() ? "-" : Shown(r.host));
    // The failure is appended only when the record has one.
    if (r.failure) out << "  " << r.failure->step << ": " << Shown(r.failure->cause);
    out << "\n";
  }
}

// Lines end in CRLF, as RFC 4180 asks. The header names 17 columns, and each row below builds the
// same 17 fields in the same order.
void PrintCsv(const std::vector<StoredRun>& runs, std::ostream& out) {
  out << "run_id,started,serial,kind,result,bootloader_before,application_before,data_before,"
         "coprocessor_before,bootloader_after,application_after,data_after,coprocessor_after,"
         "failure_step,failure_cause,computer,file\r\n";
  for (const StoredRun& s : runs) {
    const RunRecord& r = s.record;
    // Keep this order in step with the header. Absent versions are "-", while an unknown serial
    // and a missing failure are empty fields.
    const std::vector<std::string> fields = {
        s.id,
        r.started,
        r.instrument.serial ? std::to_string(*r.instrument.serial) : "",
        r.kind,
        r.result,
        Version(r.versions_before.bootloader),
        Version(r.versions_before.application),
        Version(r.versions_before.data),
        Version(r.versions_before.coprocessor),
        Version(r.versions_after.bootloader),
        Version(r.versions_after.application),
        Version(r.versions_after.data),
        Version(r.versions_after.coprocessor),
        r.failure ? r.failure->step : "",
        r.failure ? Shown(r.failure->cause) : "",
        Shown(r.host),
        Shown(s.file)};
    // A comma goes before every field except the first.
    for (std::size_t i = 0; i < fields.size(); ++i) out << (i ? "," : "") << CsvField(fields[i]);
    out << "\r\n";
  }
}

// An absent part becomes JSON null here, not "-".
nlohmann::ordered_json VersionsJson(const InstrumentVersions& v) {
  auto one = [](const std::optional<VersionTriplet>& t) {
    return t ? nlohmann::ordered_json(t->Text()) : nlohmann::ordered_json(nullptr);
  };
  return {{"bootloader", one(v.bootloader)},
          {"application", one(v.application)},
          {"data", one(v.data)},
          {"coprocessor", one(v.coprocessor)}};
}

// ordered_json keeps the keys in the order they are inserted. With no runs, the output is "[]".
void PrintJson(const std::vector<StoredRun>& runs, std::ostream& out) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const StoredRun& s : runs) {
    const RunRecord& r = s.record;
    list.push_back(
        {{"run_id", s.id},
         {"started", r.started},
         {"serial", r.instrument.serial ? nlohmann::ordered_json(*r.instrument.serial)
                                        : nlohmann::ordered_json(nullptr)},
         {"kind", r.kind},
         {"result", r.result},
         {"versions_before", VersionsJson(r.versions_before)},
         {"versions_after", VersionsJson(r.versions_after)},
         {"failure", r.failure ? nlohmann::ordered_json{{"step", r.failure->step},
                                                        {"cause", Shown(r.failure->cause)}}
                               : nlohmann::ordered_json(nullptr)},
         {"computer", Shown(r.host)},
         {"file", Shown(s.file)}});
  }
  out << list.dump(2) << "\n";
}

// Returns null after printing why. Each caller then ends with kExitFailed.
std::unique_ptr<HistoryStore> Local(const Places& places) {
  std::string error;
  std::unique_ptr<HistoryStore> local = OpenLocalHistory(places.records, &error);
  if (!local) std::cerr << "rl4093-tool: history of " << places.records << ": " << error << "\n";
  return local;
}

// Sends what waits to the server; false when the server was named and could not be reached.
bool SendWaiting(HistoryStore& local, const Places& places, std::unique_ptr<HistoryStore>* server) {
  if (places.server.empty() || !HistoryDatabasesBuilt()) return true;
  std::string error;
  *server = OpenServerHistory(places.server, &error);
  if (!*server) {
    std::cerr << "rl4093-tool: history server not reached: " << error << "\n";
    return false;
  }
  // SyncHistory sends from the local store to the server. On error, outcome.waiting tells how many
  // runs are still unsent.
  const SyncOutcome outcome = SyncHistory(local, **server);
  if (!outcome.error.empty()) {
    std::cerr << "rl4093-tool: history server: " << outcome.error << " (" << outcome.waiting
              << " runs still waiting)\n";
    return false;
  }
  if (outcome.sent > 0)
    std::cerr << "rl4093-tool: " << outcome.sent << " runs sent to the server\n";
  return true;
}

int List(const Options& o) {
  if (o.Has("--json") && o.Has("--csv")) return UsageError("history", "give --json or --csv");
  std::optional<long long> serial;
  if (o.positional.size() > 1) return UsageError("history", "give at most one SERIAL");
  if (o.positional.size() == 1) {
    long long n = 0;
    // The serial must be a whole number from 0 to the largest long long, so "-3" and "A12" are
    // refused.
    if (ParseInteger(o.positional[0], &n, 0LL, std::numeric_limits<long long>::max()) !=
        NumberFault::kNone)
      return UsageError("history", "SERIAL is a serial number, not '" + o.positional[0] + "'");
    serial = n;
  }
  const Places places = PlacesOf(o);
  const std::unique_ptr<HistoryStore> local = Local(places);
  if (!local) return kExitFailed;
  // A service centre's server holds every PC's runs: it is listed when it answers, the records
  // folder's history otherwise.
  std::unique_ptr<HistoryStore> server;
  const bool reached = SendWaiting(*local, places, &server);
  // The server is read only when it was both reached and opened. It is not when no server is named
  // or databases are not built: SendWaiting returns true with server null, so the local store is
  // read. If sending failed after the server opened, reached is false and the local store is read
  // too.
  HistoryStore& source = reached && server ? *server : *local;
  if (!reached) std::cerr << "rl4093-tool: listing this PC's history only\n";
  std::vector<StoredRun> runs;
  std::string error;
  // A serial of nullopt lists the runs of every instrument.
  if (!source.List(serial, &runs, &error)) {
    std::cerr << "rl4093-tool: history: " << error << "\n";
    return kExitFailed;
  }
  if (o.Has("--json"))
    PrintJson(runs, std::cout);
  else if (o.Has("--csv"))
    PrintCsv(runs, std::cout);
  else
    PrintText(runs, std::cout);
  std::cout.flush();
  return kExitOk;
}

int Import(const Options& o) {
  // positional[0] is the word "import", so two positionals mean exactly one folder.
  if (o.positional.size() != 2) return UsageError("history", "give exactly one FOLDER to import");
  if (!HistoryDatabasesBuilt()) {
    std::cerr << "rl4093-tool: this build keeps its history in the records folder's JSON files: "
                 "copy the records there\n";
    return kExitFailed;
  }
  const std::string& folder = o.positional[1];
  std::vector<StoredRun> runs;
  std::string error;
  // Every record in the folder is read before anything is stored. A read error therefore stores
  // nothing.
  if (!JsonHistory(folder)->List(std::nullopt, &runs, &error)) {
    std::cerr << "rl4093-tool: " << error << "\n";
    return kExitFailed;
  }
  const Places places = PlacesOf(o);
  const std::unique_ptr<HistoryStore> local = Local(places);
  if (!local) return kExitFailed;
  // Storing stops at the first failing run. Runs stored before it are not undone here.
  for (const StoredRun& run : runs) {
    if (!local->Store(run, &error)) {
      std::cerr << "rl4093-tool: " << run.file << ": " << error << "\n";
      return kExitFailed;
    }
  }
  // The count is of the runs read from the folder. It is printed before any sending.
  std::cout << runs.size() << " run records of " << folder << " are in the history\n";
  std::unique_ptr<HistoryStore> server;
  // The runs are already in the local history when this fails. The status reports only that a
  // named server could not be reached or synced.
  return SendWaiting(*local, places, &server) ? kExitOk : kExitFailed;
}

int Sync(const Options& o) {
  if (o.positional.size() != 1) return UsageError("history", "sync takes no other argument");
  if (!HistoryDatabasesBuilt()) {
    std::cerr << "rl4093-tool: this build keeps its history in the records folder's JSON files "
                 "and sends none to a server\n";
    return kExitFailed;
  }
  const Places places = PlacesOf(o);
  // Checked here because SendWaiting returns true without a word when no server is named.
  if (places.server.empty()) {
    std::cerr << "rl4093-tool: the settings name no history server\n";
    return kExitFailed;
  }
  const std::unique_ptr<HistoryStore> local = Local(places);
  if (!local) return kExitFailed;
  std::vector<StoredRun> before;
  std::string error;
  // The count is taken before sending, and its success is not checked. The number printed below is
  // this count, not outcome.sent.
  local->Waiting(&before, &error);
  std::unique_ptr<HistoryStore> server;
  if (!SendWaiting(*local, places, &server)) return kExitFailed;
  std::cout << before.size() << " runs sent to the history server\n";
  return kExitOk;
}

int History(const std::vector<std::string>& args) {
  Options o = ParseOptions(args, kHistoryOptions);
  if (!o.error.empty()) return UsageError("history", o.error);
  // Only the first positional chooses the action. Anything else, a serial included, is a listing.
  // Options are parsed once against kHistoryOptions for every action.
  if (!o.positional.empty() && o.positional[0] == "import") return Import(o);
  if (!o.positional.empty() && o.positional[0] == "sync") return Sync(o);
  return List(o);
}

const RegisterSubcommand kHistory(
    "history",
    "history [SERIAL] [--json|--csv]   (the runs of one instrument or of all, newest first)\n"
    "  history import FOLDER             (loads a folder of JSON run records)\n"
    "  history sync                      (sends the runs waiting for the history server)\n"
    "  options: --records FOLDER (the records folder), --settings FILE (the loader's settings)",
    History);

}  // namespace
}  // namespace rl::tool
