// The prompt probe and the operator-guided reboots. The instrument starts in its bootloader mode
// only while keys are held on it, so a reboot waits for the operator's Next (a question put
// through the reporter: the window shows the instructions) before it listens for the restart's
// output.
#include "link/boot.h"

#include <string>

#include "link/line_lock.h"
#include "link/shell_protocol.h"
#include "link/trace.h"
#include "platform/clock.h"
#include "platform/serial.h"
#include "platform/text.h"
#include "shell/catalogue.h"
#include "shell/log.h"
#include "shell/run_context.h"

namespace rl {
namespace {

constexpr int kEchoMax = 1000;
constexpr int kRestartMax = 2000;   // a restart prints its boot text before the prompt
constexpr double kAfterNext = 5.0;  // the instrument needs this to start after the keys

}  // namespace

int GuidedReboot(RunContext& run, Reporter& reporter, KeyRequest keys) {
  Line& line = run.line;
  const bool fourKeys = keys == KeyRequest::kFourKeys;
  if (fourKeys) run.flag_panel5 = 0;  // the please-wait panel gives way to the instructions
  reporter.Busy(false);
  // While the operator holds the keys the window's clock and gauge stand still.
  if (fourKeys) run.flag_Reboot4T = 1;

  const KeyAnswer answer = reporter.AskKeys(keys).value_or(KeyAnswer::kNotShown);
  if (answer == KeyAnswer::kNotShown) Write_Log(run, Msg(LogPopupRedemarrage) + "\r\n");

  int result = -1;
  if (answer == KeyAnswer::kNext) {
    Write_Log(run, "##### manual reboot #####\r\n");
    Delay(kAfterNext);
    const int port = line.portCom.load();
    SetComTime(port, kRestartTimeout);
    std::string raw;
    const int count = ComRdTerm(port, raw, kRestartMax, '$');
    if (count >= 0) raw += '$';
    SetComTime(port, kStandingTimeout);
    const std::string text = WithoutNul(raw);
    if (ContainsNoCase(text, kPrompt)) {
      Write_Log(run, " " + text + "\n");
      reporter.Trace(fourKeys ? "\n" + text : text + "\n");
      reporter.Refresh();
      result = 0;
    }
  }

  reporter.Busy(true);
  if (fourKeys) run.flag_Reboot4T = 0;
  return result;
}

int ModeBoot(RunContext& run, BootProbe probe) {
  Line& line = run.line;
  const int port = line.portCom.load();
  const LineGuard held = HoldLine(line);
  const std::string_view command = (probe == BootProbe::kProd) ? "prod\r" : "\r";
  ComWrt(port, command);
  Write_Log(run, command);

  std::string echo;
  const int echoCount = ComRdTerm(port, echo, kEchoMax, '\n');
  if (echoCount > 3) Trace(run, echo);
  Trace(run, "\n");
  Write_Log(run, echo);

  SetComTime(port, kRestartTimeout);
  std::string raw;
  const int count = ComRdTerm(port, raw, kRestartMax, '$');
  if (count <= 0) return -1;
  raw += '$';
  SetComTime(port, kStandingTimeout);
  const std::string text = WithoutNul(raw);

  if (!ContainsNoCase(text, kPrompt)) return -1;
  if (!ContainsNoCase(text, "done") && run.firstpass.load() == 0 && text.size() > 3)
    Trace(run, "\n" + text);
  Write_Log(run, text + "\n");
  // Positive: the inventory and the probes test for a result above 0.
  return count;
}

int RebootT(RunContext& run) { return GuidedReboot(run, run.reporter, KeyRequest::kOkKey); }

int Reboot4T(RunContext& run) { return GuidedReboot(run, run.reporter, KeyRequest::kFourKeys); }

}  // namespace rl
