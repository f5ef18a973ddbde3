// The headless operator interface: panels built from the resource, the scripted operator, the
// event loop on program time, and calls from a second thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/ui.h"
#include "platform/ui_headless.h"
#include "platform/uir.h"

namespace rl {
namespace {

// Control callbacks are plain functions; they report through these.
std::atomic<int> gTicks{0};
std::atomic<int> gQuitAfterTicks{0};
std::atomic<int> gCommits{0};
std::atomic<int> gLastControl{0};
std::atomic<int> gCloses{0};
std::thread::id gTickThread;
std::vector<double> gTickTimes;

int CountingTick(int, int, int event, void*, int, int) {
  if (event != EVENT_TIMER_TICK) return 0;
  gTickThread = std::this_thread::get_id();
  gTickTimes.push_back(CurrentClock().Now());
  if (++gTicks == gQuitAfterTicks) QuitUserInterface(7);
  return 0;
}

int CountingCommit(int, int control, int event, void*, int, int) {
  if (event == EVENT_COMMIT) {
    ++gCommits;
    gLastControl = control;
  }
  return 0;
}

int CountingClose(int, int event, void*, int, int) {
  if (event == EVENT_CLOSE) ++gCloses;
  return 0;
}

class HeadlessUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_shared<VirtualClock>();
    InstallClock(clock_);
    ui_ = std::make_shared<HeadlessUi>();
    InstallUiBackend(ui_);
    RegisterCallback("Transfert", CountingCommit);
    RegisterCallback("LangueAppli", CountingCommit);
    RegisterPanelCallback("Sortir", CountingClose);
    gTicks = 0;
    gQuitAfterTicks = 0;
    gCommits = 0;
    gLastControl = 0;
    gCloses = 0;
    gTickTimes.clear();
  }

  int Load(int resource) {
    const int h = LoadPanel(0, kUirFile, resource);
    EXPECT_GT(h, 0);
    return h;
  }

  std::shared_ptr<VirtualClock> clock_;
  std::shared_ptr<HeadlessUi> ui_;
};

TEST_F(HeadlessUiTest, EveryPanelLoadsWithEveryControlOfTheResource) {
  for (const PanelDef& def : UirPanels()) {
    const int h = Load(def.resource);
    EXPECT_EQ(ui_->PanelHandle(def.resource), h);
    EXPECT_EQ(ui_->PanelTitle(def.resource), def.title);
    for (const CtrlDef& c : def.controls) {
      EXPECT_EQ(PanelOfControl(c.id), def.resource) << c.name;
      if (c.kind == CtrlKind::kTimer) continue;
      AttrValue v;
      EXPECT_EQ(GetCtrlAttribute(h, c.id, ATTR_LABEL_TEXT, &v), UIE_NO_ERROR) << c.name;
      EXPECT_EQ(std::get<std::string>(v), c.label) << c.name;
    }
  }
  // The resource file is named by its bare name or a path ending in it; nothing else loads.
  EXPECT_GT(LoadPanel(0, "/opt/loader/RL4093-loader.uir", PANEL), 0);
  EXPECT_EQ(LoadPanel(0, "other.uir", PANEL), UIE_FILE_NOT_FOUND);
  EXPECT_EQ(LoadPanel(0, kUirFile, 99), UIE_FILE_NOT_FOUND);
  EXPECT_EQ(SetCtrlVal(12345, PANEL_STATUS, "x"), UIE_BAD_PANEL);
  EXPECT_EQ(SetCtrlVal(ui_->PanelHandle(PANEL), USBINSTR_TEXT, "x"), UIE_BAD_CONTROL);
}

TEST_F(HeadlessUiTest, ResourceBindsTheNamedCallbacksAndTheTimer) {
  struct Binding {
    int control;
    std::string_view callback;
  };
  const Binding bindings[] = {
      {PANEL_UPGRADE, "Transfert"},   {PANEL_CLEANUP, "Transfert"},
      {PANEL_EXIT, "Transfert"},      {PANEL_TIMER, "Transfert"},
      {USBINSTR_NEXT, "Transfert"},   {PANEL_LANG_FR, "LangueAppli"},
      {PANEL_LANG_EN, "LangueAppli"}, {PANEL_LANG_DE, "LangueAppli"},
      {PANEL_FLAG_FR, "LangueAppli"}, {PANEL_FLAG_EN, "LangueAppli"},
      {PANEL_FLAG_DE, "LangueAppli"}, {PANEL_ABOUT, "About_version"},
      {PANEL_HELP, "Help"},           {OKINSTR_NEXT, ""},
  };
  for (const Binding& b : bindings) EXPECT_EQ(FindCtrlDef(b.control)->callback, b.callback);
  EXPECT_EQ(FindPanelDef(PANEL)->panelCallback, "Sortir");
  EXPECT_EQ(FindPanelDef(USBINSTR)->panelCallback, "Sortir");
  EXPECT_EQ(FindPanelDef(OKINSTR)->panelCallback, "");

  const int h = Load(PANEL);
  AttrValue v;
  ASSERT_EQ(GetCtrlAttribute(h, PANEL_TIMER, ATTR_ENABLED, &v), UIE_NO_ERROR);
  EXPECT_EQ(std::get<int>(v), 0);
  ASSERT_EQ(GetCtrlAttribute(h, PANEL_TIMER, ATTR_INTERVAL, &v), UIE_NO_ERROR);
  EXPECT_DOUBLE_EQ(std::get<double>(v), 1.0);
  ASSERT_EQ(GetCtrlAttribute(h, PANEL_UPGRADE, ATTR_CALLBACK_FUNCTION_POINTER, &v), UIE_NO_ERROR);
  EXPECT_EQ(std::get<CtrlCallbackPtr>(v), &CountingCommit);
}

TEST_F(HeadlessUiTest, ControlValuesFollowTheirKind) {
  const int h = Load(PANEL);
  // A text box accumulates; ResetTextBox replaces; a text control is replaced.
  EXPECT_EQ(SetCtrlVal(h, PANEL_TRACE, "prod\r\n"), UIE_NO_ERROR);
  EXPECT_EQ(SetCtrlVal(h, PANEL_TRACE, std::string("tarvik# ")), UIE_NO_ERROR);
  EXPECT_EQ(ui_->CtrlText(PANEL, PANEL_TRACE), "prod\r\ntarvik# ");
  EXPECT_EQ(ResetTextBox(h, PANEL_TRACE, ""), UIE_NO_ERROR);
  EXPECT_EQ(ui_->CtrlText(PANEL, PANEL_TRACE), "");
  SetCtrlVal(h, PANEL_STATUS, "one");
  SetCtrlVal(h, PANEL_STATUS, "two");
  EXPECT_EQ(ui_->CtrlText(PANEL, PANEL_STATUS), "two");
  DefaultCtrl(h, PANEL_CHRONO);
  EXPECT_EQ(ui_->CtrlText(PANEL, PANEL_CHRONO), "00:00");

  // Numbers go to numeric controls only; a wrong kind is refused, not silently converted.
  EXPECT_EQ(SetCtrlVal(h, PANEL_GAUGE, 42.5), UIE_NO_ERROR);
  double gauge = 0;
  EXPECT_EQ(GetCtrlVal(h, PANEL_GAUGE, &gauge), UIE_NO_ERROR);
  EXPECT_DOUBLE_EQ(gauge, 42.5);
  EXPECT_EQ(SetCtrlVal(h, PANEL_BOOT_LED, 1), UIE_NO_ERROR);
  int led = 0;
  EXPECT_EQ(GetCtrlVal(h, PANEL_BOOT_LED, &led), UIE_NO_ERROR);
  EXPECT_EQ(led, 1);
  EXPECT_EQ(SetCtrlVal(h, PANEL_GAUGE, "50 %"), UIE_BAD_ATTRIBUTE);
  EXPECT_EQ(SetCtrlVal(h, PANEL_STATUS, 3), UIE_BAD_ATTRIBUTE);
  EXPECT_EQ(SetCtrlVal(h, PANEL_UPGRADE, 1), UIE_BAD_ATTRIBUTE);
  std::string text;
  EXPECT_EQ(GetCtrlVal(h, PANEL_GAUGE, &text), UIE_BAD_ATTRIBUTE);

  // Attributes: kind checks and the inspectors.
  EXPECT_EQ(SetCtrlAttribute(h, PANEL_CHRONO, ATTR_TEXT_COLOR, VAL_RED), UIE_NO_ERROR);
  EXPECT_EQ(SetCtrlAttribute(h, PANEL_GAUGE, ATTR_FILL_COLOR, VAL_GREEN), UIE_NO_ERROR);
  EXPECT_EQ(SetCtrlAttribute(h, PANEL_STATUS, ATTR_FILL_COLOR, VAL_GREEN), UIE_BAD_ATTRIBUTE);
  EXPECT_EQ(SetCtrlAttribute(h, PANEL_GAUGE, ATTR_ENABLED, 1), UIE_BAD_ATTRIBUTE);
  EXPECT_EQ(SetCtrlAttribute(h, PANEL_TIMER, ATTR_INTERVAL, 0.0), UIE_BAD_ATTRIBUTE);
  EXPECT_EQ(SetCtrlAttribute(h, PANEL_STEP1_ERASE, ATTR_DIMMED, 1), UIE_NO_ERROR);
  EXPECT_EQ(SetCtrlAttribute(h, PANEL_BOOT_LED, ATTR_LABEL_TEXT, "Boot : On"), UIE_NO_ERROR);
  EXPECT_EQ(SetCtrlToolTipAttribute(h, PANEL_HELP, "Aide"), UIE_NO_ERROR);
  EXPECT_EQ(SetPanelAttribute(h, ATTR_TITLE, "Loader"), UIE_NO_ERROR);
  EXPECT_EQ(ui_->CtrlAttributeInt(PANEL, PANEL_CHRONO, ATTR_TEXT_COLOR), VAL_RED);
  EXPECT_EQ(ui_->CtrlAttributeInt(PANEL, PANEL_GAUGE, ATTR_FILL_COLOR), VAL_GREEN);
  EXPECT_EQ(ui_->CtrlDimmed(PANEL, PANEL_STEP1_ERASE), 1);
  EXPECT_EQ(ui_->CtrlLabel(PANEL, PANEL_BOOT_LED), "Boot : On");
  EXPECT_EQ(ui_->CtrlTooltip(PANEL, PANEL_HELP), "Aide");
  EXPECT_EQ(ui_->PanelTitle(PANEL), "Loader");

  // Every change is on record with its program time.
  clock_->AdvanceTo(3.0);
  SetCtrlVal(h, PANEL_TRACE, "late");
  const auto records = ui_->Records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().what, "val");
  EXPECT_EQ(records.back().control, "PANEL_TRACE");
  EXPECT_EQ(records.back().text, "late");
  EXPECT_EQ(records.back().resource, PANEL);
  EXPECT_DOUBLE_EQ(records.back().time, 3.0);
}

TEST_F(HeadlessUiTest, MessagePopupsAreAnsweredFromTheScript) {
  ui_->QueueMessageAnswer(2);
  ui_->SetDefaultMessageAnswer(1);
  EXPECT_EQ(GenericMessagePopup("Update", "Sure?", "Yes", "No"), 2);
  EXPECT_EQ(GenericMessagePopup("Update", "Sure?", "Yes", "No"), 1);
  // The scripted operator cannot press a button that is not shown.
  ui_->QueueMessageAnswer(3);
  EXPECT_EQ(GenericMessagePopup("Update", "Sure?", "Yes", "No"), 1);
  EXPECT_EQ(MessagePopup("ERROR", "Cannot find file."), UIE_NO_ERROR);
  // Keys answer what the box's default says: a question whose No is safe takes No from both.
  ui_->QueueMessageAnswer(HeadlessUi::kEnterKey);
  ui_->QueueMessageAnswer(HeadlessUi::kEscapeKey);
  ui_->QueueMessageAnswer(HeadlessUi::kEnterKey);
  EXPECT_EQ(GenericMessagePopup("Stop", "Sure?", "Yes", "No", DefaultButton::kSecond), 2);
  EXPECT_EQ(GenericMessagePopup("Stop", "Sure?", "Yes", "No", DefaultButton::kSecond), 2);
  EXPECT_EQ(GenericMessagePopup("Update", "Sure?", "Yes", "No"), 1);
  const auto m = ui_->Messages();
  ASSERT_EQ(m.size(), 7u);
  EXPECT_EQ(m[0].answer, 2);
  EXPECT_EQ(m[3].title, "ERROR");
  EXPECT_EQ(m[3].text, "Cannot find file.");
  EXPECT_EQ(m[4].enter, 2);
  EXPECT_EQ(m[6].escape, 2);
  EXPECT_EQ(m[6].enter, 1);
  EXPECT_DOUBLE_EQ(clock_->Now(), 0.0);  // no operator time passes
}

TEST_F(HeadlessUiTest, PopupRuleCommitsNextAfterItsDelayForALoneWaiter) {
  bool keysHeld = false;
  ui_->OnPopup(
      OKINSTR, 30.0, [&] { keysHeld = true; }, OKINSTR_NEXT, 1);
  const int h = Load(OKINSTR);
  clock_->AdvanceTo(100.0);
  ASSERT_EQ(InstallPopup(h), UIE_NO_ERROR);
  EXPECT_TRUE(ui_->PopupShown(OKINSTR));
  int panel = 0, control = 0;
  // No loop runs: the waiting caller plays the operator and moves the virtual clock itself.
  EXPECT_EQ(GetUserEvent(1, &panel, &control), EVENT_COMMIT);
  EXPECT_EQ(panel, h);
  EXPECT_EQ(control, OKINSTR_NEXT);
  EXPECT_TRUE(keysHeld);
  EXPECT_DOUBLE_EQ(clock_->Now(), 130.0);
  EXPECT_EQ(RemovePopup(0), UIE_NO_ERROR);
  EXPECT_FALSE(ui_->PopupShown(OKINSTR));

  // The rule was for one use only: the next pop-up stays until someone presses Next.
  const int h2 = Load(OKINSTR);
  InstallPopup(h2);
  EXPECT_EQ(GetUserEvent(0, &panel, &control), EVENT_NONE);
  ui_->Commit(h2, OKINSTR_NEXT);
  EXPECT_EQ(GetUserEvent(1, &panel, &control), EVENT_COMMIT);
  EXPECT_EQ(panel, h2);
}

TEST_F(HeadlessUiTest, DetachedNextEndsTheWaitWithoutItsHandler) {
  ui_->OnPopup(USBINSTR, 2.0, {}, USBINSTR_NEXT);
  const int h = Load(USBINSTR);
  ASSERT_EQ(SetCtrlAttribute(h, USBINSTR_NEXT, ATTR_CALLBACK_FUNCTION_POINTER, nullptr),
            UIE_NO_ERROR);
  InstallPopup(h);
  int panel = 0, control = 0;
  EXPECT_EQ(GetUserEvent(1, &panel, &control), EVENT_COMMIT);
  EXPECT_EQ(control, USBINSTR_NEXT);
  EXPECT_EQ(gCommits, 0);
  // Re-attached, the handler runs again on the next press.
  SetCtrlAttribute(h, USBINSTR_NEXT, ATTR_CALLBACK_FUNCTION_POINTER, &CountingCommit);
  ui_->Commit(h, USBINSTR_NEXT);
  EXPECT_EQ(gCommits, 1);
  EXPECT_EQ(gLastControl, USBINSTR_NEXT);
}

TEST_F(HeadlessUiTest, OperatorCannotPressWhatIsGreyedHiddenOrBehindAPopup) {
  const int main = Load(PANEL);
  DisplayPanel(main);
  SetCtrlAttribute(main, PANEL_UPGRADE, ATTR_DIMMED, 1);
  ui_->Commit(main, PANEL_UPGRADE);
  SetCtrlAttribute(main, PANEL_CLEANUP, ATTR_VISIBLE, 0);
  ui_->Commit(main, PANEL_CLEANUP);
  EXPECT_EQ(gCommits, 0);

  const int pop = Load(USBINSTR);
  InstallPopup(pop);
  ui_->Commit(main, PANEL_EXIT);
  ui_->Close(main);
  EXPECT_EQ(gCommits, 0);
  EXPECT_EQ(gCloses, 0);
  ui_->Close(pop);  // the pop-up's own close box works
  EXPECT_EQ(gCloses, 1);
  RemovePopup(0);
  ui_->Commit(main, PANEL_EXIT);
  EXPECT_EQ(gCommits, 1);
  EXPECT_EQ(gLastControl, PANEL_EXIT);
}

TEST_F(HeadlessUiTest, AClickNobodyCollectedDiesWithItsPanel) {
  const int first = Load(OKINSTR);
  InstallPopup(first);
  ui_->Commit(first, OKINSTR_NEXT);  // pressed before anyone waited: kept for the waiter
  RemovePopup(0);
  DiscardPanel(first);
  const int second = Load(OKINSTR);
  EXPECT_NE(second, first);  // handles are not reused
  InstallPopup(second);
  int panel = 0, control = 0;
  EXPECT_EQ(GetUserEvent(0, &panel, &control), EVENT_NONE);
}

TEST_F(HeadlessUiTest, CloseRuleCallsThePanelCallback) {
  ui_->OnPopupClose(USBINSTR, 4.0);
  const int h = Load(USBINSTR);
  InstallPopup(h);
  std::atomic<bool> done{false};
  ui_->Schedule(10.0, [&] {
    done = true;
    QuitUserInterface(0);
  });
  EXPECT_EQ(RunUserInterface(), 0);
  EXPECT_EQ(gCloses, 1);
  EXPECT_TRUE(done);
  EXPECT_DOUBLE_EQ(clock_->Now(), 10.0);
}

TEST_F(HeadlessUiTest, TimerTicksEachIntervalOfProgramTimeOnTheLoopThread) {
  const int h = Load(PANEL);
  SetCtrlAttribute(h, PANEL_TIMER, ATTR_CALLBACK_FUNCTION_POINTER, &CountingTick);
  SetCtrlAttribute(h, PANEL_TIMER, ATTR_ENABLED, 1);
  gQuitAfterTicks = 5;
  std::vector<double> actionTimes;
  ui_->Schedule(2.5, [&] { actionTimes.push_back(clock_->Now()); });
  EXPECT_EQ(RunUserInterface(), 7);
  EXPECT_EQ(gTickThread, std::this_thread::get_id());
  EXPECT_EQ(gTickTimes, (std::vector<double>{1, 2, 3, 4, 5}));
  EXPECT_EQ(actionTimes, (std::vector<double>{2.5}));

  // A jump of the clock still gets one tick per interval; ResetTimer restarts the count.
  gTicks = 0;
  gTickTimes.clear();
  gQuitAfterTicks = 3;
  clock_->AdvanceTo(5.5);
  ResetTimer(h, PANEL_TIMER);                         // next tick at 6.5
  ui_->Schedule(0.0, [&] { clock_->Advance(2.0); });  // someone else's pause: now 7.5
  EXPECT_EQ(RunUserInterface(), 7);
  ASSERT_EQ(gTickTimes.size(), 3u);
  EXPECT_DOUBLE_EQ(gTickTimes[0], 7.5);  // the tick due at 6.5 ran as soon as it could
  EXPECT_DOUBLE_EQ(gTickTimes[1], 7.5);  // and the one due at 7.5 with it
  EXPECT_DOUBLE_EQ(gTickTimes[2], 8.5);

  // Disabled, the timer is silent: the loop only sees the quit.
  SetCtrlAttribute(h, PANEL_TIMER, ATTR_ENABLED, 0);
  gTicks = 0;
  ui_->Schedule(20.0, [] { QuitUserInterface(1); });
  EXPECT_EQ(RunUserInterface(), 1);
  EXPECT_EQ(gTicks, 0);
}

// The worker raises a pop-up and waits for its Next while the test thread runs the loop with the
// timer going: the worker is the only one blocked, ticks go on, the worker ends the loop.
TEST_F(HeadlessUiTest, WorkerWaitsForItsPopupWhileTheLoopKeepsTicking) {
  const int main = Load(PANEL);
  DisplayPanel(main);
  SetCtrlAttribute(main, PANEL_TIMER, ATTR_CALLBACK_FUNCTION_POINTER, &CountingTick);
  SetCtrlAttribute(main, PANEL_TIMER, ATTR_ENABLED, 1);
  ui_->OnPopup(OKINSTR, 30.0, {}, OKINSTR_NEXT);

  std::atomic<int> workerTicksSeen{-1};
  std::atomic<double> shownAt{-1};
  std::atomic<double> answeredAt{-1};
  std::thread worker;
  // Launched from a callback, as the controller launches the update worker.
  ui_->Schedule(0.0, [&] {
    worker = std::thread([&] {
      Delay(0.5);
      const int h = LoadPanel(0, kUirFile, OKINSTR);
      SetCtrlVal(h, OKINSTR_TEXT, "Press OK");
      shownAt = CurrentClock().Now();
      InstallPopup(h);
      int panel = 0, control = 0;
      while (!(GetUserEvent(1, &panel, &control) == EVENT_COMMIT && panel == h &&
               control == OKINSTR_NEXT)) {
      }
      answeredAt = CurrentClock().Now();
      workerTicksSeen = gTicks.load();
      RemovePopup(0);
      DiscardPanel(h);
      SetCtrlVal(main, PANEL_TRACE, "done\n");
      QuitUserInterface(3);
    });
  });
  EXPECT_EQ(RunUserInterface(), 3);
  worker.join();
  // The loop may run ticks while the worker is between calls, so only the operator's delay is
  // exact: from the pop-up to the press of Next.
  double popupAt = -1, commitAt = -1;
  for (const auto& r : ui_->Records()) {
    if (r.what == "popup" && r.resource == OKINSTR) popupAt = r.time;
    if (r.what == "commit" && r.control == "OKINSTR_NEXT") commitAt = r.time;
  }
  EXPECT_DOUBLE_EQ(commitAt - popupAt, 30.0);
  EXPECT_GE(answeredAt.load(), commitAt);
  EXPECT_GE(popupAt, shownAt.load());
  EXPECT_GE(workerTicksSeen.load(), 30);
  EXPECT_EQ(gTickThread, std::this_thread::get_id());
  EXPECT_EQ(ui_->CtrlText(PANEL, PANEL_TRACE), "done\n");
  EXPECT_EQ(ui_->PanelHandle(OKINSTR), 0);
}

// A worker still waiting when the loop ends takes over the operator's actions itself, so exit
// can wait for it.
TEST_F(HeadlessUiTest, WaiterOutlivingTheLoopIsStillAnswered) {
  std::atomic<bool> waiting{false};
  std::atomic<int> result{0};
  const int h = Load(OKINSTR);
  std::thread worker([&] {
    int panel = 0, control = 0;
    waiting = true;
    result = GetUserEvent(1, &panel, &control);
  });
  ui_->Schedule(1.0, [&] {
    ui_->OnPopup(OKINSTR, 5.0, {}, OKINSTR_NEXT);
    InstallPopup(h);
    QuitUserInterface(0);
  });
  RunUserInterface();
  worker.join();
  EXPECT_EQ(result, EVENT_COMMIT);
  EXPECT_DOUBLE_EQ(clock_->Now(), 6.0);
}

TEST_F(HeadlessUiTest, QuitAnnouncedBeforeTheLoopStartsEndsIt) {
  QuitUserInterface(4);
  EXPECT_EQ(RunUserInterface(), 4);
  // Consumed: the next loop runs until its own quit.
  ui_->Schedule(3.0, [] { QuitUserInterface(5); });
  EXPECT_EQ(RunUserInterface(), 5);
  EXPECT_DOUBLE_EQ(clock_->Now(), 3.0);
}

TEST_F(HeadlessUiTest, CallbacksMayCallBackIntoTheInterface) {
  // A tick handler that touches controls and quits must not deadlock on the backend's lock.
  const int h = Load(PANEL);
  static int handle = 0;
  handle = h;
  SetCtrlAttribute(
      h, PANEL_TIMER, ATTR_CALLBACK_FUNCTION_POINTER, +[](int, int, int event, void*, int, int) {
        if (event != EVENT_TIMER_TICK) return 0;
        SetCtrlVal(handle, PANEL_CHRONO, "00:01");
        SetCtrlAttribute(handle, PANEL_TIMER, ATTR_ENABLED, 0);
        QuitUserInterface(5);
        return 0;
      });
  SetCtrlAttribute(h, PANEL_TIMER, ATTR_ENABLED, 1);
  EXPECT_EQ(RunUserInterface(), 5);
  EXPECT_EQ(ui_->CtrlText(PANEL, PANEL_CHRONO), "00:01");
}

}  // namespace
}  // namespace rl
