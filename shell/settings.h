// The settings file "RL4093-loader.ini" beside the program: twelve CR LF lines carrying the
// first-install flag, the selection flags, the language and two values kept for other tools, and
// an optional thirteenth that lets unsigned firmware releases through (a maker's lab).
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

// Full path of the settings file in RepBuff.
std::string SettingsPath(const RunContext& run);

// Reads the settings lines into FirstInstall, ProgData, ProgAppli, ProgM16C, ProgR8C, langue,
// versR8C, CV1 and the unsigned-release line. A field that cannot be parsed (or a line that is
// missing) leaves its variable as it was. The language is taken as read; the caller bounds it.
void ParseSettings(RunContext& run, std::string_view text);

// The twelve lines as written at exit, from the current variables, and the unsigned-release line
// when there is one.
std::string FormatSettings(RunContext& run);

// Reads the settings file at `path`. Returns false when it cannot be opened (nothing changed).
bool ReadSettingsFile(RunContext& run, const std::string& path);

// Writes the settings file at `path` whole (truncated first). When ProgBoot is set the data,
// application and co-processor flags are set and ProgR8C cleared before writing, so that the next
// update rewrites everything after a bootloader change. Returns false when nothing could be saved.
bool WriteSettingsFile(RunContext& run, const std::string& path);

}  // namespace rl
