// The main window's side of the reporter: what the routines that talk to the instrument report
// becomes the trace box, the lights, the status line, the wait cursor, the message pop-ups and the
// key-press instructions (OKINSTR, USBINSTR) of the window a run has loaded in its panel1.
#pragma once

#include <optional>
#include <string_view>

#include "shell/reporter.h"

namespace rl {

struct RunContext;

class WindowReporter final : public Reporter {
 public:
  // Reports into the window of `run`, which must outlive the reporter.
  explicit WindowReporter(RunContext& run) : run_(run) {}

  void Trace(std::string_view text) override;
  void Light(Indicator which, int state) override;
  void Status(std::string_view text) override;
  void RunEnded(std::string_view text) override;
  void Busy(bool on) override;
  void Refresh() override;
  void Notify(Severity severity, std::string_view text) override;
  // Shows the instructions as a modal pop-up and returns when the operator pressed its Next.
  std::optional<KeyAnswer> AskKeys(KeyRequest request) override;

 private:
  RunContext& run_;
};

// Subscribes the window of `run` to the process's reporter for as long as the result lives: each
// program's main and each test fixture that shows the window.
[[nodiscard]] ReporterHub::Subscription ReportToWindow(RunContext& run);

}  // namespace rl
