// Which program holds a COM port: Windows does not tell an ordinary program (only a listing of
// every process's handles would, which needs rights the loader does not ask for). A busy port is
// still reported as in use by another program; its holder stays unnamed. Its POSIX counterpart is
// posix/port_holder_posix.cpp.
#include "platform/serial.h"

namespace rl {

std::optional<PortHolder> FindPortHolder(int /*port*/) { return std::nullopt; }

}  // namespace rl
