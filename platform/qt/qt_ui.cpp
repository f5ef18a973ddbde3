// The operator interface on Qt widgets: the loader's windows built from the panel resource and
// drawn from the control model; the operator's clicks, the close boxes and the timers go back to it.
#include "platform/qt/qt_ui.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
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
#include <QWindow>
#include <algorithm>
#include <functional>
#include <map>
#include <vector>

#include "platform/cp1252.h"
#include "platform/greyed.h"
#include "platform/qt/widgets.h"
#include "platform/text.h"
#include "platform/ui_model.h"
#include "platform/uir.h"
#include "platform/windowed_ui.h"

namespace rl {

namespace {

QColor Greyed(const QColor& text, const QColor& back) {
  const Rgb greyed =
      GreyedText({text.red(), text.green(), text.blue()}, {back.red(), back.green(), back.blue()});
  return QColor(greyed.r, greyed.g, greyed.b);
}

using qt::ElidedLabel;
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

// The windows of their own, which the others (pop-ups, the please-wait panel) open over: the main
// window and the service bench.
bool IsMainWindow(int resource) { return resource == PANEL || resource == BENCH; }

// The column of a bench row's control, or kCount for any other control.
BenchColumn BenchColumnOf(int control) {
  int row = 0;
  BenchColumn column = BenchColumn::kCount;
  return BenchRowOf(control, &row, &column) ? column : BenchColumn::kCount;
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

// The widgets of one control. What they show is the model's; this keeps only what is needed to
// show it (how much of a text box's contents is on screen).
struct CtrlView {
  QWidget* widget = nullptr;  // owned by the panel's window
  QTimer* timer = nullptr;    // timer controls
  unsigned generation = 0;    // of the text box contents on screen
  std::size_t shown = 0;      // bytes of the text box contents on screen
};

struct PanelView {
  int handle = 0;
  const PanelDef* def = nullptr;
  std::unique_ptr<PanelWindow> window;
  std::map<int, CtrlView> ctrls;
};

class QtUi : public WindowedUi {
 public:
  QtUi(int& argc, char** argv) {
    if (!QApplication::instance()) ownedApp_ = std::make_unique<QApplication>(argc, argv);
    // Greyed texts (the lamps' labels, the buttons) readable, as the greyed captions.
    QPalette pal = QApplication::palette();
    for (const auto& [role, back] : {std::pair{QPalette::WindowText, QPalette::Window},
                                     std::pair{QPalette::ButtonText, QPalette::Button},
                                     std::pair{QPalette::Text, QPalette::Base}}) {
      pal.setColor(QPalette::Disabled, role,
                   Greyed(pal.color(QPalette::Active, role), pal.color(QPalette::Active, back)));
    }
    QApplication::setPalette(pal);
    bridge_ = std::make_unique<QObject>();
    bridge_->moveToThread(QApplication::instance()->thread());
  }

  ~QtUi() override {
    Shutdown();
    if (waitCursor_) QApplication::restoreOverrideCursor();
    boxes_.clear();
    panels_.clear();
    graveyard_.clear();
    bridge_.reset();
    ownedApp_.reset();
  }

 protected:
  bool OnWindowThread() const override {
    return QThread::currentThread() == QApplication::instance()->thread();
  }

  void PostToWindowThread(std::function<void()> fn) override {
    QMetaObject::invokeMethod(bridge_.get(), std::move(fn), Qt::QueuedConnection);
  }

  void Render(const UiChange& change) override {
    using K = UiChange::Kind;
    if (change.kind == K::kLoad) {
      Build(change.panel);
      return;
    }
    if (change.kind == K::kDiscard) {
      Discard(change.panel);
      return;
    }
    if (change.kind == K::kCursor) {
      const bool on = change.value != 0;
      if (on && !waitCursor_) QApplication::setOverrideCursor(Qt::WaitCursor);
      if (!on && waitCursor_) QApplication::restoreOverrideCursor();
      waitCursor_ = on;
      return;
    }
    PanelView* p = FindPanel(change.panel);
    if (!p) return;
    QWidget* w = p->window.get();
    switch (change.kind) {
      case K::kDisplay:
        if (!w->isVisible() && !IsMainWindow(p->def->resource)) CentreOnMain(w);
        w->show();
        w->raise();
        return;
      case K::kHide:
        w->hide();
        return;
      case K::kActivate:
        w->raise();
        w->activateWindow();
        return;
      case K::kPopup:
        // Modality is fixed while the window is hidden; the timer and the other windows' painting
        // go on, only the operator's input is kept to the pop-up.
        w->hide();
        w->setWindowModality(Qt::ApplicationModal);
        CentreOnMain(w);
        w->show();
        w->raise();
        w->activateWindow();
        return;
      case K::kRemove:
        w->hide();
        w->setWindowModality(Qt::NonModal);
        return;
      case K::kTitle:
        if (auto panel = Model().Panel(change.panel)) w->setWindowTitle(Q(panel->title));
        return;
      default:
        break;
    }
    auto it = p->ctrls.find(change.control);
    const std::optional<CtrlState> state = Model().Ctrl(change.panel, change.control);
    if (it == p->ctrls.end() || !state) return;
    CtrlView& v = it->second;
    switch (change.kind) {
      case K::kValue:
        ShowValue(*state, v);
        break;
      case K::kText:
      case K::kAppend:
        ShowText(*state, v);
        break;
      case K::kAttribute:
        ShowAttribute(*state, v, change.attribute);
        break;
      default:
        break;
    }
  }

  void RestartTimer(int panel, int control) override {
    PanelView* p = FindPanel(panel);
    if (!p) return;
    auto it = p->ctrls.find(control);
    if (it != p->ctrls.end() && it->second.timer && it->second.timer->isActive())
      it->second.timer->start();
  }

  void ShowMessageBox(const UiMessageBox& model, std::function<void(int)> answered) override {
    auto buttons = std::make_shared<std::vector<QAbstractButton*>>();
    std::unique_ptr<QMessageBox> box = MakeBox(model, buttons.get());
    QMessageBox* raw = box.get();
    const int id = nextBox_++;
    boxes_[id] = std::move(box);
    // Every way the box ends (a button, Enter, Escape, the close box) answers it once.
    QObject::connect(raw, &QDialog::finished, raw, [this, raw, buttons, id, answered] {
      QAbstractButton* clicked = raw->clickedButton();
      if (!clicked) clicked = raw->escapeButton();
      answered(AnswerOf(clicked, *buttons));
      WakeNestedLoops();
      Bury(id);
    });
    raw->setWindowModality(Qt::ApplicationModal);
    CentreOnMain(raw);
    raw->show();
    raw->raise();
    raw->activateWindow();
  }

  void HideMessageBoxes() override {
    for (auto& [id, box] : boxes_) box->hide();
  }

  int RunEventLoop() override {
    QEventLoop loop;
    mainLoop_ = &loop;
    const int code = loop.exec();
    mainLoop_ = nullptr;
    return code;
  }

  void ExitEventLoop(int code) override {
    if (mainLoop_) mainLoop_->exit(code);
  }

  void RunEventsUntil(const std::function<bool()>& done) override {
    while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }

  void WakeNestedLoops() override {
    QMetaObject::invokeMethod(bridge_.get(), [] {}, Qt::QueuedConnection);
  }

  void RepaintAll() override {
    for (auto& [h, p] : panels_)
      if (p->window->isVisible()) p->window->repaint();
  }

 private:
  PanelView* FindPanel(int handle) {
    auto it = panels_.find(handle);
    return it == panels_.end() ? nullptr : it->second.get();
  }

  // Pop-ups open over the main window, wherever the operator has moved it, not wherever the
  // window manager puts new windows; over the bench when it stands alone.
  void CentreOnMain(QWidget* w) {
    QWidget* main = nullptr;
    for (const int resource : {BENCH, PANEL})
      for (const auto& [handle, panel] : panels_)
        if (panel->def->resource == resource && panel->window->isVisible())
          main = panel->window.get();
    if (main == nullptr || main == w) return;
    // The other panels belong to the main window: they stay above it (the please-wait panel
    // included), whichever window the operator clicks.
    w->winId();
    main->winId();
    if (w->windowHandle() && main->windowHandle())
      w->windowHandle()->setTransientParent(main->windowHandle());
    w->adjustSize();
    QRect frame = main->frameGeometry();
    // The please-wait panel sits over the trace, leaving the lights, the port and the gauge in
    // sight.
    if (w->objectName() == QStringLiteral("WAITPANEL")) {
      if (QWidget* trace = main->findChild<QWidget*>(QStringLiteral("PANEL_TRACE")))
        frame = QRect(trace->mapToGlobal(QPoint(0, 0)), trace->size());
    }
    w->move(frame.center() - QPoint(w->width() / 2, w->height() / 2));
  }

  // A widget deleted while one of its own signals runs would pull the floor from under Qt; the
  // windows and boxes of discarded panels are released once the current event is over.
  void Bury(int boxId) {
    auto it = boxes_.find(boxId);
    if (it == boxes_.end()) return;
    it->second->hide();
    graveyard_.push_back(std::move(it->second));
    boxes_.erase(it);
    ScheduleFuneral();
  }

  void ScheduleFuneral() {
    QTimer::singleShot(0, bridge_.get(), [this] { graveyard_.clear(); });
  }

  void Discard(int handle) {
    auto it = panels_.find(handle);
    if (it == panels_.end()) return;
    for (auto& [id, v] : it->second->ctrls)
      if (v.timer) v.timer->stop();
    it->second->window->hide();
    graveyard_.push_back(std::move(it->second->window));
    panels_.erase(it);
    ScheduleFuneral();
  }

  std::unique_ptr<QMessageBox> MakeBox(const UiMessageBox& model,
                                       std::vector<QAbstractButton*>* buttons) {
    auto box = std::make_unique<QMessageBox>();
    box->setWindowTitle(Q(model.title));
    box->setTextFormat(Qt::PlainText);
    box->setText(Q(model.text));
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
    for (int i = 0; i < 3; ++i) {
      if (model.labels[i].empty()) {
        buttons->push_back(nullptr);
        continue;
      }
      QPushButton* b = box->addButton(Q(model.labels[i]), QMessageBox::ActionRole);
      // Named by its answer, for whoever must find one button among them (the demo's operator).
      b->setObjectName(QStringLiteral("BUTTON_%1").arg(i + 1));
      buttons->push_back(b);
    }
    // The model says which buttons Enter and Escape (and the close box) answer.
    if (auto* pb = qobject_cast<QPushButton*>((*buttons)[model.enter - 1])) {
      box->setDefaultButton(pb);
      pb->setFocus();
    }
    box->setEscapeButton((*buttons)[model.escape - 1]);
    return box;
  }

  static int AnswerOf(QAbstractButton* clicked, const std::vector<QAbstractButton*>& buttons) {
    for (std::size_t i = 0; i < buttons.size(); ++i)
      if (buttons[i] && buttons[i] == clicked) return static_cast<int>(i) + 1;
    return 1;
  }

  void ShowText(const CtrlState& c, CtrlView& v) {
    if (c.def->kind != CtrlKind::kTextBox) {
      static_cast<QLabel*>(v.widget)->setText(Q(c.text));
      return;
    }
    auto* box = static_cast<QPlainTextEdit*>(v.widget);
    QScrollBar* bar = box->verticalScrollBar();
    if (c.textGeneration != v.generation || c.text.size() < v.shown) {
      box->setPlainText(Q(ControlBytesShown(c.text)));
    } else if (c.text.size() > v.shown) {
      box->moveCursor(QTextCursor::End);
      box->insertPlainText(Q(ControlBytesShown(std::string_view(c.text).substr(v.shown))));
    }
    v.generation = c.textGeneration;
    v.shown = c.text.size();
    bar->setValue(bar->maximum());
  }

  void ShowLabel(const CtrlState& c, CtrlView& v) {
    const QString l = Q(c.label);
    switch (c.def->kind) {
      case CtrlKind::kButton:
      case CtrlKind::kRadio:
        static_cast<QAbstractButton*>(v.widget)->setText(l);
        break;
      case CtrlKind::kLed:
        static_cast<LedWidget*>(v.widget)->SetLabel(l);
        break;
      case CtrlKind::kGauge:
        static_cast<QProgressBar*>(v.widget)->setFormat(l);
        break;
      case CtrlKind::kFlag:
        static_cast<QToolButton*>(v.widget)->setText(l);
        break;
      default:
        break;
    }
  }

  void ShowValue(const CtrlState& c, CtrlView& v) {
    const double d = c.value;
    switch (c.def->kind) {
      case CtrlKind::kGauge:
        static_cast<QProgressBar*>(v.widget)->setValue(
            static_cast<int>(std::clamp(d, 0.0, 100.0) * 10.0 + 0.5));
        break;
      case CtrlKind::kLed:
        static_cast<LedWidget*>(v.widget)->SetOn(d != 0);
        break;
      case CtrlKind::kRadio:
        static_cast<QAbstractButton*>(v.widget)->setChecked(d != 0);
        break;
      case CtrlKind::kGroup:
        static_cast<MarkerWidget*>(v.widget)->SetOn(d != 0);
        break;
      default:
        break;
    }
  }

  void ApplyLook(const CtrlState& c, CtrlView& v) {
    if (!v.widget) return;
    QFont f = v.widget->font();
    f.setBold(c.bold != 0);
    v.widget->setFont(f);
    const QColor color = Color(c.textColor);
    if (auto* led = dynamic_cast<LedWidget*>(v.widget)) {
      led->SetTextColor(color);
      led->SetOnColor(Color(c.fillColor));
      led->SetBold(c.bold != 0);
    } else if (c.def->kind == CtrlKind::kGauge) {
      v.widget->setStyleSheet(
          QStringLiteral("QProgressBar { border: 1px solid #8a8f96; border-radius: 3px;"
                         " background: #f4f5f7; text-align: center; color: %1; }"
                         " QProgressBar::chunk { background-color: %2; }")
              .arg(color.name(), Color(c.fillColor).name()));
    } else if (c.def->kind == CtrlKind::kText) {
      // A greyed text must still look greyed, but stay readable (Qt's own grey is barely darker
      // than the window).
      QPalette pal = v.widget->palette();
      pal.setColor(QPalette::Active, QPalette::WindowText, color);
      pal.setColor(QPalette::Inactive, QPalette::WindowText, color);
      pal.setColor(QPalette::Disabled, QPalette::WindowText,
                   Greyed(color, pal.color(QPalette::Window)));
      v.widget->setPalette(pal);
    }
  }

  void ShowTimer(const CtrlState& c, CtrlView& v) {
    if (!v.timer) return;
    if (!c.enabled) {
      v.timer->stop();
      return;
    }
    const int ms = TimerMilliseconds(c.interval);
    if (!v.timer->isActive()) {
      v.timer->start(ms);
    } else if (v.timer->interval() != ms) {
      v.timer->setInterval(ms);
    }
  }

  void ShowAttribute(const CtrlState& c, CtrlView& v, int attribute) {
    switch (attribute) {
      case ATTR_DIMMED:
        if (v.widget) v.widget->setEnabled(!c.dimmed);
        break;
      case ATTR_VISIBLE:
        if (v.widget) v.widget->setVisible(c.visible);
        break;
      case ATTR_TEXT_BOLD:
      case ATTR_TEXT_COLOR:
      case ATTR_FILL_COLOR:
        ApplyLook(c, v);
        break;
      case ATTR_LABEL_TEXT:
        if (c.def->kind == CtrlKind::kText) {
          ShowText(c, v);
        } else {
          ShowLabel(c, v);
        }
        break;
      case ATTR_TOOLTIP_TEXT:
        if (v.widget) v.widget->setToolTip(Q(c.tooltip));
        break;
      case ATTR_INTERVAL:
      case ATTR_ENABLED:
        ShowTimer(c, v);
        break;
      default:
        break;
    }
  }

  // Builds the window of a panel just loaded and shows the model's state in it.
  void Build(int handle) {
    const std::optional<PanelState> state = Model().Panel(handle);
    if (!state) return;  // discarded meanwhile
    const PanelDef* def = state->def;
    auto panel = std::make_unique<PanelView>();
    panel->handle = handle;
    panel->def = def;
    panel->window = std::make_unique<PanelWindow>([this, handle] { OperatorClosed(handle); });
    PanelWindow* w = panel->window.get();
    w->setObjectName(QString::fromLatin1(def->name.data(), static_cast<int>(def->name.size())));
    w->setWindowTitle(Q(state->title));
    if (!IsMainWindow(def->resource)) w->setWindowFlags(Qt::Dialog);
    for (const auto& [id, c] : state->ctrls) CreateWidget(*panel, c, panel->ctrls[id]);
    switch (def->resource) {
      case PANEL:
        LayOutMain(*panel);
        break;
      case USBINSTR:
        LayOutInstructions(*panel, USBINSTR_PICTURE, USBINSTR_TEXT, USBINSTR_HINT, USBINSTR_NEXT);
        break;
      case OKINSTR:
        LayOutInstructions(*panel, OKINSTR_PICTURE, OKINSTR_TEXT, 0, OKINSTR_NEXT);
        break;
      case BENCH:
        LayOutBench(*panel);
        break;
      default:
        LayOutWait(*panel);
        break;
    }
    for (const auto& [id, c] : state->ctrls) {
      CtrlView& v = panel->ctrls[id];
      if (v.widget) {
        v.widget->setEnabled(!c.dimmed);
        if (!c.visible) v.widget->setVisible(false);
        if (!c.tooltip.empty()) v.widget->setToolTip(Q(c.tooltip));
      }
      if (IsTextKind(c.def->kind)) ShowText(c, v);
      if (IsNumericKind(c.def->kind)) ShowValue(c, v);
      if (!IsTextKind(c.def->kind)) ShowLabel(c, v);
      if (c.def->kind == CtrlKind::kGauge || c.def->kind == CtrlKind::kLed || c.bold ||
          c.textColor != VAL_BLACK)
        ApplyLook(c, v);
      ShowTimer(c, v);
    }
    // Shown by the display or pop-up change that follows, if any.
    panels_.emplace(handle, std::move(panel));
  }

  void CreateWidget(PanelView& panel, const CtrlState& c, CtrlView& v) {
    QWidget* w = panel.window.get();
    const int handle = panel.handle;
    const int id = c.def->id;
    switch (c.def->kind) {
      case CtrlKind::kButton: {
        auto* b = Make<QPushButton>(w, Q(c.label));
        QObject::connect(b, &QPushButton::clicked, b, [this, handle, id] { OperatorPressed(handle, id); });
        v.widget = b;
        break;
      }
      case CtrlKind::kRadio: {
        // A bench row's choice is on or off on its own: a check box says so.
        QAbstractButton* b = nullptr;
        if (BenchColumnOf(id) == BenchColumn::kChosen) {
          b = Make<QCheckBox>(w, Q(c.label));
        } else {
          b = Make<QRadioButton>(w, Q(c.label));
        }
        // The program keeps one language on itself; Qt's own exclusivity would fight it.
        b->setAutoExclusive(false);
        QObject::connect(b, &QAbstractButton::clicked, b, [this, handle, id, b] {
          OperatorPressed(handle, id, b->isChecked() ? 1 : 0);
        });
        v.widget = b;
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
        QObject::connect(b, &QToolButton::clicked, b, [this, handle, id] { OperatorPressed(handle, id); });
        v.widget = b;
        break;
      }
      case CtrlKind::kGauge: {
        auto* g = Make<QProgressBar>(w);
        g->setRange(0, 1000);
        g->setValue(static_cast<int>(c.value * 10));
        g->setTextVisible(true);
        g->setFormat(Q(c.label));
        g->setMinimumHeight(26);
        v.widget = g;
        break;
      }
      case CtrlKind::kText: {
        const BenchColumn column = BenchColumnOf(id);
        if (column == BenchColumn::kName || column == BenchColumn::kVersions ||
            column == BenchColumn::kStep) {
          v.widget = Make<ElidedLabel>(w, Q(c.text));
          break;
        }
        auto* l = Make<QLabel>(w, Q(c.text));
        // Texts from the instrument are shown as they are, never read as markup.
        l->setTextFormat(Qt::PlainText);
        l->setWordWrap(id != PANEL_CHRONO && id != PANEL_COMPORT &&
                       column != BenchColumn::kTimeLeft);
        v.widget = l;
        break;
      }
      case CtrlKind::kTextBox: {
        auto* t = Make<QPlainTextEdit>(w);
        t->setReadOnly(true);
        t->setFont(MonospaceFont());
        t->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        t->setMaximumBlockCount(20000);
        v.widget = t;
        break;
      }
      case CtrlKind::kTimer: {
        auto* t = Make<QTimer>(nullptr);
        t->setParent(w);
        t->setInterval(TimerMilliseconds(c.interval));
        QObject::connect(t, &QTimer::timeout, t, [this, handle, id] { TimerTicked(handle, id); });
        v.timer = t;
        break;
      }
      case CtrlKind::kLed: {
        auto* led = Make<LedWidget>(w);
        led->SetLabel(Q(c.label));
        v.widget = led;
        break;
      }
      case CtrlKind::kGroup:
        v.widget = Make<MarkerWidget>(w);
        break;
      case CtrlKind::kPicture:
        v.widget = Make<InstrumentPicture>(w, id == USBINSTR_PICTURE);
        break;
    }
    if (v.widget) {
      v.widget->setObjectName(
          QString::fromLatin1(c.def->name.data(), static_cast<int>(c.def->name.size())));
      // A blinking line keeps its room while hidden, so the window does not jump; the rows of
      // the bench's instruments not found give theirs up.
      QSizePolicy sp = v.widget->sizePolicy();
      sp.setRetainSizeWhenHidden(BenchColumnOf(id) == BenchColumn::kCount);
      v.widget->setSizePolicy(sp);
    }
  }

  QWidget* W(PanelView& p, int id) { return p.ctrls.at(id).widget; }

  void LayOutMain(PanelView& p) {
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

    w->resize(1060, 660);
    w->setMinimumSize(820, 540);
  }

  void LayOutInstructions(PanelView& p, int picture, int text, int hint, int next) {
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
    if (hint) right->addWidget(W(p, hint));
    auto* row = Make<QHBoxLayout>(nullptr);
    row->addStretch(1);
    auto* b = static_cast<QPushButton*>(W(p, next));
    b->setMinimumSize(120, 36);
    b->setDefault(true);
    row->addWidget(b);
    right->addLayout(row);
    w->resize(720, 400);
  }

  void LayOutWait(PanelView& p) {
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

  // The bench: a line per instrument, the chosen one's trace and lights below, then start and
  // close. Rows of instruments not found are hidden and give up their room to the trace.
  void LayOutBench(PanelView& p) {
    PanelWindow* w = p.window.get();
    auto* root = Make<QVBoxLayout>(nullptr);
    w->setLayout(root);
    root->addWidget(W(p, BENCH_HEADING));

    auto* rows = Make<QGridLayout>(nullptr);
    rows->setHorizontalSpacing(8);
    rows->setVerticalSpacing(4);
    root->addLayout(rows);
    for (int row = 0; row < kBenchRows; ++row) {
      for (int col = 0; col < static_cast<int>(BenchColumn::kCount); ++col) {
        const auto column = static_cast<BenchColumn>(col);
        QWidget* c = W(p, BenchRowControl(row, column));
        if (column == BenchColumn::kGauge) c->setMinimumWidth(100);
        if (column == BenchColumn::kTimeLeft)
          c->setMinimumWidth(c->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00")));
        rows->addWidget(c, row, col, Qt::AlignVCenter);
      }
    }
    // The instrument's name is cut last: it keeps the room of a serial number, the model and a
    // port name as long as the usual ones. The texts that say most share what is left.
    const int name = static_cast<int>(BenchColumn::kName);
    rows->setColumnMinimumWidth(
        name, W(p, BenchRowControl(0, BenchColumn::kName))
                  ->fontMetrics()
                  .horizontalAdvance(QStringLiteral("0000000 R.L 4093 ttyUSB00")));
    rows->setColumnStretch(static_cast<int>(BenchColumn::kVersions), 3);
    rows->setColumnStretch(static_cast<int>(BenchColumn::kStep), 3);
    rows->setColumnStretch(static_cast<int>(BenchColumn::kGauge), 1);

    auto* line = Make<QFrame>(nullptr);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    root->addWidget(line);
    root->addWidget(W(p, BENCH_SELECTED));
    auto* below = Make<QHBoxLayout>(nullptr);
    root->addLayout(below, 1);
    below->addWidget(W(p, BENCH_TRACE), 1);
    auto* lights = Make<QGroupBox>(nullptr);
    auto* grid = Make<QGridLayout>(nullptr);
    grid->setHorizontalSpacing(12);
    lights->setLayout(grid);
    grid->addWidget(W(p, BENCH_BOOT_LED), 0, 0, 1, 2);
    int row = 1;
    for (const BenchLights& l : kBenchLights) {
      grid->addWidget(W(p, l.erase), row, 0);
      grid->addWidget(W(p, l.write), row, 1);
      ++row;
    }
    grid->setRowStretch(row, 1);
    below->addWidget(lights, 0, Qt::AlignTop);

    auto* actions = Make<QHBoxLayout>(nullptr);
    root->addLayout(actions);
    actions->addStretch(1);
    for (const int id : {BENCH_START, BENCH_CLOSE}) {
      auto* b = static_cast<QPushButton*>(W(p, id));
      b->setMinimumHeight(36);
      b->setMinimumWidth(120);
      actions->addWidget(b);
    }

    w->resize(1100, 700);
    w->setMinimumSize(960, 600);
  }

  std::unique_ptr<QApplication> ownedApp_;
  std::unique_ptr<QObject> bridge_;
  QEventLoop* mainLoop_ = nullptr;
  std::map<int, std::unique_ptr<PanelView>> panels_;
  bool waitCursor_ = false;
  std::map<int, std::unique_ptr<QMessageBox>> boxes_;
  int nextBox_ = 1;
  std::vector<std::unique_ptr<QWidget>> graveyard_;
};

}  // namespace

std::shared_ptr<UiBackend> MakeQtUiBackend(int& argc, char** argv) {
  return std::make_shared<QtUi>(argc, argv);
}

}  // namespace rl
