// The run history over SQL (the schema, its migrations, storing and listing, written once for both
// databases), the sync of the local database to the server, and what a run asks of its history.
#include "update/history.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/checked_number.h"
#include "platform/cp1252.h"
#include "platform/files.h"
#include "platform/sha256.h"
#include "shell/catalogue.h"
#include "shell/log.h"
#include "shell/run_context.h"
#include "shell/settings.h"

namespace rl {
namespace {

using Value = SqlConnection::Value;
using Row = SqlConnection::Row;

// ---- Times --------------------------------------------------------------------------------------

bool Digits(std::string_view text, std::size_t at, std::size_t count, int* value) {
  // Reads `count` decimal digits starting at `at` into `*value`, for example "2025" at 0 with
  // count 4 gives 2025. It returns false if the span runs past the text or holds a non-digit, and
  // `*value` is then left untouched.
  if (at + count > text.size()) return false;
  int n = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    n = n * 10 + (text[i] - '0');
  }
  *value = n;
  return true;
}

// Days from 1970-01-01 to the civil date y-m-d (proleptic Gregorian).
long long DaysFromCivil(int y, int m, int d) {
  // January and February count as months 11 and 12 of the previous year, so that a leap day always
  // falls at the end of the counting year.
  y -= m <= 2 ? 1 : 0;
  // C++ division truncates toward zero, so negative years are shifted by 399 first to get floor
  // division into 400-year eras.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Tracing 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and 4·146097 + 135080
  // − 719468 gives 0.
  return static_cast<long long>(era) * 146097 + doe - 719468;
}

// ---- The stored form ----------------------------------------------------------------------------

std::string VersionText(const std::optional<VersionTriplet>& v) { return v ? v->Text() : "-"; }

// The four versions in one field: bootloader, application, data, co-processor.
std::string VersionsText(const InstrumentVersions& v) {
  // The versions are separated by single spaces, with "-" standing for any version the record
  // lacks.
  return VersionText(v.bootloader) + " " + VersionText(v.application) + " " + VersionText(v.data) +
         " " + VersionText(v.coprocessor);
}

// An empty string when the run did not fail, because the failure column is NOT NULL.
std::string FailureText(const RunRecord& r) {
  if (!r.failure) return {};
  return Utf8FromCp1252(r.failure->step + ": " + r.failure->cause);
}

// The number as decimal text, or SQL NULL when it is absent, as for a record with no serial.
Value Optional(const std::optional<long long>& n) {
  return n ? Value(std::to_string(*n)) : Value(std::nullopt);
}

// ---- The schema ---------------------------------------------------------------------------------

// Version 1: the runs, with the fields a listing shows beside the whole record (JSON, UTF-8).
constexpr std::string_view kCreateRuns1 =
    "CREATE TABLE runs (run_id TEXT PRIMARY KEY, started TEXT NOT NULL, kind TEXT NOT NULL, "
    "result TEXT NOT NULL, serial BIGINT, host TEXT NOT NULL, versions_before TEXT NOT NULL, "
    "versions_after TEXT NOT NULL, failure TEXT NOT NULL, record TEXT NOT NULL)";

// The history over one SqlConnection. It is used for both the local SQLite file and the server,
// and the two differ only where `Local()` is checked.
class SqlStore final : public HistoryStore {
 public:
  explicit SqlStore(std::unique_ptr<SqlConnection> db) : db_(std::move(db)) {}

  // The whole migration runs inside one exclusive transaction, so clients never see a
  // half-migrated schema. The rollback's own error is discarded so that `error` keeps the first
  // cause.
  bool Open(std::string* error) {
    if (!db_->BeginExclusive(error)) return false;
    if (Migrate(error) && Exec("COMMIT", {}, error)) return true;
    std::string ignored;
    Exec("ROLLBACK", {}, &ignored);
    return false;
  }

  // "ON CONFLICT DO NOTHING RETURNING run_id" gives a row only for a new run. A duplicate leaves
  // `inserted` empty and still succeeds. In the local database the insert and its waiting entry
  // share one transaction, so a run is never in `runs` without being queued.
  bool Store(const StoredRun& run, std::string* error) override {
    const RunRecord& r = run.record;
    const bool local = db_->Local();
    if (local && !Exec("BEGIN", {}, error)) return false;
    std::vector<Row> inserted;
    bool ok = db_->Run(
        "INSERT INTO runs (run_id, started, started_utc, kind, result, serial, host, "
        "versions_before, versions_after, failure, file, record) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12) "
        "ON CONFLICT (run_id) DO NOTHING RETURNING run_id",
        {run.id, r.started, Optional(UtcSecondsOf(r.started)), r.kind, r.result,
         Optional(r.instrument.serial), Utf8FromCp1252(r.host), VersionsText(r.versions_before),
         VersionsText(r.versions_after), FailureText(r), Utf8FromCp1252(run.file),
         RunRecordJson(r)},
        &inserted, error);
    // Only a run stored now waits for the server: one stored before keeps its state.
    if (ok && local && !inserted.empty())
      ok = Exec("INSERT INTO waiting (run_id) VALUES ($1) ON CONFLICT (run_id) DO NOTHING",
                {run.id}, error);
    // On the server the single insert stands on its own, with no explicit transaction.
    if (!local) return ok;
    if (ok) return Exec("COMMIT", {}, error);
    std::string ignored;
    Exec("ROLLBACK", {}, &ignored);
    return false;
  }

  bool List(std::optional<long long> serial, std::vector<StoredRun>* runs,
            std::string* error) override {
    // A NULL UTC start counts as 0, so runs whose start could not be parsed sort last. Equal
    // instants fall back to the start text and then to run_id, which keeps the order stable.
    constexpr std::string_view kOrder =
        " ORDER BY COALESCE(started_utc, 0) DESC, started DESC, run_id DESC";
    std::vector<Row> rows;
    const bool ok =
        serial
            ? db_->Run(std::string("SELECT run_id, file, record FROM runs WHERE serial = $1") +
                           std::string(kOrder),
                       {std::to_string(*serial)}, &rows, error)
            : db_->Run(std::string("SELECT run_id, file, record FROM runs") + std::string(kOrder),
                       {}, &rows, error);
    if (!ok) return false;
    *runs = Runs(rows);
    return true;
  }

  bool Waiting(std::vector<StoredRun>* runs, std::string* error) override {
    runs->clear();
    // A server keeps no waiting list, so it reports none.
    if (!db_->Local()) return true;
    std::vector<Row> rows;
    if (!db_->Run("SELECT r.run_id, r.file, r.record FROM waiting w JOIN runs r ON "
                  "r.run_id = w.run_id ORDER BY COALESCE(r.started_utc, 0), r.run_id",
                  {}, &rows, error))
      return false;
    *runs = Runs(rows);
    return true;
  }

  bool Sent(const std::string& id, std::string* error) override {
    // Nothing is queued on a server, so there is nothing to delete.
    if (!db_->Local()) return true;
    return Exec("DELETE FROM waiting WHERE run_id = $1", {id}, error);
  }

  int SchemaVersion() const override { return version_; }

 private:
  // Runs a statement and throws away any rows it returns.
  bool Exec(std::string_view sql, const std::vector<Value>& params, std::string* error) {
    std::vector<Row> rows;
    return db_->Run(sql, params, &rows, error);
  }

  // The rows (run_id, file, record) as runs; a record this loader cannot read (a later loader's)
  // is left out of what it lists.
  static std::vector<StoredRun> Runs(const std::vector<Row>& rows) {
    std::vector<StoredRun> runs;
    for (const Row& row : rows) {
      // A row without a run_id or a record is skipped. A NULL file becomes "".
      if (row.size() < 3 || !row[0] || !row[2]) continue;
      StoredRun run{*row[0], row[1] ? Cp1252FromUtf8(*row[1]) : std::string(), {}};
      if (ParseRunRecord(*row[2], &run.record, nullptr)) runs.push_back(std::move(run));
    }
    return runs;
  }

  bool Migrate(std::string* error) {
    std::vector<Row> rows;
    // On a fresh database MAX() over the empty table gives one row holding NULL, so `version_`
    // stays 0 and every migration runs.
    if (!Exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)", {}, error) ||
        !db_->Run("SELECT MAX(version) FROM schema_version", {}, &rows, error))
      return false;
    version_ = 0;
    // A value that is not an integer stops the opening rather than being treated as version 0.
    if (!rows.empty() && !rows[0].empty() && rows[0][0] &&
        ParseInteger(*rows[0][0], &version_) != NumberFault::kNone) {
      *error = "schema_version holds " + *rows[0][0];
      return false;
    }
    if (version_ > kHistorySchemaVersion) {
      // A later loader's history: this one would not know what its columns mean.
      *error = "the history's schema is version " + std::to_string(version_) +
               ", this loader knows versions up to " + std::to_string(kHistorySchemaVersion);
      return false;
    }
    // The migrations run one step at a time. For example, a version 1 database runs MigrateTo(2)
    // and then records 2. Version rows pile up, and MAX picks the newest. All of this happens
    // inside Open's transaction, so a failed step also undoes the steps before it.
    while (version_ < kHistorySchemaVersion) {
      const int next = version_ + 1;
      if (!MigrateTo(next, error) ||
          !Exec("INSERT INTO schema_version (version) VALUES ($1)", {std::to_string(next)}, error))
        return false;
      version_ = next;
    }
    return true;
  }

  bool MigrateTo(int version, std::string* error) {
    switch (version) {
      case 1:
        return Exec(kCreateRuns1, {}, error);
      case 2:
        return MigrateTo2(error);
    }
    *error = "no migration to version " + std::to_string(version);
    return false;
  }

  // Adds the UTC start and file columns and the per-serial index. It then fills in started_utc
  // from each stored start text, and a start that does not parse is stored as NULL.
  bool MigrateTo2(std::string* error) {
    std::vector<Row> rows;
    if (!Exec("ALTER TABLE runs ADD COLUMN started_utc BIGINT", {}, error) ||
        !Exec("ALTER TABLE runs ADD COLUMN file TEXT NOT NULL DEFAULT ''", {}, error) ||
        !Exec("CREATE INDEX runs_by_serial ON runs (serial, started_utc)", {}, error) ||
        !db_->Run("SELECT run_id, started FROM runs", {}, &rows, error))
      return false;
    for (const Row& row : rows) {
      if (row.size() < 2 || !row[0] || !row[1]) continue;
      if (!Exec("UPDATE runs SET started_utc = $1 WHERE run_id = $2",
                {Optional(UtcSecondsOf(*row[1])), *row[0]}, error))
        return false;
    }
    // The server gets no waiting table. Locally, every run already stored is queued for sending.
    if (!db_->Local()) return true;
    // Nothing of a first version's database was ever sent to a server.
    return Exec("CREATE TABLE waiting (run_id TEXT PRIMARY KEY)", {}, error) &&
           Exec("INSERT INTO waiting (run_id) SELECT run_id FROM runs", {}, error);
  }

  std::unique_ptr<SqlConnection> db_;
  int version_ = 0;
};

// ---- Sending to the server off the caller's thread
// -----------------------------------------------

// The run's sender: one thread at a time, asked again while it runs when a new record waits.
struct HistorySending {
  // Guards `running`, `again` and `thread` between the requesting thread and SendLoop.
  std::mutex lock;
  std::thread thread;
  // True from the start of a sending thread until SendLoop, under the lock, finds no further
  // request.
  bool running = false;
  // Set when a request arrives during a pass, so that the running thread makes another pass
  // instead of a second thread being started.
  bool again = false;

  // Joins a sender still running, so the thread never outlives the object it refers to.
  ~HistorySending() {
    if (thread.joinable()) thread.join();
  }
};

// Each pass opens both stores afresh, syncs and logs one line. Clearing `running` happens under
// the same lock that requests take, so a request either sets `again` in time for another pass or
// sees `running` false and starts a new thread.
void SendLoop(RunContext& run, HistorySending& sending, const std::string& folder,
              const std::string& server) {
  for (;;) {
    std::string error;
    const std::unique_ptr<HistoryStore> local = OpenLocalHistory(folder, &error);
    std::unique_ptr<HistoryStore> remote;
    SyncOutcome outcome;
    // The server is only tried once the local history has opened. `error` holds whichever opening
    // failed.
    if (local) remote = OpenServerHistory(server, &error);
    if (local && remote) outcome = SyncHistory(*local, *remote);
    if (!error.empty() || !outcome.error.empty()) {
      std::vector<StoredRun> waiting;
      std::string ignored;
      // The waiting count is taken again here, because `outcome` stays at 0 when the sync never
      // ran.
      if (local && local->Waiting(&waiting, &ignored))
        outcome.waiting = static_cast<int>(waiting.size());
      Write_LogLine(run, MsgWith(HistServeurInjoignable,
                                 {Cp1252FromUtf8(error.empty() ? outcome.error : error),
                                  std::to_string(outcome.waiting)}));
    } else if (outcome.sent > 0) {
      Write_LogLine(run, MsgWith(HistEnvoyes, {std::to_string(outcome.sent)}));
    }
    const std::lock_guard<std::mutex> sendingLock(sending.lock);
    if (!sending.again) {
      sending.running = false;
      return;
    }
    sending.again = false;
  }
}

}  // namespace

// ---- Keys and times -----------------------------------------------------------------------------

std::optional<long long> UtcSecondsOf(std::string_view iso) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  // At least 20 characters leaves room for a zone after the 19-character date and time. "Z" means
  // offset 0; otherwise the zone must be "+hh:mm" or "-hh:mm".
  if (iso.size() < 20 || !Digits(iso, 0, 4, &y) || iso[4] != '-' || !Digits(iso, 5, 2, &mo) ||
      iso[7] != '-' || !Digits(iso, 8, 2, &d) || iso[10] != 'T' || !Digits(iso, 11, 2, &h) ||
      iso[13] != ':' || !Digits(iso, 14, 2, &mi) || iso[16] != ':' || !Digits(iso, 17, 2, &s))
    return std::nullopt;
  // A second of 60 allows a leap second. A day is only checked against 31, not against the length
  // of its month.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
  long long offset = 0;
  const std::string_view zone = iso.substr(19);
  if (zone != "Z") {
    int oh = 0, om = 0;
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !Digits(zone, 1, 2, &oh) ||
        zone[3] != ':' || !Digits(zone, 4, 2, &om) || oh > 23 || om > 59)
      return std::nullopt;
    // The offset is subtracted to reach UTC. For "1970-01-02T00:00:00+01:00": 1·86400 − 3600 =
    // 82800.
    offset = (oh * 60LL + om) * 60 * (zone[0] == '-' ? -1 : 1);
  }
  return DaysFromCivil(y, mo, d) * 86400 + h * 3600LL + mi * 60LL + s - offset;
}

std::string HistoryKeyOf(const RunRecord& r) {
  if (!r.run_id.empty()) return r.run_id;
  Sha256 hash;
  // Every field is followed by "\n", so ("ab","c") and ("a","bc") hash differently. The key is the
  // first 32 hex digits of the SHA-256.
  for (const std::string& field :
       {r.started, r.ended, r.kind, r.result, r.host, r.port,
        r.instrument.serial ? std::to_string(*r.instrument.serial) : std::string("-")}) {
    hash.Update(field);
    hash.Update(std::string_view("\n", 1));
  }
  return hash.HexDigest().substr(0, 32);
}

StoredRun ToStore(const RunRecord& record, const std::string& file) {
  return StoredRun{HistoryKeyOf(record), file, record};
}

std::unique_ptr<HistoryStore> SqlHistory(std::unique_ptr<SqlConnection> connection,
                                         std::string* error) {
  auto store = std::make_unique<SqlStore>(std::move(connection));
  // A store whose schema could not be opened or migrated is dropped, and the caller gets nullptr.
  if (!store->Open(error)) return nullptr;
  return store;
}

SyncOutcome SyncHistory(HistoryStore& local, HistoryStore& server) {
  SyncOutcome outcome;
  std::vector<StoredRun> waiting;
  if (!local.Waiting(&waiting, &outcome.error)) return outcome;
  outcome.waiting = static_cast<int>(waiting.size());
  // The sync stops at the first failure, so later runs keep waiting in order. A run the server
  // stored but that could not be marked sent stays queued, and sending it again changes nothing
  // because a second Store of the same id is ignored.
  for (const StoredRun& run : waiting) {
    if (!server.Store(run, &outcome.error) || !local.Sent(run.id, &outcome.error)) break;
    ++outcome.sent;
    --outcome.waiting;
  }
  return outcome;
}

#ifndef RL_HISTORY_DATABASES
// The Windows build has no database library: its history is its JSON records.
bool HistoryDatabasesBuilt() { return false; }

std::unique_ptr<SqlConnection> OpenSqlite(const std::string&, std::string* error) {
  *error = "this build has no SQLite";
  return nullptr;
}

std::unique_ptr<SqlConnection> ConnectPostgres(const std::string&, std::string* error) {
  *error = "this build has no PostgreSQL client";
  return nullptr;
}
#endif

std::unique_ptr<HistoryStore> OpenLocalHistory(const std::string& folder, std::string* error) {
  // Without the database back ends the local history is the folder's JSON records, and no folder
  // is made.
  if (!HistoryDatabasesBuilt()) return JsonHistory(folder);
  if (MakeDir(folder) != 0) {
    *error = folder + ": the folder cannot be made";
    return nullptr;
  }
  std::unique_ptr<SqlConnection> db = OpenSqlite(JoinPath(folder, kHistoryFileName), error);
  return db ? SqlHistory(std::move(db), error) : nullptr;
}

std::unique_ptr<HistoryStore> OpenServerHistory(const std::string& server, std::string* error) {
  std::unique_ptr<SqlConnection> db = ConnectPostgres(server, error);
  return db ? SqlHistory(std::move(db), error) : nullptr;
}

// ---- A run's history ----------------------------------------------------------------------------

namespace {

// Sends what waits in the history of `folder` to the settings' server.
void SendWaitingRunsOf(RunContext& run, const std::string& folder) {
  const std::string server = HistoryServer(run);
  // Sending needs a server in the settings and a build with the databases. Otherwise the runs
  // simply stay waiting.
  if (server.empty() || !HistoryDatabasesBuilt()) return;
  HistorySending& sending = run.Part<HistorySending>();
  const std::lock_guard<std::mutex> sendingLock(sending.lock);
  if (sending.running) {
    sending.again = true;
    return;
  }
  // A thread that has finished its loop is joined before being replaced, because assigning to a
  // joinable std::thread terminates the program.
  if (sending.thread.joinable()) sending.thread.join();
  sending.running = true;
  sending.again = false;
  // The thread holds references to `run` and `sending`. FinishSendingRuns must therefore be called
  // before the run goes away. `folder` and `server` are copied into the thread.
  sending.thread = std::thread(SendLoop, std::ref(run), std::ref(sending), folder, server);
}

}  // namespace

void StoreRunInHistory(RunContext& run, const RunRecord& record, const std::string& path) {
  const std::filesystem::path file(path);
  // The history lives in the folder of the record's JSON file, and only the file's name is stored
  // with the run.
  const std::string folder = file.parent_path().string();
  std::string error;
  const std::unique_ptr<HistoryStore> local = OpenLocalHistory(folder, &error);
  if (!local || !local->Store(ToStore(record, file.filename().string()), &error)) {
    Write_LogLine(run, MsgWith(HistNonEnregistre, {Cp1252FromUtf8(error)}));
    return;
  }
  // Any earlier runs still queued in this folder go along with the new one.
  SendWaitingRunsOf(run, folder);
}

void SendWaitingRuns(RunContext& run) { SendWaitingRunsOf(run, LogFolder()); }

void FinishSendingRuns(RunContext& run) {
  HistorySending& sending = run.Part<HistorySending>();
  std::thread thread;
  {
    const std::lock_guard<std::mutex> sendingLock(sending.lock);
    // The thread is taken out under the lock but joined outside it, because SendLoop takes the
    // same lock at the end of each pass and would wait forever.
    thread = std::move(sending.thread);
  }
  if (thread.joinable()) thread.join();
}

std::optional<StoredRun> LastRunInHistory(long long serial, bool updatesOnly) {
  const std::string folder = LogFolder();
  // Looking does not make a history where there is none.
  if (HistoryDatabasesBuilt() && GetFileInfo(JoinPath(folder, kHistoryFileName)) != 1)
    return std::nullopt;
  std::string error;
  const std::unique_ptr<HistoryStore> local = OpenLocalHistory(folder, &error);
  std::vector<StoredRun> runs;
  if (!local || !local->List(serial, &runs, &error)) return std::nullopt;
  // List gives the newest run first, so the first one that matches is the last run.
  for (StoredRun& run : runs)
    if (!updatesOnly || run.record.kind == kKindUpdate) return std::move(run);
  return std::nullopt;
}

}  // namespace rl
