// Operator interface services: panels, controls, pop-ups, the event loop and the timer.
//
// Every call may be made from the operator-interface thread or from the update worker. Backends:
// Qt widgets (calls from the worker are carried out on the GUI thread; a modal pop-up raised for
// the worker blocks the worker only) and a headless backend with a scripted operator (tests).
//
// Texts handed to these calls are Windows-1252 bytes, as the loader keeps them; the backends
// convert them for display.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

namespace rl {

// Events
constexpr int EVENT_NONE = 0;
constexpr int EVENT_COMMIT = 1;
constexpr int EVENT_TIMER_TICK = 2;
constexpr int EVENT_CLOSE = 3;

// Attributes
enum : int {
  ATTR_DIMMED = 1,                  // int 0/1: greyed
  ATTR_VISIBLE,                     // int 0/1
  ATTR_LABEL_TEXT,                  // text
  ATTR_TEXT_COLOR,                  // int colour
  ATTR_TEXT_BOLD,                   // int 0/1
  ATTR_FILL_COLOR,                  // int colour (gauge fill)
  ATTR_INTERVAL,                    // double seconds (timer)
  ATTR_ENABLED,                     // int 0/1 (timer)
  ATTR_CALLBACK_FUNCTION_POINTER,   // CtrlCallbackPtr, nullptr detaches
  ATTR_TOOLTIP_TEXT,                // text
  ATTR_TITLE,                       // text (panel attribute)
};

// Colours (0xRRGGBB)
constexpr int VAL_BLACK = 0x000000;
constexpr int VAL_RED = 0xFF0000;
constexpr int VAL_GREEN = 0x00FF00;
constexpr int VAL_DK_GREEN = 0x008000;
constexpr int VAL_BLUE = 0x0000FF;
constexpr int VAL_WHITE = 0xFFFFFF;

constexpr int UIE_NO_ERROR = 0;
constexpr int UIE_BAD_PANEL = -1;        // unknown panel handle or resource
constexpr int UIE_BAD_CONTROL = -2;      // unknown control for that panel
constexpr int UIE_BAD_ATTRIBUTE = -3;    // attribute or value type not valid for the control
constexpr int UIE_FILE_NOT_FOUND = -4;   // resource file or resource number unknown

using CtrlCallbackPtr = int (*)(int panel, int control, int event, void* callbackData,
                                int eventData1, int eventData2);
using PanelCallbackPtr = int (*)(int panel, int event, void* callbackData, int eventData1,
                                 int eventData2);

using CtrlValue = std::variant<int, double, std::string>;
using AttrValue = std::variant<int, double, std::string, CtrlCallbackPtr>;

// --- Callbacks bound by name -----------------------------------------------------------------
// The panel resource names the callbacks of its controls and panels; the program registers the
// functions under those names before it loads a panel.
void RegisterCallback(std::string_view name, CtrlCallbackPtr fn);
void RegisterPanelCallback(std::string_view name, PanelCallbackPtr fn);
CtrlCallbackPtr FindCallback(std::string_view name);
PanelCallbackPtr FindPanelCallback(std::string_view name);

// --- The calls the loader makes ---------------------------------------------------------------

// Loads a panel of the resource file; returns its handle (> 0) or a negative error.
int LoadPanel(int parent, std::string_view file, int resource);
int DisplayPanel(int panel);
int HidePanel(int panel);
int SetActivePanel(int panel);
int DiscardPanel(int panel);
int InstallPopup(int panel);   // shows the panel as a modal pop-up
int RemovePopup(int panel);    // 0 removes the top pop-up

// On a text box SetCtrlVal appends; elsewhere it sets the value (or the text).
int SetCtrlVal(int panel, int control, int value);
int SetCtrlVal(int panel, int control, double value);
int SetCtrlVal(int panel, int control, std::string_view text);
inline int SetCtrlVal(int panel, int control, const char* text) {
  return SetCtrlVal(panel, control, std::string_view(text));
}
inline int SetCtrlVal(int panel, int control, const std::string& text) {
  return SetCtrlVal(panel, control, std::string_view(text));
}
int GetCtrlVal(int panel, int control, int* value);
int GetCtrlVal(int panel, int control, double* value);
int GetCtrlVal(int panel, int control, std::string* text);
int ResetTextBox(int panel, int control, std::string_view text);
int DefaultCtrl(int panel, int control);

int SetCtrlAttribute(int panel, int control, int attribute, int value);
int SetCtrlAttribute(int panel, int control, int attribute, double value);
int SetCtrlAttribute(int panel, int control, int attribute, std::string_view text);
inline int SetCtrlAttribute(int panel, int control, int attribute, const char* text) {
  return SetCtrlAttribute(panel, control, attribute, std::string_view(text));
}
int SetCtrlAttribute(int panel, int control, int attribute, CtrlCallbackPtr callback);
// Detaching with a plain nullptr would be ambiguous between the text and callback forms.
inline int SetCtrlAttribute(int panel, int control, int attribute, std::nullptr_t) {
  return SetCtrlAttribute(panel, control, attribute, CtrlCallbackPtr{});
}
int GetCtrlAttribute(int panel, int control, int attribute, AttrValue* value);
int SetCtrlToolTipAttribute(int panel, int control, std::string_view text);
int SetPanelAttribute(int panel, int attribute, std::string_view text);
int GetPanelAttribute(int panel, int attribute, std::string* text);

// Blocks the caller until the operator presses OK.
int MessagePopup(std::string_view title, std::string_view text);
// The button of a message box that Enter answers. A question whose first button stops a run or
// erases something names its safe answer here, so that a hurried Enter or Escape cannot do harm.
enum class DefaultButton { kFirst = 1, kSecond = 2, kThird = 3 };

// Blocks the caller; returns the number (1-3) of the button pressed. The buttons stand in their
// order; empty labels are not shown. Enter answers the default button (the first unless named),
// Escape and the close box answer a named default too, and otherwise the second button (or the
// only one). Once nobody is left to answer, the caller gets the default button.
int GenericMessagePopup(std::string_view title, std::string_view text, std::string_view button1,
                        std::string_view button2 = {}, std::string_view button3 = {});
int GenericMessagePopup(std::string_view title, std::string_view text, std::string_view button1,
                        std::string_view button2, std::string_view button3, DefaultButton enter);
inline int GenericMessagePopup(std::string_view title, std::string_view text,
                               std::string_view button1, std::string_view button2,
                               DefaultButton enter) {
  return GenericMessagePopup(title, text, button1, button2, {}, enter);
}

// Several workers may need the operator at once (a bench of instruments): a worker names itself
// for the pop-ups it raises by holding a PopupOwner on its thread. Its message boxes and its
// pop-up panels (from InstallPopup to the RemovePopup that takes the last of them down) then carry
// its name before their title, and take turns with other owners': while one owner's pop-up is
// up, another owner's waits, so the operator deals with one at a time. A thread without an owner
// (the window's) never waits.
class PopupOwner {
 public:
  // The name may change as the worker learns more (a serial number read on the way): it is asked
  // for at each pop-up, from the worker's thread.
  explicit PopupOwner(std::function<std::string()> name);
  ~PopupOwner();
  PopupOwner(const PopupOwner&) = delete;
  PopupOwner& operator=(const PopupOwner&) = delete;

  std::string Name() const;
  // Waiting for its turn, or its pop-up is up: either way the operator is wanted.
  bool WaitingForTurn() const { return waiting_.load(); }
  bool HasTurn() const { return depth_.load() > 0; }

  // Takes the turn (waits for it when another owner has it) and gives it back; nested calls
  // count. Used by the pop-up calls; a caller that raises several pop-ups in a row may hold the
  // turn across them.
  void Acquire();
  void Release();

 private:
  std::function<std::string()> nameOf_;
  std::atomic<bool> waiting_{false};
  std::atomic<int> depth_{0};
  PopupOwner* previous_ = nullptr;
};
// The calling thread's owner, or nullptr.
PopupOwner* CurrentPopupOwner();

// Runs the event loop until QuitUserInterface; returns the code given to it.
int RunUserInterface();
int QuitUserInterface(int code);
// wait = 1: blocks until the next commit event and returns EVENT_COMMIT with its panel and
// control. Commit events reach the waiting caller whether or not the control has a callback;
// a control's callback is called only while attached.
int GetUserEvent(int wait, int* panel, int* control);
int ProcessDrawEvents();
int SetWaitCursor(int on);
// Restarts the interval count of a timer control.
int ResetTimer(int panel, int control);

// --- Backends ---------------------------------------------------------------------------------

class UiBackend {
 public:
  virtual ~UiBackend() = default;
  virtual int LoadPanel(int parent, std::string_view file, int resource) = 0;
  virtual int DisplayPanel(int panel) = 0;
  virtual int HidePanel(int panel) = 0;
  virtual int SetActivePanel(int panel) = 0;
  virtual int DiscardPanel(int panel) = 0;
  virtual int InstallPopup(int panel) = 0;
  virtual int RemovePopup(int panel) = 0;
  virtual int SetCtrlVal(int panel, int control, const CtrlValue& value) = 0;
  virtual int GetCtrlVal(int panel, int control, CtrlValue* value) = 0;
  virtual int ResetTextBox(int panel, int control, std::string_view text) = 0;
  virtual int DefaultCtrl(int panel, int control) = 0;
  virtual int SetCtrlAttribute(int panel, int control, int attribute, const AttrValue& value) = 0;
  virtual int GetCtrlAttribute(int panel, int control, int attribute, AttrValue* value) = 0;
  virtual int SetPanelAttribute(int panel, int attribute, std::string_view text) = 0;
  virtual int GetPanelAttribute(int panel, int attribute, std::string* text) = 0;
  virtual int MessagePopup(std::string_view title, std::string_view text) = 0;
  virtual int GenericMessagePopup(std::string_view title, std::string_view text,
                                  std::string_view b1, std::string_view b2, std::string_view b3,
                                  DefaultButton enter) = 0;
  virtual int RunUserInterface() = 0;
  virtual int QuitUserInterface(int code) = 0;
  virtual int GetUserEvent(int wait, int* panel, int* control) = 0;
  virtual int ProcessDrawEvents() = 0;
  virtual int SetWaitCursor(int on) = 0;
  virtual int ResetTimer(int panel, int control) = 0;
};

void InstallUiBackend(std::shared_ptr<UiBackend> backend);
UiBackend& CurrentUiBackend();

}  // namespace rl
