/*
 * Keeps, per run, the end-status text that the worker writes and the timer puts back after each
 * blink; a mutex guards the text and an atomic flag says whether it is current.
 */
#include "link/trace.h"

#include <atomic>
#include <mutex>
#include <string>

namespace rl {
namespace {

// The end status the run has shown, kept for whoever writes the status line afterwards.
struct EndStatus {
  std::atomic<bool> shown{false};
  std::mutex lock;
  std::string text;
};

EndStatus& End(RunContext& run) { return run.Part<EndStatus>(); }

std::string EndText(EndStatus& end) {
  const std::lock_guard<std::mutex> lock(end.lock);
  return end.text;
}

}  // namespace

void ShowEndStatus(RunContext& run, std::string_view text) {
  ShowEndStatus(run, run.reporter, text);
}

void ShowEndStatus(RunContext& run, Reporter& reporter, std::string_view text) {
  EndStatus& end = End(run);
  {
    const std::lock_guard<std::mutex> lock(end.lock);
    end.text.assign(text);
  }
  // The flag is set only after the text is stored, so a tick that sees it reads the new text.
  end.shown = true;
  run.bit_warnin = 1;
  reporter.RunEnded(text);
}

void KeepEndStatus(RunContext& run) {
  EndStatus& end = End(run);
  if (end.shown.load()) run.reporter.Status(EndText(end));
}

// Only the flag is reset; the old text stays until the next end overwrites it.
void ClearEndStatus(RunContext& run) { End(run).shown = false; }

bool EndStatusShown(RunContext& run) { return End(run).shown.load(); }

}  // namespace rl
