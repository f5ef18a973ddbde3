// The prompt probe and the operator-guided reboots. The instrument starts in its bootloader mode
// only while keys are held on it, so a reboot waits for the operator's Next before it listens for
// the restart's output.
#include "link/boot.h"

#include <string>

#include "link/trace.h"
#include "platform/clock.h"
#include "platform/serial.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "platform/uir.h"
#include "shell/catalogue.h"
#include "shell/log.h"
#include "shell/state.h"
#include "link/line_lock.h"

namespace rl {
namespace {

constexpr char kPrompt[] = "tarvik#";
constexpr int kEchoMax = 1000;
constexpr int kRestartMax = 2000;  // a restart prints its boot text before the prompt
constexpr double kRestartTimeout = 10.0;
constexpr double kStandingTimeout = 3.0;
constexpr double kAfterNext = 5.0;  // the instrument needs this to start after the keys

struct RebootKind {
  int resource;
  int textControl;
  int nextControl;
  const MessageTable& instruction;
  bool fourKeys;
};

// Shows the pop-up and blocks until its own Next is pressed. false when the pop-up could not be
// shown or the operator interface stopped delivering events: then nobody can press Next.
bool WaitForNext(const RebootKind& kind, int panel) {
  if (InstallPopup(panel) < 0) return false;
  for (;;) {
    int evPanel = 0;
    int evControl = 0;
    const int event = GetUserEvent(1, &evPanel, &evControl);
    if (event < 0) break;
    if (event == EVENT_COMMIT && evPanel == panel && evControl == kind.nextControl) {
      RemovePopup(0);
      return true;
    }
  }
  RemovePopup(0);
  return false;
}

int Reboot(const RebootKind& kind) {
  if (kind.fourKeys) {
    if (panel5.load() > 0) HidePanel(panel5.load());
    flag_panel5 = 0;
    ProcessDrawEvents();
  }
  SetWaitCursor(0);
  if (kind.fourKeys) flag_Reboot4T = 1;

  const int panel = LoadPanel(0, kUirFile, kind.resource);
  (kind.fourKeys ? panel2 : panel4) = panel > 0 ? panel : 0;
  int result = -1;
  bool pressed = false;
  if (panel > 0) {
    if (kind.fourKeys) {
      SetCtrlAttribute(panel, USBINSTR_HINT, ATTR_VISIBLE, 0);
      SetCtrlAttribute(panel, USBINSTR_HINT, ATTR_DIMMED, 0);
    }
    SetCtrlVal(panel, kind.textControl, Msg(kind.instruction));
    SetCtrlAttribute(panel, kind.nextControl, ATTR_LABEL_TEXT, Msg(MsgNext));
    // Pressing Next here only ends the wait: the handler the panel binds to it (the connection
    // step of the controller, on USBINSTR) must not run.
    SetCtrlAttribute(panel, kind.nextControl, ATTR_CALLBACK_FUNCTION_POINTER,
                     static_cast<CtrlCallbackPtr>(nullptr));
    pressed = WaitForNext(kind, panel);
  } else {
    Write_Log(Msg(LogPopupRedemarrage) + "\r\n");
  }

  if (pressed) {
    Write_Log("##### manual reboot #####\r\n");
    Delay(kAfterNext);
    const int port = portCom.load();
    SetComTime(port, kRestartTimeout);
    std::string raw;
    const int count = ComRdTerm(port, raw, kRestartMax, '$');
    if (count >= 0) raw += '$';
    SetComTime(port, kStandingTimeout);
    const std::string text = WithoutNul(raw);
    if (ContainsNoCase(text, kPrompt)) {
      Write_Log(" " + text + "\n");
      Trace(kind.fourKeys ? "\n" + text : text + "\n");
      ProcessDrawEvents();
      result = 0;
    }
  }

  SetWaitCursor(1);
  // The timer stops blinking the hint before the panel goes away.
  if (kind.fourKeys) flag_Reboot4T = 0;
  if (panel > 0) DiscardPanel(panel);
  (kind.fourKeys ? panel2 : panel4) = 0;
  return result;
}

}  // namespace

int ModeBoot(int code) {
  const int port = portCom.load();
  const LineGuard held = HoldLine();
  const std::string_view line = (code == 1) ? "prod\r" : "\r";
  ComWrt(port, line);
  Write_Log(line);

  std::string echo;
  const int echoCount = ComRdTerm(port, echo, kEchoMax, '\n');
  if (echoCount > 3) Trace(echo);
  Trace("\n");
  Write_Log(echo);

  SetComTime(port, kRestartTimeout);
  std::string raw;
  const int count = ComRdTerm(port, raw, kRestartMax, '$');
  if (count <= 0) return -1;
  raw += '$';
  SetComTime(port, kStandingTimeout);
  const std::string text = WithoutNul(raw);

  if (!ContainsNoCase(text, kPrompt)) return -1;
  if (!ContainsNoCase(text, "done") && firstpass.load() == 0 && text.size() > 3) Trace("\n" + text);
  Write_Log(text + "\n");
  // Positive: the inventory and the probes test for a result above 0.
  return count;
}

int RebootT() { return Reboot({OKINSTR, OKINSTR_TEXT, OKINSTR_NEXT, Instruc1, false}); }

int Reboot4T() { return Reboot({USBINSTR, USBINSTR_TEXT, USBINSTR_NEXT, Instruc4, true}); }

}  // namespace rl
