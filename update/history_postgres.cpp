// The history's PostgreSQL back end: a service centre's server, through libpq (not in the Windows
// build).
#include <libpq-fe.h>

#include <memory>
#include <string>
#include <vector>

#include "update/history.h"

namespace rl {
namespace {

struct FinishConnection {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
struct ClearResult {
  void operator()(PGresult* result) const { PQclear(result); }
};
using Connection = std::unique_ptr<PGconn, FinishConnection>;
using Result = std::unique_ptr<PGresult, ClearResult>;

// The advisory lock the schema's migration holds, so that two loaders starting together do not
// both create the tables.
constexpr std::string_view kMigrationLock = "SELECT pg_advisory_xact_lock(4093)";

// libpq's messages end with a line feed; the log wants one line.
std::string OneLine(const char* message) {
  std::string text = message ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  for (char& c : text)
    if (c == '\n') c = ' ';
  return "PostgreSQL: " + text;
}

class PostgresConnection final : public SqlConnection {
 public:
  explicit PostgresConnection(Connection conn) : conn_(std::move(conn)) {}

  bool Run(std::string_view sql, const std::vector<Value>& params, std::vector<Row>* rows,
           std::string* error) override {
    rows->clear();
    const std::string text(sql);
    std::vector<const char*> values;
    for (const Value& p : params) values.push_back(p ? p->c_str() : nullptr);
    const Result result(PQexecParams(conn_.get(), text.c_str(), static_cast<int>(values.size()),
                                     nullptr, values.data(), nullptr, nullptr, 0));
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      *error = OneLine(result ? PQresultErrorMessage(result.get()) : PQerrorMessage(conn_.get()));
      return false;
    }
    for (int r = 0; r < PQntuples(result.get()); ++r) {
      Row row;
      for (int c = 0; c < PQnfields(result.get()); ++c)
        row.push_back(
            PQgetisnull(result.get(), r, c)
                ? Value(std::nullopt)
                : Value(std::string(PQgetvalue(result.get(), r, c),
                                    static_cast<std::size_t>(PQgetlength(result.get(), r, c)))));
      rows->push_back(std::move(row));
    }
    return true;
  }

  bool BeginExclusive(std::string* error) override {
    std::vector<Row> rows;
    return Run("BEGIN", {}, &rows, error) && Run(kMigrationLock, {}, &rows, error);
  }

  bool Local() const override { return false; }

 private:
  Connection conn_;
};

}  // namespace

std::unique_ptr<SqlConnection> ConnectPostgres(const std::string& conninfo, std::string* error) {
  // Keywords are taken in order, a later one winning: the short time-out first, so that one the
  // settings' connection names (expanded from "dbname") wins over it, and a server that does not
  // answer never holds the operator up; the records are UTF-8 whatever the settings say.
  const std::string timeout = std::to_string(kServerConnectSeconds);
  const char* keys[] = {"connect_timeout", "dbname", "client_encoding", nullptr};
  const char* values[] = {timeout.c_str(), conninfo.c_str(), "UTF8", nullptr};
  Connection conn(PQconnectdbParams(keys, values, 1));
  if (!conn) {
    *error = "PostgreSQL: out of memory";
    return nullptr;
  }
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    *error = OneLine(PQerrorMessage(conn.get()));
    return nullptr;
  }
  // The server's notices ("already exists, skipping") are no news to the operator.
  PQsetNoticeProcessor(
      conn.get(), [](void*, const char*) {}, nullptr);
  return std::make_unique<PostgresConnection>(std::move(conn));
}

}  // namespace rl
