// The Qt windows: every named control, the language switch, pop-ups raised by a worker while the
// GUI thread keeps ticking, and the end of the loop with a worker still calling.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

#include "platform/clock.h"
#include "platform/cp1252.h"
#include "platform/qt/qt_ui.h"
#include "platform/qt/widgets.h"
#include "platform/ui.h"
#include "platform/uir.h"
#include "shell/catalogue.h"
#include "shell/run_context.h"
#include "tests/support/fresh_run.h"

namespace rl {
namespace {

int gArgc = 1;
char gArg0[] = "qt_test";
char* gArgv[] = {gArg0, nullptr};

std::atomic<int> gTicks{0};
std::atomic<bool> gTickOffGui{false};
std::atomic<int> gCloses{0};

int CountTick(int, int, int event, void*, int, int) {
  if (event != EVENT_TIMER_TICK) return 0;
  if (QThread::currentThread() != qApp->thread()) gTickOffGui = true;
  ++gTicks;
  return 0;
}

int CountClose(int, int event, void*, int, int) {
  if (event == EVENT_CLOSE) ++gCloses;
  return 0;
}

QWidget* Window(const char* name) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QLatin1String(name)) return w;
  return nullptr;
}

template <class W = QWidget>
W* Control(const char* window, const char* control) {
  QWidget* w = Window(window);
  return w ? w->findChild<W*>(QLatin1String(control)) : nullptr;
}

QMessageBox* VisibleBox() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) return b;
  return nullptr;
}

void Press(QWidget* w, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
}

// Runs `step` on the GUI thread every few milliseconds until it returns true.
void Poll(std::function<bool()> step) {
  auto owned = std::make_unique<QTimer>();
  owned->setParent(qApp);  // the application owns it from here
  QTimer* timer = owned.release();
  QObject::connect(timer, &QTimer::timeout, timer, [timer, step] {
    if (step()) timer->stop();
  });
  timer->start(5);
}

class QtUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::FreshRun();
    InstallClock(std::make_shared<RealClock>());
    ui_ = MakeQtUiBackend(gArgc, gArgv);
    InstallUiBackend(ui_);
    RegisterCallback("LangueAppli", LangueAppli);
    RegisterPanelCallback("Sortir", CountClose);
    gTicks = 0;
    gCloses = 0;
  }
  void TearDown() override { InstallUiBackend(nullptr); }

  std::shared_ptr<UiBackend> ui_;
};

TEST_F(QtUiTest, EveryPanelHasEveryNamedControl) {
  for (const PanelDef& def : UirPanels()) {
    const int h = LoadPanel(0, kUirFile, def.resource);
    ASSERT_GT(h, 0);
    DisplayPanel(h);
    const std::string name(def.name);
    QWidget* w = Window(name.c_str());
    ASSERT_NE(w, nullptr) << name;
    EXPECT_TRUE(w->isVisible());
    for (const CtrlDef& c : def.controls) {
      if (c.kind == CtrlKind::kTimer) continue;
      const std::string cname(c.name);
      EXPECT_NE(Control(name.c_str(), cname.c_str()), nullptr) << cname;
    }
    // Fits a 1366 x 768 screen with room for the task bar and the title bar.
    EXPECT_LE(w->minimumSizeHint().width(), 1366) << name;
    EXPECT_LE(w->minimumSizeHint().height(), 700) << name;
    EXPECT_LE(w->size().height(), 700) << name;
  }
  EXPECT_EQ(LoadPanel(0, "other.uir", PANEL), UIE_FILE_NOT_FOUND);
}

TEST_F(QtUiTest, ControlsShowWhatTheProgramSets) {
  const int h = LoadPanel(0, kUirFile, PANEL);
  SetCtrlVal(h, PANEL_TRACE, "prod\r\n");
  SetCtrlVal(h, PANEL_TRACE, "tarvik# <b>not markup</b>\r\n");
  auto* trace = Control<QPlainTextEdit>("PANEL", "PANEL_TRACE");
  EXPECT_EQ(trace->toPlainText(), QStringLiteral("prod\ntarvik# <b>not markup</b>\n"));
  // Columns of the instrument's answers line up: every character advances alike.
  const QFontMetricsF metrics(trace->font());
  EXPECT_EQ(metrics.horizontalAdvance(QStringLiteral("iii")),
            metrics.horizontalAdvance(QStringLiteral("WWW")));
  std::string kept;
  GetCtrlVal(h, PANEL_TRACE, &kept);
  EXPECT_EQ(kept, "prod\r\ntarvik# <b>not markup</b>\r\n");  // the bytes as given
  SetCtrlVal(h, PANEL_TRACE, "C\x06\n");
  EXPECT_TRUE(trace->toPlainText().endsWith(QStringLiteral("C<ACK>\n")))
      << trace->toPlainText().toStdString();

  SetCtrlVal(h, PANEL_STATUS,
             "Ne pas d\xE9"
             "brancher le cordon USB.");
  EXPECT_EQ(Control<QLabel>("PANEL", "PANEL_STATUS")->text(),
            QString::fromUtf8("Ne pas débrancher le cordon USB."));
  EXPECT_EQ(Control<QLabel>("PANEL", "PANEL_STATUS")->textFormat(), Qt::PlainText);

  SetCtrlVal(h, PANEL_GAUGE, 42.0);
  SetCtrlAttribute(h, PANEL_GAUGE, ATTR_LABEL_TEXT, "42 %");
  SetCtrlAttribute(h, PANEL_GAUGE, ATTR_FILL_COLOR, VAL_GREEN);
  auto* gauge = Control<QProgressBar>("PANEL", "PANEL_GAUGE");
  EXPECT_EQ(gauge->value(), 420);
  EXPECT_EQ(gauge->text(), QStringLiteral("42 %"));
  EXPECT_TRUE(gauge->styleSheet().contains(QStringLiteral("#00ff00")));

  SetCtrlVal(h, PANEL_BOOT_LED, 1);
  SetCtrlAttribute(h, PANEL_BOOT_LED, ATTR_LABEL_TEXT, "Boot : On");
  auto* led = Control<qt::LedWidget>("PANEL", "PANEL_BOOT_LED");
  EXPECT_TRUE(led->On());
  EXPECT_EQ(led->Label(), QStringLiteral("Boot : On"));

  SetCtrlAttribute(h, PANEL_DATA_WRITE, ATTR_DIMMED, 1);
  EXPECT_FALSE(Control("PANEL", "PANEL_DATA_WRITE")->isEnabled());
  EXPECT_EQ(SetCtrlVal(h, PANEL_GAUGE, "x"), UIE_BAD_ATTRIBUTE);
  EXPECT_EQ(SetCtrlVal(h, USBINSTR_TEXT, "x"), UIE_BAD_CONTROL);

  // The wait cursor is balanced whatever the calls.
  SetWaitCursor(1);
  SetWaitCursor(1);
  EXPECT_NE(QApplication::overrideCursor(), nullptr);
  SetWaitCursor(0);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(QtUiTest, LanguageSwitchChangesEveryFixedTextAtOnceAndFlagsSelectLikeRadios) {
  RunContext& run = CurrentRun();
  const int h = LoadPanel(0, kUirFile, PANEL);
  run.panel1 = h;
  DisplayPanel(h);
  QWidget* w = Window("PANEL");
  auto radios = [] {
    return std::vector<bool>{Control<QRadioButton>("PANEL", "PANEL_LANG_FR")->isChecked(),
                             Control<QRadioButton>("PANEL", "PANEL_LANG_EN")->isChecked(),
                             Control<QRadioButton>("PANEL", "PANEL_LANG_DE")->isChecked()};
  };

  Control<QToolButton>("PANEL", "PANEL_FLAG_DE")->click();
  EXPECT_EQ(run.langue, 2);
  EXPECT_EQ(radios(), (std::vector<bool>{false, false, true}));
  EXPECT_TRUE(w->windowTitle().startsWith(QString::fromUtf8("Loader für R.L 4093")));
  EXPECT_EQ(Control<QLabel>("PANEL", "PANEL_DATA_CAPTION")->text(), QStringLiteral("Daten"));
  EXPECT_EQ(Control<qt::LedWidget>("PANEL", "PANEL_M16C_ERASE")->Label(),
            QString::fromUtf8(Utf8FromCp1252(EraseF[2])));
  EXPECT_EQ(Control<QPushButton>("PANEL", "PANEL_UPGRADE")->text(),
            QStringLiteral("Upgrade des R.L 4093 ..."));
  EXPECT_EQ(Control("PANEL", "PANEL_HELP")->toolTip(), QStringLiteral("Hilfe"));

  Control<QRadioButton>("PANEL", "PANEL_LANG_FR")->click();
  EXPECT_EQ(run.langue, 0);
  EXPECT_EQ(radios(), (std::vector<bool>{true, false, false}));
  EXPECT_TRUE(w->windowTitle().startsWith(QStringLiteral("Loader pour R.L 4093")));
  EXPECT_EQ(Control<QLabel>("PANEL", "PANEL_STEP1_CAPTION")->text(), QStringLiteral("Etape 1"));
  EXPECT_EQ(Control<qt::LedWidget>("PANEL", "PANEL_STEP1_WRITE")->Label(),
            QStringLiteral("Ecriture ..."));
  EXPECT_EQ(Control<QPushButton>("PANEL", "PANEL_UPGRADE")->text(),
            QString::fromUtf8("Mise à jour du R.L 4093 ..."));
  EXPECT_EQ(Control("PANEL", "PANEL_EXIT")->toolTip(), QStringLiteral("Sortie"));
  EXPECT_EQ(Control("PANEL", "PANEL_CLEANUP")->toolTip(), QStringLiteral("Clean up pour PXT"));

  // Clicking the language already chosen leaves it on.
  Control<QRadioButton>("PANEL", "PANEL_LANG_FR")->click();
  EXPECT_EQ(radios(), (std::vector<bool>{true, false, false}));
}

// The worker's pop-up blocks the worker only: the main window's timer goes on ticking on the GUI
// thread while the operator has not answered.
// At the smallest size the window accepts, in every language, no button or language name is
// squeezed below what its text needs nor laid over its neighbour; and the four-key pop-up's hint,
// shown dimmed while it blinks, keeps a readable contrast.
TEST_F(QtUiTest, SmallestWindowKeepsEveryActionAndLanguageReadable) {
  RunContext& run = CurrentRun();
  const int h = LoadPanel(0, kUirFile, PANEL);
  run.panel1 = h;
  DisplayPanel(h);
  QWidget* w = Window("PANEL");
  const char* const names[] = {"PANEL_UPGRADE", "PANEL_CLEANUP", "PANEL_LANG_FR", "PANEL_LANG_EN",
                               "PANEL_LANG_DE", "PANEL_ABOUT",   "PANEL_HELP",    "PANEL_EXIT"};
  for (const char* language : {"PANEL_LANG_FR", "PANEL_LANG_EN", "PANEL_LANG_DE"}) {
    SCOPED_TRACE(language);
    Control<QRadioButton>("PANEL", language)->click();
    w->resize(w->minimumSize());
    QApplication::processEvents();
    ASSERT_EQ(w->size(), QSize(820, 540));
    std::vector<QRect> taken;
    for (const char* name : names) {
      QWidget* c = Control("PANEL", name);
      const QRect r(c->mapTo(w, QPoint(0, 0)), c->size());
      EXPECT_GE(r.width(), c->sizeHint().width()) << name;
      EXPECT_TRUE(w->rect().contains(r)) << name;
      for (const QRect& other : taken) EXPECT_FALSE(r.intersects(other)) << name;
      taken.push_back(r);
    }
  }

  const int usb = LoadPanel(0, kUirFile, USBINSTR);
  SetCtrlVal(usb, USBINSTR_HINT, std::string("Follow the instructions."));
  SetCtrlAttribute(usb, USBINSTR_HINT, ATTR_DIMMED, 1);
  InstallPopup(usb);
  auto* hint = Control<QLabel>("USBINSTR", "USBINSTR_HINT");
  ASSERT_FALSE(hint->isEnabled());
  auto luminance = [](const QColor& c) {
    auto channel = [](double v) {
      return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
           0.0722 * channel(c.blueF());
  };
  auto contrast = [&](const QWidget* w, QPalette::ColorRole role, QPalette::ColorRole backRole) {
    const double text = luminance(w->palette().color(QPalette::Disabled, role));
    const double back = luminance(w->palette().color(QPalette::Disabled, backRole));
    return (std::max(text, back) + 0.05) / (std::min(text, back) + 0.05);
  };
  // The usual floor for ordinary text.
  EXPECT_GE(contrast(hint, QPalette::WindowText, QPalette::Window), 4.5);

  // The lamps of a step out of the run and a greyed button read as well.
  SetCtrlAttribute(h, PANEL_DATA_WRITE, ATTR_DIMMED, 1);
  SetCtrlAttribute(h, PANEL_UPGRADE, ATTR_DIMMED, 1);
  auto* lamp = Control("PANEL", "PANEL_DATA_WRITE");
  auto* button = Control("PANEL", "PANEL_UPGRADE");
  ASSERT_FALSE(lamp->isEnabled());
  ASSERT_FALSE(button->isEnabled());
  EXPECT_GE(contrast(lamp, QPalette::WindowText, QPalette::Window), 4.5);
  EXPECT_GE(contrast(button, QPalette::ButtonText, QPalette::Button), 4.5);
  // Still visibly greyed.
  EXPECT_NE(lamp->palette().color(QPalette::Disabled, QPalette::WindowText),
            lamp->palette().color(QPalette::Active, QPalette::WindowText));
}

// The please-wait panel and the instructions belong to the main window: the window manager keeps
// them above it.
TEST_F(QtUiTest, OtherPanelsStayAboveTheMainWindow) {
  const int main = LoadPanel(0, kUirFile, PANEL);
  DisplayPanel(main);
  const int wait = LoadPanel(0, kUirFile, WAITPANEL);
  DisplayPanel(wait);
  const int usb = LoadPanel(0, kUirFile, USBINSTR);
  InstallPopup(usb);
  ASSERT_NE(Window("PANEL")->windowHandle(), nullptr);
  for (const char* name : {"WAITPANEL", "USBINSTR"}) {
    ASSERT_NE(Window(name)->windowHandle(), nullptr) << name;
    EXPECT_EQ(Window(name)->windowHandle()->transientParent(), Window("PANEL")->windowHandle())
        << name;
  }
}

TEST_F(QtUiTest, WorkerPopupBlocksOnlyTheWorkerWhileTheTimerTicks) {
  const int h = LoadPanel(0, kUirFile, PANEL);
  DisplayPanel(h);
  SetCtrlAttribute(h, PANEL_TIMER, ATTR_CALLBACK_FUNCTION_POINTER, &CountTick);
  SetCtrlAttribute(h, PANEL_TIMER, ATTR_INTERVAL, 0.01);
  SetCtrlAttribute(h, PANEL_TIMER, ATTR_ENABLED, 1);

  std::atomic<int> answers[3] = {0, 0, 0};
  std::atomic<bool> workerReturned{false};
  std::thread worker([&] {
    answers[0] = GenericMessagePopup("Update", "Sure?", "Yes", "No");
    answers[1] = GenericMessagePopup("Update", "Again?", "Yes", "No");
    answers[2] = GenericMessagePopup("Update", "Stop?", "Yes", "No", DefaultButton::kSecond);
    SetCtrlVal(h, PANEL_TRACE, "answered\n");
    workerReturned = true;
    QuitUserInterface(9);
  });

  int ticksWhenShown = -1;
  int ticksWhileBlocked = 0;
  int phase = 0;
  Poll([&] {
    QMessageBox* box = VisibleBox();
    if (!box) return false;
    if (ticksWhenShown < 0) ticksWhenShown = gTicks;
    // The operator takes his time: a few ticks pass while the worker waits.
    if (gTicks < ticksWhenShown + 3) return false;
    EXPECT_FALSE(workerReturned.load());
    EXPECT_TRUE(box->isModal());
    ticksWhileBlocked = gTicks - ticksWhenShown;
    if (phase == 2) {
      // The safe answer is the default, yet the buttons keep their order: Yes, then No.
      auto* yes = box->findChild<QPushButton*>(QStringLiteral("BUTTON_1"));
      auto* no = box->findChild<QPushButton*>(QStringLiteral("BUTTON_2"));
      EXPECT_TRUE(yes && no && yes->x() < no->x());
    }
    Press(box, phase == 0 ? Qt::Key_Escape : Qt::Key_Return);
    ticksWhenShown = -1;
    return ++phase == 3;
  });
  EXPECT_EQ(RunUserInterface(), 9);
  worker.join();
  EXPECT_EQ(answers[0], 2);  // Escape: the second button
  EXPECT_EQ(answers[1], 1);  // Enter: the first button
  EXPECT_EQ(answers[2], 2);  // Enter: the safe answer named by the question
  EXPECT_GE(ticksWhileBlocked, 3);
  EXPECT_FALSE(gTickOffGui.load());
  EXPECT_EQ(Control<QPlainTextEdit>("PANEL", "PANEL_TRACE")->toPlainText(),
            QStringLiteral("answered\n"));
}

// The worker's instruction pop-up: its Next button, detached from its handler, ends the wait.
TEST_F(QtUiTest, WorkerWaitsForNextOfItsInstructionPopup) {
  const int main = LoadPanel(0, kUirFile, PANEL);
  DisplayPanel(main);
  std::atomic<int> gotPanel{0}, gotControl{0}, popupHandle{0};
  std::thread worker([&] {
    const int h = LoadPanel(0, kUirFile, USBINSTR);
    popupHandle = h;
    SetCtrlVal(h, USBINSTR_TEXT, "Press the four keys");
    SetCtrlAttribute(h, USBINSTR_NEXT, ATTR_CALLBACK_FUNCTION_POINTER, nullptr);
    InstallPopup(h);
    int p = 0, c = 0;
    while (GetUserEvent(1, &p, &c) == EVENT_COMMIT && !(p == h && c == USBINSTR_NEXT)) {
    }
    gotPanel = p;
    gotControl = c;
    RemovePopup(0);
    DiscardPanel(h);
    QuitUserInterface(0);
  });
  Poll([&] {
    auto* next = Control<QPushButton>("USBINSTR", "USBINSTR_NEXT");
    if (!next || !next->isVisible()) return false;
    EXPECT_EQ(Control<QLabel>("USBINSTR", "USBINSTR_TEXT")->text(),
              QStringLiteral("Press the four keys"));
    EXPECT_TRUE(Window("USBINSTR")->isModal());
    Control<QPushButton>("PANEL", "PANEL_UPGRADE")->click();  // not what the worker waits for
    next->click();
    return true;
  });
  RunUserInterface();
  worker.join();
  EXPECT_EQ(gotPanel, popupHandle);
  EXPECT_EQ(gotControl, USBINSTR_NEXT);
}

// The window is closed (the program ends its loop) while the worker is between calls: the worker's
// later calls neither block nor crash, and its wait on a pop-up returns.
TEST_F(QtUiTest, WorkerCallsAfterTheLoopEndedReturnAtOnce) {
  const int main = LoadPanel(0, kUirFile, PANEL);
  DisplayPanel(main);
  Window("PANEL")->close();  // asks the panel callback; the program decides
  QApplication::processEvents();
  EXPECT_EQ(gCloses, 1);
  EXPECT_TRUE(Window("PANEL")->isVisible());
  std::atomic<bool> go{false};
  std::atomic<int> answer{0}, event{0}, control{0};
  std::thread worker([&] {
    const int h = LoadPanel(0, kUirFile, OKINSTR);
    InstallPopup(h);
    int p = 0, c = 0;
    event = GetUserEvent(1, &p, &c);  // still waiting when the loop ends
    control = c;
    while (!go) std::this_thread::yield();
    SetCtrlVal(main, PANEL_TRACE, "late\n");
    answer = GenericMessagePopup("Update", "Still there?", "Yes", "No");
  });
  Poll([&] {
    if (!Window("OKINSTR") || !Window("OKINSTR")->isVisible()) return false;
    // Behind a modal pop-up the close box is refused, as the system refuses any click there.
    Window("PANEL")->close();
    EXPECT_TRUE(Window("PANEL")->isVisible());
    QuitUserInterface(0);
    return true;
  });
  RunUserInterface();
  go = true;
  worker.join();  // exit waits for the worker without serving events
  EXPECT_EQ(event, EVENT_COMMIT);
  EXPECT_EQ(control, OKINSTR_NEXT);
  EXPECT_EQ(answer, 1);
  QApplication::processEvents();
  EXPECT_EQ(gCloses, 1);
}

}  // namespace
}  // namespace rl
