#include "shell/run_context.h"

namespace rl {

namespace {

std::atomic<RunContext*> g_installed{nullptr};

RunContext& OwnRun() {
  static RunContext own;
  return own;
}

}  // namespace

RunContext& CurrentRun() {
  RunContext* run = g_installed.load();
  return run ? *run : OwnRun();
}

void InstallRun(RunContext* run) { g_installed = run; }

}  // namespace rl
