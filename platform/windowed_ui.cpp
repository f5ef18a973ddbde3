// The operator-interface calls for window toolkits: the model changes at once, its changes are
// shown on the window's thread in order, and the worker waits only for what needs the operator.
#include "platform/windowed_ui.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <utility>

#include "platform/clock.h"

namespace rl {

namespace {

// How long a worker waiting for a click sleeps before it looks again whether the loop ended.
constexpr auto kWaitSlice = std::chrono::milliseconds(100);

}  // namespace

// One call of the worker waiting for the window's thread.
struct WindowedUi::Pending {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  int result = 0;
  int whenGone = 0;  // the answer once the event loop has ended

  void Finish(int r) {
    {
      std::lock_guard<std::mutex> guard(m);
      if (done) return;
      done = true;
      result = r;
    }
    cv.notify_all();
  }
  bool Done() {
    std::lock_guard<std::mutex> guard(m);
    return done;
  }
};

WindowedUi::WindowedUi() {
  model_.SetListener([this](const UiChange& change) { Forward(change); });
}

WindowedUi::~WindowedUi() { Shutdown(); }

void WindowedUi::Shutdown() {
  model_.SetListener(nullptr);
  std::set<std::shared_ptr<Pending>> pending;
  {
    std::lock_guard<std::mutex> guard(m_);
    state_ = kEnded;
    ended_ = true;
    pending.swap(pending_);
  }
  for (const auto& p : pending) p->Finish(p->whenGone);
  model_.NotifyWaiters();
}

// ---- Carrying changes and calls to the window's thread -------------------------------------

void WindowedUi::Forward(const UiChange& change) {
  bool post = false;
  {
    std::lock_guard<std::mutex> guard(queueMutex_);
    using K = UiChange::Kind;
    if (change.kind == K::kValue || change.kind == K::kText || change.kind == K::kAppend ||
        change.kind == K::kAttribute) {
      const auto key = std::make_tuple(static_cast<int>(change.kind), change.panel, change.control,
                                       change.attribute);
      if (!queuedStates_.insert(key).second) return;
    }
    queue_.push_back(change);
    // On the window's thread the call that made the change shows it before it returns.
    if (!drainPosted_ && !OnWindowThread()) {
      drainPosted_ = true;
      post = true;
    }
  }
  if (post) PostToWindowThread([this] { Drain(); });
}

void WindowedUi::Drain() {
  std::deque<UiChange> changes;
  {
    std::lock_guard<std::mutex> guard(queueMutex_);
    changes.swap(queue_);
    queuedStates_.clear();
    drainPosted_ = false;
  }
  for (const UiChange& c : changes) Render(c);
}

int WindowedUi::Settle(int rc) {
  if (OnWindowThread()) Drain();
  return rc;
}

int WindowedUi::CallOnWindowThread(std::function<void(std::function<void(int)> finish)> start,
                                   int whenGone) {
  auto p = std::make_shared<Pending>();
  p->whenGone = whenGone;
  {
    std::lock_guard<std::mutex> guard(m_);
    if (state_ == kEnded) return whenGone;
    pending_.insert(p);
  }
  PostToWindowThread([p, start = std::move(start)] {
    if (!p->Done()) start([p](int r) { p->Finish(r); });
  });
  {
    std::unique_lock<std::mutex> lk(p->m);
    p->cv.wait(lk, [&] { return p->done; });
  }
  std::lock_guard<std::mutex> guard(m_);
  pending_.erase(p);
  return p->result;
}

void WindowedUi::EndLoop() {
  std::set<std::shared_ptr<Pending>> pending;
  {
    std::lock_guard<std::mutex> guard(m_);
    state_ = kEnded;
    ended_ = true;
    pending.swap(pending_);
  }
  model_.NotifyWaiters();
  for (const auto& p : pending) p->Finish(p->whenGone);
  HideMessageBoxes();
}

// ---- Panels ----------------------------------------------------------------------------------

int WindowedUi::LoadPanel(int parent, std::string_view file, int resource) {
  return Settle(model_.Load(parent, file, resource));
}
int WindowedUi::DisplayPanel(int panel) { return Settle(model_.Display(panel)); }
int WindowedUi::HidePanel(int panel) { return Settle(model_.Hide(panel)); }
int WindowedUi::SetActivePanel(int panel) { return Settle(model_.Activate(panel)); }
int WindowedUi::DiscardPanel(int panel) { return Settle(model_.Discard(panel)); }
int WindowedUi::InstallPopup(int panel) { return Settle(model_.InstallPopup(panel)); }
int WindowedUi::RemovePopup(int panel) { return Settle(model_.RemovePopup(panel)); }

// ---- Controls --------------------------------------------------------------------------------

int WindowedUi::SetCtrlVal(int panel, int control, const CtrlValue& value) {
  return Settle(model_.SetVal(panel, control, value));
}
int WindowedUi::GetCtrlVal(int panel, int control, CtrlValue* value) {
  return model_.GetVal(panel, control, value);
}
int WindowedUi::ResetTextBox(int panel, int control, std::string_view text) {
  return Settle(model_.ResetTextBox(panel, control, text));
}
int WindowedUi::DefaultCtrl(int panel, int control) {
  return Settle(model_.Default(panel, control));
}
int WindowedUi::SetCtrlAttribute(int panel, int control, int attribute, const AttrValue& value) {
  return Settle(model_.SetAttribute(panel, control, attribute, value));
}
int WindowedUi::GetCtrlAttribute(int panel, int control, int attribute, AttrValue* value) {
  return model_.GetAttribute(panel, control, attribute, value);
}
int WindowedUi::SetPanelAttribute(int panel, int attribute, std::string_view text) {
  return Settle(model_.SetTitle(panel, attribute, text));
}
int WindowedUi::GetPanelAttribute(int panel, int attribute, std::string* text) {
  return model_.GetTitle(panel, attribute, text);
}

// ---- Messages --------------------------------------------------------------------------------

int WindowedUi::MessagePopup(std::string_view title, std::string_view text) {
  const int rc = GenericMessagePopup(title, text, "OK", {}, {}, DefaultButton::kFirst);
  return rc > 0 ? UIE_NO_ERROR : rc;
}

int WindowedUi::GenericMessagePopup(std::string_view title, std::string_view text,
                                    std::string_view b1, std::string_view b2, std::string_view b3,
                                    DefaultButton enter) {
  const UiMessageBox box = MakeMessageBox(title, text, b1, b2, b3, enter);
  if (OnWindowThread()) {
    Drain();
    // The box is modal for the operator; the window's thread goes on serving the rest.
    auto answer = std::make_shared<int>(0);
    ShowMessageBox(box, [answer](int n) { *answer = n; });
    RunEventsUntil([&] { return *answer != 0; });
    return *answer;
  }
  // The worker waits for the operator; the window's thread shows the box without blocking itself.
  // Nobody left to answer is taken as Enter: a safe default keeps its meaning then too.
  return CallOnWindowThread(
      [this, box](std::function<void(int)> finish) { ShowMessageBox(box, std::move(finish)); },
      box.enter);
}

// ---- Events ----------------------------------------------------------------------------------

int WindowedUi::RunUserInterface() {
  if (!OnWindowThread()) return -1;
  {
    std::lock_guard<std::mutex> guard(m_);
    if (state_ == kRunning) return -1;
    if (!quitPending_) state_ = kRunning;
  }
  Drain();
  bool quitAlready = false;
  int code = 0;
  {
    // A quit announced before the loop started ends it at once (what was set meanwhile shown).
    std::lock_guard<std::mutex> guard(m_);
    quitAlready = std::exchange(quitPending_, false);
    code = quitCode_;
  }
  if (!quitAlready) code = RunEventLoop();
  // Either way the loop is over: the worker's calls from now on are answered at once.
  EndLoop();
  return code;
}

int WindowedUi::QuitUserInterface(int code) {
  {
    std::lock_guard<std::mutex> guard(m_);
    if (state_ != kRunning) {
      quitPending_ = state_ == kNotStarted;
      quitCode_ = code;
      return UIE_NO_ERROR;
    }
  }
  // Queued even on the window's thread: a callback that ends the loop finishes first.
  PostToWindowThread([this, code] { ExitEventLoop(code); });
  return UIE_NO_ERROR;
}

int WindowedUi::GetUserEvent(int wait, int* panel, int* control) {
  if (panel) *panel = 0;
  if (control) *control = 0;
  if (wait) {
    UiModel::Waiting waiting(model_);
    if (OnWindowThread()) {
      // A callback waiting for the operator: events, ticks and painting go on meanwhile.
      Drain();
      RunEventsUntil([this] { return model_.HasCommit(); });
    } else {
      while (!model_.WaitCommit([this] { return ended_.load(); }, kWaitSlice) && !ended_) {
      }
    }
  }
  if (model_.TakeCommit(panel, control)) return EVENT_COMMIT;
  // Nobody is left to press anything: a pop-up's caller is answered with its first button, so
  // the worker runs to its end and exit can wait for it.
  if (wait && ended_ && model_.TopPopupButton(panel, control)) return EVENT_COMMIT;
  return EVENT_NONE;
}

int WindowedUi::ProcessDrawEvents() {
  if (!OnWindowThread()) return UIE_NO_ERROR;  // the window's thread paints by itself meanwhile
  Drain();
  RepaintAll();
  return UIE_NO_ERROR;
}

int WindowedUi::SetWaitCursor(int on) { return Settle(model_.SetWaitCursor(on)); }

int WindowedUi::ResetTimer(int panel, int control) {
  if (panel != 0 && model_.ResourceOf(panel) == 0) return UIE_BAD_PANEL;
  std::vector<std::pair<int, int>> timers;
  model_.Read([&](const std::map<int, PanelState>& panels) {
    for (const auto& [h, p] : panels) {
      if (panel != 0 && h != panel) continue;
      for (const auto& [id, c] : p.ctrls)
        if (c.def->kind == CtrlKind::kTimer && (control == 0 || id == control) && c.enabled)
          timers.emplace_back(h, id);
    }
  });
  auto restart = [this, timers] {
    for (const auto& [h, id] : timers) RestartTimer(h, id);
  };
  if (OnWindowThread()) {
    Drain();
    restart();
  } else if (!ended_) {
    PostToWindowThread(restart);
  }
  return UIE_NO_ERROR;
}

// ---- The operator ----------------------------------------------------------------------------

void WindowedUi::OperatorPressed(int panel, int control, std::optional<int> radioValue) {
  const std::optional<CtrlCallbackPtr> callback = model_.Press(panel, control, radioValue);
  Drain();
  if (!callback) return;
  WakeNestedLoops();
  if (*callback) (*callback)(panel, control, EVENT_COMMIT, nullptr, 0, 0);
}

void WindowedUi::OperatorClosed(int panel) {
  const std::optional<PanelCallbackPtr> callback = model_.Close(panel);
  if (callback && *callback) (*callback)(panel, EVENT_CLOSE, nullptr, 0, 0);
}

int WindowedUi::TimerMilliseconds(double seconds) {
  Clock& clock = CurrentClock();
  const double real = clock.IsVirtual() ? seconds : clock.RealSeconds(seconds);
  return std::max(1, static_cast<int>(real * 1000.0 + 0.5));
}

void WindowedUi::TimerTicked(int panel, int control) {
  if (CtrlCallbackPtr cb = model_.TimerCallback(panel, control))
    cb(panel, control, EVENT_TIMER_TICK, nullptr, 0, 0);
}

}  // namespace rl
