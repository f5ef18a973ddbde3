// The operator-interface calls: each one goes to the installed backend (a headless one until the
// program installs the Qt windows), and the registry of callbacks named by the panel resource.
#include "platform/ui.h"

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/threadpool.h"
#include "platform/ui_headless.h"

namespace rl {

namespace {

// Built on first use, like every function-local static here, so it exists before any caller that
// locks it, whatever the order in which the program's statics start up.
std::mutex& BackendMutex() {
  static std::mutex m;
  return m;
}

// Empty until a backend is installed or the first call builds the headless one. It is read and
// replaced only under BackendMutex.
std::shared_ptr<UiBackend>& BackendSlot() {
  static std::shared_ptr<UiBackend> backend;
  return backend;
}

// A shared reference keeps the backend alive for the whole call even if another thread installs a
// new one meanwhile (a blocking pop-up can last minutes).
std::shared_ptr<UiBackend> Backend() {
  std::lock_guard<std::mutex> guard(BackendMutex());
  std::shared_ptr<UiBackend>& slot = BackendSlot();
  // Any call made before InstallUiBackend, or after nullptr was installed, builds a fresh headless
  // backend here and keeps it in the slot.
  if (!slot) slot = std::make_shared<HeadlessUi>();
  return slot;
}

// The std::less<> comparator lets find take a string_view directly, so lookups build no
// std::string. Only registration copies the name.
struct Registry {
  std::mutex mutex;
  std::map<std::string, CtrlCallbackPtr, std::less<>> controls;
  std::map<std::string, PanelCallbackPtr, std::less<>> panels;
};

Registry& Callbacks() {
  static Registry registry;
  return registry;
}

}  // namespace

// Kept for the life of the process once main has returned (see InstallUiBackend).
static std::shared_ptr<UiBackend>* gBackendAtExit = nullptr;

// The exit handler is registered once per process, however many backends are installed. Each call
// only swaps the slot.
void InstallUiBackend(std::shared_ptr<UiBackend> backend) {
  static std::once_flag atExit;
  std::call_once(atExit, [] {
    BackendMutex();  // built before the handler is registered, so destroyed after it ran
    BackendSlot();
    // Windows torn down after main returned would run into the toolkit's own globals, some of
    // them already destroyed by then: the last backend is left to the ending process instead.
    // Programs and tests that want it gone install nullptr before they end.
    std::atexit([] {
      std::lock_guard<std::mutex> guard(BackendMutex());
      // The handler moves the slot into a heap shared_ptr that is never freed. This keeps the
      // backend's destructor from running during static destruction.
      if (BackendSlot())
        gBackendAtExit =
            std::make_unique<std::shared_ptr<UiBackend>>(std::move(BackendSlot())).release();
    });
  });
  // Holds the replaced backend until the function returns. Calls already running keep their own
  // references through Backend().
  std::shared_ptr<UiBackend> previous;
  {
    std::lock_guard<std::mutex> guard(BackendMutex());
    previous = std::exchange(BackendSlot(), std::move(backend));
  }
  // The previous backend is released outside the lock: its windows may still call in.
}

UiBackend& CurrentUiBackend() { return *Backend(); }

void RegisterCallback(std::string_view name, CtrlCallbackPtr fn) {
  Registry& r = Callbacks();
  std::lock_guard<std::mutex> guard(r.mutex);
  // Registering a name again replaces the earlier function. Only the last one is found.
  r.controls[std::string(name)] = fn;
}

void RegisterPanelCallback(std::string_view name, PanelCallbackPtr fn) {
  Registry& r = Callbacks();
  std::lock_guard<std::mutex> guard(r.mutex);
  r.panels[std::string(name)] = fn;
}

CtrlCallbackPtr FindCallback(std::string_view name) {
  // An empty name finds nothing, even if something was registered under it, and the lock is not
  // taken.
  if (name.empty()) return nullptr;
  Registry& r = Callbacks();
  std::lock_guard<std::mutex> guard(r.mutex);
  auto it = r.controls.find(name);
  return it == r.controls.end() ? nullptr : it->second;
}

PanelCallbackPtr FindPanelCallback(std::string_view name) {
  if (name.empty()) return nullptr;
  Registry& r = Callbacks();
  std::lock_guard<std::mutex> guard(r.mutex);
  auto it = r.panels.find(name);
  return it == r.panels.end() ? nullptr : it->second;
}

int LoadPanel(int parent, std::string_view file, int resource) {
  return Backend()->LoadPanel(parent, file, resource);
}
int DisplayPanel(int panel) { return Backend()->DisplayPanel(panel); }
int HidePanel(int panel) { return Backend()->HidePanel(panel); }
int SetActivePanel(int panel) { return Backend()->SetActivePanel(panel); }
int DiscardPanel(int panel) { return Backend()->DiscardPanel(panel); }

// Each overload wraps its value in the CtrlValue variant, so the backend has one entry point that
// sees the type the caller passed.
int SetCtrlVal(int panel, int control, int value) {
  return Backend()->SetCtrlVal(panel, control, CtrlValue(value));
}
int SetCtrlVal(int panel, int control, double value) {
  return Backend()->SetCtrlVal(panel, control, CtrlValue(value));
}
int SetCtrlVal(int panel, int control, std::string_view text) {
  return Backend()->SetCtrlVal(panel, control, CtrlValue(std::string(text)));
}

namespace {

// A numeric control's value as the caller's type; a text control's value is refused.
template <typename T>
int GetNumericCtrlVal(int panel, int control, T* value) {
  // A negative backend code is passed through unchanged. An int or double is converted with
  // static_cast, so a double 2.7 read as int gives 2. A null destination still checks the type.
  CtrlValue v;
  const int rc = Backend()->GetCtrlVal(panel, control, &v);
  if (rc < 0) return rc;
  if (const int* i = std::get_if<int>(&v)) {
    if (value) *value = static_cast<T>(*i);
  } else if (const double* d = std::get_if<double>(&v)) {
    if (value) *value = static_cast<T>(*d);
  } else {
    return UIE_BAD_ATTRIBUTE;
  }
  return UIE_NO_ERROR;
}

}  // namespace

int GetCtrlVal(int panel, int control, int* value) {
  return GetNumericCtrlVal(panel, control, value);
}
int GetCtrlVal(int panel, int control, double* value) {
  return GetNumericCtrlVal(panel, control, value);
}

// Only a text value passes; a numeric control's value gives UIE_BAD_ATTRIBUTE, just as a text
// control does in the numeric form.
int GetCtrlVal(int panel, int control, std::string* text) {
  CtrlValue v;
  const int rc = Backend()->GetCtrlVal(panel, control, &v);
  if (rc < 0) return rc;
  const std::string* s = std::get_if<std::string>(&v);
  if (!s) return UIE_BAD_ATTRIBUTE;
  if (text) *text = *s;
  return UIE_NO_ERROR;
}

int ResetTextBox(int panel, int control, std::string_view text) {
  return Backend()->ResetTextBox(panel, control, text);
}
int DefaultCtrl(int panel, int control) { return Backend()->DefaultCtrl(panel, control); }

int SetCtrlAttribute(int panel, int control, int attribute, int value) {
  return Backend()->SetCtrlAttribute(panel, control, attribute, AttrValue(value));
}
int SetCtrlAttribute(int panel, int control, int attribute, double value) {
  return Backend()->SetCtrlAttribute(panel, control, attribute, AttrValue(value));
}
int SetCtrlAttribute(int panel, int control, int attribute, std::string_view text) {
  return Backend()->SetCtrlAttribute(panel, control, attribute, AttrValue(std::string(text)));
}
int SetCtrlAttribute(int panel, int control, int attribute, CtrlCallbackPtr callback) {
  return Backend()->SetCtrlAttribute(panel, control, attribute, AttrValue(callback));
}
int GetCtrlAttribute(int panel, int control, int attribute, AttrValue* value) {
  return Backend()->GetCtrlAttribute(panel, control, attribute, value);
}
// A shorthand for SetCtrlAttribute with ATTR_TOOLTIP_TEXT. It goes through the same backend call.
int SetCtrlToolTipAttribute(int panel, int control, std::string_view text) {
  return Backend()->SetCtrlAttribute(panel, control, ATTR_TOOLTIP_TEXT,
                                     AttrValue(std::string(text)));
}
int SetPanelAttribute(int panel, int attribute, std::string_view text) {
  return Backend()->SetPanelAttribute(panel, attribute, text);
}
int GetPanelAttribute(int panel, int attribute, std::string* text) {
  return Backend()->GetPanelAttribute(panel, attribute, text);
}

// ---- Pop-ups taking turns ---------------------------------------------------------------------

namespace {

// The thread's innermost PopupOwner. Nested owners form a stack through their previous_ pointers.
thread_local PopupOwner* t_owner = nullptr;

// `holder` is the owner whose turn it is, or nullptr when the turn is free. `changed` is notified
// whenever the turn is given back.
struct Turns {
  std::mutex lock;
  std::condition_variable changed;
  PopupOwner* holder = nullptr;
};
Turns& TheTurns() {
  static Turns turns;
  return turns;
}

// The owner's name before a title: "4093117 (COM9) - Error".
std::string OwnedTitle(std::string_view title) {
  // With no owner, or an owner whose name is empty, the title is kept as given. An empty title
  // becomes the name alone.
  if (t_owner == nullptr) return std::string(title);
  const std::string name = t_owner->Name();
  if (name.empty()) return std::string(title);
  return title.empty() ? name : name + " - " + std::string(title);
}

// Holds the calling thread's turn for one pop-up call.
class Turn {
 public:
  // Keeps the owner found at construction, so the Release at the end goes to the same owner that
  // acquired.
  Turn() : owner_(t_owner) {
    if (owner_) owner_->Acquire();
  }
  ~Turn() {
    if (owner_) owner_->Release();
  }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

 private:
  PopupOwner* owner_;
};

}  // namespace

// Makes itself the thread's current owner and remembers the one before. Owners must therefore end
// on the same thread, in reverse order.
PopupOwner::PopupOwner(std::function<std::string()> name)
    : nameOf_(std::move(name)), previous_(t_owner) {
  t_owner = this;
}

PopupOwner::~PopupOwner() {
  // A pop-up left up by an owner that goes gives its turn back.
  while (depth_.load() > 0) Release();
  t_owner = previous_;
}

std::string PopupOwner::Name() const { return nameOf_ ? nameOf_() : std::string(); }

// The holder only deepens its count. Any other owner waits, and meanwhile its function does not
// count as active, so a virtual clock can move for the others.
void PopupOwner::Acquire() {
  Turns& turns = TheTurns();
  std::unique_lock<std::mutex> lock(turns.lock);
  if (turns.holder != this) {
    waiting_ = true;
    const WaitingForOthers operatorWait;
    // Every waiter wakes on notify_all, but the holder is set under the lock: the first to run
    // takes the turn and the rest see it taken and wait again.
    turns.changed.wait(lock, [&] { return turns.holder == nullptr; });
    turns.holder = this;
  }
  ++depth_;
  // waiting_ stays true after the turn is taken, since the pop-up now wants the operator. Only the
  // last Release clears it.
  waiting_ = true;
}

void PopupOwner::Release() {
  Turns& turns = TheTurns();
  {
    const std::lock_guard<std::mutex> lock(turns.lock);
    // A Release from a non-holder, or one beyond the matching Acquire calls, does nothing, so an
    // extra call is harmless.
    if (turns.holder != this || depth_.load() == 0) return;
    if (--depth_ > 0) return;
    turns.holder = nullptr;
    waiting_ = false;
  }
  // Notified after the lock is dropped, so woken waiters can take the mutex at once.
  turns.changed.notify_all();
}

PopupOwner* CurrentPopupOwner() { return t_owner; }

// The turn is kept after a successful install and given back by RemovePopup. A panel whose title
// cannot be read is shown without the owner's name.
int InstallPopup(int panel) {
  if (t_owner == nullptr) return Backend()->InstallPopup(panel);
  t_owner->Acquire();
  std::string title;
  if (Backend()->GetPanelAttribute(panel, ATTR_TITLE, &title) >= 0)
    Backend()->SetPanelAttribute(panel, ATTR_TITLE, OwnedTitle(title));
  const int rc = Backend()->InstallPopup(panel);
  if (rc < 0) t_owner->Release();
  return rc;
}

int RemovePopup(int panel) {
  const int rc = Backend()->RemovePopup(panel);
  // Gives back one level of the turn per removal, so each successful InstallPopup is matched by
  // one RemovePopup.
  if (t_owner != nullptr && t_owner->HasTurn()) t_owner->Release();
  return rc;
}

int MessagePopup(std::string_view title, std::string_view text) {
  // The turn is taken first and released last. The function is counted as active again before
  // another owner's pop-up can start.
  const Turn turn;
  const WaitingForOthers operatorWait;
  return Backend()->MessagePopup(OwnedTitle(title), text);
}
int GenericMessagePopup(std::string_view title, std::string_view text, std::string_view button1,
                        std::string_view button2, std::string_view button3) {
  const Turn turn;
  const WaitingForOthers operatorWait;
  return Backend()->GenericMessagePopup(OwnedTitle(title), text, button1, button2, button3,
                                        DefaultButton::kFirst);
}
int GenericMessagePopup(std::string_view title, std::string_view text, std::string_view button1,
                        std::string_view button2, std::string_view button3, DefaultButton enter) {
  const Turn turn;
  const WaitingForOthers operatorWait;
  return Backend()->GenericMessagePopup(OwnedTitle(title), text, button1, button2, button3, enter);
}

int RunUserInterface() { return Backend()->RunUserInterface(); }
int QuitUserInterface(int code) { return Backend()->QuitUserInterface(code); }
int GetUserEvent(int wait, int* panel, int* control) {
  // The caller waits for the operator here, so it is not counted among the active functions until
  // the event arrives.
  const WaitingForOthers operatorWait;
  return Backend()->GetUserEvent(wait, panel, control);
}
int ProcessDrawEvents() { return Backend()->ProcessDrawEvents(); }
int SetWaitCursor(int on) { return Backend()->SetWaitCursor(on); }
int ResetTimer(int panel, int control) { return Backend()->ResetTimer(panel, control); }

}  // namespace rl
