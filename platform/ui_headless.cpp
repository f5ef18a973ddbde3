// Headless operator interface: panels as plain data, a scripted operator, and an event loop that
// runs operator actions and timer ticks in program-time order.
#include "platform/ui_headless.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/clock.h"
#include "platform/threadpool.h"
#include "platform/uir.h"

namespace rl {

namespace {

constexpr double kNoTime = std::numeric_limits<double>::infinity();

// With a virtual clock the loop moves time itself only when nobody else does: a worker that is
// busy moves the clock through its own pauses and reads, and the loop must not run time out from
// under it. The clock standing still for this long in real time means everyone else is idle.
constexpr auto kQuietGrace = std::chrono::milliseconds(2);
constexpr auto kPoll = std::chrono::milliseconds(1);
// Upper bound of one real wait, so that a clock installed meanwhile is noticed.
constexpr auto kMaxWait = std::chrono::milliseconds(20);

bool IsTextKind(CtrlKind k) { return k == CtrlKind::kText || k == CtrlKind::kTextBox; }
bool IsNumericKind(CtrlKind k) {
  return k == CtrlKind::kGauge || k == CtrlKind::kLed || k == CtrlKind::kRadio ||
         k == CtrlKind::kGroup;
}

std::string FormatNumber(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

std::string ValueText(const CtrlValue& v) {
  if (const int* i = std::get_if<int>(&v)) return std::to_string(*i);
  if (const double* d = std::get_if<double>(&v)) return FormatNumber(*d);
  return std::get<std::string>(v);
}

const char* AttrName(int attribute) {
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

std::string_view BaseName(std::string_view path) {
  const auto pos = path.find_last_of("/\\");
  return pos == std::string_view::npos ? path : path.substr(pos + 1);
}

struct Ctrl {
  const CtrlDef* def = nullptr;
  std::string text;   // text of a text control, contents of a text box
  std::string label;  // label of every other kind (and the caption of a text box)
  double value = 0.0;
  int dimmed = 0;
  int visible = 1;
  int textColor = VAL_BLACK;
  int bold = 0;
  int fillColor = VAL_RED;  // gauge fill; an LED's colour when lit
  std::string tooltip;
  CtrlCallbackPtr callback = nullptr;
  double interval = 0.0;  // timer
  int enabled = 0;        // timer
  double nextTick = kNoTime;
};

struct Panel {
  int handle = 0;
  const PanelDef* def = nullptr;
  std::string title;
  bool displayed = false;
  PanelCallbackPtr callback = nullptr;
  std::map<int, Ctrl> ctrls;
};

struct Item {
  double time;
  unsigned long long seq;
  std::function<void()> fn;
};

struct Rule {
  int resource;
  double delay;
  std::function<void()> action;
  int control;
  int times;
  bool close;
};

}  // namespace

struct HeadlessUi::Impl {
  mutable std::mutex m;
  std::condition_variable cv;

  std::map<int, Panel> panels;  // by handle; handles are never reused
  int nextHandle = 1;
  std::vector<int> popups;  // installed pop-ups, the top one last

  std::vector<Record> records;
  std::vector<Message> messages;
  std::deque<int> answers;
  int defaultAnswer = 1;
  std::vector<Rule> rules;
  std::vector<Item> items;
  unsigned long long seq = 0;

  std::deque<std::pair<int, int>> commits;
  int waiters = 0;         // threads blocked in GetUserEvent
  int foreignWaiters = 0;  // of those, the ones that neither run the loop nor drive it

  bool loopRunning = false;
  std::thread::id loopThread;
  bool quit = false;
  bool quitPending = false;
  int quitCode = 0;
  bool driving = false;  // a GetUserEvent caller runs the operator's actions (no loop running)
  bool inCallback = false;  // the loop runs an action or a tick
  std::thread::id driver;

  int waitCursor = 0;
  bool echo = false;

  double lastSeen = -1.0;
  std::chrono::steady_clock::time_point lastChange = std::chrono::steady_clock::now();

  // ---- helpers, called with `m` held ----

  Panel* FindPanel(int handle) {
    auto it = panels.find(handle);
    return it == panels.end() ? nullptr : &it->second;
  }

  int FindCtrl(int handle, int control, Panel** panel, Ctrl** ctrl) {
    Panel* p = FindPanel(handle);
    if (!p) return UIE_BAD_PANEL;
    auto it = p->ctrls.find(control);
    if (it == p->ctrls.end()) return UIE_BAD_CONTROL;
    *panel = p;
    *ctrl = &it->second;
    return UIE_NO_ERROR;
  }

  const Panel* Latest(int resource) const {
    const Panel* found = nullptr;
    for (const auto& [h, p] : panels)
      if (p.def->resource == resource) found = &p;
    return found;
  }

  const Ctrl* LatestCtrl(int resource, int control) const {
    const Panel* p = Latest(resource);
    if (!p) return nullptr;
    auto it = p->ctrls.find(control);
    return it == p->ctrls.end() ? nullptr : &it->second;
  }

  void Rec(std::string what, int resource, std::string_view control, std::string text) {
    Record r;
    r.time = CurrentClock().Now();
    r.what = std::move(what);
    r.resource = resource;
    r.control = std::string(control);
    r.text = std::move(text);
    if (echo) {
      std::printf("[%9.3f] %-8s %s %s\n", r.time, r.what.c_str(), r.control.c_str(),
                  r.text.c_str());
      std::fflush(stdout);
    }
    records.push_back(std::move(r));
  }

  void AddItem(double delay, std::function<void()> fn) {
    items.push_back(Item{CurrentClock().Now() + (delay > 0 ? delay : 0.0), seq++, std::move(fn)});
    cv.notify_all();
  }

  // A modal pop-up takes every click for itself while it is up.
  bool AcceptsInput(int handle) const { return popups.empty() || popups.back() == handle; }

  double NextTimeLocked() const {
    double next = kNoTime;
    for (const Item& it : items) next = std::min(next, it.time);
    for (const auto& [h, p] : panels)
      for (const auto& [id, c] : p.ctrls)
        if (c.def->kind == CtrlKind::kTimer && c.enabled) next = std::min(next, c.nextTick);
    return next;
  }

  // Runs an action or a tick without the lock. Meanwhile a paced worker goes on freely: the
  // action may be waiting for it.
  template <class F>
  void Run(F&& action, std::unique_lock<std::mutex>& lk) {
    const bool loop = loopRunning && std::this_thread::get_id() == loopThread;
    if (loop) inCallback = true;
    cv.notify_all();
    lk.unlock();
    action();
    lk.lock();
    if (loop) inCallback = false;
    cv.notify_all();
  }

  // With a virtual clock another thread that moves time (the worker, through its pauses and
  // reads) waits after each move until the loop has run what was due by then: clicks and ticks
  // happen at their program time, whatever the threads' real speeds.
  void Pace(double t) {
    std::unique_lock<std::mutex> lk(m);
    if (!loopRunning || std::this_thread::get_id() == loopThread) return;
    cv.notify_all();
    while (loopRunning && !quit && !inCallback && !driving && NextTimeLocked() <= t)
      cv.wait_for(lk, kPoll);
  }

  // Runs the earliest item that is due, if any; releases the lock while it runs.
  bool RunOneDue(std::unique_lock<std::mutex>& lk) {
    const double now = CurrentClock().Now();
    std::size_t bestItem = items.size();
    for (std::size_t i = 0; i < items.size(); ++i)
      if (items[i].time <= now &&
          (bestItem == items.size() || items[i].time < items[bestItem].time ||
           (items[i].time == items[bestItem].time && items[i].seq < items[bestItem].seq)))
        bestItem = i;
    Ctrl* tick = nullptr;
    int tickPanel = 0;
    for (auto& [h, p] : panels)
      for (auto& [id, c] : p.ctrls)
        if (c.def->kind == CtrlKind::kTimer && c.enabled && c.nextTick <= now &&
            (!tick || c.nextTick < tick->nextTick)) {
          tick = &c;
          tickPanel = h;
        }
    if (bestItem != items.size() && (!tick || items[bestItem].time <= tick->nextTick)) {
      std::function<void()> fn = std::move(items[bestItem].fn);
      items.erase(items.begin() + static_cast<std::ptrdiff_t>(bestItem));
      Run([&] {
        if (fn) fn();
      }, lk);
      return true;
    }
    if (tick) {
      // Every interval of program time gets its tick, even when the clock jumped several
      // intervals at once: the elapsed-time display counts ticks.
      tick->nextTick += tick->interval;
      const CtrlCallbackPtr cb = tick->callback;
      const int control = tick->def->id;
      Run([&] {
        if (cb) cb(tickPanel, control, EVENT_TIMER_TICK, nullptr, 0, 0);
      }, lk);
      return true;
    }
    return false;
  }

  // Nothing is due: wait for the clock, for another thread, or move a virtual clock on.
  // `fast`: another thread is blocked on the operator, so nobody else will move time.
  void WaitIdle(std::unique_lock<std::mutex>& lk, bool fast) {
    std::shared_ptr<Clock> clock = CurrentClockShared();
    const double next = NextTimeLocked();
    if (clock->IsVirtual()) {
      if (next == kNoTime) {
        cv.wait_for(lk, kMaxWait);
        return;
      }
      const auto steadyNow = std::chrono::steady_clock::now();
      const double t = clock->Now();
      if (t != lastSeen) {
        lastSeen = t;
        lastChange = steadyNow;
      }
      // A worker that is running (not waiting on the operator) moves the clock through its own
      // pauses and reads: however long it computes between them, time is not run out from
      // under it.
      const bool workerBusy = !fast && ThreadPoolFunctionsActive() > 0;
      if (!workerBusy && (fast || steadyNow - lastChange >= kQuietGrace)) {
        auto* vc = static_cast<VirtualClock*>(clock.get());
        lk.unlock();
        vc->AdvanceTo(next);
        lk.lock();
        lastSeen = clock->Now();
        lastChange = std::chrono::steady_clock::now();
        return;
      }
      cv.wait_for(lk, kPoll);
      return;
    }
    if (next == kNoTime) {
      cv.wait_for(lk, kMaxWait);
      return;
    }
    const double real = clock->RealSeconds(next - clock->Now());
    auto wait = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(std::max(real, 0.0)));
    if (wait > kMaxWait) wait = kMaxWait;
    cv.wait_for(lk, wait);
  }

  bool OthersWaitingOnUs() const { return foreignWaiters > static_cast<int>(commits.size()); }
};

HeadlessUi::HeadlessUi() : impl_(std::make_unique<Impl>()) {}
HeadlessUi::~HeadlessUi() = default;

// ---- The scripted operator ------------------------------------------------------------------

void HeadlessUi::QueueMessageAnswer(int button) {
  std::lock_guard<std::mutex> guard(impl_->m);
  impl_->answers.push_back(button);
}

void HeadlessUi::SetDefaultMessageAnswer(int button) {
  std::lock_guard<std::mutex> guard(impl_->m);
  impl_->defaultAnswer = button;
}

void HeadlessUi::OnPopup(int resource, double delay, std::function<void()> action, int control,
                         int times) {
  std::lock_guard<std::mutex> guard(impl_->m);
  impl_->rules.push_back(Rule{resource, delay, std::move(action), control, times, false});
}

void HeadlessUi::OnPopupClose(int resource, double delay, int times) {
  std::lock_guard<std::mutex> guard(impl_->m);
  impl_->rules.push_back(Rule{resource, delay, {}, 0, times, true});
}

void HeadlessUi::ClearRules() {
  std::lock_guard<std::mutex> guard(impl_->m);
  impl_->rules.clear();
}

void HeadlessUi::Schedule(double delay, std::function<void()> fn) {
  std::lock_guard<std::mutex> guard(impl_->m);
  impl_->AddItem(delay, std::move(fn));
}

void HeadlessUi::Commit(int panel, int control) {
  CtrlCallbackPtr cb = nullptr;
  {
    std::lock_guard<std::mutex> guard(impl_->m);
    Panel* p = nullptr;
    Ctrl* c = nullptr;
    if (impl_->FindCtrl(panel, control, &p, &c) < 0) return;
    const std::string name(c->def->name);
    if (c->dimmed || !c->visible || !impl_->AcceptsInput(panel)) {
      // The operator cannot press a greyed or hidden control, nor one behind a modal pop-up.
      impl_->Rec("ignored", p->def->resource, name, "");
      return;
    }
    if (c->def->kind == CtrlKind::kRadio) c->value = 1.0;
    impl_->Rec("commit", p->def->resource, name, "");
    // A click reaches a caller of GetUserEvent that waits now, or one about to wait for its
    // pop-up; clicks on the main window that nobody waits for are not kept for later.
    const bool onPopup =
        std::find(impl_->popups.begin(), impl_->popups.end(), panel) != impl_->popups.end();
    if (impl_->waiters > 0 || onPopup) {
      impl_->commits.emplace_back(panel, control);
      impl_->cv.notify_all();
    }
    cb = c->callback;
  }
  if (cb) cb(panel, control, EVENT_COMMIT, nullptr, 0, 0);
}

void HeadlessUi::Close(int panel) {
  PanelCallbackPtr cb = nullptr;
  {
    std::lock_guard<std::mutex> guard(impl_->m);
    Panel* p = impl_->FindPanel(panel);
    if (!p) return;
    if (!p->displayed || !impl_->AcceptsInput(panel)) {
      impl_->Rec("ignored", p->def->resource, "", "close");
      return;
    }
    impl_->Rec("close", p->def->resource, "", std::string(p->def->name));
    cb = p->callback;
  }
  if (cb) cb(panel, EVENT_CLOSE, nullptr, 0, 0);
}

// ---- What happened --------------------------------------------------------------------------

std::vector<HeadlessUi::Record> HeadlessUi::Records() const {
  std::lock_guard<std::mutex> guard(impl_->m);
  return impl_->records;
}

std::vector<HeadlessUi::Message> HeadlessUi::Messages() const {
  std::lock_guard<std::mutex> guard(impl_->m);
  return impl_->messages;
}

std::string HeadlessUi::CtrlText(int resource, int control) const {
  std::lock_guard<std::mutex> guard(impl_->m);
  const Ctrl* c = impl_->LatestCtrl(resource, control);
  if (!c) return {};
  return IsTextKind(c->def->kind) ? c->text : c->label;
}

double HeadlessUi::CtrlValue(int resource, int control) const {
  std::lock_guard<std::mutex> guard(impl_->m);
  const Ctrl* c = impl_->LatestCtrl(resource, control);
  return c ? c->value : 0.0;
}

int HeadlessUi::CtrlDimmed(int resource, int control) const {
  std::lock_guard<std::mutex> guard(impl_->m);
  const Ctrl* c = impl_->LatestCtrl(resource, control);
  return c ? c->dimmed : 0;
}

int HeadlessUi::CtrlVisible(int resource, int control) const {
  std::lock_guard<std::mutex> guard(impl_->m);
  const Ctrl* c = impl_->LatestCtrl(resource, control);
  return c ? c->visible : 0;
}

std::string HeadlessUi::CtrlLabel(int resource, int control) const {
  std::lock_guard<std::mutex> guard(impl_->m);
  const Ctrl* c = impl_->LatestCtrl(resource, control);
  if (!c) return {};
  return c->def->kind == CtrlKind::kText ? c->text : c->label;
}

std::string HeadlessUi::CtrlTooltip(int resource, int control) const {
  std::lock_guard<std::mutex> guard(impl_->m);
  const Ctrl* c = impl_->LatestCtrl(resource, control);
  return c ? c->tooltip : std::string();
}

int HeadlessUi::CtrlAttributeInt(int resource, int control, int attribute) const {
  std::lock_guard<std::mutex> guard(impl_->m);
  const Ctrl* c = impl_->LatestCtrl(resource, control);
  if (!c) return -1;
  switch (attribute) {
    case ATTR_DIMMED:
      return c->dimmed;
    case ATTR_VISIBLE:
      return c->visible;
    case ATTR_TEXT_COLOR:
      return c->textColor;
    case ATTR_TEXT_BOLD:
      return c->bold;
    case ATTR_FILL_COLOR:
      return c->fillColor;
    case ATTR_ENABLED:
      return c->enabled;
    default:
      return -1;
  }
}

std::string HeadlessUi::PanelTitle(int resource) const {
  std::lock_guard<std::mutex> guard(impl_->m);
  const Panel* p = impl_->Latest(resource);
  return p ? p->title : std::string();
}

int HeadlessUi::PanelHandle(int resource) const {
  std::lock_guard<std::mutex> guard(impl_->m);
  const Panel* p = impl_->Latest(resource);
  return p ? p->handle : 0;
}

bool HeadlessUi::PopupShown(int resource) const {
  std::lock_guard<std::mutex> guard(impl_->m);
  for (int h : impl_->popups) {
    const Panel* p = impl_->FindPanel(h);
    if (p && p->def->resource == resource) return true;
  }
  return false;
}

int HeadlessUi::WaitCursor() const {
  std::lock_guard<std::mutex> guard(impl_->m);
  return impl_->waitCursor;
}

void HeadlessUi::SetEcho(bool echo) {
  std::lock_guard<std::mutex> guard(impl_->m);
  impl_->echo = echo;
}

// ---- Panels ---------------------------------------------------------------------------------

int HeadlessUi::LoadPanel(int parent, std::string_view file, int resource) {
  if (BaseName(file) != kUirFile) return UIE_FILE_NOT_FOUND;
  const PanelDef* def = FindPanelDef(resource);
  if (!def) return UIE_FILE_NOT_FOUND;
  // Callbacks are looked up before taking the lock: the registry is another lock.
  std::map<int, CtrlCallbackPtr> callbacks;
  for (const CtrlDef& d : def->controls) callbacks[d.id] = FindCallback(d.callback);
  const PanelCallbackPtr panelCallback = FindPanelCallback(def->panelCallback);

  std::lock_guard<std::mutex> guard(impl_->m);
  if (parent != 0 && !impl_->FindPanel(parent)) return UIE_BAD_PANEL;
  Panel p;
  p.handle = impl_->nextHandle++;
  p.def = def;
  p.title = std::string(def->title);
  p.callback = panelCallback;
  for (const CtrlDef& d : def->controls) {
    Ctrl c;
    c.def = &d;
    if (d.kind == CtrlKind::kText) {
      c.text = std::string(d.label);
    } else {
      c.label = std::string(d.label);
    }
    if (d.kind == CtrlKind::kTimer) {
      c.interval = d.defaultValue > 0 ? d.defaultValue : 1.0;
    } else {
      c.value = d.defaultValue;
    }
    if (d.kind == CtrlKind::kLed) c.fillColor = VAL_GREEN;
    c.dimmed = d.dimmed;
    c.callback = callbacks[d.id];
    p.ctrls.emplace(d.id, std::move(c));
  }
  const int handle = p.handle;
  impl_->panels.emplace(handle, std::move(p));
  impl_->Rec("load", resource, "", std::string(def->name));
  return handle;
}

int HeadlessUi::DisplayPanel(int panel) {
  std::lock_guard<std::mutex> guard(impl_->m);
  Panel* p = impl_->FindPanel(panel);
  if (!p) return UIE_BAD_PANEL;
  p->displayed = true;
  impl_->Rec("display", p->def->resource, "", std::string(p->def->name));
  return UIE_NO_ERROR;
}

int HeadlessUi::HidePanel(int panel) {
  std::lock_guard<std::mutex> guard(impl_->m);
  Panel* p = impl_->FindPanel(panel);
  if (!p) return UIE_BAD_PANEL;
  p->displayed = false;
  impl_->Rec("hide", p->def->resource, "", std::string(p->def->name));
  return UIE_NO_ERROR;
}

int HeadlessUi::SetActivePanel(int panel) {
  std::lock_guard<std::mutex> guard(impl_->m);
  return impl_->FindPanel(panel) ? UIE_NO_ERROR : UIE_BAD_PANEL;
}

int HeadlessUi::DiscardPanel(int panel) {
  std::lock_guard<std::mutex> guard(impl_->m);
  Panel* p = impl_->FindPanel(panel);
  if (!p) return UIE_BAD_PANEL;
  impl_->Rec("discard", p->def->resource, "", std::string(p->def->name));
  std::erase(impl_->popups, panel);
  // A click that nobody collected must not be taken later for a click on another panel.
  std::erase_if(impl_->commits, [panel](const auto& c) { return c.first == panel; });
  impl_->panels.erase(panel);
  impl_->cv.notify_all();
  return UIE_NO_ERROR;
}

int HeadlessUi::InstallPopup(int panel) {
  std::lock_guard<std::mutex> guard(impl_->m);
  Panel* p = impl_->FindPanel(panel);
  if (!p) return UIE_BAD_PANEL;
  if (std::find(impl_->popups.begin(), impl_->popups.end(), panel) == impl_->popups.end())
    impl_->popups.push_back(panel);
  p->displayed = true;
  impl_->Rec("popup", p->def->resource, "", std::string(p->def->name));
  for (auto it = impl_->rules.rbegin(); it != impl_->rules.rend(); ++it) {
    Rule& r = *it;
    if (r.resource != p->def->resource || r.times == 0) continue;
    if (r.times > 0) --r.times;
    if (r.close) {
      impl_->AddItem(r.delay, [this, panel] { Close(panel); });
    } else {
      impl_->AddItem(r.delay, [this, panel, action = r.action, control = r.control] {
        if (action) action();
        Commit(panel, control);
      });
    }
    break;
  }
  return UIE_NO_ERROR;
}

int HeadlessUi::RemovePopup(int panel) {
  std::lock_guard<std::mutex> guard(impl_->m);
  if (impl_->popups.empty()) return panel == 0 ? UIE_NO_ERROR : UIE_BAD_PANEL;
  int handle = panel;
  if (panel == 0) {
    handle = impl_->popups.back();
  } else if (std::find(impl_->popups.begin(), impl_->popups.end(), panel) == impl_->popups.end()) {
    return UIE_BAD_PANEL;
  }
  std::erase(impl_->popups, handle);
  if (Panel* p = impl_->FindPanel(handle)) {
    p->displayed = false;
    impl_->Rec("remove", p->def->resource, "", std::string(p->def->name));
  }
  return UIE_NO_ERROR;
}

// ---- Controls -------------------------------------------------------------------------------

int HeadlessUi::SetCtrlVal(int panel, int control, const rl::CtrlValue& value) {
  std::lock_guard<std::mutex> guard(impl_->m);
  Panel* p = nullptr;
  Ctrl* c = nullptr;
  if (int rc = impl_->FindCtrl(panel, control, &p, &c); rc < 0) return rc;
  const CtrlKind kind = c->def->kind;
  const std::string* s = std::get_if<std::string>(&value);
  if (IsTextKind(kind)) {
    if (!s) return UIE_BAD_ATTRIBUTE;
    if (kind == CtrlKind::kTextBox) {
      c->text += *s;
    } else {
      c->text = *s;
    }
  } else if (IsNumericKind(kind)) {
    if (s) return UIE_BAD_ATTRIBUTE;
    c->value = std::holds_alternative<int>(value) ? std::get<int>(value) : std::get<double>(value);
  } else {
    return UIE_BAD_ATTRIBUTE;
  }
  impl_->Rec("val", p->def->resource, c->def->name, ValueText(value));
  return UIE_NO_ERROR;
}

int HeadlessUi::GetCtrlVal(int panel, int control, rl::CtrlValue* value) {
  std::lock_guard<std::mutex> guard(impl_->m);
  Panel* p = nullptr;
  Ctrl* c = nullptr;
  if (int rc = impl_->FindCtrl(panel, control, &p, &c); rc < 0) return rc;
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

int HeadlessUi::ResetTextBox(int panel, int control, std::string_view text) {
  std::lock_guard<std::mutex> guard(impl_->m);
  Panel* p = nullptr;
  Ctrl* c = nullptr;
  if (int rc = impl_->FindCtrl(panel, control, &p, &c); rc < 0) return rc;
  if (!IsTextKind(c->def->kind)) return UIE_BAD_ATTRIBUTE;
  c->text = std::string(text);
  impl_->Rec("reset", p->def->resource, c->def->name, c->text);
  return UIE_NO_ERROR;
}

int HeadlessUi::DefaultCtrl(int panel, int control) {
  std::lock_guard<std::mutex> guard(impl_->m);
  Panel* p = nullptr;
  Ctrl* c = nullptr;
  if (int rc = impl_->FindCtrl(panel, control, &p, &c); rc < 0) return rc;
  const CtrlKind kind = c->def->kind;
  if (kind == CtrlKind::kText) {
    c->text = std::string(c->def->label);
  } else if (kind == CtrlKind::kTextBox) {
    c->text.clear();
  } else if (IsNumericKind(kind)) {
    c->value = c->def->defaultValue;
  }
  impl_->Rec("default", p->def->resource, c->def->name,
             IsTextKind(kind) ? c->text : FormatNumber(c->value));
  return UIE_NO_ERROR;
}

int HeadlessUi::SetCtrlAttribute(int panel, int control, int attribute, const AttrValue& value) {
  std::lock_guard<std::mutex> guard(impl_->m);
  Panel* p = nullptr;
  Ctrl* c = nullptr;
  if (int rc = impl_->FindCtrl(panel, control, &p, &c); rc < 0) return rc;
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
      if (!i || (kind != CtrlKind::kGauge && kind != CtrlKind::kLed)) return UIE_BAD_ATTRIBUTE;
      c->fillColor = *i;
      shown = std::to_string(*i);
      break;
    case ATTR_LABEL_TEXT:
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
      if (kind != CtrlKind::kTimer || !(i || d)) return UIE_BAD_ATTRIBUTE;
      const double seconds = i ? *i : *d;
      if (!(seconds > 0)) return UIE_BAD_ATTRIBUTE;
      c->interval = seconds;
      if (c->enabled) c->nextTick = CurrentClock().Now() + seconds;
      shown = FormatNumber(seconds);
      impl_->cv.notify_all();
      break;
    }
    case ATTR_ENABLED:
      if (kind != CtrlKind::kTimer || !i) return UIE_BAD_ATTRIBUTE;
      if (*i && !c->enabled) c->nextTick = CurrentClock().Now() + c->interval;
      c->enabled = *i != 0;
      shown = std::to_string(c->enabled);
      impl_->cv.notify_all();
      break;
    case ATTR_CALLBACK_FUNCTION_POINTER:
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
  impl_->Rec("attr", p->def->resource, c->def->name,
             std::string(AttrName(attribute)) + "=" + shown);
  return UIE_NO_ERROR;
}

int HeadlessUi::GetCtrlAttribute(int panel, int control, int attribute, AttrValue* value) {
  std::lock_guard<std::mutex> guard(impl_->m);
  Panel* p = nullptr;
  Ctrl* c = nullptr;
  if (int rc = impl_->FindCtrl(panel, control, &p, &c); rc < 0) return rc;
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

int HeadlessUi::SetPanelAttribute(int panel, int attribute, std::string_view text) {
  std::lock_guard<std::mutex> guard(impl_->m);
  Panel* p = impl_->FindPanel(panel);
  if (!p) return UIE_BAD_PANEL;
  if (attribute != ATTR_TITLE) return UIE_BAD_ATTRIBUTE;
  p->title = std::string(text);
  impl_->Rec("title", p->def->resource, "", p->title);
  return UIE_NO_ERROR;
}

int HeadlessUi::GetPanelAttribute(int panel, int attribute, std::string* text) {
  std::lock_guard<std::mutex> guard(impl_->m);
  Panel* p = impl_->FindPanel(panel);
  if (!p) return UIE_BAD_PANEL;
  if (attribute != ATTR_TITLE) return UIE_BAD_ATTRIBUTE;
  if (text) *text = p->title;
  return UIE_NO_ERROR;
}

// ---- Messages -------------------------------------------------------------------------------

int HeadlessUi::MessagePopup(std::string_view title, std::string_view text) {
  std::lock_guard<std::mutex> guard(impl_->m);
  impl_->messages.push_back(Message{std::string(title), std::string(text), 1});
  impl_->Rec("message", 0, "", std::string(title) + ": " + std::string(text));
  return UIE_NO_ERROR;
}

int HeadlessUi::GenericMessagePopup(std::string_view title, std::string_view text,
                                    std::string_view b1, std::string_view b2, std::string_view b3) {
  std::lock_guard<std::mutex> guard(impl_->m);
  int answer = impl_->defaultAnswer;
  if (!impl_->answers.empty()) {
    answer = impl_->answers.front();
    impl_->answers.pop_front();
  }
  // The operator can only press a button that is shown.
  const std::string_view labels[3] = {b1, b2, b3};
  if (answer < 1 || answer > 3 || labels[answer - 1].empty()) answer = 1;
  impl_->messages.push_back(Message{std::string(title), std::string(text), answer});
  impl_->Rec("generic", 0, "",
             std::string(title) + ": " + std::string(text) + " -> " + std::to_string(answer));
  return answer;
}

// ---- Events ---------------------------------------------------------------------------------

int HeadlessUi::RunUserInterface() {
  Impl& s = *impl_;
  std::unique_lock<std::mutex> lk(s.m);
  if (s.loopRunning) return -1;
  s.loopRunning = true;
  s.loopThread = std::this_thread::get_id();
  std::shared_ptr<Clock> paced = CurrentClockShared();
  if (paced->IsVirtual())
    static_cast<VirtualClock*>(paced.get())->SetPacer([&s](double t) { s.Pace(t); });
  // A quit asked for before the loop started still ends it: a worker that finished early must
  // not leave the program waiting for an end that was already announced.
  if (s.quitPending) {
    s.quit = true;
    s.quitPending = false;
  }
  while (!s.quit) {
    // A caller of GetUserEvent that drove the operator's actions before the loop started hands
    // over at its next step; two threads never run actions at once.
    if (s.driving) {
      s.cv.wait_for(lk, kPoll);
      continue;
    }
    if (s.RunOneDue(lk)) continue;
    if (s.quit) break;
    s.WaitIdle(lk, s.OthersWaitingOnUs());
  }
  s.loopRunning = false;
  s.quit = false;
  s.cv.notify_all();
  if (paced->IsVirtual()) {
    lk.unlock();
    static_cast<VirtualClock*>(paced.get())->SetPacer(nullptr);
    lk.lock();
  }
  return s.quitCode;
}

int HeadlessUi::QuitUserInterface(int code) {
  std::lock_guard<std::mutex> guard(impl_->m);
  if (impl_->loopRunning) {
    impl_->quit = true;
  } else {
    impl_->quitPending = true;
  }
  impl_->quitCode = code;
  impl_->cv.notify_all();
  return UIE_NO_ERROR;
}

int HeadlessUi::GetUserEvent(int wait, int* panel, int* control) {
  Impl& s = *impl_;
  std::unique_lock<std::mutex> lk(s.m);
  const auto me = std::this_thread::get_id();
  bool counted = false;
  ++s.waiters;
  while (s.commits.empty() && wait) {
    const bool onLoop = s.loopRunning && s.loopThread == me;
    if (onLoop) {
      // A callback waiting for the operator: the loop goes on inside it.
      if (counted) {
        --s.foreignWaiters;
        counted = false;
      }
      if (!s.RunOneDue(lk) && s.commits.empty()) s.WaitIdle(lk, s.OthersWaitingOnUs());
      continue;
    }
    if (!s.loopRunning && (!s.driving || s.driver == me)) {
      // Nobody runs the loop: this caller plays the operator's part itself.
      if (counted) {
        --s.foreignWaiters;
        counted = false;
      }
      s.driving = true;
      s.driver = me;
      if (!s.RunOneDue(lk) && s.commits.empty()) s.WaitIdle(lk, true);
      continue;
    }
    if (s.driving && s.driver == me) {
      s.driving = false;
      s.cv.notify_all();
    }
    if (!counted) {
      ++s.foreignWaiters;
      counted = true;
      s.cv.notify_all();
    }
    s.cv.wait_for(lk, kMaxWait);
  }
  if (counted) --s.foreignWaiters;
  if (s.driving && s.driver == me) {
    s.driving = false;
    s.cv.notify_all();
  }
  --s.waiters;
  if (s.commits.empty()) {
    if (panel) *panel = 0;
    if (control) *control = 0;
    return EVENT_NONE;
  }
  const auto [p, c] = s.commits.front();
  s.commits.pop_front();
  if (panel) *panel = p;
  if (control) *control = c;
  return EVENT_COMMIT;
}

int HeadlessUi::ProcessDrawEvents() { return UIE_NO_ERROR; }

int HeadlessUi::SetWaitCursor(int on) {
  std::lock_guard<std::mutex> guard(impl_->m);
  impl_->waitCursor = on != 0;
  impl_->Rec("cursor", 0, "", std::to_string(impl_->waitCursor));
  return UIE_NO_ERROR;
}

int HeadlessUi::ResetTimer(int panel, int control) {
  std::lock_guard<std::mutex> guard(impl_->m);
  const double now = CurrentClock().Now();
  bool any = false;
  for (auto& [h, p] : impl_->panels) {
    if (panel != 0 && h != panel) continue;
    for (auto& [id, c] : p.ctrls) {
      if (c.def->kind != CtrlKind::kTimer || (control != 0 && id != control)) continue;
      c.nextTick = now + c.interval;
      any = true;
    }
  }
  if (panel != 0 && !impl_->FindPanel(panel)) return UIE_BAD_PANEL;
  if (!any && control != 0) return UIE_BAD_CONTROL;
  impl_->cv.notify_all();
  return UIE_NO_ERROR;
}

}  // namespace rl
