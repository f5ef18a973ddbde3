// The settings file "RL4093-loader.ini" beside the program: twelve CR LF lines carrying the
// first-install flag, the selection flags, the language and two values kept for other tools, an
// optional thirteenth that lets unsigned firmware releases through (a maker's lab), and an optional
// line that names a service centre's history server.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "shell/run_context.h"

namespace rl {

inline constexpr std::string_view kSettingsFileName = "RL4093-loader.ini";

// Line 13, after the end marker: "unsigned=1" (or a plain "1") lets a release without a maker's
// signature through, for a maker's lab. A file without it (every file older than the line) means
// 0, and its exit writes no such line; a file with it gets it back as it was read.
inline constexpr std::string_view kUnsignedKey = "unsigned=";
struct UnsignedReleaseSetting {
  std::mutex lock;
  bool allowed = false;
  std::string line;  // the line as read (no line end); "" when the file has none
};
UnsignedReleaseSetting& UnsignedReleases(RunContext& run);
bool UnsignedReleasesAllowed(RunContext& run);
// Sets the line to "unsigned=1" or "unsigned=0".
void AllowUnsignedReleases(RunContext& run, bool allowed);

// The line after line 13 (or in its place when the file has no line 13): "history=" and a
// PostgreSQL connection ("postgresql://user@host:port/db" or "host=... dbname=..."), the service
// centre's server that every run record is sent to as well. A file without it keeps the run
// history in the records folder only, and its exit writes no such line; a file with it gets it back
// as it was read.
inline constexpr std::string_view kHistoryKey = "history=";
struct HistoryServerSetting {
  std::mutex lock;
  std::string server;  // the connection as written after the key, "" when none
  std::string line;    // the line as read (no line end); "" when the file has none
};
// The history server the settings name; "" for the records folder's database only.
std::string HistoryServer(RunContext& run);
// Names `server` (a line "history=<server>"), or none when it is "".
void SetHistoryServer(RunContext& run, const std::string& server);

// Full path of the settings file in RepBuff.
std::string SettingsPath(const RunContext& run);

// Reads the settings lines into FirstInstall, ProgData, ProgAppli, ProgM16C, ProgR8C, langue,
// versR8C, CV1, the unsigned-release line and the history server's line. A field that cannot be
// parsed (or a line that is missing) leaves its variable as it was. The language is taken as read;
// the caller bounds it.
void ParseSettings(RunContext& run, std::string_view text);

// The twelve lines as written at exit, from the current variables, then the unsigned-release line
// and the history server's line when there are.
std::string FormatSettings(RunContext& run);

// Reads the settings file at `path`. Returns false when it cannot be opened (nothing changed).
bool ReadSettingsFile(RunContext& run, const std::string& path);

// Writes the settings file at `path` whole (truncated first). When ProgBoot is set the data,
// application and co-processor flags are set and ProgR8C cleared before writing, so that the next
// update rewrites everything after a bootloader change. Returns false when nothing could be saved.
bool WriteSettingsFile(RunContext& run, const std::string& path);

}  // namespace rl
