// The control model: the panels of the resource as plain data, the rules of the interface calls,
// and the operator's clicks waiting for their caller.
#include "platform/ui_model.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace rl {

// Static text and text boxes are the kinds that SetVal, GetVal and ResetTextBox treat as strings;
// every other kind is refused there or handled as a number.
bool IsTextKind(CtrlKind k) { return k == CtrlKind::kText || k == CtrlKind::kTextBox; }

// These kinds keep their state in the double `value`. GetVal returns a gauge's value as a double
// and the value of the others as an int.
bool IsNumericKind(CtrlKind k) {
  return k == CtrlKind::kGauge || k == CtrlKind::kLed || k == CtrlKind::kRadio ||
         k == CtrlKind::kGroup;
}

// "%g" keeps at most six significant digits and drops trailing zeros: 3.0 gives "3", 0.25 gives
// "0.25" and 1234567 gives "1.23457e+06". Every number recorded as change text goes through here.
std::string FormatUiNumber(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// Supplies the name in an "attr" change text such as "dimmed=1". Unlisted attributes give "?", but
// SetAttribute refuses those before it names anything.
const char* UiAttributeName(int attribute) {
  switch (attribute) {
    case ATTR_DIMMED:
      return "dimmed";
    case ATTR_VISIBLE:
      return "visible";
    case ATTR_LABEL_TEXT:
      return "label";
    case ATTR_TEXT_COLOR:
      return "text_color";
    case ATTR_TEXT_BOLD:
      return "bold";
    case ATTR_FILL_COLOR:
      return "fill_color";
    case ATTR_INTERVAL:
      return "interval";
    case ATTR_ENABLED:
      return "enabled";
    case ATTR_CALLBACK_FUNCTION_POINTER:
      return "callback";
    case ATTR_TOOLTIP_TEXT:
      return "tooltip";
    case ATTR_TITLE:
      return "title";
    default:
      return "?";
  }
}

namespace {

// An int is written in decimal and a double goes through FormatUiNumber. Any other alternative is
// read as a string, so std::get throws if the variant holds something else.
std::string ValueText(const CtrlValue& v) {
  if (const int* i = std::get_if<int>(&v)) return std::to_string(*i);
  if (const double* d = std::get_if<double>(&v)) return FormatUiNumber(*d);
  return std::get<std::string>(v);
}

// Both '/' and '\' count as separators, so "ui\\x.uir" and "ui/x.uir" both reduce to "x.uir". A
// path with no separator is returned whole.
std::string_view BaseName(std::string_view path) {
  const auto pos = path.find_last_of("/\\");
  return pos == std::string_view::npos ? path : path.substr(pos + 1);
}

// A text box that outgrows its limit loses its oldest lines, a quarter of the limit at a time.
void Trim(CtrlState& c) {
  // A box at or under the limit is left alone.
  if (c.text.size() <= UiModel::kTextBoxLimit) return;
  // The cut keeps the last three quarters of the limit. With a limit of 1000 and 1200 characters,
  // cut = 1200 - 750 = 450.
  std::size_t cut = c.text.size() - UiModel::kTextBoxLimit * 3 / 4;
  // The cut moves forward to just past the next newline so the box starts on a whole line. With no
  // later newline the text is cut mid-line at the computed place.
  const std::size_t eol = c.text.find('\n', cut);
  if (eol != std::string::npos) cut = eol + 1;
  c.text.erase(0, cut);
  // The new generation tells SetVal that older text was lost, so it reports the text as replaced
  // and not just appended to.
  ++c.textGeneration;
}

}  // namespace

// Tell invokes the listener while m_ is held. If it calls back into a locking method of the model,
// the same thread locks the non-recursive mutex twice.
void UiModel::SetListener(Listener listener) {
  std::lock_guard<std::mutex> guard(m_);
  listener_ = std::move(listener);
}

// Every caller holds m_. `state` points at the live control inside panels_, not at a copy, so a
// listener that keeps it past the call sees later changes and a dangling pointer once the panel is
// discarded.
void UiModel::Tell(UiChange::Kind kind, std::string_view call, const PanelState& panel,
                   int control, std::string text, int attribute, double value) {
  if (!listener_) return;
  UiChange change;
  change.kind = kind;
  change.call = call;
  change.panel = panel.handle;
  change.resource = panel.def->resource;
  change.control = control;
  change.attribute = attribute;
  change.text = std::move(text);
  change.value = value;
  // A control of 0 marks a panel-level change, which carries no control state.
  if (control != 0) {
    auto it = panel.ctrls.find(control);
    if (it != panel.ctrls.end()) change.state = &it->second;
  }
  listener_(change);
}

// The caller must hold m_. An unknown panel is reported before an unknown control, and the outputs
// are written only on success.
int UiModel::Find(int handle, int control, PanelState** panel, CtrlState** ctrl) {
  auto it = panels_.find(handle);
  if (it == panels_.end()) return UIE_BAD_PANEL;
  auto c = it->second.ctrls.find(control);
  if (c == it->second.ctrls.end()) return UIE_BAD_CONTROL;
  *panel = &it->second;
  *ctrl = &c->second;
  return UIE_NO_ERROR;
}

// Const twin of the lookup above for the reading methods, with the same error order and the same
// need for m_.
int UiModel::Find(int handle, int control, const PanelState** panel,
                  const CtrlState** ctrl) const {
  auto it = panels_.find(handle);
  if (it == panels_.end()) return UIE_BAD_PANEL;
  auto c = it->second.ctrls.find(control);
  if (c == it->second.ctrls.end()) return UIE_BAD_CONTROL;
  *panel = &it->second;
  *ctrl = &c->second;
  return UIE_NO_ERROR;
}

// ---- Panels ----------------------------------------------------------------------------------

int UiModel::Load(int parent, std::string_view file, int resource) {
  // Only the one resource file name is accepted, from any directory. An unknown resource number is
  // reported as a missing file too.
  if (BaseName(file) != kUirFile) return UIE_FILE_NOT_FOUND;
  const PanelDef* def = FindPanelDef(resource);
  if (!def) return UIE_FILE_NOT_FOUND;
  // The callbacks are looked up before the model is locked: the registry has its own lock.
  PanelState p;
  p.def = def;
  p.title = std::string(def->title);
  p.callback = FindPanelCallback(def->panelCallback);
  for (const CtrlDef& d : def->controls) {
    CtrlState c;
    c.def = &d;
    c.callback = FindCallback(d.callback);
    // Static text keeps its resource label as its text, which GetVal and ATTR_LABEL_TEXT read.
    // Every other kind keeps it as its label.
    if (d.kind == CtrlKind::kText) {
      c.text = std::string(d.label);
    } else {
      c.label = std::string(d.label);
    }
    // For a timer the resource default is its interval in seconds; a zero or negative default
    // becomes 1 s.
    if (d.kind == CtrlKind::kTimer) {
      c.interval = d.defaultValue > 0 ? d.defaultValue : 1.0;
    } else {
      c.value = d.defaultValue;
    }
    // LEDs start green whatever the resource says.
    if (d.kind == CtrlKind::kLed) c.fillColor = VAL_GREEN;
    c.dimmed = d.dimmed;
    c.bold = d.bold;
    c.textColor = d.textColor;
    p.ctrls.emplace(d.id, std::move(c));
  }
  // The parent check and the handle assignment happen under the lock. Handles come from a counter
  // and are not reused by this model.
  std::lock_guard<std::mutex> guard(m_);
  if (parent != 0 && !panels_.count(parent)) return UIE_BAD_PANEL;
  p.handle = nextHandle_++;
  const int handle = p.handle;
  // The reference stays valid after the emplace because std::map nodes do not move.
  const PanelState& stored = panels_.emplace(handle, std::move(p)).first->second;
  Tell(UiChange::Kind::kLoad, "load", stored, 0, std::string(def->name));
  return handle;
}

// Removes the panel from the pop-up stack wherever it sits and drops its queued clicks. Tell runs
// before the erase because it reads the panel's state.
int UiModel::Discard(int panel) {
  std::lock_guard<std::mutex> guard(m_);
  auto it = panels_.find(panel);
  if (it == panels_.end()) return UIE_BAD_PANEL;
  std::erase(popups_, panel);
  // A click that nobody collected must not be taken later for a click on another panel.
  std::erase_if(commits_, [panel](const auto& c) { return c.first == panel; });
  Tell(UiChange::Kind::kDiscard, "discard", it->second, 0, std::string(it->second.def->name));
  panels_.erase(it);
  // Wakes WaitCommit callers so that a stop condition depending on this panel is checked again.
  cv_.notify_all();
  return UIE_NO_ERROR;
}

// Only the displayed flag changes. Pop-ups set the flag themselves when installed or removed.
int UiModel::Display(int panel) {
  std::lock_guard<std::mutex> guard(m_);
  auto it = panels_.find(panel);
  if (it == panels_.end()) return UIE_BAD_PANEL;
  it->second.displayed = true;
  Tell(UiChange::Kind::kDisplay, "display", it->second, 0, std::string(it->second.def->name));
  return UIE_NO_ERROR;
}

int UiModel::Hide(int panel) {
  std::lock_guard<std::mutex> guard(m_);
  auto it = panels_.find(panel);
  if (it == panels_.end()) return UIE_BAD_PANEL;
  it->second.displayed = false;
  Tell(UiChange::Kind::kHide, "hide", it->second, 0, std::string(it->second.def->name));
  return UIE_NO_ERROR;
}

// Records the call only; no state changes.
int UiModel::Activate(int panel) {
  std::lock_guard<std::mutex> guard(m_);
  auto it = panels_.find(panel);
  if (it == panels_.end()) return UIE_BAD_PANEL;
  Tell(UiChange::Kind::kActivate, "activate", it->second, 0, std::string(it->second.def->name));
  return UIE_NO_ERROR;
}

// Installing a panel already on the stack moves it to the top and does not add it twice. The last
// element is the top, the only panel that Press and Close accept while pop-ups are up.
int UiModel::InstallPopup(int panel) {
  std::lock_guard<std::mutex> guard(m_);
  auto it = panels_.find(panel);
  if (it == panels_.end()) return UIE_BAD_PANEL;
  std::erase(popups_, panel);
  popups_.push_back(panel);
  it->second.displayed = true;
  Tell(UiChange::Kind::kPopup, "popup", it->second, 0, std::string(it->second.def->name));
  return UIE_NO_ERROR;
}

// A panel of 0 removes the top pop-up: with stack [4, 7], 7 is removed and *removed is 7. On an
// empty stack, 0 succeeds with *removed 0. The panel stays loaded either way.
int UiModel::RemovePopup(int panel, int* removed) {
  if (removed) *removed = 0;
  std::lock_guard<std::mutex> guard(m_);
  if (popups_.empty()) return panel == 0 ? UIE_NO_ERROR : UIE_BAD_PANEL;
  int handle = panel;
  if (panel == 0) {
    handle = popups_.back();
  } else if (std::find(popups_.begin(), popups_.end(), panel) == popups_.end()) {
    return UIE_BAD_PANEL;
  }
  std::erase(popups_, handle);
  if (removed) *removed = handle;
  auto it = panels_.find(handle);
  if (it != panels_.end()) {
    it->second.displayed = false;
    Tell(UiChange::Kind::kRemove, "remove", it->second, 0, std::string(it->second.def->name));
  }
  return UIE_NO_ERROR;
}

// ---- Controls --------------------------------------------------------------------------------

int UiModel::SetVal(int panel, int control, const CtrlValue& value) {
  std::lock_guard<std::mutex> guard(m_);
  PanelState* p = nullptr;
  CtrlState* c = nullptr;
  if (int rc = Find(panel, control, &p, &c); rc < 0) return rc;
  const CtrlKind kind = c->def->kind;
  const std::string* s = std::get_if<std::string>(&value);
  UiChange::Kind change = UiChange::Kind::kValue;
  if (IsTextKind(kind)) {
    if (!s) return UIE_BAD_ATTRIBUTE;
    if (kind == CtrlKind::kTextBox) {
      c->text += *s;
      // If Trim cut old lines the generation changed, so the change is reported as a whole new
      // text (kText). Otherwise it is kAppend, and the text carries only the appended piece.
      const unsigned generation = c->textGeneration;
      Trim(*c);
      change = generation == c->textGeneration ? UiChange::Kind::kAppend : UiChange::Kind::kText;
    } else {
      c->text = *s;
      change = UiChange::Kind::kText;
    }
  } else if (IsNumericKind(kind)) {
    if (s) return UIE_BAD_ATTRIBUTE;
    // An int value is stored as a double.
    c->value = std::holds_alternative<int>(value) ? std::get<int>(value) : std::get<double>(value);
  } else {
    // Buttons, timers and other kinds have no settable value.
    return UIE_BAD_ATTRIBUTE;
  }
  // The change text is the value passed in, not the box's whole contents.
  Tell(change, "val", *p, control, ValueText(value), 0, c->value);
  return UIE_NO_ERROR;
}

// A null `value` only checks that the control exists and has a value. LED, radio and group values
// are truncated toward zero, so 2.7 reads as 2.
int UiModel::GetVal(int panel, int control, CtrlValue* value) const {
  std::lock_guard<std::mutex> guard(m_);
  const PanelState* p = nullptr;
  const CtrlState* c = nullptr;
  if (int rc = Find(panel, control, &p, &c); rc < 0) return rc;
  const CtrlKind kind = c->def->kind;
  if (IsTextKind(kind)) {
    if (value) *value = c->text;
  } else if (kind == CtrlKind::kGauge) {
    if (value) *value = c->value;
  } else if (IsNumericKind(kind)) {
    if (value) *value = static_cast<int>(c->value);
  } else {
    return UIE_BAD_ATTRIBUTE;
  }
  return UIE_NO_ERROR;
}

// Static text is accepted as well as text boxes. The generation is bumped before trimming, so a
// listener always gets the full trimmed text as a replacement.
int UiModel::ResetTextBox(int panel, int control, std::string_view text) {
  std::lock_guard<std::mutex> guard(m_);
  PanelState* p = nullptr;
  CtrlState* c = nullptr;
  if (int rc = Find(panel, control, &p, &c); rc < 0) return rc;
  if (!IsTextKind(c->def->kind)) return UIE_BAD_ATTRIBUTE;
  c->text = std::string(text);
  ++c->textGeneration;
  Trim(*c);
  Tell(UiChange::Kind::kText, "reset", *p, control, c->text);
  return UIE_NO_ERROR;
}

// Static text returns to its resource label, a text box is emptied and numeric kinds return to
// their resource default. Other kinds change nothing but are still recorded.
int UiModel::Default(int panel, int control) {
  std::lock_guard<std::mutex> guard(m_);
  PanelState* p = nullptr;
  CtrlState* c = nullptr;
  if (int rc = Find(panel, control, &p, &c); rc < 0) return rc;
  const CtrlKind kind = c->def->kind;
  if (kind == CtrlKind::kText) {
    c->text = std::string(c->def->label);
  } else if (kind == CtrlKind::kTextBox) {
    c->text.clear();
    ++c->textGeneration;
  } else if (IsNumericKind(kind)) {
    c->value = c->def->defaultValue;
  }
  Tell(IsTextKind(kind) ? UiChange::Kind::kText : UiChange::Kind::kValue, "default", *p, control,
       IsTextKind(kind) ? c->text : FormatUiNumber(c->value), 0, c->value);
  return UIE_NO_ERROR;
}

// Each attribute checks both the variant's alternative and the control kind. A refusal changes
// nothing and records nothing.
int UiModel::SetAttribute(int panel, int control, int attribute, const AttrValue& value) {
  std::lock_guard<std::mutex> guard(m_);
  PanelState* p = nullptr;
  CtrlState* c = nullptr;
  if (int rc = Find(panel, control, &p, &c); rc < 0) return rc;
  const CtrlKind kind = c->def->kind;
  const int* i = std::get_if<int>(&value);
  const double* d = std::get_if<double>(&value);
  const std::string* s = std::get_if<std::string>(&value);
  std::string shown;
  switch (attribute) {
    case ATTR_DIMMED:
    case ATTR_VISIBLE:
    case ATTR_TEXT_BOLD:
      if (!i) return UIE_BAD_ATTRIBUTE;
      (attribute == ATTR_DIMMED    ? c->dimmed
       : attribute == ATTR_VISIBLE ? c->visible
                                   : c->bold) = *i != 0;
      shown = std::to_string(*i != 0);
      break;
    case ATTR_TEXT_COLOR:
      if (!i) return UIE_BAD_ATTRIBUTE;
      c->textColor = *i;
      shown = std::to_string(*i);
      break;
    case ATTR_FILL_COLOR:
      // Only gauges and LEDs have a fill colour.
      if (!i || (kind != CtrlKind::kGauge && kind != CtrlKind::kLed)) return UIE_BAD_ATTRIBUTE;
      c->fillColor = *i;
      shown = std::to_string(*i);
      break;
    case ATTR_LABEL_TEXT:
      // For static text the label is its text, matching what Load stored.
      if (!s || kind == CtrlKind::kTimer) return UIE_BAD_ATTRIBUTE;
      (kind == CtrlKind::kText ? c->text : c->label) = *s;
      shown = *s;
      break;
    case ATTR_TOOLTIP_TEXT:
      if (!s) return UIE_BAD_ATTRIBUTE;
      c->tooltip = *s;
      shown = *s;
      break;
    case ATTR_INTERVAL: {
      // An int or a double is accepted. `!(seconds > 0)` refuses zero, negatives and NaN alike.
      if (kind != CtrlKind::kTimer || !(i || d)) return UIE_BAD_ATTRIBUTE;
      const double seconds = i ? *i : *d;
      if (!(seconds > 0)) return UIE_BAD_ATTRIBUTE;
      c->interval = seconds;
      shown = FormatUiNumber(seconds);
      break;
    }
    case ATTR_ENABLED:
      if (kind != CtrlKind::kTimer || !i) return UIE_BAD_ATTRIBUTE;
      c->enabled = *i != 0;
      shown = std::to_string(c->enabled);
      break;
    case ATTR_CALLBACK_FUNCTION_POINTER:
      // The attribute takes a callback pointer, or int 0 to detach; any other int is refused.
      if (const auto* fn = std::get_if<CtrlCallbackPtr>(&value)) {
        c->callback = *fn;
      } else if (i && *i == 0) {
        c->callback = nullptr;
      } else {
        return UIE_BAD_ATTRIBUTE;
      }
      shown = c->callback ? "attached" : "detached";
      break;
    default:
      return UIE_BAD_ATTRIBUTE;
  }
  // The number reported is the stored interval or enabled flag for timers, or the int given.
  // Strings and callbacks report 0.
  double number = 0.0;
  if (attribute == ATTR_INTERVAL) {
    number = c->interval;
  } else if (attribute == ATTR_ENABLED) {
    number = c->enabled;
  } else if (i) {
    number = *i;
  }
  Tell(UiChange::Kind::kAttribute, "attr", *p, control,
       std::string(UiAttributeName(attribute)) + "=" + shown, attribute, number);
  return UIE_NO_ERROR;
}

// Mirrors SetAttribute's kind rules. The result is built locally, so *value is untouched on an
// error, and a null `value` only validates.
int UiModel::GetAttribute(int panel, int control, int attribute, AttrValue* value) const {
  std::lock_guard<std::mutex> guard(m_);
  const PanelState* p = nullptr;
  const CtrlState* c = nullptr;
  if (int rc = Find(panel, control, &p, &c); rc < 0) return rc;
  const CtrlKind kind = c->def->kind;
  AttrValue v;
  switch (attribute) {
    case ATTR_DIMMED:
      v = c->dimmed;
      break;
    case ATTR_VISIBLE:
      v = c->visible;
      break;
    case ATTR_TEXT_BOLD:
      v = c->bold;
      break;
    case ATTR_TEXT_COLOR:
      v = c->textColor;
      break;
    case ATTR_FILL_COLOR:
      if (kind != CtrlKind::kGauge && kind != CtrlKind::kLed) return UIE_BAD_ATTRIBUTE;
      v = c->fillColor;
      break;
    case ATTR_LABEL_TEXT:
      if (kind == CtrlKind::kTimer) return UIE_BAD_ATTRIBUTE;
      v = kind == CtrlKind::kText ? c->text : c->label;
      break;
    case ATTR_TOOLTIP_TEXT:
      v = c->tooltip;
      break;
    case ATTR_INTERVAL:
      if (kind != CtrlKind::kTimer) return UIE_BAD_ATTRIBUTE;
      v = c->interval;
      break;
    case ATTR_ENABLED:
      if (kind != CtrlKind::kTimer) return UIE_BAD_ATTRIBUTE;
      v = c->enabled;
      break;
    case ATTR_CALLBACK_FUNCTION_POINTER:
      v = c->callback;
      break;
    default:
      return UIE_BAD_ATTRIBUTE;
  }
  if (value) *value = std::move(v);
  return UIE_NO_ERROR;
}

// ATTR_TITLE is the only panel attribute; the panel is checked before the attribute.
int UiModel::SetTitle(int panel, int attribute, std::string_view text) {
  std::lock_guard<std::mutex> guard(m_);
  auto it = panels_.find(panel);
  if (it == panels_.end()) return UIE_BAD_PANEL;
  if (attribute != ATTR_TITLE) return UIE_BAD_ATTRIBUTE;
  it->second.title = std::string(text);
  Tell(UiChange::Kind::kTitle, "title", it->second, 0, it->second.title, ATTR_TITLE);
  return UIE_NO_ERROR;
}

int UiModel::GetTitle(int panel, int attribute, std::string* text) const {
  std::lock_guard<std::mutex> guard(m_);
  auto it = panels_.find(panel);
  if (it == panels_.end()) return UIE_BAD_PANEL;
  if (attribute != ATTR_TITLE) return UIE_BAD_ATTRIBUTE;
  if (text) *text = it->second.title;
  return UIE_NO_ERROR;
}

// The cursor belongs to no panel, so the change is built here with no panel or resource, which
// Tell cannot do. Any nonzero `on` is stored as 1.
int UiModel::SetWaitCursor(int on) {
  std::lock_guard<std::mutex> guard(m_);
  waitCursor_ = on != 0;
  if (listener_) {
    UiChange change;
    change.kind = UiChange::Kind::kCursor;
    change.call = "cursor";
    change.text = std::to_string(waitCursor_);
    change.value = waitCursor_;
    listener_(change);
  }
  return UIE_NO_ERROR;
}

int UiModel::WaitCursor() const {
  std::lock_guard<std::mutex> guard(m_);
  return waitCursor_;
}

// ---- The operator ----------------------------------------------------------------------------

std::optional<CtrlCallbackPtr> UiModel::Press(int panel, int control,
                                              std::optional<int> radioValue) {
  std::lock_guard<std::mutex> guard(m_);
  PanelState* p = nullptr;
  CtrlState* c = nullptr;
  if (Find(panel, control, &p, &c) < 0) return std::nullopt;
  // Computed before the checks below, so a click on a pop-up below the top one is still refused.
  const bool onPopup = std::find(popups_.begin(), popups_.end(), panel) != popups_.end();
  // A modal pop-up takes every click for itself while it is up.
  if (c->dimmed || !c->visible || (!popups_.empty() && popups_.back() != panel))
    return std::nullopt;
  // An absent or nonzero radioValue turns the radio on (1.0), and 0 turns it off.
  if (c->def->kind == CtrlKind::kRadio) {
    c->value = radioValue.value_or(1) != 0 ? 1.0 : 0.0;
    Tell(UiChange::Kind::kValue, "press", *p, control, FormatUiNumber(c->value), 0, c->value);
  }
  // A click reaches a caller of GetUserEvent that waits now, or one about to wait for its pop-up;
  // clicks on the main window that nobody waits for are not kept for later.
  if (waiters_ > 0 || onPopup) {
    commits_.emplace_back(panel, control);
    cv_.notify_all();
  }
  // The callback, which may be null, is returned and not called here, so it runs only after m_ is
  // released.
  return c->callback;
}

// Refused when the panel is unknown, not displayed, or under another pop-up. The returned panel
// callback may be null.
std::optional<PanelCallbackPtr> UiModel::Close(int panel) {
  std::lock_guard<std::mutex> guard(m_);
  auto it = panels_.find(panel);
  if (it == panels_.end()) return std::nullopt;
  if (!it->second.displayed || (!popups_.empty() && popups_.back() != panel)) return std::nullopt;
  return it->second.callback;
}

// Returns null for an unknown control, a non-timer, a disabled timer or a missing callback, so the
// caller skips that tick.
CtrlCallbackPtr UiModel::TimerCallback(int panel, int control) const {
  std::lock_guard<std::mutex> guard(m_);
  const PanelState* p = nullptr;
  const CtrlState* c = nullptr;
  if (Find(panel, control, &p, &c) < 0) return nullptr;
  if (c->def->kind != CtrlKind::kTimer || !c->enabled) return nullptr;
  return c->callback;
}

// ---- Waiting for a click ---------------------------------------------------------------------

bool UiModel::TakeCommit(int* panel, int* control) {
  // Clicks are handed out in the order they were pressed.
  std::lock_guard<std::mutex> guard(m_);
  if (commits_.empty()) return false;
  const auto [p, c] = commits_.front();
  commits_.pop_front();
  if (panel) *panel = p;
  if (control) *control = c;
  return true;
}

bool UiModel::HasCommit() const {
  std::lock_guard<std::mutex> guard(m_);
  return !commits_.empty();
}

std::size_t UiModel::PendingCommits() const {
  std::lock_guard<std::mutex> guard(m_);
  return commits_.size();
}

// While a Waiting object lives, Press queues clicks on the main window too. Creating it before
// waiting keeps a click made in between from being dropped.
UiModel::Waiting::Waiting(UiModel& model) : model_(model) {
  std::lock_guard<std::mutex> guard(model_.m_);
  ++model_.waiters_;
}

UiModel::Waiting::~Waiting() {
  std::lock_guard<std::mutex> guard(model_.m_);
  --model_.waiters_;
}

// Returns true when a click is queued without taking it; TakeCommit takes it. `stop` is evaluated
// with m_ held and must not call locking methods of the model.
bool UiModel::WaitCommit(const std::function<bool()>& stop, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lk(m_);
  cv_.wait_for(lk, timeout, [&] { return !commits_.empty() || (stop && stop()); });
  return !commits_.empty();
}

// Locking and unlocking m_ first means a waiter that has checked its condition but not yet blocked
// has finished blocking before the notify, so the wake-up cannot fall in between.
void UiModel::NotifyWaiters() {
  { std::lock_guard<std::mutex> guard(m_); }
  cv_.notify_all();
}

int UiModel::Waiters() const {
  std::lock_guard<std::mutex> guard(m_);
  return waiters_;
}

// Gives the first button of the top pop-up in resource order. It returns false with no pop-up or
// when the pop-up has no button.
bool UiModel::TopPopupButton(int* panel, int* control) const {
  std::lock_guard<std::mutex> guard(m_);
  if (popups_.empty()) return false;
  const int top = popups_.back();
  auto it = panels_.find(top);
  if (it == panels_.end()) return false;
  for (const CtrlDef& c : it->second.def->controls)
    if (c.kind == CtrlKind::kButton) {
      if (panel) *panel = top;
      if (control) *control = c.id;
      return true;
    }
  return false;
}

// ---- Message boxes ---------------------------------------------------------------------------

UiMessageBox MakeMessageBox(std::string_view title, std::string_view text, std::string_view b1,
                            std::string_view b2, std::string_view b3, DefaultButton enter) {
  UiMessageBox box;
  box.title = std::string(title);
  box.text = std::string(text);
  box.labels[0] = std::string(b1);
  box.labels[1] = std::string(b2);
  box.labels[2] = std::string(b3);
  // Buttons with empty labels are not shown; with none shown, button 1 becomes "OK".
  std::vector<int> shown;
  for (int i = 0; i < 3; ++i)
    if (!box.labels[i].empty()) shown.push_back(i + 1);
  if (shown.empty()) {
    box.labels[0] = "OK";
    shown.push_back(1);
  }
  // The named default counts only if that button is shown; otherwise Enter answers the first shown
  // button.
  const int named = static_cast<int>(enter);
  const bool namedShown = std::find(shown.begin(), shown.end(), named) != shown.end();
  box.enter = namedShown ? named : shown.front();
  // If Enter is not the first shown button, Escape answers it as well. Otherwise Escape takes the
  // second shown button, or the only one. Labels "Yes","No","" with Enter 1 give Escape 2. With
  // Enter 2, both keys answer 2.
  if (box.enter != shown.front()) {
    box.escape = box.enter;
  } else {
    box.escape = shown.size() > 1 ? shown[1] : shown.front();
  }
  return box;
}

// ---- Reading ---------------------------------------------------------------------------------

std::optional<PanelState> UiModel::Panel(int handle) const {
  // Returns a copy, a snapshot that later calls do not change.
  std::lock_guard<std::mutex> guard(m_);
  auto it = panels_.find(handle);
  if (it == panels_.end()) return std::nullopt;
  return it->second;
}

std::optional<CtrlState> UiModel::Ctrl(int handle, int control) const {
  std::lock_guard<std::mutex> guard(m_);
  const PanelState* p = nullptr;
  const CtrlState* c = nullptr;
  if (Find(handle, control, &p, &c) < 0) return std::nullopt;
  return *c;
}

// std::map visits handles in ascending order and handles only grow, so the last match is the
// newest panel of that resource still loaded; with none the result is 0.
int UiModel::LatestPanel(int resource) const {
  std::lock_guard<std::mutex> guard(m_);
  int found = 0;
  for (const auto& [h, p] : panels_)
    if (p.def->resource == resource) found = h;
  return found;
}

int UiModel::ResourceOf(int handle) const {
  std::lock_guard<std::mutex> guard(m_);
  auto it = panels_.find(handle);
  return it == panels_.end() ? 0 : it->second.def->resource;
}

// A copy of the stack, bottom first and top last.
std::vector<int> UiModel::Popups() const {
  std::lock_guard<std::mutex> guard(m_);
  return popups_;
}

bool UiModel::IsPopup(int handle) const {
  std::lock_guard<std::mutex> guard(m_);
  return std::find(popups_.begin(), popups_.end(), handle) != popups_.end();
}

// `fn` runs with m_ held and must not call locking methods of the model.
void UiModel::Read(const std::function<void(const std::map<int, PanelState>&)>& fn) const {
  std::lock_guard<std::mutex> guard(m_);
  fn(panels_);
}

}  // namespace rl
