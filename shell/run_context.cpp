/*
 * Finds the RunContext that code works on in two ways: an atomically installed current run with a
 * process-wide fallback, and a mutex-guarded list of bench runs searched by panel handle;
 * RunOfPanel tries the list first, then the current run.
 */
#include "shell/run_context.h"

#include <algorithm>
#include <mutex>
#include <vector>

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
  // Nothing installed, or nullptr installed: the static run of the process.
  return run ? *run : OwnRun();
}

void InstallRun(RunContext* run) { g_installed = run; }

namespace {
struct Registered {
  std::mutex lock;
  std::vector<RunContext*> runs;
};
Registered& TheRegistered() {
  static Registered registered;
  return registered;
}
}  // namespace

void RegisterRun(RunContext* run) {
  Registered& r = TheRegistered();
  const std::lock_guard<std::mutex> guard(r.lock);
  // A run is listed once at most, so a single UnregisterRun removes it.
  if (std::find(r.runs.begin(), r.runs.end(), run) == r.runs.end()) r.runs.push_back(run);
}

void UnregisterRun(RunContext* run) {
  Registered& r = TheRegistered();
  const std::lock_guard<std::mutex> guard(r.lock);
  std::erase(r.runs, run);
}

RunContext* RunForPanel(int panel) {
  // Handle 0 means a panel not loaded; without this, 0 would match any run with an unloaded panel.
  if (panel <= 0) return nullptr;
  Registered& r = TheRegistered();
  const std::lock_guard<std::mutex> guard(r.lock);
  // The first registered run holding the handle in any of its four panels wins.
  for (RunContext* run : r.runs)
    if (run->panel1.load() == panel || run->panel2.load() == panel ||
        run->panel4.load() == panel || run->panel5.load() == panel)
      return run;
  return nullptr;
}

RunContext& RunOfPanel(int panel) {
  RunContext* run = RunForPanel(panel);
  return run ? *run : CurrentRun();
}

}  // namespace rl
