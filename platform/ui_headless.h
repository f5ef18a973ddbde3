// Headless operator interface with a scripted operator, for tests (and the demo's --auto mode).
//
// Panels and controls are kept as plain data built from the panel resource; every control change,
// pop-up and message is recorded with the program time it happened at. The scripted operator
// answers message pop-ups and presses buttons on instruction pop-ups after given program delays.
//
// Scheduled operator actions run on whichever thread is waiting for the operator: the thread in
// RunUserInterface, a thread blocked in GetUserEvent, or (when neither) the caller of the call
// that scheduled them once it waits. With a VirtualClock, waiting for the next scheduled action
// advances the clock to its time, so a pop-up answered "after 30 s" costs no real time.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui.h"

namespace rl {

class HeadlessUi : public UiBackend {
 public:
  HeadlessUi();
  ~HeadlessUi() override;

  // ---- The scripted operator ----------------------------------------------------------------

  // Answers of the coming GenericMessagePopup calls, in order; once used up every popup is
  // answered with the default (button 1 unless changed). An answer is a button's number, or a
  // key the operator presses: the box's own Enter or Escape button then answers (see
  // MakeMessageBox). A button that is not shown cannot be pressed: Enter answers instead.
  static constexpr int kEnterKey = -1;
  static constexpr int kEscapeKey = -2;
  void QueueMessageAnswer(int button);
  void SetDefaultMessageAnswer(int button);

  // Whenever a panel of `resource` is installed as a pop-up: wait `delay` program seconds, run
  // `action` (may be empty; e.g. hold the simulated instrument's keys), then commit `control`.
  // `times` limits how often the rule fires (-1: always). Later rules for the same resource are
  // tried first.
  void OnPopup(int resource, double delay, std::function<void()> action, int control,
               int times = -1);
  // Whenever a panel of `resource` is installed as a pop-up: after `delay`, close it with the
  // window's close box (its panel callback receives EVENT_CLOSE).
  void OnPopupClose(int resource, double delay, int times = 1);
  void ClearRules();

  // Runs `fn` on the event-loop thread after `delay` program seconds (as an operator action).
  void Schedule(double delay, std::function<void()> fn);
  // The operator presses a control now: its callback runs when attached, and the commit reaches
  // a GetUserEvent waiter. Call from the event-loop thread or from within a scheduled action.
  // Like a real operator, the script cannot press a greyed or hidden control, nor anything
  // outside the top pop-up while one is installed: such presses are recorded as "ignored".
  void Commit(int panel, int control);
  // The operator clicks the window's close box of a panel (ignored behind a modal pop-up).
  void Close(int panel);

  // ---- What happened ------------------------------------------------------------------------

  struct Record {
    double time = 0.0;          // program time
    std::string what;           // "val", "reset", "attr", "title", "popup", "remove", "message",
                                // "generic", "load", "discard", "display", "hide", "cursor",
                                // "default", "commit", "close", "ignored"
    int resource = 0;           // panel resource (PANEL, USBINSTR, ...) or 0
    std::string control;        // control name, or ""
    std::string text;           // text or value as text (Windows-1252)
  };
  std::vector<Record> Records() const;
  // Titles and texts of MessagePopup and GenericMessagePopup calls, in order.
  struct Message {
    std::string title, text;
    int answer = 1;
    int enter = 1;  // the buttons that Enter and Escape answer in that box
    int escape = 1;
  };
  std::vector<Message> Messages() const;

  // Current state of a control of the most recently loaded panel of `resource`.
  std::string CtrlText(int resource, int control) const;  // text, text box contents, label of a button
  double CtrlValue(int resource, int control) const;      // numeric value (LED, radio, gauge)
  int CtrlDimmed(int resource, int control) const;
  int CtrlVisible(int resource, int control) const;
  std::string CtrlLabel(int resource, int control) const;
  std::string CtrlTooltip(int resource, int control) const;
  int CtrlAttributeInt(int resource, int control, int attribute) const;
  std::string PanelTitle(int resource) const;
  int PanelHandle(int resource) const;  // handle of the loaded panel, 0 when none
  bool PopupShown(int resource) const;
  int TopPopup() const;  // handle of the pop-up on top, 0 when none
  int WaitCursor() const;

  // When true, message pop-ups and control changes are also printed to stdout (demo --auto).
  void SetEcho(bool echo);

  // ---- UiBackend ----------------------------------------------------------------------------
  int LoadPanel(int parent, std::string_view file, int resource) override;
  int DisplayPanel(int panel) override;
  int HidePanel(int panel) override;
  int SetActivePanel(int panel) override;
  int DiscardPanel(int panel) override;
  int InstallPopup(int panel) override;
  int RemovePopup(int panel) override;
  // rl::CtrlValue is spelled out: inside the class the inspector CtrlValue() hides the type.
  int SetCtrlVal(int panel, int control, const rl::CtrlValue& value) override;
  int GetCtrlVal(int panel, int control, rl::CtrlValue* value) override;
  int ResetTextBox(int panel, int control, std::string_view text) override;
  int DefaultCtrl(int panel, int control) override;
  int SetCtrlAttribute(int panel, int control, int attribute, const AttrValue& value) override;
  int GetCtrlAttribute(int panel, int control, int attribute, AttrValue* value) override;
  int SetPanelAttribute(int panel, int attribute, std::string_view text) override;
  int GetPanelAttribute(int panel, int attribute, std::string* text) override;
  int MessagePopup(std::string_view title, std::string_view text) override;
  int GenericMessagePopup(std::string_view title, std::string_view text, std::string_view b1,
                          std::string_view b2, std::string_view b3, DefaultButton enter) override;
  int RunUserInterface() override;
  int QuitUserInterface(int code) override;
  int GetUserEvent(int wait, int* panel, int* control) override;
  int ProcessDrawEvents() override;
  int SetWaitCursor(int on) override;
  int ResetTimer(int panel, int control) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace rl
