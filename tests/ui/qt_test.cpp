// The Qt windows: every named control, the language switch, pop-ups raised by a worker while the
// GUI thread keeps ticking, and the end of the loop with a worker still calling.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QHelpEvent>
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
#include <QToolTip>
#include <QWindow>
#include <atomic>
#include <cmath>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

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

std::atomic<int> gBenchPanel{0}, gBenchControl{0}, gBenchEvents{0};

int RecordBench(int panel, int control, int event, void*, int, int) {
  if (event != EVENT_COMMIT) return 0;
  gBenchPanel = panel;
  gBenchControl = control;
  ++gBenchEvents;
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

// The bench at its default and its smallest size, with four instruments found and then eight:
// each found instrument's row stands on one line, no control over another, the rows of the
// instruments not found give their room to the trace, and a row's buttons and check box reach the
// program with their own control.
TEST_F(QtUiTest, BenchRowsLineUpAndRowsNotFoundGiveTheirRoomToTheTrace) {
  RegisterCallback("Banc", RecordBench);
  RegisterPanelCallback("SortirBanc", CountClose);
  gBenchEvents = 0;
  const int h = LoadPanel(0, kUirFile, BENCH);
  ASSERT_GT(h, 0);
  auto widget = [](int control) {
    const std::string name(FindCtrlDef(control)->name);
    return Control("BENCH", name.c_str());
  };
  auto cell = [&](int row, BenchColumn column) { return widget(BenchRowControl(row, column)); };
  const std::string versions =
      "Appli 3.10.2 -> 3.12.0, data 2.1 -> 2.3, step 1 1.04, step 2 1.07, step 3 1.02, "
      "measure 4.11 (kept)";
  SetCtrlVal(h, BENCH_HEADING, "4 instruments found: choose those to update.");
  for (int row = 0; row < kBenchRows; ++row) {
    const std::string n = std::to_string(row + 1);
    SetCtrlVal(h, BenchRowControl(row, BenchColumn::kName), "231045" + n + " R.L 4093 ttyUSB" + n);
    SetCtrlVal(h, BenchRowControl(row, BenchColumn::kVersions), versions);
    SetCtrlVal(h, BenchRowControl(row, BenchColumn::kStep), "Data: writing");
    SetCtrlVal(h, BenchRowControl(row, BenchColumn::kGauge), 12.5 * row);
    SetCtrlAttribute(h, BenchRowControl(row, BenchColumn::kGauge), ATTR_LABEL_TEXT,
                     std::to_string(125 * row / 10) + " %");
    SetCtrlAttribute(h, BenchRowControl(row, BenchColumn::kGauge), ATTR_FILL_COLOR, VAL_GREEN);
    SetCtrlVal(h, BenchRowControl(row, BenchColumn::kTimeLeft), "17:2" + n);
  }
  SetCtrlAttribute(h, BenchRowControl(0, BenchColumn::kResult), ATTR_FILL_COLOR, VAL_GREEN);
  SetCtrlVal(h, BenchRowControl(0, BenchColumn::kResult), 1);
  SetCtrlAttribute(h, BenchRowControl(1, BenchColumn::kReport), ATTR_DIMMED, 0);
  auto showRows = [&](int from, int to, int visible) {
    for (int row = from; row < to; ++row)
      for (int col = 0; col < static_cast<int>(BenchColumn::kCount); ++col)
        SetCtrlAttribute(h, BenchRowControl(row, static_cast<BenchColumn>(col)), ATTR_VISIBLE,
                         visible);
  };
  showRows(4, kBenchRows, 0);
  SetCtrlVal(h, BENCH_SELECTED, "2310451 R.L 4093 ttyUSB1");
  SetCtrlVal(h, BENCH_TRACE, "tarvik# prod\r\n");
  SetCtrlVal(h, BENCH_BOOT_LED, 1);
  SetCtrlVal(h, BENCH_DATA_ERASE, 1);
  DisplayPanel(h);
  QWidget* w = Window("BENCH");
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(w->windowFlags().testFlag(Qt::Dialog));  // a window of its own, as the main one
  EXPECT_EQ(Control<qt::LedWidget>("BENCH", "BENCH_ROW1_RESULT")->On(), true);
  EXPECT_EQ(Control<QProgressBar>("BENCH", "BENCH_ROW3_GAUGE")->text(), QStringLiteral("25 %"));
  EXPECT_EQ(Control<QPlainTextEdit>("BENCH", "BENCH_TRACE")->toPlainText(),
            QStringLiteral("tarvik# prod\n"));

  auto rect = [w](QWidget* c) { return QRect(c->mapTo(w, QPoint(0, 0)), c->size()); };
  auto check = [&](int shown, const char* picture) {
    QApplication::processEvents();
    std::vector<QRect> taken;
    int rowsBottom = 0;
    std::vector<int> rowTops;
    for (int row = 0; row < kBenchRows; ++row) {
      int top = w->height();
      for (int col = 0; col < static_cast<int>(BenchColumn::kCount); ++col) {
        QWidget* c = cell(row, static_cast<BenchColumn>(col));
        SCOPED_TRACE(c->objectName().toStdString());
        if (row >= shown) {
          EXPECT_FALSE(c->isVisible());
          continue;
        }
        EXPECT_TRUE(c->isVisible());
        const QRect r = rect(c);
        EXPECT_GT(r.width(), 0);
        EXPECT_TRUE(w->rect().contains(r));
        for (const QRect& other : taken) EXPECT_FALSE(r.intersects(other));
        taken.push_back(r);
        top = std::min(top, r.top());
        rowsBottom = std::max(rowsBottom, r.bottom());
      }
      if (row < shown) rowTops.push_back(top);
    }
    // Columns in their order, left to right, on one line.
    for (int col = 1; col < static_cast<int>(BenchColumn::kCount); ++col)
      EXPECT_LT(rect(cell(0, static_cast<BenchColumn>(col - 1))).right(),
                rect(cell(0, static_cast<BenchColumn>(col))).left());
    const int pitch = rowTops[1] - rowTops[0];
    EXPECT_LT(pitch, 3 * cell(0, BenchColumn::kName)->fontMetrics().height());
    // The trace and the lights below the rows, no further than the selected line and the gaps:
    // nothing the size of the hidden rows between them.
    const QRect trace = rect(widget(BENCH_TRACE));
    EXPECT_GT(trace.top(), rowsBottom);
    EXPECT_LT(trace.top() - rowsBottom, 2 * pitch);
    EXPECT_GT(trace.height(), 3 * pitch);
    for (const int id : {BENCH_SELECTED, BENCH_TRACE, BENCH_BOOT_LED, BENCH_DATA_ERASE,
                         BENCH_M16C_WRITE, BENCH_START, BENCH_CLOSE}) {
      SCOPED_TRACE(FindCtrlDef(id)->name);
      const QRect r = rect(widget(id));
      EXPECT_TRUE(widget(id)->isVisible());
      EXPECT_TRUE(w->rect().contains(r));
      EXPECT_GT(r.top(), rowsBottom);
      for (const QRect& other : taken) EXPECT_FALSE(r.intersects(other));
      EXPECT_TRUE(id == BENCH_TRACE || !r.intersects(trace));
    }
    const std::string path = std::string(RL_PICTURE_DIR) + "/" + picture;
    EXPECT_TRUE(w->grab().save(QString::fromStdString(path)));
    std::cout << "The bench: " << path << std::endl;
  };

  const QSize defaultSize = w->size();
  EXPECT_GE(defaultSize.width(), 1000);
  check(4, "bench-4.png");
  w->resize(w->minimumSize());
  ASSERT_EQ(w->size(), w->minimumSize());
  check(4, "bench-4-smallest.png");
  // A versions text longer than its room is cut on its line, and offered whole as the tooltip.
  auto* cut = static_cast<qt::ElidedLabel*>(cell(0, BenchColumn::kVersions));
  ASSERT_TRUE(cut->Elided());
  QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), cut->mapToGlobal(QPoint(2, 2)));
  QApplication::sendEvent(cut, &help);
  EXPECT_EQ(QToolTip::text().toStdString(), versions);
  QToolTip::hideText();

  showRows(4, kBenchRows, 1);
  check(8, "bench-8-smallest.png");
  w->resize(defaultSize);
  check(8, "bench-8.png");

  cell(2, BenchColumn::kShow)->setFocus();
  static_cast<QPushButton*>(cell(2, BenchColumn::kShow))->click();
  EXPECT_EQ(gBenchEvents, 1);
  EXPECT_EQ(gBenchPanel, h);
  EXPECT_EQ(gBenchControl, BenchRowControl(2, BenchColumn::kShow));
  static_cast<QAbstractButton*>(cell(5, BenchColumn::kChosen))->click();
  EXPECT_EQ(gBenchControl, BenchRowControl(5, BenchColumn::kChosen));
  int chosen = 0;
  GetCtrlVal(h, BenchRowControl(5, BenchColumn::kChosen), &chosen);
  EXPECT_EQ(chosen, 1);
  w->close();
  QApplication::processEvents();
  EXPECT_EQ(gCloses, 1);
}

}  // namespace
}  // namespace rl
