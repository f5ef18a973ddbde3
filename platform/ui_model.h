// The operator interface's control model: panels, controls, their values and attributes, the
// pop-up stack and the operator's clicks, with the rules of the interface calls, and no toolkit.
//
// Every backend keeps its panels here and nowhere else: the headless one reads them for its
// inspectors, the window backends (Qt, Win32) show them. Each change is reported to the model's
// listener in the order the changes were made, so that a window backend can carry them over to
// its own thread and show them there.
//
// Thread-safe: any thread may call. The listener is called with the model's lock held; it must
// not call back into the model (it queues the change, or records it).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ui.h"
#include "platform/uir.h"

namespace rl {

struct CtrlState {
  const CtrlDef* def = nullptr;
  std::string text;     // text of a text control, contents of a text box
  std::string label;    // label of every other kind
  std::string tooltip;
  double value = 0.0;   // LED, radio, gauge, group marker
  int dimmed = 0;
  int visible = 1;
  int textColor = VAL_BLACK;
  int bold = 0;
  int fillColor = VAL_RED;  // gauge fill; an LED's colour when lit
  CtrlCallbackPtr callback = nullptr;
  double interval = 1.0;  // timer, seconds of program time
  int enabled = 0;        // timer
  // A text box's contents are replaced (reset, default, trimmed) rather than appended to: a
  // window that shows them appends while this stays the same, and redraws them all when not.
  unsigned textGeneration = 0;
};

struct PanelState {
  int handle = 0;
  const PanelDef* def = nullptr;
  std::string title;
  bool displayed = false;
  PanelCallbackPtr callback = nullptr;
  std::map<int, CtrlState> ctrls;
};

// One change of the model.
struct UiChange {
  enum class Kind {
    kLoad,       // a panel was loaded (hidden)
    kDiscard,    // a panel was discarded
    kDisplay,    // shown
    kHide,       // hidden
    kActivate,   // brought to the front
    kPopup,      // installed as a modal pop-up (the top one)
    kRemove,     // pop-up removed (and hidden)
    kValue,      // numeric value
    kText,       // text of a text control, or a text box's whole contents (reset, default)
    kAppend,     // text appended to a text box: `text` holds it
    kAttribute,  // an attribute: `attribute` says which
    kTitle,      // panel title
    kCursor,     // wait cursor on/off (`value`)
  };
  Kind kind = Kind::kValue;
  // The interface call that made it: "load", "val", "reset", "default", "attr", "title", "popup",
  // "remove", "display", "hide", "activate", "discard", "cursor"; "press" for a radio button the
  // operator pressed.
  std::string_view call;
  int panel = 0;     // handle
  int resource = 0;  // the panel's resource number
  int control = 0;   // control number, 0 for a panel
  int attribute = 0;
  std::string text;  // appended text; for the record, the value or attribute as text
  double value = 0.0;  // numeric value, or an attribute's value as a number
  // The control's state after the change; valid only during the listener's call.
  const CtrlState* state = nullptr;
};

class UiModel {
 public:
  using Listener = std::function<void(const UiChange&)>;

  // Longest text box contents kept: beyond it the oldest lines are dropped.
  static constexpr std::size_t kTextBoxLimit = 4u << 20;

  void SetListener(Listener listener);

  // ---- The interface calls (same return codes as the calls of platform/ui.h) -------------------
  int Load(int parent, std::string_view file, int resource);  // handle > 0 or an error
  int Discard(int panel);
  int Display(int panel);
  int Hide(int panel);
  int Activate(int panel);
  int InstallPopup(int panel);
  // 0 removes the top pop-up; `removed` receives the handle taken off (0 when none).
  int RemovePopup(int panel, int* removed = nullptr);
  int SetVal(int panel, int control, const CtrlValue& value);
  int GetVal(int panel, int control, CtrlValue* value) const;
  int ResetTextBox(int panel, int control, std::string_view text);
  int Default(int panel, int control);
  int SetAttribute(int panel, int control, int attribute, const AttrValue& value);
  int GetAttribute(int panel, int control, int attribute, AttrValue* value) const;
  int SetTitle(int panel, int attribute, std::string_view text);
  int GetTitle(int panel, int attribute, std::string* text) const;
  int SetWaitCursor(int on);
  int WaitCursor() const;

  // ---- The operator (window backends' events, the scripted operator) ---------------------------

  // The operator presses a control. Refused (nullopt) when the control is greyed or hidden, or
  // when a modal pop-up other than its panel is up. Otherwise a radio button takes `radioValue`
  // (1 when not given), the click is queued for a caller of WaitCommit that waits now or for the
  // pop-up's caller, and the callback to run (possibly null) is returned: the caller runs it
  // without any lock held.
  std::optional<CtrlCallbackPtr> Press(int panel, int control,
                                       std::optional<int> radioValue = std::nullopt);
  // The operator clicks a panel's close box: the panel callback to run, or nullopt when the
  // click is refused (panel hidden, or behind a modal pop-up).
  std::optional<PanelCallbackPtr> Close(int panel);
  // The callback of an enabled timer, or null.
  CtrlCallbackPtr TimerCallback(int panel, int control) const;

  // ---- Waiting for a click (GetUserEvent) -----------------------------------------------------

  // Takes the oldest queued click; false when none.
  bool TakeCommit(int* panel, int* control);
  bool HasCommit() const;
  std::size_t PendingCommits() const;
  // Counts a caller waiting for a click for as long as the object lives: clicks made meanwhile
  // are queued for it.
  class Waiting {
   public:
    explicit Waiting(UiModel& model);
    ~Waiting();
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

   private:
    UiModel& model_;
  };
  // Blocks until a click is queued, `stop()` is true (checked under the model's lock; call
  // NotifyWaiters after changing what it reads) or `timeout` passed; true when a click is there.
  bool WaitCommit(const std::function<bool()>& stop, std::chrono::milliseconds timeout);
  void NotifyWaiters();
  int Waiters() const;
  // The first command button of the top pop-up: what a pop-up's caller is answered with when
  // nobody is left to press anything. False when no pop-up is up or it has no button.
  bool TopPopupButton(int* panel, int* control) const;

  // ---- Reading -------------------------------------------------------------------------------
  std::optional<PanelState> Panel(int handle) const;
  std::optional<CtrlState> Ctrl(int handle, int control) const;
  // The most recently loaded panel of `resource` still loaded, 0 when none.
  int LatestPanel(int resource) const;
  int ResourceOf(int handle) const;  // 0 when unknown
  std::vector<int> Popups() const;   // the top one last
  bool IsPopup(int handle) const;
  // Runs `fn` with the panels (by handle) under the model's lock; `fn` must not call the model.
  void Read(const std::function<void(const std::map<int, PanelState>&)>& fn) const;

 private:
  int Find(int handle, int control, PanelState** panel, CtrlState** ctrl);
  int Find(int handle, int control, const PanelState** panel, const CtrlState** ctrl) const;
  void Tell(UiChange::Kind kind, std::string_view call, const PanelState& panel, int control,
            std::string text, int attribute = 0, double value = 0.0);

  mutable std::mutex m_;
  std::condition_variable cv_;
  Listener listener_;
  std::map<int, PanelState> panels_;  // handles are never reused
  int nextHandle_ = 1;
  std::vector<int> popups_;
  std::deque<std::pair<int, int>> commits_;
  int waiters_ = 0;
  int waitCursor_ = 0;
};

// A message box as every renderer shows it and every scripted operator answers it: its buttons
// in their order on screen (an empty label is not shown; with none, one "OK"), the button that
// Enter answers and the one that Escape and the close box answer (button numbers, 1-3).
struct UiMessageBox {
  std::string title, text;  // Windows-1252
  std::string labels[3];
  int enter = 1;
  int escape = 1;
};

// The box of a GenericMessagePopup call. Enter answers the default button when it is shown, else
// the first one. A named default is the safe answer, and Escape answers it as well; otherwise
// Escape answers the second button shown (the first answer's counterpart), or the only one.
UiMessageBox MakeMessageBox(std::string_view title, std::string_view text, std::string_view b1,
                            std::string_view b2, std::string_view b3, DefaultButton enter);

// The kinds of controls, as the interface calls treat them.
bool IsTextKind(CtrlKind kind);
bool IsNumericKind(CtrlKind kind);
// The value or attribute as a short text, for records ("1", "0.5", "dimmed=1").
std::string FormatUiNumber(double value);
const char* UiAttributeName(int attribute);

}  // namespace rl
