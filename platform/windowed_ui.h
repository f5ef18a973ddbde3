// The operator-interface calls for a window toolkit (Qt, Win32), written once over the control
// model: a toolkit only renders the model's panels and reports the operator's clicks.
//
// Every call may come from the window's thread or from the update worker. State calls change the
// model at once, so the worker learns of a bad call and reads values without waiting; the model's
// changes are carried over to the window's thread in order and shown there. Calls that need the
// operator (message boxes, waiting for a click) block the worker only, while the window's thread
// goes on serving the timer and repainting. Once the event loop has ended the worker's calls
// return at once (a message box with its default button, a pop-up with its first button), so
// that exit can wait for the worker.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "platform/ui.h"
#include "platform/ui_model.h"

namespace rl {

class WindowedUi : public UiBackend {
 public:
  WindowedUi();
  ~WindowedUi() override;

  UiModel& Model() { return model_; }

  // ---- UiBackend ----------------------------------------------------------------------------
  int LoadPanel(int parent, std::string_view file, int resource) override;
  int DisplayPanel(int panel) override;
  int HidePanel(int panel) override;
  int SetActivePanel(int panel) override;
  int DiscardPanel(int panel) override;
  int InstallPopup(int panel) override;
  int RemovePopup(int panel) override;
  int SetCtrlVal(int panel, int control, const CtrlValue& value) override;
  int GetCtrlVal(int panel, int control, CtrlValue* value) override;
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

 protected:
  // ---- What a toolkit provides ----------------------------------------------------------------

  // True on the window's thread.
  virtual bool OnWindowThread() const = 0;
  // Queues `fn` to run on the window's thread, after what was queued before; any thread.
  virtual void PostToWindowThread(std::function<void()> fn) = 0;
  // Window's thread: shows one change of the model, reading the model for the control's current
  // state (a value, text or attribute change queued while an equal one waits is not queued again:
  // the first one's rendering shows the latest state).
  virtual void Render(const UiChange& change) = 0;
  // Window's thread: restarts the interval count of a running timer control.
  virtual void RestartTimer(int panel, int control) = 0;
  // Window's thread: shows the message box and returns at once; `answered` is called with the
  // button's number (1-3) when the operator answers. Its buttons stand in their order, Enter
  // answers `box.enter` (or the button that has the focus), Escape and the close box
  // `box.escape`.
  virtual void ShowMessageBox(const UiMessageBox& box, std::function<void(int)> answered) = 0;
  // Window's thread: hides every message box still up (the loop has ended).
  virtual void HideMessageBoxes() = 0;
  // Window's thread: runs events until ExitEventLoop; returns its code.
  virtual int RunEventLoop() = 0;
  virtual void ExitEventLoop(int code) = 0;
  // Window's thread: runs events until `done()` is true, checked after each event; blocks while
  // no event comes. WakeNestedLoops (any thread) sends an empty event so that `done()` is
  // checked again.
  virtual void RunEventsUntil(const std::function<bool()>& done) = 0;
  virtual void WakeNestedLoops() = 0;
  // Window's thread: paints every visible window now.
  virtual void RepaintAll() = 0;

  // ---- For the toolkit's event handlers (window's thread) -------------------------------------

  // The operator clicked a control, or a panel's close box, or a timer control ticked: the
  // model's rules apply and the control's callback runs.
  void OperatorPressed(int panel, int control, std::optional<int> radioValue = std::nullopt);
  void OperatorClosed(int panel);
  void TimerTicked(int panel, int control);

  // To be called by the toolkit's destructor first: ends the loop's service for the worker.
  void Shutdown();

  // Real milliseconds (at least 1) between ticks of a timer control of `seconds` of program time.
  // A virtual clock never waits: windows then tick in real seconds.
  static int TimerMilliseconds(double seconds);

 private:
  struct Pending;
  enum LoopState { kNotStarted, kRunning, kEnded };

  // Queues a change of the model (called under the model's lock) for the window's thread.
  void Forward(const UiChange& change);
  // Window's thread: shows the changes queued so far, in order.
  void Drain();
  // After a call that changed the model: on the window's thread its changes show at once.
  int Settle(int rc);
  // Runs `start` on the window's thread and waits for the answer it gives to `finish`; returns
  // `whenGone` at once when the loop has ended, or as soon as it ends.
  int CallOnWindowThread(std::function<void(std::function<void(int)> finish)> start,
                         int whenGone);
  void EndLoop();

  UiModel model_;
  std::mutex m_;
  LoopState state_ = kNotStarted;
  std::atomic<bool> ended_{false};
  bool quitPending_ = false;
  int quitCode_ = 0;
  std::set<std::shared_ptr<Pending>> pending_;

  std::mutex queueMutex_;
  std::deque<UiChange> queue_;
  // The value, text and attribute changes waiting in queue_ (kind, panel, control, attribute):
  // a worker that changes a control faster than the window shows it cannot swamp the window.
  std::set<std::tuple<int, int, int, int>> queuedStates_;
  bool drainPosted_ = false;
};

}  // namespace rl
