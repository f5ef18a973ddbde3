// The history of a folder of JSON run records: the Windows build's history (the records folder
// itself) and what an import reads (a technician's records, copied to the service centre).
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "update/history.h"

namespace rl {
namespace {

class JsonFolder final : public HistoryStore {
 public:
  explicit JsonFolder(std::string folder) : folder_(std::move(folder)) {}

  // The run's JSON file is already its record here.
  bool Store(const StoredRun&, std::string*) override { return true; }

  bool List(std::optional<long long> serial, std::vector<StoredRun>* runs,
            std::string* error) override {
    namespace fs = std::filesystem;
    runs->clear();
    std::error_code ec;
    fs::directory_iterator it(fs::path(folder_), ec);
    if (ec) {
      *error = folder_ + ": " + ec.message();
      return false;
    }
    std::vector<std::pair<long long, StoredRun>> found;
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
      if (it->path().extension() != ".json") continue;
      std::ifstream file(it->path(), std::ios::binary);
      std::ostringstream text;
      text << file.rdbuf();
      RunRecord record;
      // A file of the folder that is not a run record is no part of the history.
      if (!ParseRunRecord(text.str(), &record, nullptr)) continue;
      if (serial && record.instrument.serial != serial) continue;
      const long long at = UtcSecondsOf(record.started).value_or(0);
      found.emplace_back(at, ToStore(record, it->path().filename().string()));
    }
    // Newest first; runs of one second in the order of their ids, as the databases give them.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first > b.first;
      if (a.second.record.started != b.second.record.started)
        return a.second.record.started > b.second.record.started;
      return a.second.id > b.second.id;
    });
    for (auto& [at, run] : found) runs->push_back(std::move(run));
    return true;
  }

  bool Waiting(std::vector<StoredRun>* runs, std::string*) override {
    runs->clear();
    return true;
  }
  bool Sent(const std::string&, std::string*) override { return true; }
  int SchemaVersion() const override { return 0; }

 private:
  std::string folder_;
};

}  // namespace

std::unique_ptr<HistoryStore> JsonHistory(const std::string& folder) {
  return std::make_unique<JsonFolder>(folder);
}

}  // namespace rl
