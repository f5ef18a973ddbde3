// What the portable part of the file services asks of the system (posix/files_posix.cpp,
// win32/files_win32.cpp).
#pragma once

#include <string>
#include <string_view>

namespace rl::os {

// The name of an installed program's folders: its read-only data under "<prefix>/share" and each
// user's program folder.
inline constexpr std::string_view kInstalledName = "rl4093-loader";

// Full path of the running executable, "" when the system does not say.
std::string ProgramFile();
// The dated logs' folder when no test set another.
std::string DefaultLogFolder();
// The per-user folder of an installed loader (not made here); "" where the system keeps the
// executable's folder as the program folder.
std::string UserProgramFolder();

}  // namespace rl::os
