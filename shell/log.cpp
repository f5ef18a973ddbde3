#include "shell/log.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "platform/files.h"
#include "shell/run_context.h"

namespace rl {

namespace {

constexpr std::string_view kDirectoryLogName = "RL4093.log";
constexpr int kLoaderVersion = 6;
constexpr int kLoaderRevision = 20;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The logs are read on Windows PCs by the service department: every line feed is stored as
// CR LF whatever system wrote it, while a lone CR (the header's first lines, the instrument's
// own answers) is kept as it came.
std::string TextMode(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16 + 2);
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

// Both threads log; each call is one open, append and close, and the lock keeps two lines from
// being interleaved inside the file.
std::mutex& LogMutex() {
  static std::mutex mutex;
  return mutex;
}

bool WriteFile(const std::string& path, const char* mode, std::string_view text) {
  FilePtr file(std::fopen(path.c_str(), mode));
  if (!file) return false;
  const std::string bytes = TextMode(text);
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
  return std::fclose(file.release()) == 0 && written;
}

std::string Header(const RunContext& run) {
  std::string header = "LOG SEQUENCE FLASH RL4093\r";
  header += std::string(26, '=') + "\r";
  header += run.datecom.str() + " - " + run.heurecom.str() + "\n";
  header += "Loader version number :  v" + LoaderVersionText() + "  \n";
  return header;
}

// Two digits of the start-up date or time; anything that is not a digit (a malformed clock text)
// becomes '0' so the name stays a plain file name.
std::string TwoDigits(std::string_view text, std::size_t at) {
  std::string out;
  for (std::size_t i = at; i < at + 2; ++i) {
    const char c = i < text.size() ? text[i] : '0';
    out.push_back(c >= '0' && c <= '9' ? c : '0');
  }
  return out;
}

}  // namespace

std::string DatedLogName(std::string_view date, std::string_view time) {
  return "RL4093_" + TwoDigits(date, 0) + "_" + TwoDigits(date, 3) + "_" + TwoDigits(time, 0) +
         "_" + TwoDigits(time, 3) + ".log";
}

void Write_Log(RunContext& run, std::string_view text) {
  const std::string path = run.TitreLog.str();
  if (path.empty()) return;
  const std::lock_guard<std::mutex> logLock(LogMutex());
  WriteFile(path, "ab", text);
}

void Write_LogLine(RunContext& run, std::string_view text) {
  const std::string path = run.TitreLog.str();
  if (path.empty()) return;
  std::string line;
  // The check and the append are one step under the lock: another thread's line cannot slip in
  // between and leave this one in the middle of it.
  const std::lock_guard<std::mutex> logLock(LogMutex());
  {
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (file && std::fseek(file.get(), -1, SEEK_END) == 0 && std::fgetc(file.get()) != '\n')
      line.push_back('\n');
  }
  line.append(text);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  WriteFile(path, "ab", line);
}

void Write_DirLog(RunContext& run, std::string_view text) {
  std::string line(text);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  const std::lock_guard<std::mutex> logLock(LogMutex());
  WriteFile(JoinPath(run.RepBuff.str(), kDirectoryLogName), "ab", line);
}

std::string LoaderVersionText() {
  char version[16];
  std::snprintf(version, sizeof version, "%d.%02d", kLoaderVersion, kLoaderRevision);
  return version;
}

void OpenLogs(RunContext& run) {
  const std::string folder = LogFolder();
  MakeDir(folder);
  const std::string header = Header(run);
  WriteFile(JoinPath(run.RepBuff.str(), kDirectoryLogName), "wb", header);

  const std::string dated = JoinPath(folder, DatedLogName(run.datecom.str(), run.heurecom.str()));
  // A path cut to fit TitreLog would name some other file; the record is then lost instead.
  if (dated.size() > run.TitreLog.kCapacity) {
    run.TitreLog.clear();
    return;
  }
  run.TitreLog = dated;
  // A second start in the same minute (or on the same date and minute of another year) finds its
  // dated log already there: the new run is appended after the earlier one so that no service
  // record is lost. The header is written from this run's values rather than copied from
  // "RL4093.log", which may hold a stale header when it could not be rewritten.
  const std::lock_guard<std::mutex> logLock(LogMutex());
  WriteFile(dated, "ab", header);
}

void OpenBenchLog(RunContext& run, const RunContext& lead, int number) {
  std::string dated = lead.TitreLog.str();
  if (dated.empty()) return;
  const std::size_t dot = dated.rfind('.');
  dated.insert(dot == std::string::npos ? dated.size() : dot, "_" + std::to_string(number));
  if (dated.size() > run.TitreLog.kCapacity) {
    run.TitreLog.clear();
    return;
  }
  run.TitreLog = dated;
  const std::lock_guard<std::mutex> logLock(LogMutex());
  WriteFile(dated, "ab", Header(run));
}

}  // namespace rl
