// The run history: every run record (updates, clean-ups, refusals) kept in a database as well as in
// its JSON file, so that an instrument's past is at hand by its serial number. One small
// interface, three back ends:
//   - SQLite, a file in the records folder ("RL4093-history.sqlite"): the loader's own history,
//     which also keeps the runs that still wait for the service centre's server;
//   - PostgreSQL, the service centre's server named by the settings file's history line;
//   - a folder of JSON records: the history of the Windows build (which has neither database
//     library) and the source of an import.
// A run is stored once, under its run id: storing it again changes nothing. The databases carry
// their schema's version and are migrated forward when opened.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/run_record.h"

namespace rl {

struct RunContext;

inline constexpr std::string_view kHistoryFileName = "RL4093-history.sqlite";
// The schema this loader writes. 1: the runs with their listing's fields and the whole record.
// 2: the start as a UTC instant (runs of PCs in other time zones in their true order), the record's
// file name, and the local database's list of runs waiting for the server.
inline constexpr int kHistorySchemaVersion = 2;

// One run as the history keeps it: its key, the name of its JSON file ("" when unknown) and the
// record.
struct StoredRun {
  std::string id;
  std::string file;
  RunRecord record;
};

// The key of a record: its run id, or for a record older than run ids a name made from what it
// says of itself (the same file always gives the same name).
std::string HistoryKeyOf(const RunRecord& record);
StoredRun ToStore(const RunRecord& record, const std::string& file);

// The moment an ISO 8601 time with its zone's offset names ("2025-12-15T11:00:00+01:00"), in
// seconds since 1970-01-01T00:00:00Z; nullopt when the text is not such a time.
std::optional<long long> UtcSecondsOf(std::string_view iso);

class HistoryStore {
 public:
  virtual ~HistoryStore() = default;
  // Stores `run` unless a run of its id is there already (then nothing changes). In the local
  // database a run stored now waits for the server. False, with `error`, when it could not be
  // stored.
  virtual bool Store(const StoredRun& run, std::string* error) = 0;
  // The runs of the instrument `serial` (every run when nullopt), newest first.
  virtual bool List(std::optional<long long> serial, std::vector<StoredRun>* runs,
                    std::string* error) = 0;
  // The runs stored here that the server has not got yet, oldest first (none for a store that
  // sends nothing on).
  virtual bool Waiting(std::vector<StoredRun>* runs, std::string* error) = 0;
  // The server has got the run `id`.
  virtual bool Sent(const std::string& id, std::string* error) = 0;
  // The schema version of the store (0 for the JSON folder, which has none).
  virtual int SchemaVersion() const = 0;
};

// ---- The back ends ------------------------------------------------------------------------------

// A connection of an SQL back end: runs one statement whose parameters are "$1", "$2"... in its
// text (never the record's text in the SQL itself), and gives its rows as text (nullopt for NULL).
class SqlConnection {
 public:
  using Value = std::optional<std::string>;
  using Row = std::vector<Value>;
  virtual ~SqlConnection() = default;
  virtual bool Run(std::string_view sql, const std::vector<Value>& params, std::vector<Row>* rows,
                   std::string* error) = 0;
  // Opens a transaction that no other client of the same database runs beside (the schema's
  // migration).
  virtual bool BeginExclusive(std::string* error) = 0;
  // The local database keeps the runs waiting for the server; a server keeps none.
  virtual bool Local() const = 0;
};

// The history over an SQL connection, its schema created or migrated to kHistorySchemaVersion;
// nullptr with `error` when that failed.
std::unique_ptr<HistoryStore> SqlHistory(std::unique_ptr<SqlConnection> connection,
                                         std::string* error);
// The history of a folder of JSON run records (files that are not run records are left out).
// Storing does nothing: the run's JSON file is its record.
std::unique_ptr<HistoryStore> JsonHistory(const std::string& folder);

// Whether this build has the database back ends (not the Windows build).
bool HistoryDatabasesBuilt();
// The SQLite file at `path` (made when missing). Not in the Windows build.
std::unique_ptr<SqlConnection> OpenSqlite(const std::string& path, std::string* error);
// The PostgreSQL server of `conninfo` (a "postgresql://" address or "key=value" words), given a
// few seconds at most to answer. Not in the Windows build.
inline constexpr int kServerConnectSeconds = 3;
std::unique_ptr<SqlConnection> ConnectPostgres(const std::string& conninfo, std::string* error);

// ---- The program's history ----------------------------------------------------------------------

// The history of the records folder `folder`: its SQLite database, or on the Windows build the
// folder's JSON records.
std::unique_ptr<HistoryStore> OpenLocalHistory(const std::string& folder, std::string* error);
// The service centre's server; nullptr (and `error`) when it cannot be reached or the build has
// no PostgreSQL.
std::unique_ptr<HistoryStore> OpenServerHistory(const std::string& server, std::string* error);

// Sends what waits in `local` to `server`, oldest first, until one fails. How many went, how many
// still wait, and why the first that failed did.
struct SyncOutcome {
  int sent = 0;
  int waiting = 0;
  std::string error;
};
SyncOutcome SyncHistory(HistoryStore& local, HistoryStore& server);

// A run's record was written at `path` (the JSON file in the records folder): it goes into that
// folder's history, and from there to the server the settings name, off the caller's thread. What
// fails is one line of the log, never the run's failure.
void StoreRunInHistory(RunContext& run, const RunRecord& record, const std::string& path);
// Sends what waits in the records folder's history for the settings' server, off the caller's
// thread (the loader's start).
void SendWaitingRuns(RunContext& run);
// Waits for the sending started by the calls above.
void FinishSendingRuns(RunContext& run);
// The last run of the instrument `serial` in the records folder's history (the last update when
// `updatesOnly`); nullopt when there is none, no history yet, or it cannot be read.
std::optional<StoredRun> LastRunInHistory(long long serial, bool updatesOnly);

}  // namespace rl
