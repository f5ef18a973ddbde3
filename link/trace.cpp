#include "link/trace.h"

#include <atomic>
#include <mutex>
#include <string>

namespace rl {
namespace {

std::atomic<bool> g_endShown{false};
std::mutex g_endTextLock;
std::string g_endText;

std::string EndText() {
  const std::lock_guard<std::mutex> lock(g_endTextLock);
  return g_endText;
}

}  // namespace

void ShowEndStatus(std::string_view text) { ShowEndStatus(CurrentReporter(), text); }

void ShowEndStatus(Reporter& reporter, std::string_view text) {
  RunContext& run = CurrentRun();
  {
    const std::lock_guard<std::mutex> lock(g_endTextLock);
    g_endText.assign(text);
  }
  g_endShown = true;
  run.bit_warnin = 1;
  reporter.RunEnded(text);
}

void KeepEndStatus() {
  if (g_endShown.load()) CurrentReporter().Status(EndText());
}

void ClearEndStatus() { g_endShown = false; }

}  // namespace rl
