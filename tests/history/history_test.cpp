// The run history: one table of records through both databases (the records folder's SQLite file
// and a PostgreSQL server of the test's own), a first version's database migrated forward, records
// that wait while the server is away, and two demo runs listed by the tool and found on the server.
#include "update/history.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cp1252.h"
#include "platform/files.h"
#include "shell/catalogue.h"
#include "shell/run_context.h"
#include "shell/settings.h"
#include "tests/history/postgres_server.h"
#include "tests/support/child_process.h"
#include "tests/support/fixture.h"
#include "tests/support/fresh_run.h"
#include "update/run_record.h"

namespace rl {
namespace {

namespace fs = std::filesystem;

// ---- The server, one for the whole program -----------------------------------------------------

test::PostgresServer* g_server = nullptr;

class ServerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    server_ = std::make_unique<test::PostgresServer>();
    const std::string failed = server_->Create();
    ASSERT_EQ(failed, "") << "the tests' PostgreSQL server did not start";
    g_server = server_.get();
  }
  void TearDown() override {
    g_server = nullptr;
    server_.reset();
  }

 private:
  std::unique_ptr<test::PostgresServer> server_;
};

const ::testing::Environment* const kServer =
    ::testing::AddGlobalTestEnvironment(new ServerEnvironment);  // gtest owns it

// The rows of a query, each field as text ("" for NULL), through libpq on its own.
std::vector<std::vector<std::string>> Query(const std::string& conninfo, const std::string& sql) {
  std::vector<std::vector<std::string>> rows;
  PGconn* conn = PQconnectdb(conninfo.c_str());
  if (PQstatus(conn) == CONNECTION_OK) {
    PGresult* result = PQexec(conn, sql.c_str());
    if (PQresultStatus(result) == PGRES_TUPLES_OK)
      for (int r = 0; r < PQntuples(result); ++r) {
        rows.emplace_back();
        for (int c = 0; c < PQnfields(result); ++c) rows.back().push_back(PQgetvalue(result, r, c));
      }
    else
      ADD_FAILURE() << sql << ": " << PQresultErrorMessage(result);
    PQclear(result);
  } else {
    ADD_FAILURE() << conninfo << ": " << PQerrorMessage(conn);
  }
  PQfinish(conn);
  return rows;
}

// A database of its own on the server for each test: its connection.
std::string FreshDatabase() {
  static int count = 0;
  const std::string name = "history" + std::to_string(++count);
  const std::string conninfo = g_server->Conninfo();
  PGconn* conn = PQconnectdb(conninfo.c_str());
  PGresult* result = PQexec(conn, ("CREATE DATABASE " + name).c_str());
  EXPECT_EQ(PQresultStatus(result), PGRES_COMMAND_OK) << PQresultErrorMessage(result);
  PQclear(result);
  PQfinish(conn);
  return g_server->Conninfo(name);
}

// ---- The table of records ----------------------------------------------------------------------

RunRecord Record(std::string id, std::string started, std::string_view kind,
                 std::string_view result, long long serial) {
  RunRecord r;
  r.run_id = std::move(id);
  r.loader_version = "6.20";
  r.started = started;
  r.ended = started;
  r.kind = std::string(kind);
  r.result = std::string(result);
  r.host = "BENCH-1";
  r.language = "en";
  r.instrument.serial = serial;
  r.instrument.model = 4093;
  return r;
}

// Newest first is by the instant: "b" began at 09:30 UTC, after "a" (10:00 at +01:00), though its
// text sorts before; "d" is older than run ids and has none.
struct Table {
  std::vector<StoredRun> runs;
  Table() {
    RunRecord a = Record("a0000000000000000000000000000001", "2025-12-15T10:00:00+01:00",
                         kKindUpdate, kResultSuccess, 4093117);
    a.versions_before.application = VersionTriplet{2, 0, 19};
    a.versions_after.application = VersionTriplet{2, 0, 20};
    RunRecord b = Record("b0000000000000000000000000000002", "2025-12-15T09:30:00+00:00",
                         kKindUpdate, kResultAborted, 4093117);
    b.host = Cp1252FromUtf8("Prüfstand");
    b.failure = RunRecord::Failure{"data", Cp1252FromUtf8("Übertragung abgebrochen, \"Block\" 7")};
    b.versions_before.data = VersionTriplet{1, 0, 9};
    RunRecord c = Record("c0000000000000000000000000000003", "2025-12-14T16:00:00-05:00",
                         kKindCleanup, kResultSuccess, 4093200);
    RunRecord d = Record("", "2025-12-13T08:00:00+01:00", kKindUpdate, kResultRefused, 4093117);
    runs = {ToStore(a, "RL4093_12_15_10_00.json"), ToStore(b, "RL4093_12_15_10_30.json"),
            ToStore(c, "RL4093_12_14_22_00.json"), ToStore(d, "RL4093_12_13_08_00.json")};
  }
  const StoredRun& operator[](char name) const {
    return runs[static_cast<std::size_t>(name - 'a')];
  }
};

std::vector<std::string> Ids(const std::vector<StoredRun>& runs) {
  std::vector<std::string> ids;
  for (const StoredRun& run : runs) ids.push_back(run.id);
  return ids;
}

// ---- Both databases ----------------------------------------------------------------------------

class BackendTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    test::FreshRun();
    dir_ = test::MakeTestFolder();
    ASSERT_NE(g_server, nullptr);
    if (GetParam() == "postgres") conninfo_ = FreshDatabase();
  }
  void TearDown() override { test::RemoveTestFolder(dir_); }

  std::unique_ptr<SqlConnection> Connect() {
    std::string error;
    std::unique_ptr<SqlConnection> db =
        GetParam() == "sqlite" ? OpenSqlite((dir_ / std::string(kHistoryFileName)).string(), &error)
                               : ConnectPostgres(conninfo_, &error);
    EXPECT_NE(db, nullptr) << error;
    return db;
  }
  std::unique_ptr<HistoryStore> Open() {
    std::string error;
    std::unique_ptr<HistoryStore> store = SqlHistory(Connect(), &error);
    EXPECT_NE(store, nullptr) << error;
    return store;
  }

  test::TestFolder dir_;
  std::string conninfo_;
  const Table table_;
};

TEST_P(BackendTest, StoresEachRunOnceAndListsTheNewestFirst) {
  const std::unique_ptr<HistoryStore> store = Open();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->SchemaVersion(), kHistorySchemaVersion);
  std::string error;
  for (int pass = 0; pass < 2; ++pass)
    for (const StoredRun& run : table_.runs) ASSERT_TRUE(store->Store(run, &error)) << error;

  std::vector<StoredRun> runs;
  ASSERT_TRUE(store->List(std::nullopt, &runs, &error)) << error;
  EXPECT_EQ(Ids(runs), (std::vector<std::string>{table_['b'].id, table_['a'].id, table_['c'].id,
                                                 table_['d'].id}));
  ASSERT_TRUE(store->List(4093117, &runs, &error)) << error;
  ASSERT_EQ(Ids(runs), (std::vector<std::string>{table_['b'].id, table_['a'].id, table_['d'].id}));
  // What was stored comes back whole, its texts in the loader's code page.
  EXPECT_EQ(runs[0].file, "RL4093_12_15_10_30.json");
  EXPECT_EQ(runs[0].record.host, Cp1252FromUtf8("Prüfstand"));
  ASSERT_TRUE(runs[0].record.failure.has_value());
  EXPECT_EQ(runs[0].record.failure->cause, table_['b'].record.failure->cause);
  EXPECT_EQ(runs[0].record.versions_before.data, (VersionTriplet{1, 0, 9}));
  EXPECT_EQ(runs[1].record.versions_after.application, (VersionTriplet{2, 0, 20}));
  EXPECT_EQ(runs[2].record.result, kResultRefused);
  ASSERT_TRUE(store->List(4093999, &runs, &error)) << error;
  EXPECT_TRUE(runs.empty());

  // The local database keeps every run for the server until it is sent; a server keeps none.
  std::vector<StoredRun> waiting;
  ASSERT_TRUE(store->Waiting(&waiting, &error)) << error;
  EXPECT_EQ(waiting.size(), GetParam() == "sqlite" ? 4u : 0u);
  // A run stored again after it was sent does not wait again.
  ASSERT_TRUE(store->Sent(table_['a'].id, &error)) << error;
  ASSERT_TRUE(store->Store(table_['a'], &error)) << error;
  ASSERT_TRUE(store->Waiting(&waiting, &error)) << error;
  EXPECT_EQ(waiting.size(), GetParam() == "sqlite" ? 3u : 0u);
}

// A technician's records folder as it comes: run records, a file that is not one, another file.
TEST_P(BackendTest, ImportsAFolderOfJsonRecordsOnce) {
  const fs::path folder = dir_ / "records";
  fs::create_directories(folder);
  for (const StoredRun& run : table_.runs)
    std::ofstream(folder / run.file, std::ios::binary) << RunRecordJson(run.record);
  std::ofstream(folder / "notes.json") << R"({"note": "not a run record"})";
  std::ofstream(folder / "RL4093_12_15_10_00.log") << "log\r\n";

  const std::unique_ptr<HistoryStore> store = Open();
  ASSERT_NE(store, nullptr);
  std::string error;
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<StoredRun> found;
    ASSERT_TRUE(JsonHistory(folder.string())->List(std::nullopt, &found, &error)) << error;
    ASSERT_EQ(found.size(), 4u);
    for (const StoredRun& run : found) ASSERT_TRUE(store->Store(run, &error)) << error;
  }
  std::vector<StoredRun> runs;
  ASSERT_TRUE(store->List(4093117, &runs, &error)) << error;
  // The record without a run id is known by the same name on each import.
  ASSERT_EQ(Ids(runs), (std::vector<std::string>{table_['b'].id, table_['a'].id,
                                                 HistoryKeyOf(table_['d'].record)}));
  EXPECT_EQ(runs[2].file, "RL4093_12_13_08_00.json");
  ASSERT_TRUE(store->List(std::nullopt, &runs, &error)) << error;
  EXPECT_EQ(runs.size(), 4u);
}

// A database of the first version, made by hand: the runs it holds are kept, ordered by their
// instant once migrated, and (locally) wait for the server, which never had them.
TEST_P(BackendTest, MigratesAFirstVersionDatabaseForward) {
  {
    const std::unique_ptr<SqlConnection> db = Connect();
    ASSERT_NE(db, nullptr);
    std::string error;
    std::vector<SqlConnection::Row> rows;
    for (const char* sql :
         {"CREATE TABLE schema_version (version INTEGER NOT NULL)",
          "INSERT INTO schema_version (version) VALUES (1)",
          "CREATE TABLE runs (run_id TEXT PRIMARY KEY, started TEXT NOT NULL, kind TEXT NOT NULL, "
          "result TEXT NOT NULL, serial BIGINT, host TEXT NOT NULL, versions_before TEXT NOT NULL, "
          "versions_after TEXT NOT NULL, failure TEXT NOT NULL, record TEXT NOT NULL)"})
      ASSERT_TRUE(db->Run(sql, {}, &rows, &error)) << error;
    for (char name : {'a', 'b'}) {
      const RunRecord& r = table_[name].record;
      ASSERT_TRUE(db->Run("INSERT INTO runs VALUES ($1, $2, $3, $4, $5, $6, '', '', '', $7)",
                          {table_[name].id, r.started, r.kind, r.result, "4093117",
                           Utf8FromCp1252(r.host), RunRecordJson(r)},
                          &rows, &error))
          << error;
    }
  }
  const std::unique_ptr<HistoryStore> store = Open();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->SchemaVersion(), 2);
  std::string error;
  ASSERT_TRUE(store->Store(table_['a'], &error)) << error;
  ASSERT_TRUE(store->Store(table_['d'], &error)) << error;
  std::vector<StoredRun> runs;
  ASSERT_TRUE(store->List(4093117, &runs, &error)) << error;
  EXPECT_EQ(Ids(runs), (std::vector<std::string>{table_['b'].id, table_['a'].id, table_['d'].id}));
  std::vector<StoredRun> waiting;
  ASSERT_TRUE(store->Waiting(&waiting, &error)) << error;
  EXPECT_EQ(waiting.size(), GetParam() == "sqlite" ? 3u : 0u);

  // Opened again, nothing more is migrated.
  EXPECT_EQ(Open()->SchemaVersion(), 2);
  std::vector<SqlConnection::Row> versions;
  const std::unique_ptr<SqlConnection> db = Connect();
  ASSERT_TRUE(
      db->Run("SELECT version FROM schema_version ORDER BY version", {}, &versions, &error));
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[1][0], "2");
  // A later loader's schema is left alone.
  ASSERT_TRUE(db->Run("INSERT INTO schema_version (version) VALUES (3)", {}, &versions, &error));
  EXPECT_EQ(SqlHistory(Connect(), &error), nullptr);
  EXPECT_NE(error.find("version 3"), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(BothDatabases, BackendTest, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

// ---- The server away and back ------------------------------------------------------------------

// The runs a loader stores while the server is away wait in the records folder's database (one log
// line says so, the runs themselves go on), and go at the next start.
TEST(ServerAway, RunsWaitLocallyAndGoWhenTheServerIsBack) {
  ASSERT_NE(g_server, nullptr);
  RunContext& run = test::FreshRun();
  const test::TestFolder dir = test::MakeTestFolder();
  const fs::path records = dir / "records";
  fs::create_directories(records);
  // The start-up's sending looks in the log folder.
  SetLogFolderOverride(records.string());
  run.TitreLog = (dir / "run.log").string();
  const std::string server = FreshDatabase();
  SetHistoryServer(run, server);
  const Table table;
  auto onServer = [&] {
    std::set<std::string> ids;
    for (const auto& row : Query(server, "SELECT run_id FROM runs")) ids.insert(row[0]);
    return ids;
  };

  StoreRunInHistory(run, table['a'].record, (records / table['a'].file).string());
  FinishSendingRuns(run);
  EXPECT_EQ(onServer(), (std::set<std::string>{table['a'].id}));

  ASSERT_EQ(g_server->Stop(), "");
  struct StartAgain {
    ~StartAgain() {
      if (!started) g_server->Start();
    }
    bool started = false;
  } startAgain;
  for (char name : {'b', 'c'})
    StoreRunInHistory(run, table[name].record, (records / table[name].file).string());
  FinishSendingRuns(run);
  std::string error;
  const std::unique_ptr<HistoryStore> local = OpenLocalHistory(records.string(), &error);
  ASSERT_NE(local, nullptr) << error;
  std::vector<StoredRun> waiting;
  ASSERT_TRUE(local->Waiting(&waiting, &error)) << error;
  EXPECT_EQ(Ids(waiting), (std::vector<std::string>{table['c'].id, table['b'].id}));
  const std::string log = test::ReadAll(dir / "run.log");
  const std::string away = Msg(HistServeurInjoignable);
  EXPECT_NE(log.find(away.substr(0, away.find('('))), std::string::npos) << log;

  ASSERT_EQ(g_server->Start(), "");
  startAgain.started = true;
  SendWaitingRuns(run);
  FinishSendingRuns(run);
  EXPECT_EQ(onServer(), (std::set<std::string>{table['a'].id, table['b'].id, table['c'].id}));
  ASSERT_TRUE(local->Waiting(&waiting, &error)) << error;
  EXPECT_TRUE(waiting.empty());
  // Sent again, a run changes nothing on the server.
  StoreRunInHistory(run, table['a'].record, (records / table['a'].file).string());
  FinishSendingRuns(run);
  EXPECT_EQ(Query(server, "SELECT count(*) FROM runs")[0][0], "3");

  SetLogFolderOverride("");
  test::FreshRun();
  test::RemoveTestFolder(dir);
}

// ---- Two demo runs ------------------------------------------------------------------------------

#if defined(RL_DEMO_PATH) && defined(RL_TOOL_PATH)
int RunProgram(const std::vector<std::string>& argv, std::string* out) {
  test::ChildProcess child(argv);
  if (!child.Started()) return -1;
  std::string err;
  const int status = child.Finish(out, &err);
  *out += err;
  return status;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Two whole updates of the demo whose settings name a server: the tool lists both with their
// results, and the same two runs are in the server's table.
TEST(DemoHistory, TwoDemoRunsAreListedAndReachTheServer) {
  ASSERT_NE(g_server, nullptr);
  const test::TestFolder dir = test::MakeTestFolder();
  const std::string program = (dir / "program").string();
  const std::string server = FreshDatabase();
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  for (int n = 0; n < 2; ++n) {
    std::string out;
    ASSERT_EQ(RunProgram({RL_DEMO_PATH, "--auto", "--headless", "--dir", program, "--time-scale",
                          "100", "--history", server},
                         &out),
              0)
        << out;
  }
  const std::string records = program + "/Temp_Loader";
  const std::string settings = program + "/" + std::string(kSettingsFileName);
  std::set<std::string> ids;
  for (const auto& entry : fs::directory_iterator(records))
    if (entry.path().extension() == ".json")
      ids.insert(nlohmann::json::parse(test::ReadAll(entry.path()))["run_id"].get<std::string>());
  ASSERT_EQ(ids.size(), 2u);

  std::string out;
  ASSERT_EQ(
      RunProgram({RL_TOOL_PATH, "history", "--csv", "--records", records, "--settings", settings},
                 &out),
      0)
      << out;
  const std::vector<std::string> lines = Lines(out);
  ASSERT_EQ(lines.size(), 3u) << out;
  std::set<std::string> listed;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string> fields;
    std::istringstream row(lines[i]);
    for (std::string field; std::getline(row, field, ',');) fields.push_back(field);
    ASSERT_GE(fields.size(), 5u) << lines[i];
    listed.insert(fields[0]);
    EXPECT_EQ(fields[2], "4093117");
    EXPECT_EQ(fields[3], "update");
    EXPECT_EQ(fields[4], "success");
  }
  EXPECT_EQ(listed, ids);

  std::set<std::string> onServer;
  for (const auto& row : Query(server, "SELECT run_id, result FROM runs")) {
    onServer.insert(row[0]);
    EXPECT_EQ(row[1], "success");
  }
  EXPECT_EQ(onServer, ids);

  // The same records, copied to a service centre's PC, imported there.
  const std::string centre = (dir / "centre").string();
  out.clear();
  ASSERT_EQ(RunProgram({RL_TOOL_PATH, "history", "import", records, "--records", centre,
                        "--settings", (dir / "none.ini").string()},
                       &out),
            0)
      << out;
  out.clear();
  ASSERT_EQ(RunProgram({RL_TOOL_PATH, "history", "4093117", "--csv", "--records", centre,
                        "--settings", (dir / "none.ini").string()},
                       &out),
            0)
      << out;
  EXPECT_EQ(Lines(out).size(), 3u) << out;
  test::RemoveTestFolder(dir);
}
#endif

}  // namespace
}  // namespace rl
