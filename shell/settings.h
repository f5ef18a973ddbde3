// The settings file "RL4093-loader.ini" beside the program: twelve CR LF lines carrying the
// first-install flag, the selection flags, the language and two values kept for other tools.
#pragma once

#include <string>
#include <string_view>

#include "shell/run_context.h"

namespace rl {

inline constexpr std::string_view kSettingsFileName = "RL4093-loader.ini";

// Full path of the settings file in RepBuff.
std::string SettingsPath(const RunContext& run);

// Reads the settings lines into FirstInstall, ProgData, ProgAppli, ProgM16C, ProgR8C, langue,
// versR8C and CV1. A field that cannot be parsed (or a line that is missing) leaves its variable
// as it was. The language is taken as read; the caller bounds it.
void ParseSettings(RunContext& run, std::string_view text);

// The twelve lines as written at exit, from the current variables.
std::string FormatSettings(const RunContext& run);

// Reads the settings file at `path`. Returns false when it cannot be opened (nothing changed).
bool ReadSettingsFile(RunContext& run, const std::string& path);

// Writes the settings file at `path` whole (truncated first). When ProgBoot is set the data,
// application and co-processor flags are set and ProgR8C cleared before writing, so that the next
// update rewrites everything after a bootloader change. Returns false when nothing could be saved.
bool WriteSettingsFile(RunContext& run, const std::string& path);

}  // namespace rl
