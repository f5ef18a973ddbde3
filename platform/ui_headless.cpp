// Headless operator interface: the control model with a scripted operator, and an event loop
// that runs operator actions and timer ticks in program-time order.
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
#include "platform/ui_model.h"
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

std::string ControlName(int control) {
  const CtrlDef* d = FindCtrlDef(control);
  return d ? std::string(d->name) : std::string();
}

std::string PanelName(int resource) {
  const PanelDef* d = FindPanelDef(resource);
  return d ? std::string(d->name) : std::string();
}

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

// When a running timer control ticks next, in program time.
struct Tick {
  double next = kNoTime;
  double interval = 1.0;
};

}  // namespace

// Locks: `m` guards the operator's script and the loop; `records` and `timers` are guarded by
// their own locks, which the model's listener takes under the model's lock. Code holding `m` may
// call the model; the model never waits for `m`.
struct HeadlessUi::Impl {
  UiModel model;

  mutable std::mutex m;
  std::condition_variable cv;

  mutable std::mutex recordMutex;
  std::vector<Record> records;
  std::vector<Message> messages;
  bool echo = false;

  mutable std::mutex timerMutex;
  std::map<std::pair<int, int>, Tick> timers;  // running timers by (panel, control)

  std::deque<int> answers;
  int defaultAnswer = 1;
  std::vector<Rule> rules;
  std::vector<Item> items;
  unsigned long long seq = 0;

  int foreignWaiters = 0;  // callers of GetUserEvent that neither run the loop nor drive it

  bool loopRunning = false;
  std::thread::id loopThread;
  bool quit = false;
  bool quitPending = false;
  int quitCode = 0;
  bool driving = false;  // a GetUserEvent caller runs the operator's actions (no loop running)
  bool inCallback = false;  // the loop runs an action or a tick
  std::thread::id driver;

  double lastSeen = -1.0;
  std::chrono::steady_clock::time_point lastChange = std::chrono::steady_clock::now();

  Impl() {
    model.SetListener([this](const UiChange& c) { Observe(c); });
  }

  // ---- The model's changes (called under the model's lock) ----

  void Rec(std::string what, int resource, std::string_view control, std::string text) {
    std::lock_guard<std::mutex> guard(recordMutex);
    RecLocked(std::move(what), resource, control, std::move(text));
  }

  void RecLocked(std::string what, int resource, std::string_view control, std::string text) {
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

  void Observe(const UiChange& c) {
    if (c.kind == UiChange::Kind::kAttribute &&
        (c.attribute == ATTR_ENABLED || c.attribute == ATTR_INTERVAL) && c.state) {
      {
        std::lock_guard<std::mutex> guard(timerMutex);
        const auto key = std::make_pair(c.panel, c.control);
        if (!c.state->enabled) {
          timers.erase(key);
        } else if (c.attribute == ATTR_INTERVAL || !timers.count(key)) {
          timers[key] = Tick{CurrentClock().Now() + c.state->interval, c.state->interval};
        }
      }
      cv.notify_all();
    } else if (c.kind == UiChange::Kind::kDiscard) {
      std::lock_guard<std::mutex> guard(timerMutex);
      std::erase_if(timers, [&](const auto& t) { return t.first.first == c.panel; });
    }
    // The operator's presses are recorded as commits, and activating a panel changes nothing.
    if (c.call == "press" || c.call == "activate") return;
    Rec(std::string(c.call), c.resource, c.control ? ControlName(c.control) : std::string(),
        c.text);
  }

  // ---- helpers, called with `m` held ----

  void AddItem(double delay, std::function<void()> fn) {
    items.push_back(Item{CurrentClock().Now() + (delay > 0 ? delay : 0.0), seq++, std::move(fn)});
    cv.notify_all();
  }

  double NextTimeLocked() const {
    double next = kNoTime;
    for (const Item& it : items) next = std::min(next, it.time);
    std::lock_guard<std::mutex> guard(timerMutex);
    for (const auto& [key, t] : timers) next = std::min(next, t.next);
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
    std::pair<int, int> tick{0, 0};
    double tickTime = kNoTime;
    {
      std::lock_guard<std::mutex> guard(timerMutex);
      for (const auto& [key, t] : timers)
        if (t.next <= now && t.next < tickTime) {
          tick = key;
          tickTime = t.next;
        }
    }
    if (bestItem != items.size() && items[bestItem].time <= tickTime) {
      std::function<void()> fn = std::move(items[bestItem].fn);
      items.erase(items.begin() + static_cast<std::ptrdiff_t>(bestItem));
      Run([&] {
        if (fn) fn();
      }, lk);
      return true;
    }
    if (tickTime != kNoTime) {
      // Every interval of program time gets its tick, even when the clock jumped several
      // intervals at once: the elapsed-time display counts ticks.
      {
        std::lock_guard<std::mutex> guard(timerMutex);
        auto it = timers.find(tick);
        if (it != timers.end()) it->second.next += it->second.interval;
      }
      Run([&] {
        if (CtrlCallbackPtr cb = model.TimerCallback(tick.first, tick.second))
          cb(tick.first, tick.second, EVENT_TIMER_TICK, nullptr, 0, 0);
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
      // Workers that share the clock (a bench's) move it themselves once they all wait on it; a
      // caller waiting on the operator has the loop move it, to its next event or to the
      // earliest worker's, whichever comes first.
      auto* vc = static_cast<VirtualClock*>(clock.get());
      const bool workerBusy =
          fast ? !vc->WorkersAllWaiting() : ThreadPoolFunctionsActive() > 0;
      if (!workerBusy && (fast || steadyNow - lastChange >= kQuietGrace)) {
        lk.unlock();
        vc->AdvanceTo(std::min(next, vc->EarliestWaiter()));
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

  bool OthersWaitingOnUs() const {
    return foreignWaiters > static_cast<int>(model.PendingCommits());
  }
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
  const int resource = impl_->model.ResourceOf(panel);
  if (resource == 0 || PanelOfControl(control) != resource) return;
  // The operator cannot press a greyed or hidden control, nor one behind a modal pop-up: the
  // model refuses such presses, and they are recorded as "ignored".
  const std::optional<CtrlCallbackPtr> callback = impl_->model.Press(panel, control);
  impl_->Rec(callback ? "commit" : "ignored", resource, ControlName(control), "");
  if (!callback) return;
  {
    std::lock_guard<std::mutex> guard(impl_->m);
    impl_->cv.notify_all();
  }
  if (*callback) (*callback)(panel, control, EVENT_COMMIT, nullptr, 0, 0);
}

void HeadlessUi::Close(int panel) {
  const int resource = impl_->model.ResourceOf(panel);
  if (resource == 0) return;
  const std::optional<PanelCallbackPtr> callback = impl_->model.Close(panel);
  impl_->Rec(callback ? "close" : "ignored", resource, "", callback ? PanelName(resource) : "close");
  if (callback && *callback) (*callback)(panel, EVENT_CLOSE, nullptr, 0, 0);
}

// ---- What happened --------------------------------------------------------------------------

std::vector<HeadlessUi::Record> HeadlessUi::Records() const {
  std::lock_guard<std::mutex> guard(impl_->recordMutex);
  return impl_->records;
}

std::vector<HeadlessUi::Message> HeadlessUi::Messages() const {
  std::lock_guard<std::mutex> guard(impl_->recordMutex);
  return impl_->messages;
}

namespace {

std::optional<CtrlState> Latest(const UiModel& model, int resource, int control) {
  const int handle = model.LatestPanel(resource);
  return handle ? model.Ctrl(handle, control) : std::nullopt;
}

}  // namespace

std::string HeadlessUi::CtrlText(int resource, int control) const {
  const auto c = Latest(impl_->model, resource, control);
  if (!c) return {};
  return IsTextKind(c->def->kind) ? c->text : c->label;
}

double HeadlessUi::CtrlValue(int resource, int control) const {
  const auto c = Latest(impl_->model, resource, control);
  return c ? c->value : 0.0;
}

int HeadlessUi::CtrlDimmed(int resource, int control) const {
  const auto c = Latest(impl_->model, resource, control);
  return c ? c->dimmed : 0;
}

int HeadlessUi::CtrlVisible(int resource, int control) const {
  const auto c = Latest(impl_->model, resource, control);
  return c ? c->visible : 0;
}

std::string HeadlessUi::CtrlLabel(int resource, int control) const {
  const auto c = Latest(impl_->model, resource, control);
  if (!c) return {};
  return c->def->kind == CtrlKind::kText ? c->text : c->label;
}

std::string HeadlessUi::CtrlTooltip(int resource, int control) const {
  const auto c = Latest(impl_->model, resource, control);
  return c ? c->tooltip : std::string();
}

int HeadlessUi::CtrlAttributeInt(int resource, int control, int attribute) const {
  const auto c = Latest(impl_->model, resource, control);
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
  const int handle = impl_->model.LatestPanel(resource);
  std::string title;
  if (handle) impl_->model.GetTitle(handle, ATTR_TITLE, &title);
  return title;
}

int HeadlessUi::PanelHandle(int resource) const { return impl_->model.LatestPanel(resource); }

bool HeadlessUi::PopupShown(int resource) const {
  for (int h : impl_->model.Popups())
    if (impl_->model.ResourceOf(h) == resource) return true;
  return false;
}

int HeadlessUi::TopPopup() const {
  const std::vector<int> popups = impl_->model.Popups();
  return popups.empty() ? 0 : popups.back();
}

int HeadlessUi::WaitCursor() const { return impl_->model.WaitCursor(); }

void HeadlessUi::SetEcho(bool echo) {
  std::lock_guard<std::mutex> guard(impl_->recordMutex);
  impl_->echo = echo;
}

// ---- Panels and controls: the model's calls ---------------------------------------------------

int HeadlessUi::LoadPanel(int parent, std::string_view file, int resource) {
  return impl_->model.Load(parent, file, resource);
}
int HeadlessUi::DisplayPanel(int panel) { return impl_->model.Display(panel); }
int HeadlessUi::HidePanel(int panel) { return impl_->model.Hide(panel); }
int HeadlessUi::SetActivePanel(int panel) { return impl_->model.Activate(panel); }

int HeadlessUi::DiscardPanel(int panel) {
  const int rc = impl_->model.Discard(panel);
  std::lock_guard<std::mutex> guard(impl_->m);
  impl_->cv.notify_all();
  return rc;
}

int HeadlessUi::InstallPopup(int panel) {
  const int rc = impl_->model.InstallPopup(panel);
  if (rc < 0) return rc;
  const int resource = impl_->model.ResourceOf(panel);
  std::lock_guard<std::mutex> guard(impl_->m);
  for (auto it = impl_->rules.rbegin(); it != impl_->rules.rend(); ++it) {
    Rule& r = *it;
    if (r.resource != resource || r.times == 0) continue;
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

int HeadlessUi::RemovePopup(int panel) { return impl_->model.RemovePopup(panel); }

int HeadlessUi::SetCtrlVal(int panel, int control, const rl::CtrlValue& value) {
  return impl_->model.SetVal(panel, control, value);
}
int HeadlessUi::GetCtrlVal(int panel, int control, rl::CtrlValue* value) {
  return impl_->model.GetVal(panel, control, value);
}
int HeadlessUi::ResetTextBox(int panel, int control, std::string_view text) {
  return impl_->model.ResetTextBox(panel, control, text);
}
int HeadlessUi::DefaultCtrl(int panel, int control) {
  return impl_->model.Default(panel, control);
}
int HeadlessUi::SetCtrlAttribute(int panel, int control, int attribute, const AttrValue& value) {
  return impl_->model.SetAttribute(panel, control, attribute, value);
}
int HeadlessUi::GetCtrlAttribute(int panel, int control, int attribute, AttrValue* value) {
  return impl_->model.GetAttribute(panel, control, attribute, value);
}
int HeadlessUi::SetPanelAttribute(int panel, int attribute, std::string_view text) {
  return impl_->model.SetTitle(panel, attribute, text);
}
int HeadlessUi::GetPanelAttribute(int panel, int attribute, std::string* text) {
  return impl_->model.GetTitle(panel, attribute, text);
}

// ---- Messages -------------------------------------------------------------------------------

int HeadlessUi::MessagePopup(std::string_view title, std::string_view text) {
  std::lock_guard<std::mutex> guard(impl_->recordMutex);
  impl_->messages.push_back(Message{std::string(title), std::string(text), 1});
  impl_->RecLocked("message", 0, "", std::string(title) + ": " + std::string(text));
  return UIE_NO_ERROR;
}

int HeadlessUi::GenericMessagePopup(std::string_view title, std::string_view text,
                                    std::string_view b1, std::string_view b2, std::string_view b3,
                                    DefaultButton enter) {
  const UiMessageBox box = MakeMessageBox(title, text, b1, b2, b3, enter);
  int answer = 1;
  {
    std::lock_guard<std::mutex> guard(impl_->m);
    answer = impl_->defaultAnswer;
    if (!impl_->answers.empty()) {
      answer = impl_->answers.front();
      impl_->answers.pop_front();
    }
  }
  if (answer == kEnterKey) answer = box.enter;
  if (answer == kEscapeKey) answer = box.escape;
  // The operator can only press a button that is shown.
  if (answer < 1 || answer > 3 || box.labels[answer - 1].empty()) answer = box.enter;
  std::lock_guard<std::mutex> guard(impl_->recordMutex);
  impl_->messages.push_back(
      Message{std::string(title), std::string(text), answer, box.enter, box.escape});
  impl_->RecLocked("generic", 0, "",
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
  UiModel::Waiting waiting(s.model);
  while (wait && !s.model.HasCommit()) {
    const bool onLoop = s.loopRunning && s.loopThread == me;
    if (onLoop) {
      // A callback waiting for the operator: the loop goes on inside it.
      if (counted) {
        --s.foreignWaiters;
        counted = false;
      }
      if (!s.RunOneDue(lk) && !s.model.HasCommit()) s.WaitIdle(lk, s.OthersWaitingOnUs());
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
      if (!s.RunOneDue(lk) && !s.model.HasCommit()) s.WaitIdle(lk, true);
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
  if (s.model.TakeCommit(panel, control)) return EVENT_COMMIT;
  if (panel) *panel = 0;
  if (control) *control = 0;
  return EVENT_NONE;
}

int HeadlessUi::ProcessDrawEvents() { return UIE_NO_ERROR; }

int HeadlessUi::SetWaitCursor(int on) { return impl_->model.SetWaitCursor(on); }

int HeadlessUi::ResetTimer(int panel, int control) {
  if (panel != 0 && impl_->model.ResourceOf(panel) == 0) return UIE_BAD_PANEL;
  const double now = CurrentClock().Now();
  bool any = false;
  {
    std::lock_guard<std::mutex> guard(impl_->timerMutex);
    for (auto& [key, t] : impl_->timers) {
      if ((panel != 0 && key.first != panel) || (control != 0 && key.second != control)) continue;
      t.next = now + t.interval;
      any = true;
    }
  }
  if (!any && control != 0) {
    // A timer that is not running is no error; a control that is not a timer is.
    const CtrlDef* def = FindCtrlDef(control);
    if (!def || def->kind != CtrlKind::kTimer) return UIE_BAD_CONTROL;
  }
  std::lock_guard<std::mutex> guard(impl_->m);
  impl_->cv.notify_all();
  return UIE_NO_ERROR;
}

}  // namespace rl
