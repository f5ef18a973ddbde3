#include "update/window_reporter.h"

#include <atomic>
#include <memory>
#include <string>

#include "platform/serial.h"
#include "platform/ui.h"
#include "platform/uir.h"
#include "shell/catalogue.h"
#include "shell/run_context.h"

namespace rl {
namespace {

constexpr char kBootOnLabel[] = "Boot : On";

struct KeyPopup {
  int resource;
  int textControl;
  int nextControl;
  const MessageTable& instruction;
  std::atomic<int>& handle;
};

KeyPopup PopupFor(RunContext& run, KeyRequest request) {
  if (request == KeyRequest::kOkKey)
    return {OKINSTR, OKINSTR_TEXT, OKINSTR_NEXT, Instruc1, run.panel4};
  return {USBINSTR, USBINSTR_TEXT, USBINSTR_NEXT, Instruc4, run.panel2};
}

// Shows the pop-up and blocks until its own Next is pressed: clicks elsewhere do not end the wait.
KeyAnswer WaitForNext(const KeyPopup& popup, int panel) {
  if (InstallPopup(panel) < 0) return KeyAnswer::kNoEvents;
  for (;;) {
    int evPanel = 0;
    int evControl = 0;
    const int event = GetUserEvent(1, &evPanel, &evControl);
    if (event < 0) break;
    if (event == EVENT_COMMIT && evPanel == panel && evControl == popup.nextControl) {
      RemovePopup(0);
      return KeyAnswer::kNext;
    }
  }
  RemovePopup(0);
  return KeyAnswer::kNoEvents;
}

}  // namespace

void WindowReporter::Trace(std::string_view text) {
  SetCtrlVal(run_.panel1.load(), PANEL_TRACE, text);
}

void WindowReporter::Light(Indicator which, int state) {
  const int main = run_.panel1.load();
  switch (which) {
    case Indicator::kBootLed:
      SetCtrlVal(main, PANEL_BOOT_LED, state != 0 ? 1 : 0);
      if (state != 0) SetCtrlAttribute(main, PANEL_BOOT_LED, ATTR_LABEL_TEXT, kBootOnLabel);
      break;
    case Indicator::kComPort:
      // The port by the name the system gives it: "/dev/ttyUSB0", "COM7".
      SetCtrlVal(main, PANEL_COMPORT, state > 0 ? PortDisplayName(state) : std::string());
      break;
    case Indicator::kStartButtons:
      SetCtrlAttribute(main, PANEL_UPGRADE, ATTR_DIMMED, state != 0 ? 0 : 1);
      SetCtrlAttribute(main, PANEL_CLEANUP, ATTR_DIMMED, state != 0 ? 0 : 1);
      break;
  }
}

void WindowReporter::Status(std::string_view text) {
  SetCtrlVal(run_.panel1.load(), PANEL_STATUS, text);
}

void WindowReporter::RunEnded(std::string_view text) {
  const int main = run_.panel1.load();
  SetCtrlAttribute(main, PANEL_TIMER, ATTR_ENABLED, 0);
  SetCtrlVal(main, PANEL_STATUS, text);
}

void WindowReporter::Busy(bool on) { SetWaitCursor(on ? 1 : 0); }

void WindowReporter::Refresh() { ProcessDrawEvents(); }

void WindowReporter::Notify(Severity severity, std::string_view text) {
  MessagePopup(Msg(severity == Severity::kError ? Erreur : MsgAttention), text);
}

std::optional<KeyAnswer> WindowReporter::AskKeys(KeyRequest request) {
  const KeyPopup popup = PopupFor(run_, request);
  if (request == KeyRequest::kFourKeys) {
    // The please-wait panel would stand over the instructions.
    if (run_.panel5.load() > 0) HidePanel(run_.panel5.load());
    ProcessDrawEvents();
  }
  const int panel = LoadPanel(0, kUirFile, popup.resource);
  if (panel <= 0) {
    popup.handle = 0;
    return KeyAnswer::kNotShown;
  }
  popup.handle = panel;
  if (request == KeyRequest::kFourKeys) {
    SetCtrlAttribute(panel, USBINSTR_HINT, ATTR_VISIBLE, 0);
    SetCtrlAttribute(panel, USBINSTR_HINT, ATTR_DIMMED, 0);
  }
  // Several instruments at once: the instructions say which instrument they are for.
  std::string instruction = Msg(popup.instruction);
  if (const PopupOwner* owner = CurrentPopupOwner(); owner != nullptr && !owner->Name().empty())
    instruction = MsgWith(BancInstrument, {owner->Name()}) + "\n" + instruction;
  SetCtrlVal(panel, popup.textControl, instruction);
  SetCtrlAttribute(panel, popup.nextControl, ATTR_LABEL_TEXT, Msg(MsgNext));
  // Pressing Next here only ends the wait: the handler the panel binds to it (the connection step
  // of the controller, on USBINSTR) must not run.
  SetCtrlAttribute(panel, popup.nextControl, ATTR_CALLBACK_FUNCTION_POINTER,
                   static_cast<CtrlCallbackPtr>(nullptr));
  const KeyAnswer answer = WaitForNext(popup, panel);
  // The timer blinks the hint through the handle: it goes before the panel does.
  popup.handle = 0;
  DiscardPanel(panel);
  return answer;
}

ReporterHub::Subscription ReportToWindow(RunContext& run) {
  return run.reporter.Subscribe(std::make_shared<WindowReporter>(run));
}

}  // namespace rl
