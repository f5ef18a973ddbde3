// rl4093-tool: command-line service tool. Each group of subcommands lives in its own file and
// registers itself with a static RegisterSubcommand object.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace rl::tool {

// Exit statuses
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// args excludes the program and subcommand names. Returns the exit status.
using Subcommand = std::function<int(const std::vector<std::string>& args)>;

struct RegisterSubcommand {
  RegisterSubcommand(std::string name, std::string usage, Subcommand run);
};

}  // namespace rl::tool
