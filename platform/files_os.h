// What the portable part of the file services asks of the system (posix/files_posix.cpp,
// win32/files_win32.cpp).
#pragma once

#include <string>

namespace rl::os {

// Full path of the running executable, "" when the system does not say.
std::string ProgramFile();
// The dated logs' folder when no test set another.
std::string DefaultLogFolder();

}  // namespace rl::os
