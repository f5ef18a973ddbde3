// The history's SQLite back end: the records folder's own database (not in the Windows build).
#include <sqlite3.h>

#include <memory>
#include <string>

#include "update/history.h"

namespace rl {
namespace {

// Another loader (or the tool) writing the same file at that moment is waited for this long.
constexpr int kBusyMilliseconds = 5000;

struct CloseDatabase {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct FinalizeStatement {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// SQLite numbers its parameters "?1", "?2"...: the history's "$1" become those. The statements are
// the history's own texts, never a record's.
std::string Positional(std::string_view sql) {
  std::string out(sql);
  for (std::size_t i = 0; i + 1 < out.size(); ++i)
    if (out[i] == '$' && out[i + 1] >= '0' && out[i + 1] <= '9') out[i] = '?';
  return out;
}

class SqliteConnection final : public SqlConnection {
 public:
  explicit SqliteConnection(Database db) : db_(std::move(db)) {}

  bool Run(std::string_view sql, const std::vector<Value>& params, std::vector<Row>* rows,
           std::string* error) override {
    rows->clear();
    const std::string text = Positional(sql);
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), text.c_str(), static_cast<int>(text.size()), &raw, nullptr) !=
        SQLITE_OK)
      return Failed(error);
    const Statement statement(raw);
    for (std::size_t i = 0; i < params.size(); ++i) {
      const int index = static_cast<int>(i) + 1;
      const int bound =
          params[i] ? sqlite3_bind_text(raw, index, params[i]->data(),
                                        static_cast<int>(params[i]->size()), SQLITE_TRANSIENT)
                    : sqlite3_bind_null(raw, index);
      if (bound != SQLITE_OK) return Failed(error);
    }
    for (;;) {
      const int step = sqlite3_step(raw);
      if (step == SQLITE_DONE) return true;
      if (step != SQLITE_ROW) return Failed(error);
      Row row;
      for (int c = 0; c < sqlite3_column_count(raw); ++c) {
        const unsigned char* value = sqlite3_column_text(raw, c);
        row.push_back(
            value ? Value(std::string(reinterpret_cast<const char*>(value),
                                      static_cast<std::size_t>(sqlite3_column_bytes(raw, c))))
                  : Value(std::nullopt));
      }
      rows->push_back(std::move(row));
    }
  }

  // IMMEDIATE takes the write lock at once: a second loader migrating the same file waits.
  bool BeginExclusive(std::string* error) override {
    std::vector<Row> rows;
    return Run("BEGIN IMMEDIATE", {}, &rows, error);
  }

  bool Local() const override { return true; }

 private:
  bool Failed(std::string* error) {
    *error = std::string("SQLite: ") + sqlite3_errmsg(db_.get());
    return false;
  }

  Database db_;
};

}  // namespace

bool HistoryDatabasesBuilt() { return true; }

std::unique_ptr<SqlConnection> OpenSqlite(const std::string& path, std::string* error) {
  sqlite3* raw = nullptr;
  const int opened =
      sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  Database db(raw);
  if (opened != SQLITE_OK) {
    *error = path + ": " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(opened));
    return nullptr;
  }
  sqlite3_busy_timeout(db.get(), kBusyMilliseconds);
  return std::make_unique<SqliteConnection>(std::move(db));
}

}  // namespace rl
