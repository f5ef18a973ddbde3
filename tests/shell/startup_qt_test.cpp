// Start-up and exit with the Qt windows (offscreen): a worker still talking to the window when
// the event loop ends must not hold up the exit.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "platform/files.h"
#include "platform/qt/qt_ui.h"
#include "platform/threadpool.h"
#include "platform/ui.h"
#include "platform/uir.h"
#include "shell/catalogue.h"
#include "shell/run_context.h"
#include "shell/startup.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/fresh_run.h"

namespace rl {
namespace {

struct WorkerProbe {
  std::atomic<bool> quitSent{false};
  std::atomic<int> callsAfterLoop{0};
  std::atomic<bool> done{false};
};

// Ends the event loop from the worker, as the update worker does at a successful end, then goes on
// using the window (control updates, a pop-up) until the exit has closed the port.
int TalkativeWorker(void* data) {
  RunContext& run = CurrentRun();
  auto* probe = static_cast<WorkerProbe*>(data);
  // Wait for the event loop; give up when the start-up ends without one (the test then fails).
  bool windowSeen = false;
  while (run.interv.load() == 0.0) {
    if (run.panel1 != 0) windowSeen = true;
    if (windowSeen && run.panel1 == 0) return 0;
    std::this_thread::yield();
  }
  // A blocking round trip through the interface thread: answered once the loop runs.
  std::string status;
  GetCtrlVal(run.panel1, PANEL_STATUS, &status);
  QuitUserInterface(0);
  probe->quitSent = true;
  while (!(run.line.portCom == 0 && run.panel1 == 0)) {
    SetCtrlVal(run.panel1, PANEL_STATUS, "still running");
    ++probe->callsAfterLoop;
    std::this_thread::yield();
  }
  MessagePopup(Msg(Erreur), "a pop-up raised while the program exits");
  SetCtrlVal(run.panel1, PANEL_TRACE, "late trace line\n");
  probe->done = true;
  return 0;
}

class StartupQt : public ::testing::Test {
 protected:
  void TearDown() override {
    SetProjectDirOverride("");
    SetLogFolderOverride("");
    // The windows and the application go while the test still runs, not among the static
    // objects at process exit.
    InstallUiBackend(nullptr);
  }
  test::TempDir program_;
  test::TempDir logs_;
};

TEST_F(StartupQt, ExitServesTheWindowWhileTheWorkerEnds) {
  RunContext& run = CurrentRun();
  test::FreshRun();
  SetProjectDirOverride(program_.str());
  SetLogFolderOverride(logs_ / "Temp_Loader");
  for (const FirmwareImage& image : kFirmwareImages)
    test::WriteBytes(program_.path() / "version" / std::string(image.name), "image");

  static int argc = 1;
  static char name[] = "startup_qt_test";
  static char* argv[] = {name, nullptr};
  InstallUiBackend(MakeQtUiBackend(argc, argv));
  RegisterCallback("LangueAppli", LangueAppli);

  WorkerProbe probe;
  int pool = 0;
  ASSERT_EQ(CmtNewThreadPool(1, &pool), 0);
  run.pool_handle = pool;
  run.current_pool = 1;
  int id = 0;
  ASSERT_EQ(CmtScheduleThreadPoolFunction(pool, TalkativeWorker, &probe, &id), 0);

  EXPECT_EQ(LoaderMain(), 0);
  EXPECT_TRUE(probe.quitSent);
  EXPECT_TRUE(probe.done);
  EXPECT_EQ(run.current_pool, 0);
  EXPECT_EQ(test::ReadBytes(program_.path() / "RL4093-loader.ini"),
            "1\r\n*\r\n1\r\n1\r\n1\r\n0\r\n*\r\n1\r\n*\r\n0 0\r\n0\r\n***\r\n");
}

}  // namespace
}  // namespace rl
