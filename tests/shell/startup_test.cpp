#include "shell/startup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/threadpool.h"
#include "platform/ui.h"
#include "platform/ui_headless.h"
#include "platform/uir.h"
#include "shell/catalogue.h"
#include "shell/state.h"
#include "tests/shell/shell_fixture.h"

namespace rl {
namespace {

namespace fs = std::filesystem;

// 2025-12-15 10:00:00 UTC; the tests run with TZ=UTC.
constexpr std::time_t kStart = 1765792800;
const char kDatedLog[] = "RL4093_12_15_10_00.log";
const std::string kHeader =
    "LOG SEQUENCE FLASH RL4093\r==========================\r12-15-2025 - 10:00:00\r\n"
    "Loader version number :  v6.20  \r\n";

const OperationGroup kGroups[] = {kGroupStep1, kGroupStep2, kGroupStep3,
                                  kGroupData,  kGroupAppli, kGroupM16C};
enum GroupIndex { kStep1, kStep2, kStep3, kData, kAppli, kM16C };

// What the main window looked like once the event loop ran.
struct Seen {
  bool loopRan = false;
  double time = -1.0;
  int langue = -1;
  std::vector<int> groupDimmed;  // per group: 1 when all four controls are greyed, 0 when none
  int upgradeDimmed = -1, cleanupDimmed = -1;
  std::string title, status;
  int radioFr = -1, radioEn = -1, radioDe = -1;
  double interv = 0.0;
  int waitCursor = -1, flagMdbfs = -1, portCom = -1;
};

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSharedState();
    SetProjectDirOverride(program_.str());
    SetLogFolderOverride(logs_ / "Temp_Loader");
    clock_ = std::make_shared<VirtualClock>(std::chrono::system_clock::from_time_t(kStart));
    InstallClock(clock_);
    NewUi(std::make_shared<HeadlessUi>());
    for (const FirmwareImage& image : kFirmwareImages)
      test::WriteBytes(ImagePath(image.name), "image " + std::string(image.name));
    test::WriteBytes(ImagePath(kDataImageDelivered), "fresh data image");
    test::WriteBytes(ImagePath(kDataImageFlashed), "stale data image of an older run");
  }
  void TearDown() override {
    SetProjectDirOverride("");
    SetLogFolderOverride("");
    ResetSharedState();
  }

  void NewUi(std::shared_ptr<HeadlessUi> ui) {
    ui_ = std::move(ui);
    InstallUiBackend(ui_);
  }

  fs::path ImagePath(std::string_view name) const {
    return program_.path() / "version" / std::string(name);
  }
  fs::path SettingsFile() const { return program_.path() / "RL4093-loader.ini"; }
  fs::path DatedLog() const { return logs_.path() / "Temp_Loader" / kDatedLog; }

  // The operator looks at the window as soon as the event loop runs, then the program is ended
  // as a callback would end it.
  void QuitOnceRunning() {
    ui_->Schedule(0.0, [this] {
      HeadlessUi& ui = *ui_;
      seen_.loopRan = true;
      seen_.time = clock_->Now();
      seen_.langue = langue;
      for (const OperationGroup& g : kGroups) {
        const int greyed = ui.CtrlDimmed(PANEL, g.marker) + ui.CtrlDimmed(PANEL, g.erase) +
                           ui.CtrlDimmed(PANEL, g.write) + ui.CtrlDimmed(PANEL, g.caption);
        seen_.groupDimmed.push_back(greyed == 4 ? 1 : greyed == 0 ? 0 : -1);
      }
      seen_.upgradeDimmed = ui.CtrlDimmed(PANEL, PANEL_UPGRADE);
      seen_.cleanupDimmed = ui.CtrlDimmed(PANEL, PANEL_CLEANUP);
      seen_.title = ui.PanelTitle(PANEL);
      seen_.status = ui.CtrlText(PANEL, PANEL_STATUS);
      seen_.radioFr = static_cast<int>(ui.CtrlValue(PANEL, PANEL_LANG_FR));
      seen_.radioEn = static_cast<int>(ui.CtrlValue(PANEL, PANEL_LANG_EN));
      seen_.radioDe = static_cast<int>(ui.CtrlValue(PANEL, PANEL_LANG_DE));
      seen_.interv = interv;
      seen_.waitCursor = ui.WaitCursor();
      seen_.flagMdbfs = flag_mdbfs;
      seen_.portCom = portCom;
      if (onLoop_) onLoop_();
      QuitUserInterface(0);
    });
  }

  test::TempDir program_;
  test::TempDir logs_;
  std::shared_ptr<VirtualClock> clock_;
  std::shared_ptr<HeadlessUi> ui_;
  Seen seen_;
  std::function<void()> onLoop_;
};

TEST_F(StartupTest, FirstStartWithoutSettingsFile) {
  QuitOnceRunning();
  EXPECT_EQ(LoaderMain(), 0);

  ASSERT_TRUE(seen_.loopRan);
  EXPECT_EQ(seen_.langue, 1);
  EXPECT_EQ(seen_.radioEn, 1);
  EXPECT_EQ(seen_.radioFr + seen_.radioDe, 0);
  EXPECT_EQ(seen_.groupDimmed, (std::vector<int>{1, 1, 1, 0, 0, 0}));
  EXPECT_EQ(seen_.upgradeDimmed, 0);
  EXPECT_EQ(seen_.cleanupDimmed, 0);
  EXPECT_EQ(seen_.title.rfind("Loader for R.L 4093  v3.00.0  2.00.20 Pack4", 0), 0u);
  EXPECT_EQ(seen_.status, std::string(29, ' '));
  EXPECT_EQ(seen_.interv, 1.0);
  EXPECT_EQ(seen_.waitCursor, 0);
  EXPECT_EQ(seen_.flagMdbfs, 1);
  EXPECT_EQ(seen_.portCom, 0);
  // No driver installation, hence no pause before the loop.
  EXPECT_EQ(seen_.time, 0.0);

  EXPECT_EQ(test::ReadBytes(program_.path() / "RL4093.log"), kHeader);
  EXPECT_EQ(TitreLog.str(), DatedLog().string());
  EXPECT_EQ(test::ReadBytes(DatedLog()), kHeader);
  EXPECT_EQ(test::ReadBytes(ImagePath(kDataImageFlashed)), "fresh data image");
  EXPECT_EQ(test::ReadBytes(SettingsFile()),
            "1\r\n*\r\n1\r\n1\r\n1\r\n0\r\n*\r\n1\r\n*\r\n0 0\r\n0\r\n***\r\n");
  EXPECT_EQ(panel1, 0);
  EXPECT_TRUE(ui_->Messages().empty());
}

struct SettingsCase {
  const char* name;
  std::string file;
  int langue;
  const char* titleStart;
  std::string savedAfter;
};

TEST_F(StartupTest, StartWithSettingsFileGreysEveryGroupAndInstallsTheDriver) {
#ifdef _WIN32
  GTEST_SKIP() << "on Windows the driver step runs the installer; this case checks the systems "
                  "where it is only logged";
#endif
  const SettingsCase cases[] = {
      {"flags set, German", "1\r\n*\r\n1\r\n1\r\n1\r\n1\r\n*\r\n2\r\n*\r\n26 1a\r\n4711\r\n***\r\n",
       2, "Loader f\xFCr R.L 4093  v3.00.0",
       "1\r\n*\r\n0\r\n0\r\n0\r\n0\r\n*\r\n2\r\n*\r\n26 1a\r\n4711\r\n***\r\n"},
      {"flags clear, French", "1\r\n*\r\n0\r\n0\r\n0\r\n0\r\n*\r\n0\r\n*\r\n0 0\r\n0\r\n***\r\n", 0,
       "Loader pour R.L 4093  v3.00.0",
       "1\r\n*\r\n0\r\n0\r\n0\r\n0\r\n*\r\n0\r\n*\r\n0 0\r\n0\r\n***\r\n"},
      {"language out of range", "1\r\n*\r\n1\r\n0\r\n1\r\n0\r\n*\r\n7\r\n*\r\n5 5\r\n9\r\n***\r\n",
       1, "Loader for R.L 4093  v3.00.0",
       "1\r\n*\r\n0\r\n0\r\n0\r\n0\r\n*\r\n1\r\n*\r\n5 5\r\n9\r\n***\r\n"},
      {"negative language", "1\r\n*\r\n1\r\n0\r\n1\r\n0\r\n*\r\n-1\r\n*\r\n5 5\r\n9\r\n***\r\n", 1,
       "Loader for R.L 4093  v3.00.0",
       "1\r\n*\r\n0\r\n0\r\n0\r\n0\r\n*\r\n1\r\n*\r\n5 5\r\n9\r\n***\r\n"},
  };
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetSharedState();
    clock_ = std::make_shared<VirtualClock>(std::chrono::system_clock::from_time_t(kStart));
    InstallClock(clock_);
    NewUi(std::make_shared<HeadlessUi>());
    seen_ = Seen{};
    fs::remove(DatedLog());
    test::WriteBytes(SettingsFile(), c.file);

    QuitOnceRunning();
    EXPECT_EQ(LoaderMain(), 0);
    ASSERT_TRUE(seen_.loopRan);
    EXPECT_EQ(seen_.langue, c.langue);
    EXPECT_EQ(seen_.groupDimmed, (std::vector<int>{1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(seen_.upgradeDimmed, 0);
    EXPECT_EQ(seen_.cleanupDimmed, 0);
    EXPECT_EQ(seen_.title.rfind(c.titleStart, 0), 0u) << seen_.title;
    // The first line asks for the driver: its command is logged, nothing runs on this system,
    // and the one-second pause after the installer passes before the loop.
    const std::string driverLine =
        JoinPath(JoinPath(program_.str(), "DriverUSB"), "DPInstx86.exe") + " /LM /S\r\n";
    EXPECT_EQ(test::ReadBytes(DatedLog()), kHeader + driverLine);
    EXPECT_EQ(seen_.time, 1.0);
    EXPECT_EQ(test::ReadBytes(SettingsFile()), c.savedAfter);
    EXPECT_TRUE(ui_->Messages().empty());
  }
}

TEST_F(StartupTest, MalformedLanguageKeepsItsInitialValue) {
  test::WriteBytes(SettingsFile(),
                   "0\r\n*\r\n0\r\n0\r\n0\r\n0\r\n*\r\nde\r\n*\r\n0 0\r\n0\r\n***\r\n");
  QuitOnceRunning();
  EXPECT_EQ(LoaderMain(), 0);
  EXPECT_EQ(seen_.langue, 0);
  // FirstInstall 0: no driver step.
  EXPECT_EQ(test::ReadBytes(DatedLog()), kHeader);
}

struct MissingCase {
  const char* name;
  std::vector<std::string> missing;
  bool logged;
};

TEST_F(StartupTest, MissingImagesRaiseOnePopupEachAndSkipTheEventLoop) {
  const MissingCase cases[] = {
      {"boot images",
       {"bootloader_V_5_55_5.elf", "bootstrap-v2.bin", "bootloader_V_3_00_0.elf"},
       false},
      {"logged images",
       {"hddimg_a0568_EnSvFiEnEn.bin", "application_v02r00b20.elf",
        "tarvik_mixt_stdln-v01r04b20.mot"},
       true},
  };
  for (const MissingCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetSharedState();
    NewUi(std::make_shared<HeadlessUi>());
    seen_ = Seen{};
    fs::remove(DatedLog());
    fs::remove(SettingsFile());
    for (const FirmwareImage& image : kFirmwareImages)
      test::WriteBytes(ImagePath(image.name), "image");
    for (const std::string& name : c.missing) fs::remove(ImagePath(name));
    test::WriteBytes(ImagePath(kDataImageFlashed), "stale");

    QuitOnceRunning();
    EXPECT_EQ(LoaderMain(), 1);
    EXPECT_FALSE(seen_.loopRan);

    const auto messages = ui_->Messages();
    ASSERT_EQ(messages.size(), 3u);
    for (const auto& m : messages) {
      EXPECT_EQ(m.title, "ERROR");
      EXPECT_EQ(m.text, "Cannot find file.");
    }
    std::string log = kHeader;
    if (c.logged)
      for (const std::string& name : c.missing)
        log += "Cannot find file. on " + ImagePath(name).string() + "\r\n";
    EXPECT_EQ(test::ReadBytes(DatedLog()), log);
    // The settings are saved on the way out all the same.
    EXPECT_EQ(test::ReadBytes(SettingsFile()),
              "1\r\n*\r\n1\r\n1\r\n1\r\n0\r\n*\r\n1\r\n*\r\n0 0\r\n0\r\n***\r\n");
  }
}

TEST_F(StartupTest, AFailedDataImageCopyStopsTheStart) {
  // A folder where the copy must go cannot be overwritten by a file.
  fs::remove(ImagePath(kDataImageFlashed));
  fs::create_directories(ImagePath(kDataImageFlashed));
  QuitOnceRunning();
  EXPECT_EQ(LoaderMain(), 1);
  EXPECT_FALSE(seen_.loopRan);
  ASSERT_EQ(ui_->Messages().size(), 1u);
  EXPECT_EQ(ui_->Messages()[0].title, "ERROR");
  const std::string log = test::ReadBytes(DatedLog());
  EXPECT_NE(log.find("ERROR : cannot copy " + ImagePath(kDataImageDelivered).string() + " to " +
                     ImagePath(kDataImageFlashed).string() + "\r\n"),
            std::string::npos)
      << log;
}

// The second start finds the settings of the first: it runs the driver step, and the dated log of
// the same minute keeps the first run's record.
TEST_F(StartupTest, SecondStartInTheSameMinuteKeepsTheFirstRecord) {
#ifdef _WIN32
  GTEST_SKIP() << "on Windows the driver step runs the installer; this case checks the systems "
                  "where it is only logged";
#endif
  QuitOnceRunning();
  ASSERT_EQ(LoaderMain(), 0);

  ResetSharedState();
  NewUi(std::make_shared<HeadlessUi>());
  seen_ = Seen{};
  QuitOnceRunning();
  ASSERT_EQ(LoaderMain(), 0);
  ASSERT_TRUE(seen_.loopRan);
  EXPECT_EQ(seen_.groupDimmed, (std::vector<int>{1, 1, 1, 1, 1, 1}));

  const std::string driverLine =
      JoinPath(JoinPath(program_.str(), "DriverUSB"), "DPInstx86.exe") + " /LM /S\r\n";
  EXPECT_EQ(test::ReadBytes(DatedLog()), kHeader + kHeader + driverLine);
}

TEST_F(StartupTest, MainPanelThatCannotLoadEndsAtOnce) {
  class NoPanels : public HeadlessUi {
   public:
    int LoadPanel(int, std::string_view, int) override { return UIE_FILE_NOT_FOUND; }
  };
  NewUi(std::make_shared<NoPanels>());
  EXPECT_EQ(LoaderMain(), UIE_FILE_NOT_FOUND);
  EXPECT_FALSE(fs::exists(SettingsFile()));
  EXPECT_FALSE(fs::exists(program_.path() / "RL4093.log"));
  EXPECT_FALSE(fs::exists(DatedLog()));
}

// The exit saves the settings, discards the window and closes the port before it waits for a
// worker that is still running; it returns only once the worker has ended.
struct WorkerProbe {
  std::atomic<bool> sawExitSteps{false};
  std::atomic<bool> settingsSaved{false};
  std::atomic<bool> done{false};
  std::string settingsPath;
};

int LingeringWorker(void* data) {
  auto* probe = static_cast<WorkerProbe*>(data);
  // Still talking to the operator interface after the event loop has ended.
  while (!(panel1 == 0 && portCom == 0)) {
    SetCtrlVal(panel1, PANEL_STATUS, "worker still running");
    std::this_thread::yield();
  }
  probe->sawExitSteps = true;
  probe->settingsSaved = fs::exists(probe->settingsPath);
  SetCtrlVal(panel1, PANEL_STATUS, "after the window was discarded");
  probe->done = true;
  return 0;
}

TEST_F(StartupTest, ExitWaitsForTheWorkerAfterSavingAndClosing) {
  WorkerProbe probe;
  probe.settingsPath = SettingsFile().string();
  onLoop_ = [&] {
    int pool = 0;
    ASSERT_EQ(CmtNewThreadPool(1, &pool), 0);
    pool_handle = pool;
    current_pool = 1;
    portCom = 9;  // the port a run left open
    int id = 0;
    ASSERT_EQ(CmtScheduleThreadPoolFunction(pool, LingeringWorker, &probe, &id), 0);
  };
  QuitOnceRunning();
  EXPECT_EQ(LoaderMain(), 0);
  EXPECT_TRUE(probe.done);
  EXPECT_TRUE(probe.sawExitSteps);
  EXPECT_TRUE(probe.settingsSaved);
  EXPECT_EQ(current_pool, 0);
  EXPECT_EQ(portCom, 0);
}

}  // namespace
}  // namespace rl
