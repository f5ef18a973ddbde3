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

EndStatus& End() { return CurrentRun().Part<EndStatus>(); }

std::string EndText() {
  EndStatus& end = End();
  const std::lock_guard<std::mutex> lock(end.lock);
  return end.text;
}

}  // namespace

void ShowEndStatus(std::string_view text) { ShowEndStatus(CurrentReporter(), text); }

void ShowEndStatus(Reporter& reporter, std::string_view text) {
  RunContext& run = CurrentRun();
  EndStatus& end = End();
  {
    const std::lock_guard<std::mutex> lock(end.lock);
    end.text.assign(text);
  }
  end.shown = true;
  run.bit_warnin = 1;
  reporter.RunEnded(text);
}

void KeepEndStatus() {
  if (End().shown.load()) CurrentReporter().Status(EndText());
}

void ClearEndStatus() { End().shown = false; }

}  // namespace rl
