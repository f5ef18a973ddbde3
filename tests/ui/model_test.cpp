// The control model on its own, and the window backends' shared calls over a toolkit made of a
// plain event queue: changes reach the window's thread in order, the worker waits only for the
// operator, and once the loop has ended the worker is answered at once.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui_model.h"
#include "platform/uir.h"
#include "platform/windowed_ui.h"

namespace rl {
namespace {

std::atomic<int> gCommits{0};
int CountingCommit(int, int, int event, void*, int, int) {
  if (event == EVENT_COMMIT) ++gCommits;
  return 0;
}

class UiModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterCallback("Transfert", CountingCommit);
    gCommits = 0;
    model_.SetListener([this](const UiChange& c) {
      seen_.push_back(std::string(c.call) + " " + (c.state ? std::string(c.state->def->name) : "") +
                      " " + c.text);
    });
  }
  UiModel model_;
  std::vector<std::string> seen_;
};

TEST_F(UiModelTest, ChangesAreToldInOrderWithTheControlsNewState) {
  const int h = model_.Load(0, kUirFile, PANEL);
  ASSERT_GT(h, 0);
  EXPECT_EQ(model_.SetVal(h, PANEL_TRACE, "abc"), UIE_NO_ERROR);
  EXPECT_EQ(model_.SetAttribute(h, PANEL_UPGRADE, ATTR_DIMMED, 1), UIE_NO_ERROR);
  EXPECT_EQ(model_.SetVal(h, PANEL_GAUGE, 3), UIE_NO_ERROR);  // refused below: no change told
  EXPECT_EQ(model_.SetVal(h, PANEL_GAUGE, "x"), UIE_BAD_ATTRIBUTE);
  EXPECT_EQ(seen_, (std::vector<std::string>{"load  PANEL", "val PANEL_TRACE abc",
                                             "attr PANEL_UPGRADE dimmed=1",
                                             "val PANEL_GAUGE 3"}));
}

TEST_F(UiModelTest, ATextBoxPastItsLimitKeepsItsNewestWholeLinesAndSaysItWasReplaced) {
  const int h = model_.Load(0, kUirFile, PANEL);
  // The generation is watched through the listener: copying the whole contents at every line
  // would make the test quadratic.
  unsigned generation = 0;
  UiChange::Kind lastKind = UiChange::Kind::kLoad;
  model_.SetListener([&](const UiChange& c) {
    if (c.state) generation = c.state->textGeneration;
    lastKind = c.kind;
  });
  const std::string line(99, 'x');
  std::string all;
  for (std::size_t n = 0; generation == 0 && all.size() <= UiModel::kTextBoxLimit + 200; ++n) {
    const std::string l = std::to_string(n) + line + "\n";
    all += l;
    model_.SetVal(h, PANEL_TRACE, l);
  }
  const CtrlState c = *model_.Ctrl(h, PANEL_TRACE);
  EXPECT_EQ(generation, 1u);
  EXPECT_EQ(c.textGeneration, 1u);
  EXPECT_TRUE(lastKind == UiChange::Kind::kText);  // the whole contents to be shown again
  EXPECT_LE(c.text.size(), UiModel::kTextBoxLimit);
  EXPECT_GE(c.text.size(), UiModel::kTextBoxLimit / 2);
  EXPECT_TRUE(all.ends_with(c.text));                  // the newest text, unchanged
  EXPECT_EQ(all[all.size() - c.text.size() - 1], '\n');  // starting on a line of its own
}

TEST_F(UiModelTest, PressesFollowTheOperatorsReach) {
  const int main = model_.Load(0, kUirFile, PANEL);
  model_.Display(main);
  // Nobody waits: the callback runs, the click is not kept for a later waiter.
  auto press = model_.Press(main, PANEL_UPGRADE);
  ASSERT_TRUE(press.has_value());
  EXPECT_NE(*press, nullptr);
  EXPECT_FALSE(model_.HasCommit());
  {
    UiModel::Waiting waiting(model_);
    EXPECT_TRUE(model_.Press(main, PANEL_UPGRADE).has_value());
    EXPECT_TRUE(model_.HasCommit());
  }
  model_.SetAttribute(main, PANEL_UPGRADE, ATTR_DIMMED, 1);
  EXPECT_FALSE(model_.Press(main, PANEL_UPGRADE).has_value());
  model_.SetAttribute(main, PANEL_CLEANUP, ATTR_VISIBLE, 0);
  EXPECT_FALSE(model_.Press(main, PANEL_CLEANUP).has_value());
  // A pop-up takes every click and the close boxes for itself; its clicks wait for its caller.
  const int popup = model_.Load(0, kUirFile, OKINSTR);
  model_.InstallPopup(popup);
  EXPECT_FALSE(model_.Press(main, PANEL_EXIT).has_value());
  EXPECT_FALSE(model_.Close(main).has_value());
  EXPECT_TRUE(model_.Close(popup).has_value());
  EXPECT_TRUE(model_.Press(popup, OKINSTR_NEXT).has_value());
  int p = 0, c = 0;
  EXPECT_TRUE(model_.TopPopupButton(&p, &c));
  EXPECT_EQ(c, OKINSTR_NEXT);
  // The previous click on the main window, never collected, goes with nothing else.
  EXPECT_EQ(model_.PendingCommits(), 2u);
  model_.Discard(popup);
  EXPECT_EQ(model_.PendingCommits(), 1u);
  ASSERT_TRUE(model_.TakeCommit(&p, &c));
  EXPECT_EQ(p, main);
  EXPECT_EQ(c, PANEL_UPGRADE);
  EXPECT_TRUE(model_.Close(main).has_value());
}

// Which buttons Enter and Escape answer, for every renderer: a question that names its safe answer
// gets it from both keys; any other keeps Enter on its first button and Escape on its second.
TEST(MessageBoxKeysTest, EnterAndEscapeAnswerTheNamedSafeButton) {
  const struct {
    const char* name;
    const char* labels[3];
    DefaultButton enter;
    int expectEnter, expectEscape;
  } cases[] = {
      {"a yes/no question", {"Yes", "No", ""}, DefaultButton::kFirst, 1, 2},
      {"a question whose No is safe", {"Yes", "No", ""}, DefaultButton::kSecond, 2, 2},
      {"a lone button", {"OK", "", ""}, DefaultButton::kFirst, 1, 1},
      {"a gap between the buttons", {"A", "", "C"}, DefaultButton::kFirst, 1, 3},
      {"the third named", {"A", "B", "C"}, DefaultButton::kThird, 3, 3},
      {"a default that is not shown", {"Yes", "No", ""}, DefaultButton::kThird, 1, 2},
      {"no button at all", {"", "", ""}, DefaultButton::kSecond, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const UiMessageBox box =
        MakeMessageBox("T", "Sure?", c.labels[0], c.labels[1], c.labels[2], c.enter);
    EXPECT_EQ(box.enter, c.expectEnter);
    EXPECT_EQ(box.escape, c.expectEscape);
    EXPECT_FALSE(box.labels[box.enter - 1].empty());
  }
  // The buttons keep their order on screen whatever the default.
  const UiMessageBox safe = MakeMessageBox("T", "Stop?", "Yes", "No", "", DefaultButton::kSecond);
  EXPECT_EQ(safe.labels[0], "Yes");
  EXPECT_EQ(safe.labels[1], "No");
}

// A toolkit whose window thread is the test's thread and whose events are queued functions.
class QueueToolkit : public WindowedUi {
 public:
  ~QueueToolkit() override { Shutdown(); }

  std::vector<std::string> shown;  // window thread only
  std::vector<std::string> boxes;
  std::function<void(int)> answerBox;
  UiMessageBox lastBox;
  std::atomic<bool> offThreadRender{false};
  int boxesHidden = 0;

  void Press(int panel, int control) { OperatorPressed(panel, control); }
  void Post(std::function<void()> fn) { PostToWindowThread(std::move(fn)); }

 protected:
  bool OnWindowThread() const override { return std::this_thread::get_id() == thread_; }
  void PostToWindowThread(std::function<void()> fn) override {
    std::lock_guard<std::mutex> guard(m_);
    queue_.push_back(std::move(fn));
    cv_.notify_all();
  }
  // Records what a window would show: the control's state in the model when rendered.
  void Render(const UiChange& c) override {
    if (!OnWindowThread()) offThreadRender = true;
    std::string what = c.text;
    if (c.kind == UiChange::Kind::kAppend || c.kind == UiChange::Kind::kText) {
      if (auto state = Model().Ctrl(c.panel, c.control)) what = state->text;
    }
    shown.push_back(std::string(c.call) + " " + what);
  }
  void RestartTimer(int, int) override {}
  void ShowMessageBox(const UiMessageBox& box, std::function<void(int)> answered) override {
    boxes.push_back(box.title);
    lastBox = box;
    answerBox = std::move(answered);
  }
  void HideMessageBoxes() override { ++boxesHidden; }
  int RunEventLoop() override {
    exit_ = false;
    while (!exit_) RunOne();
    return code_;
  }
  void ExitEventLoop(int code) override {
    exit_ = true;
    code_ = code;
  }
  void RunEventsUntil(const std::function<bool()>& done) override {
    while (!done()) RunOne();
  }
  void WakeNestedLoops() override { PostToWindowThread([] {}); }
  void RepaintAll() override {}

 private:
  void RunOne() {
    std::function<void()> fn;
    {
      std::unique_lock<std::mutex> lk(m_);
      cv_.wait(lk, [&] { return !queue_.empty(); });
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
  }

  std::thread::id thread_ = std::this_thread::get_id();
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool exit_ = false;
  int code_ = 0;
};

TEST(WindowedUiTest, TheWorkersChangesShowOnTheWindowThreadInOrderAndItsReadsNeedNoWait) {
  QueueToolkit ui;
  const int main = ui.LoadPanel(0, kUirFile, PANEL);
  ASSERT_GT(main, 0);
  EXPECT_EQ(ui.shown, std::vector<std::string>{"load PANEL"});  // the window thread's own: at once
  int read = -1;
  // The worker starts once the loop runs, and the window thread is busy until it has made all its
  // changes: they are shown afterwards, in order, each control once with its latest state.
  ui.Post([&] {
    std::thread worker([&] {
      ui.SetCtrlVal(main, PANEL_TRACE, "one ");
      ui.SetCtrlVal(main, PANEL_GAUGE, 42);
      CtrlValue v;
      ui.GetCtrlVal(main, PANEL_GAUGE, &v);  // from the model, not from the window's thread
      read = static_cast<int>(std::get<double>(v));
      ui.SetCtrlVal(main, PANEL_TRACE, "two");
      for (int i = 0; i < 1000; ++i) ui.SetCtrlVal(main, PANEL_GAUGE, 43);
      ui.SetCtrlAttribute(main, PANEL_EXIT, ATTR_DIMMED, 1);
      ui.QuitUserInterface(5);
    });
    worker.join();
  });
  EXPECT_EQ(ui.RunUserInterface(), 5);
  EXPECT_EQ(read, 42);
  EXPECT_FALSE(ui.offThreadRender);
  EXPECT_EQ(ui.shown,
            (std::vector<std::string>{"load PANEL", "val one two", "val 42", "attr dimmed=1"}));
}

TEST(WindowedUiTest, TheWorkerWaitsForTheOperatorAndIsAnsweredAtOnceAfterTheLoopEnded) {
  QueueToolkit ui;
  const int main = ui.LoadPanel(0, kUirFile, PANEL);
  ui.DisplayPanel(main);
  std::atomic<int> first{0}, late{0}, event{0}, control{0};
  std::thread worker([&] {
    first = ui.GenericMessagePopup("Update", "Go on?", "Yes", "No", "", DefaultButton::kFirst);
    const int popup = ui.LoadPanel(0, kUirFile, OKINSTR);
    ui.InstallPopup(popup);
    int p = 0, c = 0;
    event = ui.GetUserEvent(1, &p, &c);  // still waiting when the loop ends
    control = c;
    late = ui.GenericMessagePopup("Update", "Still there?", "Yes", "No", "", DefaultButton::kFirst);
  });
  // The operator answers the box with its second button, then the program quits without anyone
  // pressing the pop-up's button.
  std::function<void()> operatorStep = [&] {
    if (!ui.answerBox) {
      ui.Post(operatorStep);
      return;
    }
    ui.answerBox(2);
    ui.QuitUserInterface(0);
  };
  ui.Post(operatorStep);
  ui.RunUserInterface();
  worker.join();
  EXPECT_EQ(first, 2);
  EXPECT_EQ(event, EVENT_COMMIT);
  EXPECT_EQ(control, OKINSTR_NEXT);
  EXPECT_EQ(late, 1);
  EXPECT_EQ(ui.boxes.size(), 1u);  // the late one never went up
  EXPECT_EQ(ui.boxesHidden, 1);
}

TEST(WindowedUiTest, AQuitBeforeTheLoopStartedEndsItAndTheWorkerIsNoLongerHeld) {
  QueueToolkit ui;
  const int main = ui.LoadPanel(0, kUirFile, PANEL);
  std::thread([&] {
    ui.SetCtrlVal(main, PANEL_TRACE, "early");
    ui.QuitUserInterface(3);
  }).join();
  EXPECT_EQ(ui.RunUserInterface(), 3);
  EXPECT_EQ(ui.shown, (std::vector<std::string>{"load PANEL", "val early"}));
  std::atomic<int> answer{0}, safe{0};
  std::thread([&] {
    answer =
        ui.GenericMessagePopup("Update", "Still there?", "Yes", "No", "", DefaultButton::kFirst);
    // Nobody is left to answer: a question with a safe answer gets that one.
    safe = ui.GenericMessagePopup("Update", "Stop?", "Yes", "No", "", DefaultButton::kSecond);
  }).join();  // would wait for ever for a loop that no longer runs
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(safe, 2);
  EXPECT_TRUE(ui.boxes.empty());
}

TEST(WindowedUiTest, AClickReachesTheWaitingWorkerAndRunsTheCallbackOnTheWindowThread) {
  RegisterCallback("Transfert", CountingCommit);
  gCommits = 0;
  QueueToolkit ui;
  const int main = ui.LoadPanel(0, kUirFile, PANEL);
  ui.DisplayPanel(main);
  std::atomic<int> control{0};
  std::thread worker([&] {
    int p = 0, c = 0;
    ui.GetUserEvent(1, &p, &c);
    control = c;
    ui.QuitUserInterface(0);
  });
  std::function<void()> click = [&] {
    // Pressed once the worker waits; before that a click is not kept for it.
    if (ui.Model().Waiters() == 0) {
      ui.Post(click);
      return;
    }
    ui.Press(main, PANEL_UPGRADE);
  };
  ui.Post(click);
  ui.RunUserInterface();
  worker.join();
  EXPECT_EQ(control, PANEL_UPGRADE);
  EXPECT_EQ(gCommits, 1);
}

}  // namespace
}  // namespace rl
