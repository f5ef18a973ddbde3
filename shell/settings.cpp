#include "shell/settings.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <optional>
#include <vector>

#include "platform/checked_number.h"
#include "platform/files.h"
#include "shell/run_context.h"

namespace rl {

namespace {

// A settings file is a dozen short lines; anything past this is not ours and is not read.
constexpr std::size_t kMaxSettingsBytes = 64 * 1024;

// Line numbers (from 0) of the fields; the other lines up to the end marker are separators.
constexpr std::size_t kLineFirstInstall = 0;
constexpr std::size_t kLineProgData = 2;
constexpr std::size_t kLineProgAppli = 3;
constexpr std::size_t kLineProgM16C = 4;
constexpr std::size_t kLineProgR8C = 5;
constexpr std::size_t kLineLangue = 7;
constexpr std::size_t kLineVersR8C = 9;
constexpr std::size_t kLineCV1 = 10;
constexpr std::size_t kLineUnsigned = 12;
// The history server's line follows line 13; a file without line 13 may have it in its place.
constexpr std::size_t kLineHistoryFirst = kLineUnsigned;
constexpr std::size_t kLineHistoryLast = kLineUnsigned + 1;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The whole field must be one decimal number that fits an int.
bool ParseDecimal(std::string_view field, int* out) {
  field = Trim(field);
  if (!field.empty() && field.front() == '+' && field.size() > 1 && field[1] != '-')
    field.remove_prefix(1);
  return ParseInteger(field, out) == NumberFault::kNone;
}

// Hexadecimal digits of a 32-bit word, as "%x" writes an int's bits: "ffffffff" is the word of -1
// and reads back as -1; more than 32 bits are refused.
bool ParseHex(std::string_view field, int* out) {
  field = Trim(field);
  if (field.size() > 2 && field[0] == '0' && (field[1] == 'x' || field[1] == 'X'))
    field.remove_prefix(2);
  std::uint32_t word = 0;
  if (ParseInteger(field, &word, std::uint32_t{0}, std::numeric_limits<std::uint32_t>::max(), 16) !=
      NumberFault::kNone)
    return false;
  *out = std::bit_cast<int>(word);
  return true;
}

void ReadInto(std::string_view field, std::atomic<int>& variable) {
  int value = 0;
  if (ParseDecimal(field, &value)) variable = value;
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    lines.push_back(text.substr(0, lf));
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !IsBlank(line[i])) ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// "unsigned=1", "unsigned = 1" or "1": non-zero allows; anything else is 0.
bool ParseUnsignedLine(std::string_view line) {
  constexpr std::string_view kName = kUnsignedKey.substr(0, kUnsignedKey.size() - 1);
  line = Trim(line);
  if (line.starts_with(kName)) {
    line = Trim(line.substr(kName.size()));
    if (!line.starts_with('=')) return false;
    line.remove_prefix(1);
  }
  int value = 0;
  return ParseDecimal(line, &value) && value != 0;
}

std::string_view WithoutCr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// "history=<server>" or "history = <server>": the server, nullopt for another line.
std::optional<std::string> HistoryLineServer(std::string_view line) {
  constexpr std::string_view kName = kHistoryKey.substr(0, kHistoryKey.size() - 1);
  line = Trim(line);
  if (!line.starts_with(kName)) return std::nullopt;
  line = Trim(line.substr(kName.size()));
  if (!line.starts_with('=')) return std::nullopt;
  return std::string(Trim(line.substr(1)));
}

bool IsHistoryLine(std::string_view line) { return HistoryLineServer(line).has_value(); }

}  // namespace

UnsignedReleaseSetting& UnsignedReleases(RunContext& run) {
  return run.Part<UnsignedReleaseSetting>();
}

bool UnsignedReleasesAllowed(RunContext& run) {
  UnsignedReleaseSetting& setting = UnsignedReleases(run);
  const std::lock_guard<std::mutex> settingLock(setting.lock);
  return setting.allowed;
}

void AllowUnsignedReleases(RunContext& run, bool allowed) {
  UnsignedReleaseSetting& setting = UnsignedReleases(run);
  const std::lock_guard<std::mutex> settingLock(setting.lock);
  setting.allowed = allowed;
  setting.line = std::string(kUnsignedKey) + (allowed ? "1" : "0");
}

std::string HistoryServer(RunContext& run) {
  HistoryServerSetting& setting = run.Part<HistoryServerSetting>();
  const std::lock_guard<std::mutex> settingLock(setting.lock);
  return setting.server;
}

void SetHistoryServer(RunContext& run, const std::string& server) {
  HistoryServerSetting& setting = run.Part<HistoryServerSetting>();
  const std::lock_guard<std::mutex> settingLock(setting.lock);
  setting.server = std::string(Trim(server));
  setting.line = setting.server.empty() ? "" : std::string(kHistoryKey) + setting.server;
}

std::string SettingsPath(const RunContext& run) {
  return JoinPath(run.RepBuff.str(), kSettingsFileName);
}

void ParseSettings(RunContext& run, std::string_view text) {
  const std::vector<std::string_view> lines = SplitLines(text);
  auto line = [&](std::size_t n) { return n < lines.size() ? lines[n] : std::string_view(); };

  ReadInto(line(kLineFirstInstall), run.FirstInstall);
  ReadInto(line(kLineProgData), run.ProgData);
  ReadInto(line(kLineProgAppli), run.ProgAppli);
  ReadInto(line(kLineProgM16C), run.ProgM16C);
  ReadInto(line(kLineProgR8C), run.ProgR8C);
  ReadInto(line(kLineLangue), run.langue);

  // The value is written twice, in decimal and in hexadecimal; the hexadecimal field wins when
  // both are readable.
  const std::vector<std::string_view> fields = SplitFields(line(kLineVersR8C));
  int value = 0;
  if (!fields.empty() && ParseDecimal(fields[0], &value)) run.versR8C = value;
  if (fields.size() > 1 && ParseHex(fields[1], &value)) run.versR8C = value;

  ReadInto(line(kLineCV1), run.CV1);

  std::string_view historyLine;
  for (std::size_t n = kLineHistoryFirst; n <= kLineHistoryLast; ++n)
    if (IsHistoryLine(line(n))) {
      historyLine = WithoutCr(line(n));
      break;
    }
  {
    HistoryServerSetting& history = run.Part<HistoryServerSetting>();
    const std::lock_guard<std::mutex> historyLock(history.lock);
    history.line = std::string(historyLine);
    history.server = HistoryLineServer(historyLine).value_or("");
  }

  UnsignedReleaseSetting& setting = UnsignedReleases(run);
  const std::lock_guard<std::mutex> settingLock(setting.lock);
  // A history line in line 13's place is not an unsigned-release line.
  std::string_view unsignedLine = WithoutCr(line(kLineUnsigned));
  if (IsHistoryLine(unsignedLine)) unsignedLine = {};
  setting.line = std::string(unsignedLine);
  setting.allowed = ParseUnsignedLine(unsignedLine);
}

std::string FormatSettings(RunContext& run) {
  char text[256];
  std::snprintf(text, sizeof text,
                "%d\r\n*\r\n%d\r\n%d\r\n%d\r\n%d\r\n*\r\n%d\r\n*\r\n%d %x\r\n%d\r\n***\r\n",
                run.FirstInstall.load(), run.ProgData.load(), run.ProgAppli.load(),
                run.ProgM16C.load(), run.ProgR8C.load(), run.langue.load(), run.versR8C.load(),
                static_cast<unsigned>(run.versR8C.load()), run.CV1.load());
  std::string lines = text;
  {
    UnsignedReleaseSetting& setting = UnsignedReleases(run);
    const std::lock_guard<std::mutex> settingLock(setting.lock);
    if (!setting.line.empty()) lines += setting.line + "\r\n";
  }
  HistoryServerSetting& history = run.Part<HistoryServerSetting>();
  const std::lock_guard<std::mutex> historyLock(history.lock);
  if (!history.line.empty()) lines += history.line + "\r\n";
  return lines;
}

bool ReadSettingsFile(RunContext& run, const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) return false;
  std::string text(kMaxSettingsBytes, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(file.gcount()));
  ParseSettings(run, text);
  return true;
}

bool WriteSettingsFile(RunContext& run, const std::string& path) {
  // A settings file made by this exit belongs to a new installation: its first line asks the next
  // start to install the converter's driver. An existing file keeps the flag as it stands, so that
  // a driver installed once is not installed again.
  const bool creating = GetFileInfo(path) != 1;
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file.is_open()) return false;
  if (run.ProgBoot == 1) {
    run.ProgData = 1;
    run.ProgAppli = 1;
    run.ProgM16C = 1;
    run.ProgR8C = 0;
  }
  if (creating) run.FirstInstall = 1;
  const std::string text = FormatSettings(run);
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  file.close();
  return !file.fail();
}

}  // namespace rl
