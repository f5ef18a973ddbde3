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
#include "shell/run_context.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/fresh_run.h"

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
    test::FreshRun();
    SetProjectDirOverride(program_.str());
    SetLogFolderOverride(logs_ / "Temp_Loader");
    // The driver step runs here as it does on Windows, with the probe program as the installer.
    SetDriverPackageOverride(1);
    clock_ = std::make_shared<VirtualClock>(std::chrono::system_clock::from_time_t(kStart));
    InstallClock(clock_);
    NewUi(std::make_shared<HeadlessUi>());
    for (const FirmwareImage& image : kFirmwareImages)
      test::WriteBytes(ImagePath(image.name), "image " + std::string(image.name));
    test::WriteBytes(ImagePath(kDataImageDelivered), "fresh data image");
    test::WriteBytes(ImagePath(kDataImageFlashed), "stale data image of an older run");
  }
  void TearDown() override {
    unsetenv("RL_ARGS_REPORT");
    unsetenv("RL_PROBE_EXIT");
    SetProjectDirOverride("");
    SetLogFolderOverride("");
    SetDriverPackageOverride(-1);
    test::FreshRun();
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

  // The driver installers: the one that matches the system is the probe program, which writes the
  // arguments it got to InstallerReport() and ends with `exitCode`; the other one is no program at
  // all, so that running it fails the start.
  fs::path InstallerReport() const { return program_.path() / "installer-args.txt"; }
  static std::string_view SystemInstaller() {
    return SystemIs64Bit() ? kInstaller64 : kInstaller32;
  }
  void PutInstallers(const char* exitCode) {
    const fs::path folder = program_.path() / std::string(kDriverFolder);
    for (std::string_view name : {kInstaller32, kInstaller64}) {
      const fs::path installer = folder / std::string(name);
      if (name == SystemInstaller()) {
        // The Windows C++ library never copies over an existing file.
        fs::create_directories(folder);
        fs::remove(installer);
        fs::copy_file(RL_ARGS_PROBE, installer);
      } else {
        test::WriteBytes(installer, "not a program");
      }
    }
    fs::remove(InstallerReport());
    setenv("RL_ARGS_REPORT", InstallerReport().string().c_str(), 1);
    setenv("RL_PROBE_EXIT", exitCode, 1);
  }
  fs::path SystemInstallerPath() const {
    return program_.path() / std::string(kDriverFolder) / std::string(SystemInstaller());
  }
  // The command line of the installer that runs: the 32-bit one takes its switches.
  std::string DriverCommandLog() const {
    return SystemInstallerPath().string() +
           (SystemInstaller() == kInstaller32 ? " /LM /S\r\n" : "\r\n");
  }
  // What the driver step adds to the log when the installer ends with 0x00000001 (one package
  // installed): the command that ran and the installer's outcome.
  std::string DriverLog() const {
    return DriverCommandLog() + std::string(SystemInstaller()) +
           " ended with 0x00000001: 1 installed, 0 copied only, 0 not installed\r\n";
  }
  // The installer that ran got the switches of its kind.
  void ExpectInstallerRan() const {
    ASSERT_TRUE(fs::exists(InstallerReport())) << "no installer ran";
    EXPECT_EQ(test::ReadBytes(InstallerReport()),
              SystemInstaller() == kInstaller32 ? "3:/LM\n2:/S\n" : "");
  }
  // A start as a new process would make it: a fresh run, clock and window.
  void NextStart() {
    test::FreshRun();
    clock_ = std::make_shared<VirtualClock>(std::chrono::system_clock::from_time_t(kStart));
    InstallClock(clock_);
    NewUi(std::make_shared<HeadlessUi>());
    seen_ = Seen{};
  }

  // The operator looks at the window as soon as the event loop runs, then the program is ended
  // as a callback would end it.
  void QuitOnceRunning() {
    ui_->Schedule(0.0, [this] {
      RunContext& run = CurrentRun();
      HeadlessUi& ui = *ui_;
      seen_.loopRan = true;
      seen_.time = clock_->Now();
      seen_.langue = run.langue;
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
      seen_.interv = run.interv;
      seen_.waitCursor = ui.WaitCursor();
      seen_.flagMdbfs = run.flag_mdbfs;
      seen_.portCom = run.line.portCom;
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
  RunContext& run = CurrentRun();
  QuitOnceRunning();
  EXPECT_EQ(LoaderMain(), 0);

  ASSERT_TRUE(seen_.loopRan);
  EXPECT_EQ(seen_.langue, 1);
  EXPECT_EQ(seen_.radioEn, 1);
  EXPECT_EQ(seen_.radioFr + seen_.radioDe, 0);
  EXPECT_EQ(seen_.groupDimmed, (std::vector<int>{1, 1, 1, 0, 0, 0}));
  EXPECT_EQ(seen_.upgradeDimmed, 0);
  EXPECT_EQ(seen_.cleanupDimmed, 0);
  EXPECT_EQ(seen_.title.rfind("Loader for R.L 4093  v6.20 Pack4", 0), 0u);
  EXPECT_EQ(seen_.status, std::string(29, ' '));
  EXPECT_EQ(seen_.interv, 1.0);
  EXPECT_EQ(seen_.waitCursor, 0);
  EXPECT_EQ(seen_.flagMdbfs, 1);
  EXPECT_EQ(seen_.portCom, 0);
  // No driver installation, hence no pause before the loop.
  EXPECT_EQ(seen_.time, 0.0);

  EXPECT_EQ(test::ReadBytes(program_.path() / "RL4093.log"), kHeader);
  EXPECT_EQ(run.TitreLog.str(), DatedLog().string());
  EXPECT_EQ(test::ReadBytes(DatedLog()), kHeader);
  EXPECT_EQ(test::ReadBytes(ImagePath(kDataImageFlashed)), "fresh data image");
  // The file this exit makes asks the next start to install the converter's driver.
  EXPECT_EQ(test::ReadBytes(SettingsFile()),
            "1\r\n*\r\n1\r\n1\r\n1\r\n0\r\n*\r\n1\r\n*\r\n0 0\r\n0\r\n***\r\n");
  EXPECT_EQ(run.panel1, 0);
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
  const SettingsCase cases[] = {
      {"flags set, German", "1\r\n*\r\n1\r\n1\r\n1\r\n1\r\n*\r\n2\r\n*\r\n26 1a\r\n4711\r\n***\r\n",
       2, "Loader f\xFCr R.L 4093  v6.20 Pack4 - ",
       "0\r\n*\r\n0\r\n0\r\n0\r\n0\r\n*\r\n2\r\n*\r\n26 1a\r\n4711\r\n***\r\n"},
      {"flags clear, French", "1\r\n*\r\n0\r\n0\r\n0\r\n0\r\n*\r\n0\r\n*\r\n0 0\r\n0\r\n***\r\n", 0,
       "Loader pour R.L 4093  v6.20 Pack4 - ",
       "0\r\n*\r\n0\r\n0\r\n0\r\n0\r\n*\r\n0\r\n*\r\n0 0\r\n0\r\n***\r\n"},
      {"language out of range", "1\r\n*\r\n1\r\n0\r\n1\r\n0\r\n*\r\n7\r\n*\r\n5 5\r\n9\r\n***\r\n",
       1, "Loader for R.L 4093  v6.20 Pack4 - ",
       "0\r\n*\r\n0\r\n0\r\n0\r\n0\r\n*\r\n1\r\n*\r\n5 5\r\n9\r\n***\r\n"},
      {"negative language", "1\r\n*\r\n1\r\n0\r\n1\r\n0\r\n*\r\n-1\r\n*\r\n5 5\r\n9\r\n***\r\n", 1,
       "Loader for R.L 4093  v6.20 Pack4 - ",
       "0\r\n*\r\n0\r\n0\r\n0\r\n0\r\n*\r\n1\r\n*\r\n5 5\r\n9\r\n***\r\n"},
  };
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::FreshRun();
    clock_ = std::make_shared<VirtualClock>(std::chrono::system_clock::from_time_t(kStart));
    InstallClock(clock_);
    NewUi(std::make_shared<HeadlessUi>());
    seen_ = Seen{};
    fs::remove(DatedLog());
    test::WriteBytes(SettingsFile(), c.file);
    PutInstallers("0x00000001");

    QuitOnceRunning();
    EXPECT_EQ(LoaderMain(), 0);
    ASSERT_TRUE(seen_.loopRan);
    EXPECT_EQ(seen_.langue, c.langue);
    EXPECT_EQ(seen_.groupDimmed, (std::vector<int>{1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(seen_.upgradeDimmed, 0);
    EXPECT_EQ(seen_.cleanupDimmed, 0);
    EXPECT_EQ(seen_.title.rfind(c.titleStart, 0), 0u) << seen_.title;
    // The first line asks for the driver: the installer of the system runs, its command and
    // outcome are logged, the one-second pause after it passes before the loop, and the saved
    // file no longer asks for it.
    EXPECT_EQ(test::ReadBytes(DatedLog()), kHeader + DriverLog());
    ExpectInstallerRan();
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
    test::FreshRun();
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

// A new program folder (an installed loader's first start in the user's folder) has no release:
// one message names the folder the "version" folder goes into, and the start stops there.
TEST_F(StartupTest, AFolderWithoutItsReleaseSaysWhereTheReleaseGoes) {
  fs::remove_all(program_.path() / "version");
  QuitOnceRunning();
  EXPECT_EQ(LoaderMain(), 1);
  EXPECT_FALSE(seen_.loopRan);
  const auto messages = ui_->Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].title, "ERROR");
  EXPECT_NE(messages[0].text.find(program_.str()), std::string::npos) << messages[0].text;
  EXPECT_NE(messages[0].text.find("\"version\""), std::string::npos) << messages[0].text;
  const std::string log = test::ReadBytes(DatedLog());
  EXPECT_NE(log.find("ERROR : " + messages[0].text.substr(0, messages[0].text.find('\n'))),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(program_.str()), std::string::npos) << log;
  // The folder keeps what the start made of it: the settings for the next start.
  EXPECT_TRUE(fs::exists(SettingsFile()));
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

// A new user's start, Exit, start again: the dated log of the same minute keeps the first run's
// record after it, the second start's driver step.
TEST_F(StartupTest, SecondStartInTheSameMinuteKeepsTheFirstRecord) {
  PutInstallers("0x00000001");
  QuitOnceRunning();
  ASSERT_EQ(LoaderMain(), 0);

  NextStart();
  QuitOnceRunning();
  ASSERT_EQ(LoaderMain(), 0);
  ASSERT_TRUE(seen_.loopRan);
  EXPECT_EQ(seen_.groupDimmed, (std::vector<int>{1, 1, 1, 1, 1, 1}));

  EXPECT_EQ(test::ReadBytes(DatedLog()), kHeader + kHeader + DriverLog());
  ExpectInstallerRan();
  EXPECT_TRUE(ui_->Messages().empty());
}

// What the driver step does from the settings' first line and what the driver folder holds.
struct DriverCase {
  const char* name;
  char flag;             // the settings file's first line
  const char* folder;    // "probe:CODE" the installer ends with CODE, "junk" it is no program,
                         // "" no driver folder
  const char* outcome;   // the outcome's log line after the installer's name; "" when none
  enum { kRuns, kToldMissing, kAdministrator } ends;
  char savedFlag;  // the saved file's first line
};

TEST_F(StartupTest, DriverStepFollowsTheSettingsAndClearsThemOnceInstalled) {
  const DriverCase cases[] = {
      {"flag 0", '0', "probe:0x00000001", "", DriverCase::kRuns, '0'},
      {"installed", '1', "probe:0x00000001",
       " ended with 0x00000001: 1 installed, 0 copied only, 0 not installed\r\n", DriverCase::kRuns,
       '0'},
      {"nothing to do", '1', "probe:0",
       " ended with 0x00000000: 0 installed, 0 copied only, 0 not installed\r\n", DriverCase::kRuns,
       '0'},
#ifdef _WIN32
      // Exit codes this wide exist on Windows only.
      {"copied, restart needed", '1', "probe:0x40000100",
       " ended with 0x40000100: 0 installed, 1 copied only, 0 not installed, restart needed\r\n",
       DriverCase::kRuns, '0'},
      {"a package failed", '1', "probe:0x80010002",
       " ended with 0x80010002: 2 installed, 0 copied only, 1 not installed, a package could not "
       "be installed\r\n",
       DriverCase::kAdministrator, '1'},
#endif
      {"installer cannot run", '1', "junk", "", DriverCase::kAdministrator, '1'},
      {"no driver folder", '1', "", "", DriverCase::kToldMissing, '0'},
  };
  int major = 0, minor = 0;
  GetWinOSVersion(&major, &minor);
  for (const DriverCase& c : cases) {
    SCOPED_TRACE(c.name);
    NextStart();
    fs::remove(DatedLog());
    fs::remove_all(program_.path() / std::string(kDriverFolder));
    const std::string tail = "\r\n*\r\n0\r\n0\r\n0\r\n0\r\n*\r\n1\r\n*\r\n0 0\r\n0\r\n***\r\n";
    test::WriteBytes(SettingsFile(), c.flag + tail);
    const std::string folder = c.folder;
    if (folder.starts_with("probe:")) PutInstallers(folder.substr(6).c_str());
    if (folder == "junk") {
      PutInstallers("0");
      fs::remove(SystemInstallerPath());
      test::WriteBytes(SystemInstallerPath(), "not a program");
    }

    QuitOnceRunning();
    EXPECT_EQ(LoaderMain(), c.ends == DriverCase::kAdministrator ? 1 : 0);
    EXPECT_EQ(seen_.loopRan, c.ends != DriverCase::kAdministrator);

    std::string log = kHeader;
    if (c.flag != '0' && !folder.empty()) log += DriverCommandLog();
    if (*c.outcome != '\0') log += std::string(SystemInstaller()) + c.outcome;
    const auto messages = ui_->Messages();
    switch (c.ends) {
      case DriverCase::kRuns:
        EXPECT_TRUE(messages.empty());
        break;
      case DriverCase::kToldMissing: {
        // The operator learns where the installer was looked for; the log says the same.
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].title, Msg(MsgAttention));
        EXPECT_NE(messages[0].text.find(SystemInstallerPath().string()), std::string::npos)
            << messages[0].text;
        for (char ch : messages[0].text)
          log += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        log += "\r\n";
        break;
      }
      case DriverCase::kAdministrator: {
        const std::string hint = "\n" + Msg(Administrateur) + "\n";
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].title, "ERROR");
        EXPECT_EQ(messages[0].text, hint);
        log += "\r\n" + Msg(Administrateur) + "\r\n\r\n" + "MajV=" + std::to_string(major) +
               " MinV=" + std::to_string(minor) + "\r\n";
        break;
      }
    }
    EXPECT_EQ(test::ReadBytes(DatedLog()), log);
    EXPECT_EQ(fs::exists(InstallerReport()), folder.starts_with("probe:") && c.flag != '0');
    EXPECT_EQ(test::ReadBytes(SettingsFile()), c.savedFlag + tail);
  }
}

// Start, Exit, start again, and again, as a new user does it: the first start has no settings
// file and installs nothing; its exit makes the file, which asks the second start to install the
// driver. An installer that succeeded runs once only; without a driver folder the second start
// says once where the installer was looked for. Every start reaches the window.
TEST_F(StartupTest, StartExitStartRunsTheDriverInstallerOnceAndNeverLocksTheLoader) {
  for (const bool withInstaller : {true, false}) {
    SCOPED_TRACE(withInstaller ? "with the driver folder" : "without the driver folder");
    fs::remove_all(program_.path() / std::string(kDriverFolder));
    fs::remove(SettingsFile());
    if (withInstaller) PutInstallers("0x00000001");
    for (int start = 1; start <= 3; ++start) {
      SCOPED_TRACE(start);
      NextStart();
      fs::remove(DatedLog());
      fs::remove(InstallerReport());
      QuitOnceRunning();
      EXPECT_EQ(LoaderMain(), 0);
      EXPECT_TRUE(seen_.loopRan);
      const bool ran = fs::exists(InstallerReport());
      EXPECT_EQ(ran, withInstaller && start == 2);
      if (ran) {
        ExpectInstallerRan();
        EXPECT_EQ(test::ReadBytes(DatedLog()), kHeader + DriverLog());
      }
      EXPECT_EQ(ui_->Messages().size(), !withInstaller && start == 2 ? 1u : 0u);
      EXPECT_EQ(test::ReadBytes(SettingsFile()).front(), start == 1 ? '1' : '0');
    }
  }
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
  RunContext& run = CurrentRun();
  auto* probe = static_cast<WorkerProbe*>(data);
  // Still talking to the operator interface after the event loop has ended.
  while (!(run.panel1 == 0 && run.line.portCom == 0)) {
    SetCtrlVal(run.panel1, PANEL_STATUS, "worker still running");
    std::this_thread::yield();
  }
  probe->sawExitSteps = true;
  probe->settingsSaved = fs::exists(probe->settingsPath);
  SetCtrlVal(run.panel1, PANEL_STATUS, "after the window was discarded");
  probe->done = true;
  return 0;
}

TEST_F(StartupTest, ExitWaitsForTheWorkerAfterSavingAndClosing) {
  RunContext& run = CurrentRun();
  WorkerProbe probe;
  probe.settingsPath = SettingsFile().string();
  onLoop_ = [&] {
    RunContext& run = CurrentRun();
    int pool = 0;
    ASSERT_EQ(CmtNewThreadPool(1, &pool), 0);
    run.pool_handle = pool;
    run.current_pool = 1;
    run.line.portCom = 9;  // the port a run left open
    int id = 0;
    ASSERT_EQ(CmtScheduleThreadPoolFunction(pool, LingeringWorker, &probe, &id), 0);
  };
  QuitOnceRunning();
  EXPECT_EQ(LoaderMain(), 0);
  EXPECT_TRUE(probe.done);
  EXPECT_TRUE(probe.sawExitSteps);
  EXPECT_TRUE(probe.settingsSaved);
  EXPECT_EQ(run.current_pool, 0);
  EXPECT_EQ(run.line.portCom, 0);
}

}  // namespace
}  // namespace rl
