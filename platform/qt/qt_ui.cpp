// The operator interface on Qt widgets: the loader's windows built from the panel resource, and
// the carrying of the worker's calls over to the GUI thread.
#include "platform/qt/qt_ui.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFont>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpacerItem>
#include <QStyle>
#include <QTextCursor>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/clock.h"
#include "platform/cp1252.h"
#include "platform/qt/widgets.h"
#include "platform/text.h"
#include "platform/uir.h"

namespace rl {

namespace {

using qt::InstrumentPicture;
using qt::LedWidget;
using qt::MarkerWidget;
using qt::MonospaceFont;

// Widgets are owned by their Qt parent; this hands a new one over without a naked `new`.
template <class W, class... Args>
W* Make(QWidget* parent, Args&&... args) {
  auto w = std::make_unique<W>(std::forward<Args>(args)...);
  if (parent) w->setParent(parent);
  return w.release();
}

QString Q(std::string_view cp1252) {
  std::string s = WithoutNul(cp1252);
  // The instrument ends its lines with CR LF and sometimes a lone CR; the widgets want LF.
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      if (i + 1 < s.size() && s[i + 1] == '\n') continue;
      out.push_back('\n');
    } else {
      out.push_back(s[i]);
    }
  }
  return QString::fromStdString(Utf8FromCp1252(out));
}

QColor Color(int rgb) { return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

bool IsTextKind(CtrlKind k) { return k == CtrlKind::kText || k == CtrlKind::kTextBox; }
bool IsNumericKind(CtrlKind k) {
  return k == CtrlKind::kGauge || k == CtrlKind::kLed || k == CtrlKind::kRadio ||
         k == CtrlKind::kGroup;
}

// The checks that do not need the widgets, so that the worker learns of a bad call at once.
int CheckValue(CtrlKind kind, const CtrlValue& v) {
  const bool text = std::holds_alternative<std::string>(v);
  if (IsTextKind(kind)) return text ? UIE_NO_ERROR : UIE_BAD_ATTRIBUTE;
  if (IsNumericKind(kind)) return text ? UIE_BAD_ATTRIBUTE : UIE_NO_ERROR;
  return UIE_BAD_ATTRIBUTE;
}

int CheckAttribute(CtrlKind kind, int attribute, const AttrValue& v) {
  const bool isInt = std::holds_alternative<int>(v);
  const bool isText = std::holds_alternative<std::string>(v);
  switch (attribute) {
    case ATTR_DIMMED:
    case ATTR_VISIBLE:
    case ATTR_TEXT_BOLD:
    case ATTR_TEXT_COLOR:
      return isInt ? UIE_NO_ERROR : UIE_BAD_ATTRIBUTE;
    case ATTR_FILL_COLOR:
      return isInt && (kind == CtrlKind::kGauge || kind == CtrlKind::kLed) ? UIE_NO_ERROR
                                                                           : UIE_BAD_ATTRIBUTE;
    case ATTR_LABEL_TEXT:
      return isText && kind != CtrlKind::kTimer ? UIE_NO_ERROR : UIE_BAD_ATTRIBUTE;
    case ATTR_TOOLTIP_TEXT:
      return isText ? UIE_NO_ERROR : UIE_BAD_ATTRIBUTE;
    case ATTR_INTERVAL: {
      if (kind != CtrlKind::kTimer) return UIE_BAD_ATTRIBUTE;
      const double s = isInt ? std::get<int>(v)
                             : (std::holds_alternative<double>(v) ? std::get<double>(v) : -1.0);
      return s > 0 ? UIE_NO_ERROR : UIE_BAD_ATTRIBUTE;
    }
    case ATTR_ENABLED:
      return isInt && kind == CtrlKind::kTimer ? UIE_NO_ERROR : UIE_BAD_ATTRIBUTE;
    case ATTR_CALLBACK_FUNCTION_POINTER:
      return std::holds_alternative<CtrlCallbackPtr>(v) || (isInt && std::get<int>(v) == 0)
                 ? UIE_NO_ERROR
                 : UIE_BAD_ATTRIBUTE;
    default:
      return UIE_BAD_ATTRIBUTE;
  }
}

std::string_view BaseName(std::string_view path) {
  const auto pos = path.find_last_of("/\\");
  return pos == std::string_view::npos ? path : path.substr(pos + 1);
}

// A top-level window of a panel. The close box asks the panel's callback instead of closing:
// the program decides what closing means.
class PanelWindow : public QWidget {
 public:
  explicit PanelWindow(std::function<void()> onClose) : onClose_(std::move(onClose)) {}

 protected:
  void closeEvent(QCloseEvent* e) override {
    e->ignore();
    // Run the handler after this event: it may discard this very window.
    QTimer::singleShot(0, this, [f = onClose_] { f(); });
  }

 private:
  std::function<void()> onClose_;
};

struct Ctrl {
  const CtrlDef* def = nullptr;
  QWidget* widget = nullptr;  // owned by the panel's window
  QTimer* timer = nullptr;    // timer controls
  std::string text;           // text of a text control, contents of a text box
  std::string label;          // label of the other kinds
  std::string tooltip;
  double value = 0.0;
  int dimmed = 0, visible = 1, textColor = VAL_BLACK, bold = 0, fillColor = VAL_RED;
  CtrlCallbackPtr callback = nullptr;
  double interval = 1.0;
  int enabled = 0;
};

struct Panel {
  int handle = 0;
  const PanelDef* def = nullptr;
  std::unique_ptr<PanelWindow> window;
  std::string title;
  PanelCallbackPtr callback = nullptr;
  std::map<int, Ctrl> ctrls;
};

// One call of the worker waiting for the GUI thread.
struct Pending {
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

class QtUi : public UiBackend {
 public:
  QtUi(int& argc, char** argv) {
    if (!QApplication::instance()) ownedApp_ = std::make_unique<QApplication>(argc, argv);
    bridge_ = std::make_unique<QObject>();
    bridge_->moveToThread(QApplication::instance()->thread());
  }

  ~QtUi() override {
    EndLoop();
    if (waitCursor_) QApplication::restoreOverrideCursor();
    workerBoxes_.clear();
    panels_.clear();
    graveyard_.clear();
    bridge_.reset();
    ownedApp_.reset();
  }

  // ---- Panels -------------------------------------------------------------------------------

  int LoadPanel(int parent, std::string_view file, int resource) override {
    const std::string f(file);
    return Call([this, parent, f, resource] { return DoLoadPanel(parent, f, resource); },
                UIE_BAD_PANEL);
  }

  int DisplayPanel(int panel) override {
    return PanelOp(panel, [this](Panel& p) {
      if (!p.window->isVisible()) CentreOnMain(p.window.get());
      p.window->show();
      p.window->raise();
    });
  }
  int HidePanel(int panel) override {
    return PanelOp(panel, [](Panel& p) { p.window->hide(); });
  }
  int SetActivePanel(int panel) override {
    return PanelOp(panel, [](Panel& p) {
      p.window->raise();
      p.window->activateWindow();
    });
  }

  int DiscardPanel(int panel) override {
    {
      std::lock_guard<std::mutex> guard(m_);
      if (!resources_.count(panel)) return UIE_BAD_PANEL;
    }
    return Post([this, panel] { DoDiscard(panel); });
  }

  int InstallPopup(int panel) override {
    return PanelOp(panel, [this, panel](Panel& p) {
      {
        std::lock_guard<std::mutex> guard(m_);
        if (std::find(popups_.begin(), popups_.end(), panel) == popups_.end())
          popups_.push_back(panel);
      }
      // Modality is fixed while the window is hidden; the timer and the other windows' painting
      // go on, only the operator's input is kept to the pop-up.
      p.window->hide();
      p.window->setWindowModality(Qt::ApplicationModal);
      CentreOnMain(p.window.get());
      p.window->show();
      p.window->raise();
      p.window->activateWindow();
    });
  }

  int RemovePopup(int panel) override {
    int handle = panel;
    {
      std::lock_guard<std::mutex> guard(m_);
      if (popups_.empty()) return panel == 0 ? UIE_NO_ERROR : UIE_BAD_PANEL;
      if (panel == 0) {
        handle = popups_.back();
      } else if (std::find(popups_.begin(), popups_.end(), panel) == popups_.end()) {
        return UIE_BAD_PANEL;
      }
      std::erase(popups_, handle);
    }
    return Post([this, handle] {
      if (Panel* p = FindPanel(handle)) {
        p->window->hide();
        p->window->setWindowModality(Qt::NonModal);
      }
    });
  }

  // ---- Controls -----------------------------------------------------------------------------

  int SetCtrlVal(int panel, int control, const CtrlValue& value) override {
    const CtrlDef* def = nullptr;
    if (int rc = Resolve(panel, control, &def); rc < 0) return rc;
    if (int rc = CheckValue(def->kind, value); rc < 0) return rc;
    return Post([this, panel, control, value] {
      if (Ctrl* c = FindCtrl(panel, control)) ApplyValue(*c, value);
    });
  }

  int GetCtrlVal(int panel, int control, CtrlValue* value) override {
    const CtrlDef* def = nullptr;
    if (int rc = Resolve(panel, control, &def); rc < 0) return rc;
    if (!IsTextKind(def->kind) && !IsNumericKind(def->kind)) return UIE_BAD_ATTRIBUTE;
    return Call(
        [this, panel, control, value] {
          Ctrl* c = FindCtrl(panel, control);
          if (!c) return UIE_BAD_PANEL;
          if (!value) return UIE_NO_ERROR;
          if (IsTextKind(c->def->kind)) {
            *value = c->text;
          } else if (c->def->kind == CtrlKind::kGauge) {
            *value = c->value;
          } else {
            *value = static_cast<int>(c->value);
          }
          return UIE_NO_ERROR;
        },
        UIE_BAD_PANEL);
  }

  int ResetTextBox(int panel, int control, std::string_view text) override {
    const CtrlDef* def = nullptr;
    if (int rc = Resolve(panel, control, &def); rc < 0) return rc;
    if (!IsTextKind(def->kind)) return UIE_BAD_ATTRIBUTE;
    return Post([this, panel, control, t = std::string(text)] {
      if (Ctrl* c = FindCtrl(panel, control)) {
        c->text = t;
        ShowText(*c);
      }
    });
  }

  int DefaultCtrl(int panel, int control) override {
    const CtrlDef* def = nullptr;
    if (int rc = Resolve(panel, control, &def); rc < 0) return rc;
    return Post([this, panel, control] {
      Ctrl* c = FindCtrl(panel, control);
      if (!c) return;
      const CtrlKind kind = c->def->kind;
      if (kind == CtrlKind::kText) {
        c->text = std::string(c->def->label);
        ShowText(*c);
      } else if (kind == CtrlKind::kTextBox) {
        c->text.clear();
        ShowText(*c);
      } else if (IsNumericKind(kind)) {
        ApplyValue(*c, CtrlValue(c->def->defaultValue));
      }
    });
  }

  int SetCtrlAttribute(int panel, int control, int attribute, const AttrValue& value) override {
    const CtrlDef* def = nullptr;
    if (int rc = Resolve(panel, control, &def); rc < 0) return rc;
    if (int rc = CheckAttribute(def->kind, attribute, value); rc < 0) return rc;
    return Post([this, panel, control, attribute, value] {
      if (Ctrl* c = FindCtrl(panel, control)) ApplyAttribute(*c, attribute, value);
    });
  }

  int GetCtrlAttribute(int panel, int control, int attribute, AttrValue* value) override {
    const CtrlDef* def = nullptr;
    if (int rc = Resolve(panel, control, &def); rc < 0) return rc;
    return Call(
        [this, panel, control, attribute, value] {
          Ctrl* c = FindCtrl(panel, control);
          if (!c) return UIE_BAD_PANEL;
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
        },
        UIE_BAD_PANEL);
  }

  int SetPanelAttribute(int panel, int attribute, std::string_view text) override {
    if (attribute != ATTR_TITLE) return UIE_BAD_ATTRIBUTE;
    return PanelOp(panel, [t = std::string(text)](Panel& p) {
      p.title = t;
      p.window->setWindowTitle(Q(t));
    });
  }

  int GetPanelAttribute(int panel, int attribute, std::string* text) override {
    if (attribute != ATTR_TITLE) return UIE_BAD_ATTRIBUTE;
    return Call(
        [this, panel, text] {
          Panel* p = FindPanel(panel);
          if (!p) return UIE_BAD_PANEL;
          if (text) *text = p->title;
          return UIE_NO_ERROR;
        },
        UIE_BAD_PANEL);
  }

  // ---- Messages -----------------------------------------------------------------------------

  int MessagePopup(std::string_view title, std::string_view text) override {
    const int rc = GenericMessagePopup(title, text, "OK", {}, {});
    return rc > 0 ? UIE_NO_ERROR : rc;
  }

  int GenericMessagePopup(std::string_view title, std::string_view text, std::string_view b1,
                          std::string_view b2, std::string_view b3) override {
    const std::string t(title), x(text);
    const std::string labels[3] = {std::string(b1), std::string(b2), std::string(b3)};
    if (OnGui()) {
      std::vector<QAbstractButton*> buttons;
      std::unique_ptr<QMessageBox> box = MakeBox(t, x, labels, &buttons);
      CentreOnMain(box.get());
      box->exec();
      return AnswerOf(box->clickedButton(), buttons);
    }
    // The worker waits for the operator; the GUI thread shows the box without blocking itself.
    return CallAsync(
        [this, t, x, labels](const std::shared_ptr<Pending>& p) {
          auto buttons = std::make_shared<std::vector<QAbstractButton*>>();
          std::unique_ptr<QMessageBox> box = MakeBox(t, x, labels, buttons.get());
          QMessageBox* raw = box.get();
          const int id = nextBox_++;
          workerBoxes_[id] = std::move(box);
          QObject::connect(raw, &QMessageBox::buttonClicked, raw,
                           [this, p, buttons, id](QAbstractButton* b) {
                             p->Finish(AnswerOf(b, *buttons));
                             Bury(id);
                           });
          raw->setWindowModality(Qt::ApplicationModal);
          CentreOnMain(raw);
          raw->show();
          raw->raise();
          raw->activateWindow();
        },
        1);
  }

  // ---- Events -------------------------------------------------------------------------------

  int RunUserInterface() override {
    if (!OnGui()) return -1;
    {
      std::lock_guard<std::mutex> guard(m_);
      if (state_ == kRunning) return -1;
      if (quitPending_) {
        // A quit announced before the loop started ends it at once.
        quitPending_ = false;
        return quitCode_;
      }
      state_ = kRunning;
    }
    QEventLoop loop;
    mainLoop_ = &loop;
    const int code = loop.exec();
    mainLoop_ = nullptr;
    EndLoop();
    return code;
  }

  int QuitUserInterface(int code) override {
    {
      std::lock_guard<std::mutex> guard(m_);
      if (state_ != kRunning) {
        quitPending_ = state_ == kNotStarted;
        quitCode_ = code;
        return UIE_NO_ERROR;
      }
    }
    // Queued even on the GUI thread: a callback that ends the loop finishes first.
    QMetaObject::invokeMethod(
        bridge_.get(),
        [this, code] {
          if (mainLoop_) mainLoop_->exit(code);
        },
        Qt::QueuedConnection);
    return UIE_NO_ERROR;
  }

  int GetUserEvent(int wait, int* panel, int* control) override {
    auto take = [&](std::pair<int, int> c) {
      if (panel) *panel = c.first;
      if (control) *control = c.second;
      return EVENT_COMMIT;
    };
    if (OnGui()) {
      std::unique_lock<std::mutex> lk(m_);
      if (wait) {
        ++guiWaiters_;
        while (commits_.empty()) {
          // A callback waiting for the operator: events, ticks and painting go on meanwhile.
          lk.unlock();
          QEventLoop loop;
          QEventLoop* outer = guiWaiter_;
          guiWaiter_ = &loop;
          loop.exec();
          guiWaiter_ = outer;
          lk.lock();
        }
        --guiWaiters_;
      }
      if (!commits_.empty()) {
        const auto c = commits_.front();
        commits_.pop_front();
        return take(c);
      }
      if (panel) *panel = 0;
      if (control) *control = 0;
      return EVENT_NONE;
    }
    std::unique_lock<std::mutex> lk(m_);
    if (wait) {
      ++workerWaiters_;
      commitCv_.wait(lk, [&] { return !commits_.empty() || state_ == kEnded; });
      --workerWaiters_;
    }
    if (!commits_.empty()) {
      const auto c = commits_.front();
      commits_.pop_front();
      return take(c);
    }
    if (wait && !popups_.empty()) {
      // Nobody is left to press anything: answer for the pop-up with its first button, so the
      // worker runs to its end and exit can wait for it.
      const int top = popups_.back();
      const PanelDef* def = FindPanelDef(resources_[top]);
      for (const CtrlDef& c : def ? def->controls : std::vector<CtrlDef>{})
        if (c.kind == CtrlKind::kButton) return take({top, c.id});
    }
    if (panel) *panel = 0;
    if (control) *control = 0;
    return EVENT_NONE;
  }

  int ProcessDrawEvents() override {
    if (!OnGui()) return UIE_NO_ERROR;  // the GUI thread paints by itself meanwhile
    for (auto& [h, p] : panels_)
      if (p->window->isVisible()) p->window->repaint();
    return UIE_NO_ERROR;
  }

  int SetWaitCursor(int on) override {
    return Post([this, on] {
      if (on && !waitCursor_) QApplication::setOverrideCursor(Qt::WaitCursor);
      if (!on && waitCursor_) QApplication::restoreOverrideCursor();
      waitCursor_ = on != 0;
    });
  }

  int ResetTimer(int panel, int control) override {
    {
      std::lock_guard<std::mutex> guard(m_);
      if (panel != 0 && !resources_.count(panel)) return UIE_BAD_PANEL;
    }
    return Post([this, panel, control] {
      for (auto& [h, p] : panels_) {
        if (panel != 0 && h != panel) continue;
        for (auto& [id, c] : p->ctrls)
          if (c.timer && (control == 0 || id == control) && c.enabled) c.timer->start();
      }
    });
  }

 private:
  enum LoopState { kNotStarted, kRunning, kEnded };

  static bool OnGui() { return QThread::currentThread() == QApplication::instance()->thread(); }

  // ---- Carrying calls to the GUI thread ----

  // Runs `fn` on the GUI thread; the worker waits for its result. Once the loop has ended the
  // worker gets `whenGone` at once instead of waiting for a thread that no longer serves it.
  template <class F>
  int Call(F fn, int whenGone) {
    if (OnGui()) return fn();
    return CallAsync([fn](const std::shared_ptr<Pending>& p) { p->Finish(fn()); }, whenGone);
  }

  template <class F>
  int CallAsync(F start, int whenGone) {
    auto p = std::make_shared<Pending>();
    p->whenGone = whenGone;
    {
      std::lock_guard<std::mutex> guard(m_);
      if (state_ == kEnded) return whenGone;
      pending_.insert(p);
    }
    QMetaObject::invokeMethod(
        bridge_.get(),
        [p, start] {
          if (!p->Done()) start(p);
        },
        Qt::QueuedConnection);
    {
      std::unique_lock<std::mutex> lk(p->m);
      p->cv.wait(lk, [&] { return p->done; });
    }
    std::lock_guard<std::mutex> guard(m_);
    pending_.erase(p);
    return p->result;
  }

  // Display changes: done at once on the GUI thread, queued in order from the worker.
  template <class F>
  int Post(F fn) {
    if (OnGui()) {
      fn();
      return UIE_NO_ERROR;
    }
    {
      std::lock_guard<std::mutex> guard(m_);
      if (state_ == kEnded) return UIE_NO_ERROR;
    }
    QMetaObject::invokeMethod(bridge_.get(), std::move(fn), Qt::QueuedConnection);
    return UIE_NO_ERROR;
  }

  template <class F>
  int PanelOp(int panel, F fn) {
    {
      std::lock_guard<std::mutex> guard(m_);
      if (!resources_.count(panel)) return UIE_BAD_PANEL;
    }
    return Post([this, panel, fn] {
      if (Panel* p = FindPanel(panel)) fn(*p);
    });
  }

  void EndLoop() {
    std::set<std::shared_ptr<Pending>> pending;
    {
      std::lock_guard<std::mutex> guard(m_);
      state_ = kEnded;
      pending.swap(pending_);
    }
    commitCv_.notify_all();
    for (const auto& p : pending) p->Finish(p->whenGone);
    for (auto& [id, box] : workerBoxes_) box->hide();
  }

  // Checks a panel handle and control number from any thread.
  int Resolve(int panel, int control, const CtrlDef** def) {
    std::lock_guard<std::mutex> guard(m_);
    auto it = resources_.find(panel);
    if (it == resources_.end()) return UIE_BAD_PANEL;
    if (PanelOfControl(control) != it->second) return UIE_BAD_CONTROL;
    *def = FindCtrlDef(control);
    return *def ? UIE_NO_ERROR : UIE_BAD_CONTROL;
  }

  // ---- GUI thread only ----

  Panel* FindPanel(int handle) {
    auto it = panels_.find(handle);
    return it == panels_.end() ? nullptr : it->second.get();
  }

  // Pop-ups open over the main window, wherever the operator has moved it, not wherever the
  // window manager puts new windows.
  void CentreOnMain(QWidget* w) {
    QWidget* main = nullptr;
    for (const auto& [handle, panel] : panels_)
      if (panel->def != nullptr && panel->def->resource == PANEL && panel->window->isVisible())
        main = panel->window.get();
    if (main == nullptr || main == w) return;
    w->adjustSize();
    const QRect frame = main->frameGeometry();
    w->move(frame.center() - QPoint(w->width() / 2, w->height() / 2));
  }

  Ctrl* FindCtrl(int handle, int control) {
    Panel* p = FindPanel(handle);
    if (!p) return nullptr;
    auto it = p->ctrls.find(control);
    return it == p->ctrls.end() ? nullptr : &it->second;
  }

  // A widget deleted while one of its own signals runs would pull the floor from under Qt; the
  // windows and boxes of discarded panels are released once the current event is over.
  void Bury(int boxId) {
    auto it = workerBoxes_.find(boxId);
    if (it == workerBoxes_.end()) return;
    it->second->hide();
    graveyard_.push_back(std::move(it->second));
    workerBoxes_.erase(it);
    ScheduleFuneral();
  }

  void ScheduleFuneral() {
    QTimer::singleShot(0, bridge_.get(), [this] { graveyard_.clear(); });
  }

  void DoDiscard(int handle) {
    auto it = panels_.find(handle);
    if (it == panels_.end()) return;
    {
      std::lock_guard<std::mutex> guard(m_);
      resources_.erase(handle);
      std::erase(popups_, handle);
      // A click that nobody collected must not be taken later for a click on another panel.
      std::erase_if(commits_, [handle](const auto& c) { return c.first == handle; });
    }
    for (auto& [id, c] : it->second->ctrls)
      if (c.timer) c.timer->stop();
    it->second->window->hide();
    graveyard_.push_back(std::move(it->second->window));
    panels_.erase(it);
    ScheduleFuneral();
  }

  void Commit(int handle, int control) {
    CtrlCallbackPtr cb = nullptr;
    {
      Ctrl* c = FindCtrl(handle, control);
      if (!c) return;
      if (c->def->kind == CtrlKind::kRadio) {
        c->value = static_cast<QRadioButton*>(c->widget)->isChecked() ? 1.0 : 0.0;
      }
      cb = c->callback;
      std::lock_guard<std::mutex> guard(m_);
      const bool onPopup = std::find(popups_.begin(), popups_.end(), handle) != popups_.end();
      if (workerWaiters_ > 0 || guiWaiters_ > 0 || onPopup) {
        commits_.emplace_back(handle, control);
        commitCv_.notify_all();
      }
    }
    if (guiWaiter_) guiWaiter_->quit();
    if (cb) cb(handle, control, EVENT_COMMIT, nullptr, 0, 0);
  }

  void Close(int handle) {
    Panel* p = FindPanel(handle);
    if (!p || !p->callback) return;
    p->callback(handle, EVENT_CLOSE, nullptr, 0, 0);
  }

  void Tick(int handle, int control) {
    Ctrl* c = FindCtrl(handle, control);
    if (!c || !c->enabled || !c->callback) return;
    c->callback(handle, control, EVENT_TIMER_TICK, nullptr, 0, 0);
  }

  static int TimerMs(double seconds) {
    Clock& clock = CurrentClock();
    // A virtual clock never waits; real windows then tick in real seconds.
    const double real = clock.IsVirtual() ? seconds : clock.RealSeconds(seconds);
    return std::max(1, static_cast<int>(real * 1000.0 + 0.5));
  }

  std::unique_ptr<QMessageBox> MakeBox(const std::string& title, const std::string& text,
                                       const std::string (&labels)[3],
                                       std::vector<QAbstractButton*>* buttons) {
    auto box = std::make_unique<QMessageBox>();
    box->setWindowTitle(Q(title));
    box->setTextFormat(Qt::PlainText);
    box->setText(Q(text));
    box->setIcon(QMessageBox::NoIcon);
    // A title wider than the box is cut by the window manager ("Loader po... R.L 4093"): the box
    // is kept at least as wide as its title.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
      const int titleWidth = QFontMetrics(box->font()).horizontalAdvance(box->windowTitle()) + 120;
      auto spacer =
          std::make_unique<QSpacerItem>(titleWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
      // The layout owns its items.
      grid->addItem(spacer.release(), grid->rowCount(), 0, 1, grid->columnCount());
    }
    for (const std::string& l : labels) {
      if (l.empty()) {
        buttons->push_back(nullptr);
        continue;
      }
      buttons->push_back(box->addButton(Q(l), QMessageBox::ActionRole));
    }
    QAbstractButton* first = nullptr;
    QAbstractButton* second = nullptr;
    for (QAbstractButton* b : *buttons) {
      if (!b) continue;
      if (!first) {
        first = b;
      } else if (!second) {
        second = b;
      }
    }
    // Enter answers the first button, Escape (and the close box) the second, or the only one.
    if (auto* pb = qobject_cast<QPushButton*>(first)) box->setDefaultButton(pb);
    box->setEscapeButton(second ? second : first);
    return box;
  }

  static int AnswerOf(QAbstractButton* clicked, const std::vector<QAbstractButton*>& buttons) {
    for (std::size_t i = 0; i < buttons.size(); ++i)
      if (buttons[i] && buttons[i] == clicked) return static_cast<int>(i) + 1;
    return 1;
  }

  void ShowText(Ctrl& c) {
    if (c.def->kind == CtrlKind::kTextBox) {
      auto* box = static_cast<QPlainTextEdit*>(c.widget);
      box->setPlainText(Q(c.text));
      box->verticalScrollBar()->setValue(box->verticalScrollBar()->maximum());
    } else {
      static_cast<QLabel*>(c.widget)->setText(Q(c.text));
    }
  }

  void ShowLabel(Ctrl& c) {
    const QString l = Q(c.label);
    switch (c.def->kind) {
      case CtrlKind::kButton:
      case CtrlKind::kRadio:
        static_cast<QAbstractButton*>(c.widget)->setText(l);
        break;
      case CtrlKind::kLed:
        static_cast<LedWidget*>(c.widget)->SetLabel(l);
        break;
      case CtrlKind::kGauge:
        static_cast<QProgressBar*>(c.widget)->setFormat(l);
        break;
      case CtrlKind::kFlag:
        static_cast<QToolButton*>(c.widget)->setText(l);
        break;
      default:
        break;
    }
  }

  void ApplyValue(Ctrl& c, const CtrlValue& v) {
    if (const std::string* s = std::get_if<std::string>(&v)) {
      if (c.def->kind == CtrlKind::kTextBox) {
        c.text += *s;
        auto* box = static_cast<QPlainTextEdit*>(c.widget);
        QScrollBar* bar = box->verticalScrollBar();
        box->moveCursor(QTextCursor::End);
        box->insertPlainText(Q(ControlBytesShown(*s)));
        bar->setValue(bar->maximum());
      } else {
        c.text = *s;
        ShowText(c);
      }
      return;
    }
    const double d = std::holds_alternative<int>(v) ? std::get<int>(v) : std::get<double>(v);
    if (c.value == d) return;  // the gauge moves only when its value changes
    c.value = d;
    switch (c.def->kind) {
      case CtrlKind::kGauge:
        static_cast<QProgressBar*>(c.widget)->setValue(
            static_cast<int>(std::clamp(d, 0.0, 100.0) * 10.0 + 0.5));
        break;
      case CtrlKind::kLed:
        static_cast<LedWidget*>(c.widget)->SetOn(d != 0);
        break;
      case CtrlKind::kRadio:
        static_cast<QRadioButton*>(c.widget)->setChecked(d != 0);
        break;
      case CtrlKind::kGroup:
        static_cast<MarkerWidget*>(c.widget)->SetOn(d != 0);
        break;
      default:
        break;
    }
  }

  void ApplyLook(Ctrl& c) {
    if (!c.widget) return;
    QFont f = c.widget->font();
    f.setBold(c.bold != 0);
    c.widget->setFont(f);
    const QColor color = Color(c.textColor);
    if (auto* led = dynamic_cast<LedWidget*>(c.widget)) {
      led->SetTextColor(color);
      led->SetOnColor(Color(c.fillColor));
      led->SetBold(c.bold != 0);
    } else if (c.def->kind == CtrlKind::kGauge) {
      c.widget->setStyleSheet(
          QStringLiteral("QProgressBar { border: 1px solid #8a8f96; border-radius: 3px;"
                         " background: #f4f5f7; text-align: center; color: %1; }"
                         " QProgressBar::chunk { background-color: %2; }")
              .arg(color.name(), Color(c.fillColor).name()));
    } else if (c.def->kind == CtrlKind::kText) {
      // A greyed text must still look greyed, but stay readable: its colour goes only part of
      // the way towards the background (Qt's own grey is barely darker than the window).
      QPalette pal = c.widget->palette();
      pal.setColor(QPalette::Active, QPalette::WindowText, color);
      pal.setColor(QPalette::Inactive, QPalette::WindowText, color);
      const QColor back = pal.color(QPalette::Window);
      constexpr double kDimming = 0.2;
      auto toward = [](int from, int to) {
        return static_cast<int>(from + (to - from) * kDimming + 0.5);
      };
      pal.setColor(QPalette::Disabled, QPalette::WindowText,
                   QColor(toward(color.red(), back.red()), toward(color.green(), back.green()),
                          toward(color.blue(), back.blue())));
      c.widget->setPalette(pal);
    }
  }

  void ApplyAttribute(Ctrl& c, int attribute, const AttrValue& v) {
    const int* i = std::get_if<int>(&v);
    const std::string* s = std::get_if<std::string>(&v);
    switch (attribute) {
      case ATTR_DIMMED:
        c.dimmed = *i != 0;
        if (c.widget) c.widget->setEnabled(!c.dimmed);
        break;
      case ATTR_VISIBLE:
        c.visible = *i != 0;
        if (c.widget) c.widget->setVisible(c.visible);
        break;
      case ATTR_TEXT_BOLD:
        c.bold = *i != 0;
        ApplyLook(c);
        break;
      case ATTR_TEXT_COLOR:
        c.textColor = *i;
        ApplyLook(c);
        break;
      case ATTR_FILL_COLOR:
        c.fillColor = *i;
        ApplyLook(c);
        break;
      case ATTR_LABEL_TEXT:
        if (c.def->kind == CtrlKind::kText) {
          c.text = *s;
          ShowText(c);
        } else {
          c.label = *s;
          ShowLabel(c);
        }
        break;
      case ATTR_TOOLTIP_TEXT:
        c.tooltip = *s;
        if (c.widget) c.widget->setToolTip(Q(*s));
        break;
      case ATTR_INTERVAL:
        c.interval = i ? *i : std::get<double>(v);
        c.timer->setInterval(TimerMs(c.interval));
        break;
      case ATTR_ENABLED:
        c.enabled = *i != 0;
        if (c.enabled && !c.timer->isActive()) c.timer->start(TimerMs(c.interval));
        if (!c.enabled) c.timer->stop();
        break;
      case ATTR_CALLBACK_FUNCTION_POINTER:
        if (const auto* fn = std::get_if<CtrlCallbackPtr>(&v)) {
          c.callback = *fn;
        } else {
          c.callback = nullptr;
        }
        break;
      default:
        break;
    }
  }

  int DoLoadPanel(int parent, const std::string& file, int resource) {
    if (BaseName(file) != kUirFile) return UIE_FILE_NOT_FOUND;
    const PanelDef* def = FindPanelDef(resource);
    if (!def) return UIE_FILE_NOT_FOUND;
    if (parent != 0 && !FindPanel(parent)) return UIE_BAD_PANEL;
    auto panel = std::make_unique<Panel>();
    const int handle = nextHandle_++;
    panel->handle = handle;
    panel->def = def;
    panel->title = std::string(def->title);
    panel->callback = FindPanelCallback(def->panelCallback);
    panel->window = std::make_unique<PanelWindow>([this, handle] { Close(handle); });
    PanelWindow* w = panel->window.get();
    w->setObjectName(QString::fromLatin1(def->name.data(), static_cast<int>(def->name.size())));
    w->setWindowTitle(Q(panel->title));
    if (resource != PANEL) w->setWindowFlags(Qt::Dialog);
    for (const CtrlDef& d : def->controls) {
      Ctrl c;
      c.def = &d;
      c.callback = FindCallback(d.callback);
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
      panel->ctrls.emplace(d.id, std::move(c));
    }
    for (auto& [id, c] : panel->ctrls) {
      CreateWidget(*panel, c);
      if (c.widget && c.dimmed) c.widget->setEnabled(false);
    }
    switch (resource) {
      case PANEL:
        LayOutMain(*panel);
        break;
      case USBINSTR:
        LayOutInstructions(*panel, USBINSTR_PICTURE, USBINSTR_TEXT, USBINSTR_HINT, USBINSTR_NEXT);
        break;
      case OKINSTR:
        LayOutInstructions(*panel, OKINSTR_PICTURE, OKINSTR_TEXT, 0, OKINSTR_NEXT);
        break;
      default:
        LayOutWait(*panel);
        break;
    }
    for (auto& [id, c] : panel->ctrls)
      if (c.def->kind == CtrlKind::kGauge || c.def->kind == CtrlKind::kLed || c.bold ||
          c.textColor != VAL_BLACK)
        ApplyLook(c);
    panels_.emplace(handle, std::move(panel));
    std::lock_guard<std::mutex> guard(m_);
    resources_[handle] = resource;
    return handle;
  }

  void CreateWidget(Panel& panel, Ctrl& c) {
    QWidget* w = panel.window.get();
    const int handle = panel.handle;
    const int id = c.def->id;
    switch (c.def->kind) {
      case CtrlKind::kButton: {
        auto* b = Make<QPushButton>(w, Q(c.label));
        QObject::connect(b, &QPushButton::clicked, b, [this, handle, id] { Commit(handle, id); });
        c.widget = b;
        break;
      }
      case CtrlKind::kRadio: {
        auto* b = Make<QRadioButton>(w, Q(c.label));
        // The program keeps one language on itself; Qt's own exclusivity would fight it.
        b->setAutoExclusive(false);
        QObject::connect(b, &QRadioButton::clicked, b, [this, handle, id] { Commit(handle, id); });
        c.widget = b;
        break;
      }
      case CtrlKind::kFlag: {
        auto* b = Make<QToolButton>(w);
        const int lang = id == PANEL_FLAG_FR ? 0 : id == PANEL_FLAG_DE ? 2 : 1;
        b->setIcon(qt::FlagIcon(lang));
        b->setIconSize(QSize(36, 24));
        b->setText(Q(c.label));
        b->setAutoRaise(true);
        b->setCursor(Qt::PointingHandCursor);
        QObject::connect(b, &QToolButton::clicked, b, [this, handle, id] { Commit(handle, id); });
        c.widget = b;
        break;
      }
      case CtrlKind::kGauge: {
        auto* g = Make<QProgressBar>(w);
        g->setRange(0, 1000);
        g->setValue(static_cast<int>(c.value * 10));
        g->setTextVisible(true);
        g->setFormat(Q(c.label));
        g->setMinimumHeight(26);
        c.widget = g;
        break;
      }
      case CtrlKind::kText: {
        auto* l = Make<QLabel>(w, Q(c.text));
        // Texts from the instrument are shown as they are, never read as markup.
        l->setTextFormat(Qt::PlainText);
        l->setWordWrap(id != PANEL_CHRONO && id != PANEL_COMPORT);
        c.widget = l;
        break;
      }
      case CtrlKind::kTextBox: {
        auto* t = Make<QPlainTextEdit>(w);
        t->setReadOnly(true);
        t->setFont(MonospaceFont());
        t->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        t->setMaximumBlockCount(20000);
        c.widget = t;
        break;
      }
      case CtrlKind::kTimer: {
        auto* t = Make<QTimer>(nullptr);
        t->setParent(w);
        t->setInterval(TimerMs(c.interval));
        QObject::connect(t, &QTimer::timeout, t, [this, handle, id] { Tick(handle, id); });
        c.timer = t;
        break;
      }
      case CtrlKind::kLed: {
        auto* led = Make<LedWidget>(w);
        led->SetLabel(Q(c.label));
        c.widget = led;
        break;
      }
      case CtrlKind::kGroup:
        c.widget = Make<MarkerWidget>(w);
        break;
      case CtrlKind::kPicture:
        c.widget = Make<InstrumentPicture>(w, id == USBINSTR_PICTURE);
        break;
    }
    if (c.widget) {
      c.widget->setObjectName(
          QString::fromLatin1(c.def->name.data(), static_cast<int>(c.def->name.size())));
      // A blinking line keeps its room while hidden, so the window does not jump.
      QSizePolicy sp = c.widget->sizePolicy();
      sp.setRetainSizeWhenHidden(true);
      c.widget->setSizePolicy(sp);
    }
  }

  QWidget* W(Panel& p, int id) { return p.ctrls.at(id).widget; }

  void LayOutMain(Panel& p) {
    PanelWindow* w = p.window.get();
    auto* root = Make<QVBoxLayout>(nullptr);
    w->setLayout(root);

    // Actions on the first row, languages on the second: on one row they do not fit the
    // smallest window, and Qt would squeeze the buttons together and the names down to a letter.
    auto* top = Make<QHBoxLayout>(nullptr);
    root->addLayout(top);
    // A button or a name is never given less room than its text needs.
    auto keepWidth = [](QWidget* b) {
      QSizePolicy sp = b->sizePolicy();
      sp.setHorizontalPolicy(QSizePolicy::Minimum);
      b->setSizePolicy(sp);
    };
    auto* upgrade = static_cast<QPushButton*>(W(p, PANEL_UPGRADE));
    upgrade->setMinimumHeight(44);
    upgrade->setMinimumWidth(240);
    QFont big = upgrade->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.15);
    upgrade->setFont(big);
    keepWidth(upgrade);
    top->addWidget(upgrade);
    auto* cleanup = static_cast<QPushButton*>(W(p, PANEL_CLEANUP));
    cleanup->setMinimumHeight(44);
    keepWidth(cleanup);
    top->addWidget(cleanup);
    top->addStretch(1);
    const std::pair<int, QIcon> icons[] = {
        {PANEL_ABOUT, qt::AboutIcon()}, {PANEL_HELP, qt::HelpIcon()}, {PANEL_EXIT, qt::ExitIcon()}};
    for (const auto& [id, icon] : icons) {
      auto* b = static_cast<QPushButton*>(W(p, id));
      b->setIcon(icon);
      b->setMinimumHeight(44);
      keepWidth(b);
      top->addWidget(b);
    }
    auto* languages = Make<QHBoxLayout>(nullptr);
    root->addLayout(languages);
    auto* langs = Make<QGroupBox>(nullptr);
    auto* lg = Make<QHBoxLayout>(nullptr);
    lg->setContentsMargins(8, 2, 8, 2);
    langs->setLayout(lg);
    const int pairs[3][2] = {{PANEL_FLAG_FR, PANEL_LANG_FR},
                             {PANEL_FLAG_EN, PANEL_LANG_EN},
                             {PANEL_FLAG_DE, PANEL_LANG_DE}};
    for (const auto& pair : pairs) {
      lg->addWidget(W(p, pair[0]));
      keepWidth(W(p, pair[1]));
      lg->addWidget(W(p, pair[1]));
      lg->addSpacing(8);
    }
    languages->addWidget(langs);
    languages->addStretch(1);

    // Operation groups and the link on the left, the trace on the right
    auto* middle = Make<QHBoxLayout>(nullptr);
    root->addLayout(middle, 1);
    auto* left = Make<QVBoxLayout>(nullptr);
    middle->addLayout(left);
    auto* groups = Make<QGroupBox>(nullptr);
    auto* grid = Make<QGridLayout>(nullptr);
    groups->setLayout(grid);
    grid->setHorizontalSpacing(12);
    const OperationGroup order[] = {kGroupStep1, kGroupStep2, kGroupStep3,
                                    kGroupData,  kGroupAppli, kGroupM16C};
    int row = 0;
    for (const OperationGroup& g : order) {
      if (row == 3) {
        auto* line = Make<QFrame>(nullptr);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        grid->addWidget(line, row++, 0, 1, 4);
      }
      grid->addWidget(W(p, g.marker), row, 0);
      auto* caption = W(p, g.caption);
      caption->setMinimumWidth(90);
      QFont cf = caption->font();
      cf.setBold(true);
      caption->setFont(cf);
      grid->addWidget(caption, row, 1);
      grid->addWidget(W(p, g.erase), row, 2);
      grid->addWidget(W(p, g.write), row, 3);
      ++row;
    }
    left->addWidget(groups);
    auto* link = Make<QGroupBox>(nullptr);
    auto* ll = Make<QHBoxLayout>(nullptr);
    link->setLayout(ll);
    ll->addWidget(W(p, PANEL_BOOT_LED));
    ll->addStretch(1);
    ll->addWidget(W(p, PANEL_COMPORT));
    left->addWidget(link);
    // The run's duration and its report, read together once the run has ended.
    auto* outcome = Make<QHBoxLayout>(nullptr);
    outcome->addWidget(W(p, PANEL_DURATION), 1);
    auto* report = static_cast<QPushButton*>(W(p, PANEL_REPORT));
    report->setIcon(w->style()->standardIcon(QStyle::SP_FileDialogContentsView));
    report->setMinimumHeight(36);
    outcome->addWidget(report);
    left->addLayout(outcome);
    left->addStretch(1);
    middle->addWidget(W(p, PANEL_TRACE), 1);

    // Progress and status
    auto* progress = Make<QHBoxLayout>(nullptr);
    root->addLayout(progress);
    progress->addWidget(W(p, PANEL_GAUGE), 1);
    auto* chrono = static_cast<QLabel*>(W(p, PANEL_CHRONO));
    // The clock's digits must not shift as they change.
    chrono->setFont(MonospaceFont(MonospaceFont().pointSizeF() * 1.4));
    chrono->setMinimumWidth(80);
    chrono->setAlignment(Qt::AlignCenter);
    progress->addWidget(chrono);
    auto* status = static_cast<QLabel*>(W(p, PANEL_STATUS));
    status->setMinimumHeight(status->fontMetrics().height() * 2);
    root->addWidget(status);
    Ctrl& st = p.ctrls.at(PANEL_STATUS);
    st.bold = 1;
    st.textColor = 0xC00000;

    w->resize(1060, 660);
    w->setMinimumSize(820, 540);
  }

  void LayOutInstructions(Panel& p, int picture, int text, int hint, int next) {
    PanelWindow* w = p.window.get();
    auto* root = Make<QHBoxLayout>(nullptr);
    w->setLayout(root);
    root->addWidget(W(p, picture));
    auto* right = Make<QVBoxLayout>(nullptr);
    root->addLayout(right, 1);
    auto* t = static_cast<QLabel*>(W(p, text));
    t->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    t->setMinimumWidth(360);
    right->addWidget(t, 1);
    if (hint) {
      right->addWidget(W(p, hint));
      Ctrl& h = p.ctrls.at(hint);
      h.bold = 1;
      h.textColor = 0xC00000;
    }
    auto* row = Make<QHBoxLayout>(nullptr);
    row->addStretch(1);
    auto* b = static_cast<QPushButton*>(W(p, next));
    b->setMinimumSize(120, 36);
    b->setDefault(true);
    row->addWidget(b);
    right->addLayout(row);
    w->resize(720, 400);
  }

  void LayOutWait(Panel& p) {
    PanelWindow* w = p.window.get();
    auto* root = Make<QVBoxLayout>(nullptr);
    w->setLayout(root);
    auto* t = static_cast<QLabel*>(W(p, WAITPANEL_TEXT));
    t->setAlignment(Qt::AlignCenter);
    QFont f = t->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.2);
    t->setFont(f);
    t->setMinimumSize(380, 110);
    root->addWidget(t);
  }

  std::unique_ptr<QApplication> ownedApp_;
  std::unique_ptr<QObject> bridge_;

  // Shared with the worker, under m_
  std::mutex m_;
  std::condition_variable commitCv_;
  LoopState state_ = kNotStarted;
  bool quitPending_ = false;
  int quitCode_ = 0;
  std::set<std::shared_ptr<Pending>> pending_;
  std::deque<std::pair<int, int>> commits_;
  int workerWaiters_ = 0;
  int guiWaiters_ = 0;
  std::map<int, int> resources_;  // panel handle -> resource
  std::vector<int> popups_;       // installed pop-ups, the top one last

  // GUI thread only
  QEventLoop* mainLoop_ = nullptr;
  QEventLoop* guiWaiter_ = nullptr;
  std::map<int, std::unique_ptr<Panel>> panels_;
  int nextHandle_ = 1;
  bool waitCursor_ = false;
  std::map<int, std::unique_ptr<QMessageBox>> workerBoxes_;
  int nextBox_ = 1;
  std::vector<std::unique_ptr<QWidget>> graveyard_;
};

}  // namespace

std::shared_ptr<UiBackend> MakeQtUiBackend(int& argc, char** argv) {
  return std::make_shared<QtUi>(argc, argv);
}

}  // namespace rl
